// Our small window system: windows driven by a window procedure, menus,
// accelerators, dialogs from templates, painting, scroll bars, cursors,
// message boxes and file dialogs. Implemented on Qt 6 Widgets; nothing of Qt
// shows through this header, so the shell stays plain C++.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Window;        // a main window or a dialog
struct PaintContext;  // a drawing surface between BeginPaint/EndPaint (or a metrics-only one)

using WindowProc = intptr_t (*)(Window* window, unsigned message, uintptr_t wParam, intptr_t lParam);
// Dialog procedures return 1 for a message they handled, 0 otherwise.
using DialogProc = int (*)(Window* dialog, unsigned message, uintptr_t wParam, intptr_t lParam);

// Messages.
constexpr unsigned WM_CREATE = 0x0001;
constexpr unsigned WM_DESTROY = 0x0002;
constexpr unsigned WM_SIZE = 0x0005;      // lParam: client width in the low word, height in the high word
constexpr unsigned WM_PAINT = 0x000F;
constexpr unsigned WM_CLOSE = 0x0010;
constexpr unsigned WM_INITDIALOG = 0x0110;
constexpr unsigned WM_COMMAND = 0x0111;   // wParam: command or control number
constexpr unsigned WM_VSCROLL = 0x0115;   // wParam: scroll code; lParam low word: thumb position
constexpr unsigned WM_DROPFILES = 0x0233;  // wParam: the drop, for DragQueryFiles

// Scroll codes.
constexpr int SB_LINEUP = 0;
constexpr int SB_LINEDOWN = 1;
constexpr int SB_PAGEUP = 2;
constexpr int SB_PAGEDOWN = 3;
constexpr int SB_THUMBPOSITION = 4;
constexpr int SB_THUMBTRACK = 5;
constexpr int SB_TOP = 6;
constexpr int SB_BOTTOM = 7;
constexpr int SB_ENDSCROLL = 8;

// The control number a dialog's Close entry and Escape produce.
constexpr int ID_OK = 1;
constexpr int ID_CANCEL = 2;

inline unsigned LowWord(intptr_t v) { return static_cast<unsigned>(v) & 0xFFFFu; }
inline unsigned HighWord(intptr_t v) { return (static_cast<unsigned>(v) >> 16) & 0xFFFFu; }
inline intptr_t MakeLong(unsigned low, unsigned high) {
  return static_cast<intptr_t>((low & 0xFFFFu) | ((high & 0xFFFFu) << 16));
}

struct Rect {
  int left, top, right, bottom;
};

// ---- Resources as data --------------------------------------------------

enum MenuEntryKind { MENU_POPUP, MENU_ITEM, MENU_SEPARATOR, MENU_END_POPUP, MENU_END };
constexpr int MENU_GRAYED = 1;
constexpr int MENU_CHECKED = 2;
constexpr int MENU_RIGHT = 4;  // this popup sits at the right end of the bar
constexpr int MENU_CHECKABLE = 8;  // an option item that shows a check mark

// A menu: popups holding items, in order; a tab in an item text separates the
// accelerator text shown at the right.
struct MenuEntry {
  MenuEntryKind kind;
  const char* text;
  int command;
  int flags;
};

// An accelerator: the control character (Ctrl+O is 15) and its command.
struct Accelerator {
  int controlCode;
  int command;
};

enum ControlKind { CONTROL_LTEXT, CONTROL_CTEXT, CONTROL_PUSHBUTTON, CONTROL_DEFPUSHBUTTON, CONTROL_LISTBOX };

// Positions and sizes in dialog units.
struct ControlTemplate {
  ControlKind kind;
  const char* text;
  int id;  // -1: a label nobody addresses
  int x, y, cx, cy;
};

constexpr int DS_MODALFRAME = 1;   // fixed frame of a modal dialog
constexpr int DS_SIZEBOX = 2;      // sizing border
constexpr int DS_MINMAXBOX = 4;    // minimize and maximize boxes
constexpr int DS_VSCROLL = 8;      // vertical scroll bar
constexpr int DS_BESIDEOWNER = 16; // opens beside its owner instead of at x, y

struct DialogTemplate {
  const char* name;
  const char* caption;
  int pointSize;  // of the dialog font (the system's sans)
  int style;
  int x, y, cx, cy;
  const ControlTemplate* controls;
  int controlCount;
};

// Dialog units to pixels from the dialog font's real metrics.
struct DialogBaseUnits {
  int avgWidth;
  int height;
};
DialogBaseUnits GetDialogBaseUnits(int pointSize);
int DialogUnitsToPixelsX(const DialogBaseUnits& units, int du);
int DialogUnitsToPixelsY(const DialogBaseUnits& units, int du);

// ---- Application and message loop ---------------------------------------

// Starts the window system (once per process). 0 on failure.
int InitWindowSystem(int* argc, char** argv);
// Handles the events that are waiting; with wait set, first sleeps until
// at least one arrives. Returns 0 once the quit message was posted (its code
// in *exitCode), 1 otherwise.
int PumpMessages(int wait, int* exitCode);
void PostQuitMessage(int exitCode);
// Calls fn once after the given time, from the loop.
void CallLater(int milliseconds, void (*fn)(void* context), void* context);
// Forgets a posted quit message (tests start a new program in the same process).
void ResetQuitMessage();

// ---- Windows -------------------------------------------------------------

struct WindowClass {
  const char* name;
  WindowProc proc;
  const char* iconName;
  const MenuEntry* menu;
};
int RegisterWindowClass(const WindowClass& windowClass);

// Creates a top-level window of a registered class with its class menu;
// sends WM_CREATE before it returns. Null on failure.
// Icons are drawings in a 64 x 64 space, rendered at every size needed.
using IconPainter = void (*)(PaintContext* dc);
int RegisterIcon(const char* name, IconPainter draw);
int SaveIconImage(const char* name, int size, const char* path);

Window* CreateMainWindow(const char* className, const char* title, int width, int height);
void ShowWindow(Window* window);
// What a window does with a message its procedure leaves alone.
intptr_t DefWindowProc(Window* window, unsigned message, uintptr_t wParam, intptr_t lParam);
// Destroys a window (deferred to the loop when called from its own handler).
void DestroyWindow(Window* window);
int IsWindow(const Window* window);
int IsWindowVisible(const Window* window);

void SetWindowText(Window* window, const char* text);
std::string GetWindowText(const Window* window);
void SetWindowUserData(Window* window, void* data);
// Lets files dragged from a file manager be dropped on the window: each drop
// sends WM_DROPFILES. Only local files count.
void DragAcceptFiles(Window* window, int accept);
// The dropped files' full paths, in the order they came.
std::vector<std::string> DragQueryFiles(uintptr_t drop);
// Drags these files onto the window and drops them, as a file manager does
// (tests): 1 when the window took the drop.
int DropFilesOn(Window* window, const std::vector<std::string>& paths);
void* GetWindowUserData(const Window* window);

// Client area size in pixels; SetClientSize resizes the window so that the
// client area gets this size (a WM_SIZE follows).
void GetClientSize(const Window* window, int* width, int* height);
void SetClientSize(Window* window, int width, int height);

// Marks a rectangle (null: the whole client area) for painting; with erase
// the background is filled with the window colour before WM_PAINT.
void InvalidateRect(Window* window, const Rect* rect, int erase);
// Paints the whole window (menu bar included) now instead of in the next
// pass of the loop.
void UpdateWindow(Window* window);
// 1 while part of the client area waits for WM_PAINT (tests).
int HasPendingPaint(const Window* window);
// Moves the client area's pixels by dy (negative: up).
void ScrollWindow(Window* window, int dy);

// The client area as painted now, 0xAARRGGBB per pixel, row by row (tests, screenshots).
int GrabClient(Window* window, std::vector<uint32_t>* pixels, int* width, int* height);
// The client area as the screen shows it, without painting it again (tests).
int GrabShownClient(Window* window, std::vector<uint32_t>* pixels, int* width, int* height);
// The whole window, frame and menu included, as a PNG file.
int SaveWindowImage(Window* window, const char* path);

// ---- Menus and accelerators ----------------------------------------------

void EnableMenuItem(Window* window, int command, int enabled);
void CheckMenuItem(Window* window, int command, int checked);
int IsMenuItemEnabled(const Window* window, int command);
int IsMenuItemChecked(const Window* window, int command);
std::string GetMenuItemText(const Window* window, int command);
// Popup titles in order, e.g. "&File"; the right-end popup last.
std::vector<std::string> GetMenuPopupTitles(const Window* window);

// Binds the accelerators to the window: a key sends WM_COMMAND while the
// window is active, only when the command's menu item is enabled. 0 on failure.
int LoadAccelerators(Window* window, const Accelerator* table, int count);
// Presses a control key as the user would (tests): 1 when it was translated.
int TranslateControlKey(Window* window, int controlCode);
// Adds an item right after the item `after`, in the same popup (a separator
// when text is null; it still takes the number, for DeleteMenuItem). 0 when
// `after` is not there or `command` is taken.
int InsertMenuItem(Window* window, int after, int command, const char* text);
void DeleteMenuItem(Window* window, int command);

// ---- Dialogs -------------------------------------------------------------

// A modeless dialog owned by the owner window; WM_INITDIALOG is sent before
// it shows. Null on failure.
Window* CreateDialogWindow(const DialogTemplate& dialog, Window* owner, DialogProc proc);
// A modal dialog; returns the result given to EndDialog.
int RunModalDialog(const DialogTemplate& dialog, Window* owner, DialogProc proc);
void EndDialog(Window* dialog, int result);
void SetDialogItemText(Window* dialog, int id, const char* text);
std::string GetDialogItemText(const Window* dialog, int id);
// The lines of a list box; the view keeps its scroll position when only
// texts change.
void SetListItems(Window* dialog, int id, const std::vector<std::string>& items);
std::vector<std::string> GetListItems(const Window* dialog, int id);
// Shows text in a text control, shortened in the middle to the room the
// control has inside the dialog; the whole text becomes its tooltip.
void SetDialogItemTextElided(Window* dialog, int id, const char* text);
std::string GetDialogItemToolTip(const Window* dialog, int id);
// Size of a control in pixels (tests check the template conversion).
int GetDialogItemRect(const Window* dialog, int id, Rect* rect);
// Presses a push button (tests): WM_COMMAND goes to the dialog procedure.
void ClickDialogButton(Window* dialog, int id);
// Asks a window to close as its close box does (WM_CLOSE).
void RequestClose(Window* window);
// Presses Escape in a window, as the user would (tests).
void PressEscape(Window* window);
// The modal dialog now running, or null (tests answer it from a timer).
Window* ActiveModalDialog();

// Where a window of the given outer size goes beside the owner's frame:
// right of it when the screen has room, else left, else below; a place that
// covers none of the other windows is preferred. Screen: the usable area.
Rect PlaceBeside(const Rect& owner, int width, int height, const Rect& screen, const std::vector<Rect>& others);
// The window's frame on the screen, and the screen's usable area around it.
int GetWindowRect(const Window* window, Rect* rect);
int GetScreenRect(const Window* window, Rect* rect);

// ---- Scroll bars -----------------------------------------------------------

void SetScrollRange(Window* window, int minimum, int maximum, int redraw);
void SetScrollPos(Window* window, int position, int redraw);
void GetScrollRange(const Window* window, int* minimum, int* maximum);
// Works the scroll bar as the mouse does (tests); a thumb track drags to thumb.
void UseScrollBar(Window* window, int code, int thumb);
int GetScrollPos(const Window* window);
// Turns the mouse wheel over the client area (tests): notches > 0 away from
// the user, as a real wheel event.
void TurnMouseWheel(Window* window, int notches);

// ---- Cursors ---------------------------------------------------------------

// Shows the hourglass (on) or returns to the previous cursor (off); nests.
void SetBusyCursor(int on);
int BusyCursorDepth();

// ---- Painting --------------------------------------------------------------

constexpr int TA_LEFT = 0;
constexpr int TA_TOP = 0;
constexpr int TA_UPDATECP = 1;
constexpr int TA_CENTER = 6;
constexpr int TA_BOTTOM = 8;

enum SysColor { COLOR_WINDOW, COLOR_WINDOWTEXT };
enum StockFont { FONT_SYSTEM, FONT_ANSI_VAR };

struct TextMetrics {
  int tmHeight;
  int tmAscent;
  int tmDescent;
  int tmInternalLeading;
  int tmExternalLeading;
  int tmAveCharWidth;
};

struct Brush;

// Valid only while the window handles WM_PAINT.
PaintContext* BeginPaint(Window* window);
void EndPaint(Window* window, PaintContext* dc);
// A context for metrics only (no drawing).
PaintContext* GetDC(Window* window);
void ReleaseDC(Window* window, PaintContext* dc);

void GetTextMetrics(PaintContext* dc, TextMetrics* metrics);
// Returns the font that was selected before.
StockFont SelectFont(PaintContext* dc, StockFont font);
uint32_t GetSysColor(SysColor color);  // 0x00RRGGBB
void SetBkColor(PaintContext* dc, uint32_t rgb);
void SetTextColor(PaintContext* dc, uint32_t rgb);
void SetTextAlign(PaintContext* dc, int flags);
void MoveTo(PaintContext* dc, int x, int y);
void TextOut(PaintContext* dc, int x, int y, const char* text);
Brush* CreateSolidBrush(uint32_t rgb);
// Returns the brush that was selected before (null: the stock black brush).
Brush* SelectBrush(PaintContext* dc, Brush* brush);
void DeleteBrush(Brush* brush);
void FrameRect(PaintContext* dc, const Rect& rect, Brush* brush);
void FillRect(PaintContext* dc, const Rect& rect, Brush* brush);
// Filled with the selected brush, no outline; xy holds x,y pairs.
void Polygon(PaintContext* dc, const int* xy, int points);
// Outline with the black pen, inside with the selected brush; right and bottom excluded.
void Rectangle(PaintContext* dc, int left, int top, int right, int bottom);

// ---- Message boxes and file dialogs ---------------------------------------

constexpr int MB_OK = 0x0000;
constexpr int MB_YESNO = 0x0004;
constexpr int MB_ICONQUESTION = 0x0020;
constexpr int MB_ICONEXCLAMATION = 0x0030;
constexpr int IDOK = 1;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows a message box owned by no window; returns the button pressed.
int MessageBox(const char* text, const char* caption, int style);

struct FileFilter {
  std::string description;  // "AVI Files (*.avi)"
  std::string pattern;      // "*.avi"; matched without regard to case
};

struct FileDialogRequest {
  bool save;
  Window* owner;
  std::string title;  // empty: the default title
  std::vector<FileFilter> filters;
  int filterIndex;  // 0-based, preselected
  std::string initialDir;
  std::string defaultName;
  std::string defaultExtension;
  bool mustExist;        // open: the file must exist; save: its directory
  bool askOverwrite;
  bool multiple;         // open: several files may be chosen (ChooseFiles)
  bool folder;           // a folder is chosen, not a file
  std::vector<std::string> places;  // folders offered beside the list, for a quick jump
};

// 1 with the chosen full path and its file name, 0 when cancelled. A save
// dialog that must have an existing directory refuses a missing one and
// stays open.
int ChooseFile(const FileDialogRequest& request, std::string* path, std::string* title);
// The message a save dialog gives for a directory that does not exist.
std::string MissingFolderMessage(const std::string& folder);
// Types a name into the file dialog now open and presses its accept button
// (tests): 1 when the dialog took it and closed, 0 when it stayed open or
// none was open.
int AnswerFileDialog(const char* name);
// Cancels the file dialog now open (tests).
void CancelFileDialog();

// Open with request.multiple: 1 with every chosen file's full path, 0 when
// cancelled.
int ChooseFiles(const FileDialogRequest& request, std::vector<std::string>* paths);

// The files the real dialog lists for the request, in its initial directory
// under its preselected filter (tests check the filter rules).
std::vector<std::string> FileDialogListing(const FileDialogRequest& request);

// Test seam: when set, message boxes and file dialogs go to these instead of
// the screen. Null restores the real ones.
using MessageBoxHook = int (*)(void* context, const char* text, const char* caption, int style);
using FileDialogHook = int (*)(void* context, const FileDialogRequest& request, std::string* path,
                               std::string* title);
void SetDialogHooks(MessageBoxHook messageBox, FileDialogHook fileDialog, void* context);
// The same for ChooseFiles; without it, ChooseFiles asks the file dialog hook
// for one file.
using FileListHook = int (*)(void* context, const FileDialogRequest& request, std::vector<std::string>* paths);
void SetFileListHook(FileListHook fileList, void* context);

// ---- Settings kept across runs ----------------------------------------------

// Per user, under the program's name; empty when never set.
std::string GetSetting(const char* key);
void SetSetting(const char* key, const std::string& value);
std::vector<std::string> GetSettingList(const char* key);
void SetSettingList(const char* key, const std::vector<std::string>& values);
// Keeps the settings under this folder instead of the user's (tests).
void SetSettingsFolder(const char* dir);
