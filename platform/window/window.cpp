// The window system on Qt 6 Widgets: thin widgets that forward their events
// to window and dialog procedures, and the drawing calls on QPainter.
#include "platform/window/window.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QDialogButtonBox>
#include <QAbstractItemView>
#include <QDir>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPaintEvent>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace {

class ClientArea;
class TopWidget;
class DialogWidget;

// A window class as CreateMainWindow looks it up. The names are copied, but the menu table is only
// pointed to, so it must still exist whenever a window of the class is made.
struct RegisteredClass {
  std::string name;
  WindowProc proc;
  std::string iconName;
  const MenuEntry* menu;
};

}  // namespace

// The state behind one window or dialog, made with new and deleted in DestroyWindow. The Qt
// widgets hold a plain pointer back to it and can outlive it until their deferred deletion, so
// code reached from an event or a signal asks Alive first.
struct Window {
  bool isDialog = false;
  bool modal = false;
  WindowProc proc = nullptr;
  DialogProc dialogProc = nullptr;
  Window* owner = nullptr;
  QWidget* top = nullptr;
  ClientArea* client = nullptr;
  QMenuBar* menuBar = nullptr;
  // By command number. A separator put in by InsertMenuItem has its number here too, so it can be
  // found and deleted like an item.
  std::map<int, QAction*> items;
  std::map<int, QMenu*> itemMenus;  // the popup each item sits in
  std::vector<QMenu*> popups;
  std::vector<Accelerator> accelerators;
  QScrollBar* vscroll = nullptr;
  // Range and position as the procedure set them, kept apart from the bar: a bar the user moved
  // can be put back to scrollPos, and a window without a bar can still answer for its position.
  int scrollMin = 0, scrollMax = 0, scrollPos = 0;
  // By control id. Controls with a negative id are left out and so cannot be reached by the dialog
  // item calls.
  std::map<int, QWidget*> controls;
  int marginLeft = 0;  // of a dialog's leftmost control, in pixels
  void* userData = nullptr;
  // This region and keepRegion gather what InvalidateRect asks for between two paints, and
  // paintEvent empties both. Where they overlap, erasing wins.
  QRegion eraseRegion;    // invalidated with erase
  QRegion keepRegion;     // invalidated without erase
  QPainter* painter = nullptr;  // during WM_PAINT
  bool painting = false;
  bool acceptFiles = false;
};

struct Brush {
  QColor color;
};

// The drawing state handed out by BeginPaint and GetDC and deleted by EndPaint and ReleaseDC. It
// borrows the window, the painter and the brush and frees none of them.
struct PaintContext {
  Window* window;
  QPainter* painter;  // null for a metrics-only context
  StockFont fontId;
  QFont font;
  QColor background;
  QColor text;
  int align;
  QPoint current;
  Brush* brush;
};

namespace {

std::vector<RegisteredClass> gClasses;
// The windows that exist now. A pointer is looked up here before it is followed, so a call on a
// destroyed window ends without effect.
std::set<Window*> gLive;
QApplication* gApp = nullptr;
bool gQuitPosted = false;
int gQuitCode = 0;
int gBusyDepth = 0;
// The innermost modal dialog now running. RunModalDialog saves and restores it around each nested
// one.
Window* gModal = nullptr;

MessageBoxHook gMessageBoxHook = nullptr;
FileDialogHook gFileDialogHook = nullptr;
// Shared by the message box hook and the file dialog hook; the file list hook has a context of its
// own.
void* gHookContext = nullptr;
FileListHook gFileListHook = nullptr;
void* gFileListContext = nullptr;
QString gSettingsFolder;  // empty: the user's

// Compares the address only and does not read through it, so it may be given a pointer to a
// deleted window. Code that calls a procedure has to ask again afterwards, since the procedure may
// have destroyed the window.
bool Alive(const Window* w) { return w && gLive.count(const_cast<Window*>(w)); }

QString Text(const char* s) { return QString::fromUtf8(s ? s : ""); }
std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }

// FONT_ANSI_VAR is the system's general font at 8 points; any other value gives that font at the
// size the system set.
QFont FontFor(StockFont font) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (font == FONT_ANSI_VAR) f.setPointSize(8);
  return f;
}

// A size of 0 or less means 8 points. GetDialogBaseUnits measures this same font, so a dialog's
// layout and its text agree.
QFont DialogFont(int pointSize) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  f.setPointSize(pointSize > 0 ? pointSize : 8);
  return f;
}

// Reads the palette at each call, so a changed theme shows at the next use. Any value but
// COLOR_WINDOW gives the text colour.
QColor SysQColor(SysColor color) {
  QPalette palette = QApplication::palette();
  return color == COLOR_WINDOW ? palette.color(QPalette::Base) : palette.color(QPalette::Text);
}

// Red is in the high byte: 0xFF8000 gives red 255, green 128, blue 0.
QColor FromRgb(uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// The way by which widgets, menus and timers reach a procedure. A window that is gone or has no
// procedure answers 0, which callers read as not handled.
intptr_t Send(Window* w, unsigned message, uintptr_t wParam, intptr_t lParam) {
  if (!Alive(w)) return 0;
  if (w->isDialog) return w->dialogProc ? w->dialogProc(w, message, wParam, lParam) : 0;
  return w->proc ? w->proc(w, message, wParam, lParam) : 0;
}

// The part of a window that its procedure paints.
class ClientArea : public QWidget {
 public:
  explicit ClientArea(Window* w, QWidget* parent) : QWidget(parent), window_(w) {
    // Qt must not clear the background itself, or the pixels invalidated without erase would be
    // lost before paintEvent could spare them.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
  }
  // After this the widget handles events without a window, since Alive answers false for null.
  void Detach() { window_ = nullptr; }

 protected:
  // Fills what needs erasing, then lends the painter to the window while the procedure handles
  // WM_PAINT. If x 0 to 99 was invalidated without erase and x 60 to 99 also with it, 0 to 59
  // keeps its pixels and the rest of the event's region is filled.
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    Window* w = window_;
    // Everything the system asks for is erased; only what was invalidated
    // purely without erase keeps its pixels.
    QRegion erase = event->region() - (w ? w->keepRegion - w->eraseRegion : QRegion());
    for (const QRect& r : erase) painter.fillRect(r, SysQColor(COLOR_WINDOW));
    if (!Alive(w)) return;
    // Both are emptied before the procedure runs, so that anything it invalidates while painting
    // counts as new and is not lost.
    w->eraseRegion = QRegion();
    w->keepRegion = QRegion();
    w->painter = &painter;
    w->painting = true;
    Send(w, WM_PAINT, 0, 0);
    // The procedure may have destroyed the window. If not, the pointer must be cleared, because
    // the painter ends with this function.
    if (Alive(w)) {
      w->painter = nullptr;
      w->painting = false;
    }
  }
  void wheelEvent(QWheelEvent* event) override {
    // The wheel over the list works the window's scroll bar, as over the bar.
    if (Alive(window_) && window_->vscroll && window_->vscroll->isEnabled()) {
      // The bar turns the wheel into one of its own actions, which reaches the procedure as
      // WM_VSCROLL through the handler connected in BuildDialog.
      QCoreApplication::sendEvent(window_->vscroll, event);
      return;
    }
    QWidget::wheelEvent(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    if (Alive(window_))
      Send(window_, WM_SIZE, 0, MakeLong(static_cast<unsigned>(event->size().width()),
                                         static_cast<unsigned>(event->size().height())));
  }

 private:
  Window* window_;
};

// The local files among a drag's URLs, as paths in the file system's encoding.
std::vector<std::string> LocalFiles(const QMimeData* mime) {
  std::vector<std::string> paths;
  if (!mime || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    // Links to pages and other remote addresses are skipped, so a drag holding only those counts
    // as having no files.
    if (!url.isLocalFile()) continue;
    QString file = url.toLocalFile();
    if (!file.isEmpty()) paths.push_back(QFile::encodeName(file).toStdString());
  }
  return paths;
}

// The outer widget of a main window. It decides nothing itself: closing and dropping become
// messages, and the procedure acts on them.
class TopWidget : public QWidget {
 public:
  explicit TopWidget(Window* w) : window_(w) {}
  void Detach() { window_ = nullptr; }

 protected:
  void closeEvent(QCloseEvent* event) override {
    // Qt would hide the widget on an accepted close. It is ignored so that the window stays until
    // the procedure calls DestroyWindow, by itself or through DefWindowProc.
    event->ignore();
    if (Alive(window_)) Send(window_, WM_CLOSE, 0, 0);
  }
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (Alive(window_) && window_->acceptFiles && !LocalFiles(event->mimeData()).empty())
      event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (Alive(window_) && window_->acceptFiles && !LocalFiles(event->mimeData()).empty())
      event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    // Copied from the member because the queued call below runs after this handler has returned,
    // when the window may be gone.
    Window* w = window_;
    if (!Alive(w) || !w->acceptFiles) return;
    std::vector<std::string> paths = LocalFiles(event->mimeData());
    if (paths.empty()) return;
    event->acceptProposedAction();
    // The procedure may ask questions; the file manager is not kept waiting
    // for them.
    QMetaObject::invokeMethod(
        this,
        [w, paths]() {
          // The address passed is that of the lambda's own copy and holds only while this Send
          // runs, so the procedure must take the list with DragQueryFiles before it returns.
          if (Alive(w)) Send(w, WM_DROPFILES, reinterpret_cast<uintptr_t>(&paths), 0);
        },
        Qt::QueuedConnection);
  }

 private:
  Window* window_;
};

// The outer widget of a dialog. Closing and Escape are turned into messages, and the dialog ends
// only when EndDialog or DestroyWindow is called.
class DialogWidget : public QDialog {
 public:
  DialogWidget(Window* w, QWidget* parent) : QDialog(parent), window_(w) {}
  void Detach() { window_ = nullptr; }
  // Places the scroll bar at the right edge and gives the client area the rest. With a width of
  // 300 and a bar of 16, the client spans 0 to 283 and the bar 284 to 299. Controls are children
  // of the client and keep their places.
  void Layout() {
    if (!Alive(window_)) return;
    int barWidth = window_->vscroll ? window_->vscroll->sizeHint().width() : 0;
    if (window_->vscroll) window_->vscroll->setGeometry(width() - barWidth, 0, barWidth, height());
    if (window_->client) window_->client->setGeometry(0, 0, width() - barWidth, height());
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    Window* w = window_;
    // As a dialog manager does: an unhandled close becomes control 2.
    if (Alive(w) && !Send(w, WM_CLOSE, 0, 0)) Send(w, WM_COMMAND, ID_CANCEL, 0);
  }
  // Qt calls this for Escape. The base version is not called, so the procedure can refuse.
  // EndDialog uses done, which does not come through here.
  void reject() override {
    if (Alive(window_)) Send(window_, WM_COMMAND, ID_CANCEL, 0);
  }
  void resizeEvent(QResizeEvent* event) override {
    QDialog::resizeEvent(event);
    Layout();
  }

 private:
  Window* window_;
};

// Cuts the widgets' pointers back to the window. It must run before the window is deleted, because
// the widgets live on until their deferred deletion and can still get events.
void DetachWidget(Window* w) {
  if (auto* c = w->client) c->Detach();
  if (w->isDialog) {
    if (auto* d = dynamic_cast<DialogWidget*>(w->top)) d->Detach();
  } else if (auto* t = dynamic_cast<TopWidget*>(w->top)) {
    t->Detach();
  }
}

// Codes count from 1 for A: 19 gives Qt::Key_A + 18, which is Ctrl+S. The code must lie between 1
// and 26 to name a letter.
QKeySequence ControlKey(int controlCode) {
  return QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_A + controlCode - 1));
}

QAction* FindItem(const Window* w, int command) {
  if (!Alive(w)) return nullptr;
  auto it = w->items.find(command);
  return it == w->items.end() ? nullptr : it->second;
}

// Makes choosing the item send WM_COMMAND. The action is also the context of the connection, so
// the connection ends when DeleteMenuItem deletes it.
void ConnectItem(Window* w, int command, QAction* action) {
  QObject::connect(action, &QAction::triggered, action, [w, command, action]() {
    // A checkable action toggles itself; the procedure owns the mark.
    if (Alive(w)) {
      auto it = w->items.find(command);
      // The mark last set by BuildMenu or CheckMenuItem. It is kept in a property because the
      // action's own state has already flipped when triggered arrives.
      bool was = it != w->items.end() && it->second->property("vevirevi_checked").toBool();
      // Undone before the message goes out, so the procedure finds the mark as it left it.
      // setChecked does not emit triggered, so this does not run again.
      if (action->isCheckable()) action->setChecked(was);
      Send(w, WM_COMMAND, static_cast<uintptr_t>(command), 0);
    }
  });
}

// Walks the table up to MENU_END, keeping the popup that items are now added to. Items and
// separators met outside a popup are skipped.
void BuildMenu(Window* w, const MenuEntry* menu) {
  QMenuBar* bar = new QMenuBar(w->top);
  w->menuBar = bar;
  QMenuBar* right = nullptr;
  QMenu* popup = nullptr;
  for (const MenuEntry* e = menu; e && e->kind != MENU_END; e++) {
    switch (e->kind) {
      case MENU_POPUP:
        if (e->flags & MENU_RIGHT) {
          // The right end of the bar: a second bar in the corner.
          if (!right) {
            right = new QMenuBar(bar);
            bar->setCornerWidget(right, Qt::TopRightCorner);
          }
          popup = right->addMenu(Text(e->text));
        } else {
          popup = bar->addMenu(Text(e->text));
        }
        // Kept in table order, whichever end of the bar they sit at, for GetMenuPopupTitles.
        w->popups.push_back(popup);
        break;
      case MENU_ITEM: {
        if (!popup) break;
        QAction* action = popup->addAction(Text(e->text));
        // An item that starts with a mark is made checkable even without MENU_CHECKABLE, since a
        // mark shows only on a checkable action.
        action->setCheckable(e->flags & (MENU_CHECKABLE | MENU_CHECKED));
        action->setChecked(e->flags & MENU_CHECKED);
        action->setEnabled(!(e->flags & MENU_GRAYED));
        ConnectItem(w, e->command, action);
        action->setProperty("vevirevi_checked", bool(e->flags & MENU_CHECKED));
        w->items[e->command] = action;
        w->itemMenus[e->command] = popup;
        break;
      }
      case MENU_SEPARATOR:
        if (popup) popup->addSeparator();
        break;
      case MENU_END_POPUP:
        // What follows needs a new MENU_POPUP before it is added anywhere.
        popup = nullptr;
        break;
      case MENU_END:
        break;
    }
  }
}

}  // namespace

// ---- Dialog units ------------------------------------------------------------

DialogBaseUnits GetDialogBaseUnits(int pointSize) {
  QFontMetrics metrics(DialogFont(pointSize));
  // Average width over the letters, rounded, as dialog managers measure it.
  int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  DialogBaseUnits units;
  // The 52 letters are halved with rounding: a width of 364 gives 364 / 26 = 14, then (14 + 1) / 2
  // = 7. The floor of 1 keeps dialogs from shrinking to nothing with a font that reports no width.
  units.avgWidth = std::max(1, (letters / 26 + 1) / 2);
  units.height = std::max(1, metrics.height());
  return units;
}

// A horizontal unit is a quarter of the average width and a vertical one an eighth of the height,
// both rounded down. With a width of 7 and a height of 16, 50 units across are 350 / 4 = 87 pixels
// and 20 down are 40.
int DialogUnitsToPixelsX(const DialogBaseUnits& units, int du) { return du * units.avgWidth / 4; }
int DialogUnitsToPixelsY(const DialogBaseUnits& units, int du) { return du * units.height / 8; }

// ---- Application and loop -----------------------------------------------------

int InitWindowSystem(int* argc, char** argv) {
  // A second call changes nothing and succeeds, since a process can have only one QApplication.
  if (gApp) return 1;
  // Static because QApplication keeps references to argc and argv for as long as it lives.
  static int fallbackArgc = 1;
  static char name[] = "vevirevi";
  static char* fallbackArgv[] = {name, nullptr};
  if (!argc || !argv) {
    argc = &fallbackArgc;
    argv = fallbackArgv;
  }
  gApp = new QApplication(*argc, argv);
  // The loop ends by PostQuitMessage, not by the last window going away; otherwise a program
  // between two windows could be ended by Qt.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(QStringLiteral("Vevirevi"));
  QApplication::setOrganizationName(QStringLiteral("Vevirevi"));
  QGuiApplication::setDesktopFileName(QStringLiteral("vevirevi"));
  return gApp != nullptr;
}

// Handles what is pending, or with wait set sleeps until something comes. Returns 0 once a quit
// was posted, including one posted during this very call, and keeps returning 0 without handling
// events until ResetQuitMessage.
int PumpMessages(int wait, int* exitCode) {
  if (!gQuitPosted) {
    QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents;
    if (wait) flags |= QEventLoop::WaitForMoreEvents;
    QCoreApplication::processEvents(flags);
    // Windows destroyed from their own handlers go now, outside any handler.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  if (gQuitPosted) {
    if (exitCode) *exitCode = gQuitCode;
    return 0;
  }
  return 1;
}

void PostQuitMessage(int exitCode) {
  gQuitPosted = true;
  gQuitCode = exitCode;
  // Wakes a PumpMessages that sleeps in WaitForMoreEvents; without it the quit could go unseen
  // until the next event.
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->wakeUp();
}

void ResetQuitMessage() {
  gQuitPosted = false;
  gQuitCode = 0;
}

// Runs fn once from the event loop. There is no way to take it back, so context must stay valid
// until then.
void CallLater(int milliseconds, void (*fn)(void*), void* context) {
  QTimer::singleShot(milliseconds, [fn, context]() { fn(context); });
}

// ---- Windows -----------------------------------------------------------------

int RegisterWindowClass(const WindowClass& windowClass) {
  // The icon name and the menu may be null; a name and a procedure are required.
  if (!windowClass.name || !windowClass.proc) return 0;
  for (auto& c : gClasses)
    if (QString::fromUtf8(c.name.c_str()).compare(Text(windowClass.name), Qt::CaseInsensitive) == 0) {
      // A known name, whatever its upper and lower case, has its entry replaced, so no name stands
      // in the list twice. Windows made earlier keep the procedure they copied.
      c = {windowClass.name, windowClass.proc, windowClass.iconName ? windowClass.iconName : "",
           windowClass.menu};
      return 1;
    }
  gClasses.push_back({windowClass.name, windowClass.proc, windowClass.iconName ? windowClass.iconName : "",
                      windowClass.menu});
  return 1;
}

namespace {

// An icon drawn by code on demand, so that it can be had at any size.
struct RegisteredIcon {
  std::string name;
  IconPainter draw;
};
std::vector<RegisteredIcon> gIcons;

PaintContext* NewContext(Window* window, QPainter* painter);
QImage RenderIconImage(IconPainter draw, int size);

// Draws the icon once for each size a desktop is likely to ask for, so Qt need not stretch one
// picture. An unknown name gives an empty icon.
QIcon ProgramIcon(const std::string& name) {
  QIcon icon;
  for (const RegisteredIcon& r : gIcons) {
    if (QString::fromUtf8(r.name.c_str()).compare(QString::fromUtf8(name.c_str()), Qt::CaseInsensitive) != 0)
      continue;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(QPixmap::fromImage(RenderIconImage(r.draw, size)));
  }
  return icon;
}

// Draws into a transparent square through the same paint context that windows use, with no window
// behind it.
QImage RenderIconImage(IconPainter draw, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Icon painters draw on a field of 64 by 64 whatever the size: at 16 pixels the factor is 0.25,
  // and a point at 32 lands on 8.
  painter.scale(size / 64.0, size / 64.0);
  PaintContext* dc = NewContext(nullptr, &painter);
  draw(dc);
  delete dc;
  return image;
}

}  // namespace

int RegisterIcon(const char* name, IconPainter draw) {
  if (!name || !draw) return 0;
  gIcons.push_back({name, draw});
  return 1;
}

// Writes a PNG of the first icon of that name. Returns 0 for an unknown name or when the file
// could not be saved.
int SaveIconImage(const char* name, int size, const char* path) {
  for (const RegisteredIcon& r : gIcons)
    if (QString::fromUtf8(r.name.c_str()).compare(Text(name), Qt::CaseInsensitive) == 0)
      return RenderIconImage(r.draw, size).save(QString::fromLocal8Bit(path), "PNG") ? 1 : 0;
  return 0;
}


// Builds the widgets in full, then sends WM_CREATE, so the procedure already finds menu, client
// area and size. The window is left hidden until ShowWindow.
Window* CreateMainWindow(const char* className, const char* title, int width, int height) {
  if (!gApp || !className) return nullptr;
  const RegisteredClass* cls = nullptr;
  for (auto& c : gClasses)
    if (QString::fromUtf8(c.name.c_str()).compare(Text(className), Qt::CaseInsensitive) == 0) cls = &c;
  if (!cls) return nullptr;

  auto* w = new Window;
  w->proc = cls->proc;
  // Must come before any message, because Send ignores windows that are not in the set.
  gLive.insert(w);
  auto* top = new TopWidget(w);
  w->top = top;
  top->setWindowTitle(Text(title));
  top->setFont(FontFor(FONT_SYSTEM));
  if (!cls->iconName.empty()) top->setWindowIcon(ProgramIcon(cls->iconName));
  auto* layout = new QVBoxLayout(top);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (cls->menu) {
    BuildMenu(w, cls->menu);
    layout->setMenuBar(w->menuBar);
  }
  w->client = new ClientArea(w, top);
  layout->addWidget(w->client);
  top->resize(width, height);
  // A procedure refuses the window with -1. It then still gets WM_DESTROY, so it can free there
  // what it had set up.
  if (Send(w, WM_CREATE, 0, 0) == -1) {
    DestroyWindow(w);
    return nullptr;
  }
  // The procedure may also have destroyed the window itself while handling WM_CREATE.
  return Alive(w) ? w : nullptr;
}

void ShowWindow(Window* window) {
  if (!Alive(window)) return;
  window->top->show();
  window->top->raise();
}

// Ends a window in a fixed order: owned windows, WM_DESTROY while the window can still be used,
// then removal from the live set, and last the memory. It may be called from the window's own
// handlers, since the widget is deleted later.
void DestroyWindow(Window* window) {
  if (!Alive(window)) return;
  // Owned windows go first, as with any owner.
  std::vector<Window*> owned;
  // Collected first, because each DestroyWindow below takes entries out of gLive and would upset a
  // walk over it.
  for (Window* w : gLive)
    if (w->owner == window) owned.push_back(w);
  for (Window* w : owned) DestroyWindow(w);
  // An owned window's WM_DESTROY handler may have destroyed this one already. The same question is
  // asked again after this window's own WM_DESTROY.
  if (!Alive(window)) return;
  Send(window, WM_DESTROY, 0, 0);
  if (!Alive(window)) return;
  if (gModal == window) gModal = nullptr;
  // From here on Alive is false, so signals and events set off by the steps below no longer reach
  // the procedure.
  gLive.erase(window);
  DetachWidget(window);
  QWidget* top = window->top;
  if (window->modal) {
    // Lets the exec in RunModalDialog return, with result 0.
    if (auto* d = dynamic_cast<QDialog*>(top)) d->done(0);
  }
  top->hide();
  // Not deleted at once: one of the widget's own event handlers may still be on the call stack.
  top->deleteLater();
  delete window;
}

// What a procedure calls for messages it does not handle. Only WM_CLOSE has an effect.
intptr_t DefWindowProc(Window* window, unsigned message, uintptr_t /*wParam*/, intptr_t /*lParam*/) {
  if (message == WM_CLOSE) DestroyWindow(window);
  return 0;
}

int IsWindow(const Window* window) { return Alive(window) ? 1 : 0; }
int IsWindowVisible(const Window* window) { return Alive(window) && window->top->isVisible() ? 1 : 0; }

void SetWindowText(Window* window, const char* text) {
  if (Alive(window)) window->top->setWindowTitle(Text(text));
}

std::string GetWindowText(const Window* window) {
  return Alive(window) ? Utf8(window->top->windowTitle()) : std::string();
}

void SetWindowUserData(Window* window, void* data) {
  if (Alive(window)) window->userData = data;
}
void* GetWindowUserData(const Window* window) { return Alive(window) ? window->userData : nullptr; }

void DragAcceptFiles(Window* window, int accept) {
  if (!Alive(window)) return;
  window->acceptFiles = accept != 0;
  // Set on the outer widget, which gets the drag events for the client area inside it as well.
  window->top->setAcceptDrops(accept != 0);
}

// drop is the wParam of WM_DROPFILES, a pointer to the sender's list. It holds only during that
// message; the result is a copy that may be kept.
std::vector<std::string> DragQueryFiles(uintptr_t drop) {
  if (!drop) return {};
  return *reinterpret_cast<const std::vector<std::string>*>(drop);
}

// Plays a drop of these files on the middle of the window, through the same events that a file
// manager causes. Returns 0 when the window is gone or does not take them.
int DropFilesOn(Window* window, const std::vector<std::string>& paths) {
  if (!Alive(window)) return 0;
  QMimeData mime;
  QList<QUrl> urls;
  for (const std::string& p : paths) urls << QUrl::fromLocalFile(QFile::decodeName(p.c_str()));
  mime.setUrls(urls);
  QWidget* top = window->top;
  const QPoint at = window->client ? window->client->geometry().center() : QPoint(10, 10);
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(top, &enter);
  if (!enter.isAccepted()) return 0;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(top, &drop);
  if (!drop.isAccepted()) return 0;
  // dropEvent only queues WM_DROPFILES. This delivers it now, so the procedure has handled the
  // files before the call returns.
  QCoreApplication::sendPostedEvents(top, QEvent::MetaCall);
  return 1;
}

void GetClientSize(const Window* window, int* width, int* height) {
  int cw = 0, ch = 0;
  if (Alive(window) && window->client) {
    cw = window->client->width();
    ch = window->client->height();
  }
  if (width) *width = cw;
  if (height) *height = ch;
}

// Resizes the outer widget by the difference the client area lacks. A client of 400 by 300 in a
// widget of 400 by 325, asked for 500 by 350, makes the widget 500 by 375.
void SetClientSize(Window* window, int width, int height) {
  if (!Alive(window) || !window->client) return;
  QSize now = window->client->size();
  QSize outer = window->top->size();
  window->top->resize(outer.width() + width - now.width(), outer.height() + height - now.height());
  if (window->isDialog) {
    // The client area has to follow now and not with a later event, so that GetClientSize answers
    // with the new size.
    if (auto* d = dynamic_cast<DialogWidget*>(window->top)) d->Layout();
  } else if (window->top->layout()) {
    window->top->layout()->activate();
  }
}

// Whether the region holds all of r (QRegion::contains answers for any overlap).
static bool Covers(const QRegion& region, const QRect& r) {
  if (region.isEmpty()) return false;
  // The common case of a single rectangle is answered without building a new region.
  if (region.rectCount() == 1) return region.boundingRect().contains(r);
  return QRegion(r).subtracted(region).isEmpty();
}

// Notes the area for paintEvent and asks Qt for a paint later; nothing is drawn here. A null rect
// means the whole client area.
void InvalidateRect(Window* window, const Rect* rect, int erase) {
  if (!Alive(window) || !window->client) return;
  // Right and bottom of a Rect lie just outside it, while a QRect built from two points includes
  // both. {10, 10, 20, 15} becomes 10 to 19 across and 10 to 14 down, 10 by 5 pixels.
  QRect r = rect ? QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1))
                 : window->client->rect();
  if (r.isEmpty()) return;
  // A conversion step invalidates the same progress rectangle many times
  // between two paints; asking the toolkit again each time costs more than
  // the step itself.
  if (Covers(window->eraseRegion, r) || (!erase && Covers(window->keepRegion, r))) return;
  if (erase)
    window->eraseRegion += r;
  else
    window->keepRegion += r;
  window->client->update(r);
}

// Paints at once, without going back to the event loop, so a long step can show its progress.
void UpdateWindow(Window* window) {
  if (Alive(window) && window->top) window->top->repaint();
}

// Looks at what InvalidateRect noted and no paint has yet taken up. Paints that Qt asks for by
// itself are not seen here.
int HasPendingPaint(const Window* window) {
  return Alive(window) && !(window->eraseRegion.isEmpty() && window->keepRegion.isEmpty()) ? 1 : 0;
}

// Moves the pixels already drawn, down for a positive dy, and Qt asks for a paint of the strip
// laid bare.
void ScrollWindow(Window* window, int dy) {
  if (Alive(window) && window->client) window->client->scroll(0, dy);
}

// The first w x h pixels of an ARGB32 image, row after row.
static int TakePixels(const QImage& image, int w, int h, std::vector<uint32_t>* pixels, int* width, int* height) {
  pixels->assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  // Row by row, because an image's rows may be padded while the result is packed: with w 3, row 1
  // starts at index 3.
  for (int y = 0; y < h; y++) {
    const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
    std::copy(row, row + w, pixels->begin() + static_cast<ptrdiff_t>(y) * w);
  }
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

// Has the widget draw itself into a picture, so it works for a hidden or covered window too.
int GrabClient(Window* window, std::vector<uint32_t>* pixels, int* width, int* height) {
  if (!Alive(window) || !window->client || !pixels) return 0;
  QImage image = window->client->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  int w = window->client->width(), h = window->client->height();
  // On a screen with a scale factor the picture has more pixels than the widget's size says; this
  // brings it back to w by h.
  image = image.scaled(w, h);
  return TakePixels(image, w, h, pixels, width, height);
}

// Reads what the screen holds at the client area's place, unlike GrabClient, which draws anew. It
// fails where the platform does not hand out the screen's contents.
int GrabShownClient(Window* window, std::vector<uint32_t>* pixels, int* width, int* height) {
  if (!Alive(window) || !window->client || !pixels || !window->top->screen()) return 0;
  const int w = window->client->width(), h = window->client->height();
  const QPoint at = window->client->mapTo(window->top, QPoint(0, 0));
  QImage image = window->top->screen()->grabWindow(window->top->winId(), at.x(), at.y(), w, h).toImage();
  // Also catches an empty picture. TakePixels reads w pixels from each of h rows and relies on
  // their being there.
  if (image.width() < w || image.height() < h) return 0;
  image = image.convertToFormat(QImage::Format_ARGB32);
  return TakePixels(image, w, h, pixels, width, height);
}

int SaveWindowImage(Window* window, const char* path) {
  if (!Alive(window) || !path) return 0;
  return window->top->grab().save(QString::fromLocal8Bit(path), "PNG") ? 1 : 0;
}

// ---- Menus and accelerators ------------------------------------------------------

void EnableMenuItem(Window* window, int command, int enabled) {
  if (QAction* a = FindItem(window, command)) a->setEnabled(enabled != 0);
}

void CheckMenuItem(Window* window, int command, int checked) {
  if (QAction* a = FindItem(window, command)) {
    // ConnectItem puts the mark back from this property, so it has to change along with the
    // visible mark or the next click would undo it.
    a->setProperty("vevirevi_checked", checked != 0);
    if (checked) a->setCheckable(true);
    a->setChecked(checked != 0);
  }
}

int IsMenuItemEnabled(const Window* window, int command) {
  QAction* a = FindItem(window, command);
  return a && a->isEnabled() ? 1 : 0;
}

int IsMenuItemChecked(const Window* window, int command) {
  QAction* a = FindItem(window, command);
  return a && a->isChecked() ? 1 : 0;
}

std::string GetMenuItemText(const Window* window, int command) {
  QAction* a = FindItem(window, command);
  return a ? Utf8(a->text()) : std::string();
}

std::vector<std::string> GetMenuPopupTitles(const Window* window) {
  std::vector<std::string> titles;
  if (Alive(window))
    for (QMenu* m : window->popups) titles.push_back(Utf8(m->title()));
  return titles;
}

// Puts an item right behind the item after, in the same popup. A null text makes a separator.
// Returns 0 when after is unknown or the command number is already taken in this window.
int InsertMenuItem(Window* window, int after, int command, const char* text) {
  QAction* previous = FindItem(window, after);
  if (!previous || FindItem(window, command)) return 0;
  QMenu* menu = window->itemMenus[after];
  if (!menu) return 0;
  QList<QAction*> actions = menu->actions();
  qsizetype at = actions.indexOf(previous);
  // Qt inserts in front of an action; null means at the end of the menu.
  QAction* before = at + 1 < actions.size() ? actions[at + 1] : nullptr;
  auto* action = new QAction(menu);
  if (text) {
    action->setText(Text(text));
    ConnectItem(window, command, action);
  } else {
    action->setSeparator(true);
  }
  menu->insertAction(before, action);
  window->items[command] = action;
  window->itemMenus[command] = menu;
  return 1;
}

// Takes the item out of the menu and both maps before deleting it, so that no lookup can find a
// deleted action.
void DeleteMenuItem(Window* window, int command) {
  QAction* action = FindItem(window, command);
  if (!action) return;
  if (QMenu* menu = window->itemMenus[command]) menu->removeAction(action);
  window->items.erase(command);
  window->itemMenus.erase(command);
  delete action;
}

// Makes a Qt shortcut for each entry and keeps the entries for TranslateControlKey. The shortcuts
// belong to the outer widget and go with it.
int LoadAccelerators(Window* window, const Accelerator* table, int count) {
  if (!Alive(window) || !table || count <= 0) return 0;
  for (int i = 0; i < count; i++) {
    window->accelerators.push_back(table[i]);
    auto* shortcut = new QShortcut(ControlKey(table[i].controlCode), window->top);
    shortcut->setContext(Qt::WindowShortcut);
    int code = table[i].controlCode;
    QObject::connect(shortcut, &QShortcut::activated, shortcut, [window, code]() {
      // Only the code is handed on, so a real key and a direct call of TranslateControlKey take
      // the same path.
      if (Alive(window)) TranslateControlKey(window, code);
    });
  }
  return 1;
}

// Sends the command bound to a control key. Returns 1 when the key is bound, even if its item is
// grayed and nothing is sent, and 0 when it is not. A command without a menu item is sent.
int TranslateControlKey(Window* window, int controlCode) {
  if (!Alive(window)) return 0;
  for (const Accelerator& a : window->accelerators) {
    if (a.controlCode != controlCode) continue;
    // A grayed command is not sent, as its menu item could not be chosen.
    QAction* item = FindItem(window, a.command);
    if (item && !item->isEnabled()) return 1;
    Send(window, WM_COMMAND, static_cast<uintptr_t>(a.command), 0);
    // Leaves the loop at once, because the procedure may have destroyed the window and with it the
    // list being walked.
    return 1;
  }
  return 0;
}

// ---- Dialogs ---------------------------------------------------------------------

namespace {

// QRect::right is the last pixel inside, so the edges are worked out from the size: left 10 and
// width 5 give right 15, not 14.
Rect ToRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

// Our other windows now on the screen (menus and tooltips come and go).
std::vector<Rect> OtherWindowRects(const QWidget* except1, const QWidget* except2) {
  // PlaceBeside keeps the new window off these. The owner and the dialog itself are left out, as
  // the owner is tested separately and the dialog has no place yet.
  std::vector<Rect> rects;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top == except1 || top == except2 || !top->isVisible()) continue;
    if (top->windowType() == Qt::Popup || top->windowType() == Qt::ToolTip) continue;
    rects.push_back(ToRect(top->frameGeometry()));
  }
  return rects;
}

// The new window's frame is not known before it is shown: it is taken to be
// as thick as the owner's. move() places the frame's corner.
void PlaceBesideOwner(QWidget* dialog, QWidget* owner, QSize client) {
  QRect frame = owner->frameGeometry();
  QRect inner = owner->geometry();
  // With an owner whose frame measures 408 by 330 around an inner 400 by 300, a client of 300 by
  // 200 is counted as 308 by 230.
  int width = client.width() + frame.width() - inner.width();
  int height = client.height() + frame.height() - inner.height();
  QScreen* screen = owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
  Rect area = screen ? ToRect(screen->availableGeometry()) : Rect{0, 0, 1 << 15, 1 << 15};
  Rect place = PlaceBeside(ToRect(frame), width, height, area, OtherWindowRects(owner, dialog));
  dialog->move(place.left, place.top);
}

// Makes the window, its widget and its controls from the template and places it, hidden. No
// message is sent here, so the callers can send WM_INITDIALOG once everything is in place.
Window* BuildDialog(const DialogTemplate& t, Window* owner, DialogProc proc, bool modal) {
  auto* w = new Window;
  w->isDialog = true;
  w->modal = modal;
  w->dialogProc = proc;
  w->owner = Alive(owner) ? owner : nullptr;
  gLive.insert(w);

  // The owner's widget as parent keeps the dialog in front of it. A dead or missing owner leaves
  // the dialog on its own.
  auto* dialog = new DialogWidget(w, w->owner ? w->owner->top : nullptr);
  w->top = dialog;
  dialog->setObjectName(Text(t.name));
  dialog->setWindowTitle(Text(t.caption));
  QFont font = DialogFont(t.pointSize);
  dialog->setFont(font);
  Qt::WindowFlags flags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (t.style & DS_MINMAXBOX) flags |= Qt::WindowMinMaxButtonsHint;
  dialog->setWindowFlags(flags);
  dialog->setModal(modal);
  dialog->setSizeGripEnabled(false);

  DialogBaseUnits units = GetDialogBaseUnits(t.pointSize);
  auto px = [&](int du) { return DialogUnitsToPixelsX(units, du); };
  auto py = [&](int du) { return DialogUnitsToPixelsY(units, du); };

  w->client = new ClientArea(w, dialog);
  if (t.style & DS_VSCROLL) {
    w->vscroll = new QScrollBar(Qt::Vertical, dialog);
    // An empty range and a disabled bar until the procedure calls SetScrollRange; meanwhile the
    // wheel is not passed on to it either.
    w->vscroll->setRange(0, 0);
    w->vscroll->setEnabled(false);
    QScrollBar* bar = w->vscroll;
    // Qt emits this once the slider's position has moved but before its value follows. The new
    // position goes to the procedure, and the bar then takes scrollPos: a procedure that calls
    // SetScrollPos moves it, one that does nothing leaves it where it was.
    QObject::connect(bar, &QScrollBar::actionTriggered, bar, [w, bar](int action) {
      if (!Alive(w)) return;
      int code = SB_ENDSCROLL;
      switch (action) {
        case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
        case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
        case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
        case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
        case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
        case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
        case QAbstractSlider::SliderMove: code = SB_THUMBTRACK; break;
        default: break;
      }
      Send(w, WM_VSCROLL, static_cast<uintptr_t>(code), MakeLong(static_cast<unsigned>(bar->sliderPosition()), 0));
      // The procedure decides where the bar stands.
      if (Alive(w)) bar->setSliderPosition(w->scrollPos);
    });
  }
  for (int i = 0; i < t.controlCount; i++) {
    const ControlTemplate& c = t.controls[i];
    QWidget* control = nullptr;
    switch (c.kind) {
      case CONTROL_LTEXT:
      case CONTROL_CTEXT: {
        auto* label = new QLabel(Text(c.text), w->client);
        // File names may hold characters that would otherwise be read as markup.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment((c.kind == CONTROL_CTEXT ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
        control = label;
        break;
      }
      case CONTROL_PUSHBUTTON:
      case CONTROL_DEFPUSHBUTTON: {
        auto* button = new QPushButton(Text(c.text), w->client);
        button->setDefault(c.kind == CONTROL_DEFPUSHBUTTON);
        // Auto-default would let any push button with the focus answer Enter; here only the
        // template's default button does.
        button->setAutoDefault(c.kind == CONTROL_DEFPUSHBUTTON);
        int id = c.id;
        QObject::connect(button, &QPushButton::clicked, button, [w, id]() {
          if (Alive(w)) Send(w, WM_COMMAND, static_cast<uintptr_t>(id), 0);
        });
        control = button;
        break;
      }
      case CONTROL_LISTBOX: {
        auto* list = new QListWidget(w->client);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        // Keeps both the start and the end of a long path in sight.
        list->setTextElideMode(Qt::ElideMiddle);
        control = list;
        break;
      }
    }
    // Template units become pixels edge by edge, each rounded down on its own.
    control->setGeometry(px(c.x), py(c.y), px(c.cx), py(c.cy));
    if (c.id >= 0) w->controls[c.id] = control;
    // The smallest left edge so far; the first control sets it. SetDialogItemTextElided keeps the
    // same margin free at the right.
    w->marginLeft = i == 0 ? px(c.x) : std::min(w->marginLeft, px(c.x));
  }

  int barWidth = w->vscroll ? w->vscroll->sizeHint().width() : 0;
  // The bar is added to the template's width, so the controls keep the room the template gives
  // them.
  QSize size(px(t.cx) + barWidth, py(t.cy));
  if (t.style & DS_SIZEBOX) {
    dialog->resize(size);
  } else {
    dialog->setFixedSize(size);
  }
  // Called by hand because a widget not yet shown gets its resize event only when it is shown, and
  // the client area must have its size for WM_INITDIALOG.
  dialog->Layout();
  if ((t.style & DS_BESIDEOWNER) && w->owner) {
    PlaceBesideOwner(dialog, w->owner->top, size);
  } else if (w->owner && w->owner->client) {
    // Positions are relative to the owner's client area.
    dialog->move(w->owner->client->mapToGlobal(QPoint(px(t.x), py(t.y))));
  } else {
    dialog->move(px(t.x), py(t.y));
  }
  return w;
}

}  // namespace

// Makes a dialog that runs beside the others. It is shown only after WM_INITDIALOG, with its
// controls filled. Returns null when the procedure destroyed it there.
Window* CreateDialogWindow(const DialogTemplate& t, Window* owner, DialogProc proc) {
  if (!gApp) return nullptr;
  Window* w = BuildDialog(t, owner, proc, false);
  Send(w, WM_INITDIALOG, 0, 0);
  if (!Alive(w)) return nullptr;
  w->top->show();
  return w;
}

// Shows the dialog and returns when it ends, with the result given to EndDialog. The result is -1
// when it never ran and 0 when it was destroyed while running.
int RunModalDialog(const DialogTemplate& t, Window* owner, DialogProc proc) {
  if (!gApp) return -1;
  Window* w = BuildDialog(t, owner, proc, true);
  Send(w, WM_INITDIALOG, 0, 0);
  if (!Alive(w)) return -1;
  auto* dialog = static_cast<QDialog*>(w->top);
  Window* previous = gModal;
  gModal = w;
  int result = dialog->exec();
  gModal = previous;
  // EndDialog only ends exec for a modal dialog, so the window and its user data still exist here
  // and are freed now. A dialog destroyed from its own procedure is already gone.
  if (Alive(w)) DestroyWindow(w);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return result;
}

// Ends a modal dialog by letting exec return with result, which leaves the window valid for the
// rest of the handler. A modeless one is destroyed at once, and result is not used.
void EndDialog(Window* dialog, int result) {
  if (!Alive(dialog)) return;
  if (dialog->modal) {
    static_cast<QDialog*>(dialog->top)->done(result);
  } else {
    DestroyWindow(dialog);
  }
}

// Shows a long text shortened in the middle and keeps the whole of it for the tooltip. An id that
// is unknown or not a label is ignored.
void SetDialogItemTextElided(Window* dialog, int id, const char* text) {
  if (!Alive(dialog)) return;
  auto it = dialog->controls.find(id);
  if (it == dialog->controls.end()) return;
  auto* label = qobject_cast<QLabel*>(it->second);
  if (!label) return;
  // The room up to the dialog's right edge, less the margin its controls keep at the left.
  int room = label->width();
  // In a client 300 wide, a label at 10 that is itself 320 wide gets 300 - 10 - 10 = 280 with a
  // margin of 10.
  if (dialog->client) room = std::min(room, dialog->client->width() - label->x() - dialog->marginLeft);
  QString full = Text(text);
  label->setText(label->fontMetrics().elidedText(full, Qt::ElideMiddle, std::max(room, 0)));
  // Kept as plain text, since the tooltip may hold escaped markup; GetDialogItemToolTip reads this
  // one first.
  label->setProperty("vevirevi_full", full);
  // A name with angle brackets must not turn the tooltip into markup.
  label->setToolTip(Qt::mightBeRichText(full) ? "<nobr>" + full.toHtmlEscaped() + "</nobr>" : full);
}

std::string GetDialogItemToolTip(const Window* dialog, int id) {
  if (!Alive(dialog)) return {};
  auto it = dialog->controls.find(id);
  if (it == dialog->controls.end()) return {};
  QVariant full = it->second->property("vevirevi_full");
  return Utf8(full.isValid() ? full.toString() : it->second->toolTip());
}

void SetDialogItemText(Window* dialog, int id, const char* text) {
  if (!Alive(dialog)) return;
  auto it = dialog->controls.find(id);
  if (it == dialog->controls.end()) return;
  // The control is a label or a button, so at most one of the two casts succeeds; a list box is
  // left as it is.
  if (auto* label = qobject_cast<QLabel*>(it->second)) label->setText(Text(text));
  if (auto* button = qobject_cast<QPushButton*>(it->second)) button->setText(Text(text));
}

std::string GetDialogItemText(const Window* dialog, int id) {
  if (!Alive(dialog)) return {};
  auto it = dialog->controls.find(id);
  if (it == dialog->controls.end()) return {};
  if (auto* label = qobject_cast<QLabel*>(it->second)) return Utf8(label->text());
  if (auto* button = qobject_cast<QPushButton*>(it->second)) return Utf8(button->text());
  return {};
}

// Makes the list show items. With the same number of rows the list is kept and changed row by row,
// so selection and scroll position stay; with another number it is filled anew and the selection
// is lost.
void SetListItems(Window* dialog, int id, const std::vector<std::string>& items) {
  if (!Alive(dialog)) return;
  auto it = dialog->controls.find(id);
  if (it == dialog->controls.end()) return;
  auto* list = qobject_cast<QListWidget*>(it->second);
  if (!list) return;
  if (list->count() != static_cast<int>(items.size())) {
    list->clear();
    for (const std::string& item : items) list->addItem(Text(item.c_str()));
    return;
  }
  for (int i = 0; i < list->count(); i++) {
    QString text = Text(items[static_cast<size_t>(i)].c_str());
    // Rows that already read right are not touched, which spares a repaint when few of them
    // change.
    if (list->item(i)->text() != text) list->item(i)->setText(text);
  }
}

std::vector<std::string> GetListItems(const Window* dialog, int id) {
  std::vector<std::string> items;
  if (!Alive(dialog)) return items;
  auto it = dialog->controls.find(id);
  if (it == dialog->controls.end()) return items;
  if (auto* list = qobject_cast<QListWidget*>(it->second))
    for (int i = 0; i < list->count(); i++) items.push_back(Utf8(list->item(i)->text()));
  return items;
}

// The rectangle is relative to the client area, as the controls are its children, with right and
// bottom just outside.
int GetDialogItemRect(const Window* dialog, int id, Rect* rect) {
  if (!Alive(dialog) || !rect) return 0;
  auto it = dialog->controls.find(id);
  if (it == dialog->controls.end()) return 0;
  QRect g = it->second->geometry();
  *rect = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
  return 1;
}

// Goes through the button's own click, so the procedure gets WM_COMMAND as from the mouse, and a
// disabled button does nothing.
void ClickDialogButton(Window* dialog, int id) {
  if (!Alive(dialog)) return;
  auto it = dialog->controls.find(id);
  if (it == dialog->controls.end()) return;
  if (auto* button = qobject_cast<QPushButton*>(it->second)) button->click();
}

// Asks as the close button in the title bar does. The procedure may refuse, so the window can
// still be there afterwards.
void RequestClose(Window* window) {
  if (Alive(window)) window->top->close();
}

void PressEscape(Window* window) {
  if (!Alive(window)) return;
  // The key goes to the control with the focus, as a real one would. If that control does not use
  // it, Qt passes it up to the dialog, whose reject sends ID_CANCEL.
  QWidget* target = window->top->focusWidget() ? window->top->focusWidget() : window->top;
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
}

Window* ActiveModalDialog() { return Alive(gModal) ? gModal : nullptr; }

// ---- Placement ---------------------------------------------------------------------

namespace {

// Edges that only touch do not count: a window from 500 on does not overlap one that ends at 500.
// PlaceBeside relies on this to put windows side by side.
bool Overlap(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool Inside(const Rect& r, const Rect& area) {
  return r.left >= area.left && r.top >= area.top && r.right <= area.right && r.bottom <= area.bottom;
}

}  // namespace

// Finds a place for a window of the given size: right of the owner, then left, then below, first
// clear of the other windows and then at least clear of the owner. With an owner of {100, 100,
// 500, 400}, a size of 200 by 150 and another window at {500, 100, 700, 300}, the top 100 is taken
// and 300 is free, so {500, 300, 700, 450} is returned if the screen holds it.
Rect PlaceBeside(const Rect& owner, int width, int height, const Rect& screen, const std::vector<Rect>& others) {
  auto at = [&](int x, int y) { return Rect{x, y, x + width, y + height}; };
  // Pulls the place up so that the bottom fits: with a screen down to 800 and a height of 150, 700
  // becomes 650. A window taller than the screen starts at the screen's top, so its title stays in
  // reach. fitX does the same sideways.
  auto fitY = [&](int y) { return std::max(screen.top, std::min(y, screen.bottom - height)); };
  auto fitX = [&](int x) { return std::max(screen.left, std::min(x, screen.right - width)); };
  auto clear = [&](const Rect& r) {
    return std::none_of(others.begin(), others.end(), [&](const Rect& o) { return Overlap(r, o); });
  };
  const Rect sides[] = {
      at(owner.right, fitY(owner.top)),
      at(owner.left - width, fitY(owner.top)),
      at(fitX(owner.left), owner.bottom),
  };
  // Each side first where it starts, then slid down past the windows in the way.
  for (const Rect& side : sides) {
    std::vector<int> tops = {side.top};
    for (const Rect& o : others)
      if (o.bottom > side.top) tops.push_back(o.bottom);
    // Sorted so that the shortest slide that works is taken.
    std::sort(tops.begin(), tops.end());
    for (int top : tops) {
      Rect r = at(side.left, top);
      if (Inside(r, screen) && !Overlap(r, owner) && clear(r)) return r;
    }
  }
  for (const Rect& r : sides)
    if (Inside(r, screen) && !Overlap(r, owner)) return r;
  // No room beside it: below, pulled up as far as the screen asks.
  return at(fitX(owner.left), fitY(owner.bottom));
}

// Includes the title bar and the frame, unlike GetClientSize.
int GetWindowRect(const Window* window, Rect* rect) {
  if (!Alive(window) || !rect) return 0;
  *rect = ToRect(window->top->frameGeometry());
  return 1;
}

int GetScreenRect(const Window* window, Rect* rect) {
  if (!Alive(window) || !rect) return 0;
  // The usable part of the window's own screen, without panels and docks; the primary screen
  // stands in when the window has none.
  QScreen* screen = window->top->screen() ? window->top->screen() : QGuiApplication::primaryScreen();
  if (!screen) return 0;
  *rect = ToRect(screen->availableGeometry());
  return 1;
}

// ---- Scroll bars -------------------------------------------------------------------

void SetScrollRange(Window* window, int minimum, int maximum, int redraw) {
  if (!Alive(window)) return;
  window->scrollMin = minimum;
  // A maximum below the minimum counts as an empty range. SetScrollPos needs this, since
  // std::clamp must not be given crossed limits.
  window->scrollMax = std::max(minimum, maximum);
  if (QScrollBar* bar = window->vscroll) {
    // Keeps the bar silent while the program itself changes it, so that a procedure is not called
    // back for its own request.
    QSignalBlocker block(bar);
    bar->setRange(window->scrollMin, window->scrollMax);
    bar->setEnabled(window->scrollMax > window->scrollMin);
    if (redraw) bar->update();
  }
}

void SetScrollPos(Window* window, int position, int redraw) {
  if (!Alive(window)) return;
  // Clamped to the range as it stands now, so the range must be set first: with 0 to 0 still in
  // force, position 5 becomes 0.
  window->scrollPos = std::clamp(position, window->scrollMin, window->scrollMax);
  if (QScrollBar* bar = window->vscroll) {
    QSignalBlocker block(bar);
    bar->setValue(window->scrollPos);
    if (redraw) bar->update();
  }
}

// Works the bar as a user would. Each action goes out through the handler connected in
// BuildDialog, so the procedure gets its WM_VSCROLL before this returns.
void UseScrollBar(Window* window, int code, int thumb) {
  if (!Alive(window) || !window->vscroll) return;
  QScrollBar* bar = window->vscroll;
  switch (code) {
    case SB_LINEUP: bar->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case SB_LINEDOWN: bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case SB_PAGEUP: bar->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case SB_PAGEDOWN: bar->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    case SB_TOP: bar->triggerAction(QAbstractSlider::SliderToMinimum); break;
    case SB_BOTTOM: bar->triggerAction(QAbstractSlider::SliderToMaximum); break;
    case SB_THUMBTRACK:
      // A drag in three steps: slider held, moved to thumb, let go. The bar limits thumb to its
      // range.
      bar->setSliderDown(true);
      bar->setSliderPosition(thumb);
      bar->setSliderDown(false);
      break;
    default: break;
  }
}

void GetScrollRange(const Window* window, int* minimum, int* maximum) {
  int lo = 0, hi = 0;
  if (Alive(window)) {
    lo = window->scrollMin;
    hi = window->scrollMax;
  }
  if (minimum) *minimum = lo;
  if (maximum) *maximum = hi;
}

int GetScrollPos(const Window* window) {
  if (!Alive(window)) return 0;
  return window->vscroll ? window->vscroll->value() : window->scrollPos;
}

// Turns the wheel over the middle of the client area, up for positive notches and down for
// negative ones.
void TurnMouseWheel(Window* window, int notches) {
  if (!Alive(window) || !window->client) return;
  QPointF at = QRectF(window->client->rect()).center();
  // One event per notch, as a wheel sends them.
  for (int i = 0; i < std::abs(notches); i++) {
    // Qt counts a notch as 120 units, eighths of a degree.
    QWheelEvent event(at, window->client->mapToGlobal(at), QPoint(), QPoint(0, notches > 0 ? 120 : -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window->client, &event);
  }
}

// ---- Cursors -------------------------------------------------------------------------

void SetBusyCursor(int on) {
  if (!gApp) return;
  // Cursors stack in Qt, so calls nest and each one on needs one off. The count ignores an off too
  // many, which would otherwise take away a cursor set by someone else.
  if (on) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    gBusyDepth++;
  } else if (gBusyDepth > 0) {
    QGuiApplication::restoreOverrideCursor();
    gBusyDepth--;
  }
}

int BusyCursorDepth() { return gBusyDepth; }

// ---- Painting ------------------------------------------------------------------------

namespace {

// Starts a context with the window's font, the system colours, left and top alignment and no
// brush. The caller owns it and has to hand it to EndPaint or ReleaseDC.
PaintContext* NewContext(Window* window, QPainter* painter) {
  auto* dc = new PaintContext;
  dc->window = window;
  dc->painter = painter;
  dc->fontId = FONT_SYSTEM;
  dc->font = window && window->top ? window->top->font() : FontFor(FONT_SYSTEM);
  dc->background = SysQColor(COLOR_WINDOW);
  dc->text = SysQColor(COLOR_WINDOWTEXT);
  dc->align = TA_LEFT | TA_TOP;
  dc->current = QPoint(0, 0);
  dc->brush = nullptr;
  // The painter must use the font that Metrics measures with, or text and its background would not
  // match.
  if (painter) painter->setFont(dc->font);
  return dc;
}

QFontMetrics Metrics(const PaintContext* dc) {
  // Measured for the client area's own device, as its resolution may differ from the default one.
  if (dc->window && dc->window->client) return QFontMetrics(dc->font, dc->window->client);
  return QFontMetrics(dc->font);
}

}  // namespace

PaintContext* BeginPaint(Window* window) {
  // Works only while the window handles WM_PAINT, when paintEvent has lent it a painter. At other
  // times the answer is null, which the drawing calls accept and ignore.
  if (!Alive(window) || !window->painter) return nullptr;
  return NewContext(window, window->painter);
}

// The painter is not touched; it belongs to paintEvent.
void EndPaint(Window* /*window*/, PaintContext* dc) { delete dc; }

// For measuring text outside WM_PAINT. Without a painter the drawing calls do nothing.
PaintContext* GetDC(Window* window) {
  if (!Alive(window)) return nullptr;
  return NewContext(window, nullptr);
}

void ReleaseDC(Window* /*window*/, PaintContext* dc) { delete dc; }

void GetTextMetrics(PaintContext* dc, TextMetrics* m) {
  if (!dc || !m) return;
  QFontMetrics fm = Metrics(dc);
  m->tmHeight = fm.height();
  m->tmAscent = fm.ascent();
  m->tmDescent = fm.descent();
  // Qt reports a pixel size of -1 for a font set in points. The em is then taken as ascent plus
  // descent, which leaves no internal leading; with a pixel size of 13 and a height of 16 it is 3.
  int em = dc->font.pixelSize() > 0 ? dc->font.pixelSize() : fm.ascent() + fm.descent();
  m->tmInternalLeading = std::max(0, fm.height() - em);
  m->tmExternalLeading = std::max(0, fm.leading());
  m->tmAveCharWidth = fm.averageCharWidth();
}

// Returns the font selected before, so the caller can put it back.
StockFont SelectFont(PaintContext* dc, StockFont font) {
  if (!dc) return FONT_SYSTEM;
  StockFont previous = dc->fontId;
  dc->fontId = font;
  dc->font = FontFor(font);
  if (dc->painter) dc->painter->setFont(dc->font);
  return previous;
}

// QColor's rgb carries the opacity in its top byte, which is cut off to leave the form that
// FromRgb reads.
uint32_t GetSysColor(SysColor color) { return SysQColor(color).rgb() & 0xFFFFFFu; }

void SetBkColor(PaintContext* dc, uint32_t rgb) {
  if (dc) dc->background = FromRgb(rgb);
}
void SetTextColor(PaintContext* dc, uint32_t rgb) {
  if (dc) dc->text = FromRgb(rgb);
}
void SetTextAlign(PaintContext* dc, int flags) {
  if (dc) dc->align = flags;
}
void MoveTo(PaintContext* dc, int x, int y) {
  if (dc) dc->current = QPoint(x, y);
}

// Draws one line of text on a filled background. x and y are the reference point that the
// alignment flags refer to, or are ignored with TA_UPDATECP, where the current position is used.
void TextOut(PaintContext* dc, int x, int y, const char* text) {
  if (!dc || !dc->painter) return;
  QString s = Text(text);
  QFontMetrics fm = Metrics(dc);
  int width = fm.horizontalAdvance(s);
  QPoint ref = (dc->align & TA_UPDATECP) ? dc->current : QPoint(x, y);
  int left = ref.x();
  // The whole mask is compared, so a flag that shares only some of its bits is not taken for
  // centring. With a width of 41 and a reference at 100, the text starts at 80.
  if ((dc->align & TA_CENTER) == TA_CENTER)
    left -= width / 2;
  int top = (dc->align & TA_BOTTOM) ? ref.y() - fm.height() : ref.y();
  // Opaque text background, as a fresh context has it.
  dc->painter->fillRect(QRect(left, top, width, fm.height()), dc->background);
  dc->painter->setPen(dc->text);
  // Qt places text by its baseline, which lies the ascent below the top.
  dc->painter->drawText(QPoint(left, top + fm.ascent()), s);
  // Moves on by the width drawn, so the next text joins on directly. Centred text leaves the
  // position alone.
  if ((dc->align & TA_UPDATECP) && (dc->align & TA_CENTER) != TA_CENTER) dc->current.rx() += width;
}

Brush* CreateSolidBrush(uint32_t rgb) {
  auto* b = new Brush;
  b->color = FromRgb(rgb);
  return b;
}

// Returns the brush selected before. The context only points to a brush and does not free it.
Brush* SelectBrush(PaintContext* dc, Brush* brush) {
  if (!dc) return nullptr;
  Brush* previous = dc->brush;
  dc->brush = brush;
  return previous;
}

// A context still pointing to the brush would be left with a dead pointer, so another one has to
// be selected first.
void DeleteBrush(Brush* brush) { delete brush; }

// Draws a border one pixel wide just inside r. For {10, 10, 20, 15} the last row drawn is 14 and
// the last column 19. An empty or inverted rectangle draws nothing.
void FrameRect(PaintContext* dc, const Rect& r, Brush* brush) {
  if (!dc || !dc->painter || !brush || r.right <= r.left || r.bottom <= r.top) return;
  QColor c = brush->color;
  QPainter* p = dc->painter;
  p->fillRect(QRect(r.left, r.top, r.right - r.left, 1), c);
  p->fillRect(QRect(r.left, r.bottom - 1, r.right - r.left, 1), c);
  p->fillRect(QRect(r.left, r.top, 1, r.bottom - r.top), c);
  p->fillRect(QRect(r.right - 1, r.top, 1, r.bottom - r.top), c);
}

// A black outline with the selected brush inside, or black throughout without one. Right and
// bottom lie outside.
void Rectangle(PaintContext* dc, int left, int top, int right, int bottom) {
  if (!dc || !dc->painter || right <= left || bottom <= top) return;
  QPainter* p = dc->painter;
  QColor inside = dc->brush ? dc->brush->color : QColor(Qt::black);
  p->fillRect(QRect(left, top, right - left, bottom - top), Qt::black);
  // A box of 5 by 4 has 3 by 2 pixels inside. One that is 2 or less either way is all outline.
  if (right - left > 2 && bottom - top > 2)
    p->fillRect(QRect(left + 1, top + 1, right - left - 2, bottom - top - 2), inside);
}

// xy holds x and y in turn, so twice as many numbers as points. The outline closes itself and has
// no line of its own.
void Polygon(PaintContext* dc, const int* xy, int points) {
  if (!dc || !dc->painter || !xy || points < 3) return;
  QPolygon polygon;
  for (int i = 0; i < points; i++) polygon << QPoint(xy[2 * i], xy[2 * i + 1]);
  // Pen and brush are restored afterwards; TextOut and the fills set their own colours and leave
  // the painter's brush alone.
  dc->painter->save();
  dc->painter->setPen(Qt::NoPen);
  dc->painter->setBrush(dc->brush ? dc->brush->color : QColor(Qt::black));
  dc->painter->drawPolygon(polygon);
  dc->painter->restore();
}

void FillRect(PaintContext* dc, const Rect& r, Brush* brush) {
  if (!dc || !dc->painter || !brush || r.right <= r.left || r.bottom <= r.top) return;
  dc->painter->fillRect(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top), brush->color);
}

// ---- Message boxes and file dialogs ---------------------------------------------------

namespace {

// A box that comes up during a long step gets the arrow: the hourglass is
// for the work, not for the button the user must press.
struct ArrowWhileBusy {
  // Remembered from the start, so that the arrow is taken off exactly when it was put on, even if
  // the busy depth changes while the box is open.
  bool busy = gBusyDepth > 0;
  ArrowWhileBusy() {
    if (busy) QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
  }
  ~ArrowWhileBusy() {
    if (busy) QGuiApplication::restoreOverrideCursor();
  }
  // A copy would take a cursor off the stack a second time.
  ArrowWhileBusy(const ArrowWhileBusy&) = delete;
  ArrowWhileBusy& operator=(const ArrowWhileBusy&) = delete;
};

}  // namespace

// Shows the box and waits for the answer. A hook comes first and gets empty texts instead of null
// ones. Without a hook or an application the answer is No to a question and OK otherwise.
int MessageBox(const char* text, const char* caption, int style) {
  if (gMessageBoxHook) return gMessageBoxHook(gHookContext, text ? text : "", caption ? caption : "", style);
  if (!gApp) return (style & MB_YESNO) ? IDNO : IDOK;
  ArrowWhileBusy arrow;
  QMessageBox box;
  box.setWindowTitle(Text(caption));
  box.setText(Text(text));
  box.setTextFormat(Qt::PlainText);
  // Bits 4 to 7 of the style name the icon; an unknown value shows none.
  switch (style & 0xF0) {
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
  }
  if (style & MB_YESNO) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    // Escape and closing the box count as No, while Enter means Yes.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
  return IDOK;
}

// Kept as one function so that the text can also be had without opening the dialog. The folder is
// in the file system's encoding and is passed through unchanged.
std::string MissingFolderMessage(const std::string& folder) {
  return "The folder '" + folder + "' does not exist.\nChoose a folder that exists.";
}

namespace {

// The file dialog, refusing a destination in a directory that does not
// exist while it is still open, as the Windows dialogs do.
class FileDialog : public QFileDialog {
 public:
  FileDialog(QWidget* parent, bool directoryMustExist) : QFileDialog(parent), directoryMustExist_(directoryMustExist) {}

  // Qt calls this when the user confirms. Returning without the base version keeps the dialog
  // open, so the name can be corrected.
  void accept() override {
    QStringList chosen = selectedFiles();
    if (directoryMustExist_ && acceptMode() == AcceptSave && !chosen.isEmpty()) {
      // Only the first name is looked at, as a save has one.
      QString folder = QFileInfo(chosen.first()).absolutePath();
      if (!QFileInfo(folder).isDir()) {
        std::string text = MissingFolderMessage(QFile::encodeName(QDir::toNativeSeparators(folder)).toStdString());
        std::string caption = Utf8(windowTitle());
        if (gMessageBoxHook) {
          gMessageBoxHook(gHookContext, text.c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
        } else {
          QMessageBox box(QMessageBox::Warning, windowTitle(), QString::fromLocal8Bit(text.c_str()), QMessageBox::Ok,
                          this);
          box.setTextFormat(Qt::PlainText);
          box.exec();
        }
        return;
      }
    }
    QFileDialog::accept();
  }

 private:
  bool directoryMustExist_;
};

// The dialog that ChooseFile is running, for AnswerFileDialog and CancelFileDialog, which are
// called from the event loop while it is open.
FileDialog* gOpenFileDialog = nullptr;

// Carries a request over to the dialog. ChooseFile, ChooseFiles and FileDialogListing share it, so
// a listing shows what a user would see.
void ConfigureFileDialog(QFileDialog& dialog, const FileDialogRequest& request) {
  dialog.setWindowTitle(request.title.empty() ? (request.save ? QStringLiteral("Save As") : QStringLiteral("Open"))
                                              : Text(request.title.c_str()));
  // Our own dialog: its name filters ignore case, so CLIP.AVI shows under *.avi.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // All folders stay listed whatever the name filter says, so the user can still move about.
  dialog.setFilter((dialog.filter() | QDir::AllEntries | QDir::AllDirs) & ~QDir::CaseSensitive);
  dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(request.save ? QFileDialog::AnyFile
                                  : request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  if (!request.askOverwrite) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  QList<QUrl> places = dialog.sidebarUrls();
  for (const std::string& place : request.places) {
    QString dir = QFile::decodeName(place.c_str());
    QUrl url = QUrl::fromLocalFile(dir);
    // Folders that do not exist and those already in the side bar are skipped.
    if (!place.empty() && QFileInfo(dir).isDir() && !places.contains(url)) places << url;
  }
  dialog.setSidebarUrls(places);
  // Choosing a folder needs no filters, names or suffix, so the rest is left out.
  if (request.folder) {
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (!request.initialDir.empty()) dialog.setDirectory(QString::fromLocal8Bit(request.initialDir.c_str()));
    return;
  }
  QStringList filters;
  for (const FileFilter& f : request.filters) {
    QString d = Text(f.description.c_str());
    QString p = Text(f.pattern.c_str());
    // Qt reads the patterns from the parentheses: "AVI files" with *.avi becomes "AVI files
    // (*.avi)", and a description that already holds "(*.avi)" stays as it is.
    filters << (d.contains('(' + p + ')') ? d : d + " (" + p + ")");
  }
  dialog.setNameFilters(filters);
  // The index counts from 0; one outside the list leaves the first filter selected.
  if (request.filterIndex >= 0 && request.filterIndex < filters.size())
    dialog.selectNameFilter(filters[request.filterIndex]);
  if (!request.initialDir.empty()) dialog.setDirectory(QString::fromLocal8Bit(request.initialDir.c_str()));
  // After the directory, because a bare name is looked up in the dialog's current one.
  if (!request.defaultName.empty()) dialog.selectFile(QString::fromLocal8Bit(request.defaultName.c_str()));
  if (!request.defaultExtension.empty()) dialog.setDefaultSuffix(Text(request.defaultExtension.c_str()));
}

}  // namespace

// Asks for one file. Returns 1 with the full path in path and the bare file name in title, either
// of which may be null, or 0 when the user cancelled.
int ChooseFile(const FileDialogRequest& request, std::string* path, std::string* title) {
  if (gFileDialogHook) return gFileDialogHook(gHookContext, request, path, title);
  if (!gApp) return 0;
  FileDialog dialog(Alive(request.owner) ? request.owner->top : nullptr, request.save && request.mustExist);
  ConfigureFileDialog(dialog, request);
  // Restored afterwards, so that a dialog opened from within another leaves the outer one
  // reachable.
  FileDialog* outer = gOpenFileDialog;
  gOpenFileDialog = &dialog;
  int result = dialog.exec();
  gOpenFileDialog = outer;
  if (result != QDialog::Accepted) return 0;
  QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return 0;
  QString full = chosen.first();
  if (path) *path = QFile::encodeName(full).toStdString();
  if (title) *title = QFile::encodeName(QFileInfo(full).fileName()).toStdString();
  return 1;
}

// Asks for several files. The list is emptied first, so it holds nothing after a cancel unless a
// hook filled it. The list hook goes before the single-file hook, whose one path becomes a list of
// one.
int ChooseFiles(const FileDialogRequest& request, std::vector<std::string>* paths) {
  if (!paths) return 0;
  paths->clear();
  if (gFileListHook) return gFileListHook(gFileListContext, request, paths);
  if (gFileDialogHook) {
    std::string path, title;
    if (!gFileDialogHook(gHookContext, request, &path, &title)) return 0;
    paths->push_back(path);
    return 1;
  }
  if (!gApp) return 0;
  QFileDialog dialog(Alive(request.owner) ? request.owner->top : nullptr);
  ConfigureFileDialog(dialog, request);
  if (dialog.exec() != QDialog::Accepted) return 0;
  for (const QString& full : dialog.selectedFiles()) paths->push_back(QFile::encodeName(full).toStdString());
  return paths->empty() ? 0 : 1;
}

// Opens the dialog without waiting for a user and returns the files it lists for this request,
// folders left out.
std::vector<std::string> FileDialogListing(const FileDialogRequest& request) {
  std::vector<std::string> names;
  if (!gApp) return names;
  QFileDialog dialog;
  ConfigureFileDialog(dialog, request);
  bool loaded = false;
  auto* model = dialog.findChild<QFileSystemModel*>();
  // Connected before show. The flag lives on this stack frame, as the dialog does, and the
  // connection ends with the dialog.
  if (model) QObject::connect(model, &QFileSystemModel::directoryLoaded, &dialog, [&loaded] { loaded = true; });
  dialog.show();
  QElapsedTimer timer;
  timer.start();
  // The folder is read in another thread; a loaded machine can take long.
  while (!loaded && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  // Once more, so that the view can take up the rows the model has just loaded.
  QCoreApplication::processEvents();
  // Found by the name Qt gives it inside its own dialog; a native dialog has no such child. The
  // same holds for the names used in AnswerFileDialog.
  auto* view = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
  if (!view || !view->model()) return names;
  QDir dir = dialog.directory();
  QModelIndex root = view->rootIndex();
  for (int row = 0; row < view->model()->rowCount(root); row++) {
    QString name = view->model()->index(row, 0, root).data().toString();
    if (QFileInfo(dir.filePath(name)).isFile()) names.push_back(QFile::encodeName(name).toStdString());
  }
  dialog.hide();
  return names;
}

// Types a name into the open dialog and presses its button. It has to run while ChooseFile waits,
// for example through CallLater.
int AnswerFileDialog(const char* name) {
  FileDialog* dialog = gOpenFileDialog;
  if (!dialog || !dialog->isVisible()) return 0;
  auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  if (!edit || !buttons) return 0;
  edit->setText(QString::fromLocal8Bit(name ? name : ""));
  // A dialog has one of the two buttons, according to its accept mode.
  QPushButton* accept = buttons->button(QDialogButtonBox::Save);
  if (!accept) accept = buttons->button(QDialogButtonBox::Open);
  if (!accept || !accept->isEnabled()) return 0;
  accept->click();
  // Still visible means the name was refused, for example because its folder does not exist. The
  // dialog object itself lives on in ChooseFile, so it may be asked.
  return dialog->isVisible() ? 0 : 1;
}

void CancelFileDialog() {
  if (gOpenFileDialog && gOpenFileDialog->isVisible()) gOpenFileDialog->reject();
}

// Replaces the boxes and file dialogs by functions, with one context for both. Null brings the
// real ones back.
void SetDialogHooks(MessageBoxHook messageBox, FileDialogHook fileDialog, void* context) {
  gMessageBoxHook = messageBox;
  gFileDialogHook = fileDialog;
  gHookContext = context;
}

void SetFileListHook(FileListHook fileList, void* context) {
  gFileListHook = fileList;
  gFileListContext = context;
}

// ---- Settings ----------------------------------------------------------------------

namespace {

// Opened anew for each access and closed right after it, which writes changes out at once and lets
// a change by SetSettingsFolder count from the next call.
std::unique_ptr<QSettings> OpenSettings() {
  if (!gSettingsFolder.isEmpty())
    return std::make_unique<QSettings>(gSettingsFolder + QStringLiteral("/Vevirevi.conf"), QSettings::IniFormat);
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vevirevi"),
                                     QStringLiteral("Vevirevi"));
}

}  // namespace

// Values are file names mostly: kept in the file system's encoding.
std::string GetSetting(const char* key) {
  if (!key) return {};
  // A missing key gives an empty string, the same as a stored empty one.
  return QFile::encodeName(OpenSettings()->value(Text(key)).toString()).toStdString();
}

void SetSetting(const char* key, const std::string& value) {
  if (key) OpenSettings()->setValue(Text(key), QFile::decodeName(value.c_str()));
}

std::vector<std::string> GetSettingList(const char* key) {
  std::vector<std::string> values;
  if (!key) return values;
  // toStringList returns a list of its own, so the settings object may close before the loop runs.
  for (const QString& v : OpenSettings()->value(Text(key)).toStringList())
    values.push_back(QFile::encodeName(v).toStdString());
  return values;
}

void SetSettingList(const char* key, const std::vector<std::string>& values) {
  if (!key) return;
  QStringList list;
  for (const std::string& v : values) list << QFile::decodeName(v.c_str());
  OpenSettings()->setValue(Text(key), list);
}

// Null goes back to the user's own settings.
void SetSettingsFolder(const char* dir) { gSettingsFolder = dir ? QFile::decodeName(dir) : QString(); }
