/*
 * Converts several source files one after another into one folder and reports on each in a
 * modeless window, with the running percentage also in the main window's title. OpenChosenFiles
 * opens a single path directly but hands several to StartQueue, which starts the first item that
 * can start. After that AfterStepSlice moves the queue on: FollowQueue looks at the one running
 * conversion, records how it ended and starts the next item. The functions share gQueue, where
 * current points at the item being converted for as long as running is set. BeforeStepSlice and
 * AfterStepSlice belong in pairs around a slice of conversion steps, so that errors raised in the
 * slice end up in the item's line.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/conversion.h"
#include "shell/desktop.h"
#include "shell/shell.h"

namespace fs = std::filesystem;

QueueState gQueue;

namespace {

const ControlTemplate kQueueControls[] = {
    {CONTROL_LISTBOX, "", IDC_QUEUE_LIST, 5, 5, 250, 100},
    {CONTROL_LTEXT, "", IDC_QUEUE_SUMMARY, 5, 110, 140, 10},
    {CONTROL_PUSHBUTTON, "Stop", IDC_QUEUE_STOP, 150, 122, 50, 14},
    {CONTROL_PUSHBUTTON, "Close", ID_CANCEL, 205, 122, 50, 14},
};

std::string FileName(const std::string& path) {
  // A path without a slash is already a name and comes back whole; one that ends in a slash gives
  // an empty name.
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Percent(double fraction) {
  // Written as a negated comparison so that NaN, for which each comparison is false, also gives 0
  // and does not reach the cast to int.
  if (!(fraction > 0.0)) return 0;
  if (fraction >= 1.0) return 100;
  // Cut off, not rounded: 0.999 gives 99, so 100 appears only once the fraction reaches 1.
  return static_cast<int>(std::trunc(fraction * 100.0));
}

// A held message on one line.
std::string OneLine(const char* text) {
  std::string line;
  for (const char* p = text; *p; p++) {
    if (*p == '\n') {
      // A line break becomes a colon only when more text follows, so "a\nb\n" becomes "a: b"
      // without a dangling colon.
      if (p[1]) line += ": ";
    } else {
      line += *p;
    }
  }
  return line;
}

void ShowQueue() {
  // The user may close the window while the queue goes on; the items keep their states whether or
  // not they are shown.
  if (!gQueue.window) return;
  std::vector<std::string> lines;
  for (const QueueItem& item : gQueue.items) lines.push_back(QueueItemText(item));
  SetListItems(gQueue.window, IDC_QUEUE_LIST, lines);
  SetDialogItemText(gQueue.window, IDC_QUEUE_SUMMARY, QueueSummary().c_str());
}

void OpenQueueWindow(Window* owner) {
  // An open window is reused for the next queue, so modelessCount rises once per window created
  // and WM_DESTROY can take back exactly one. If creation fails the queue still runs, just without
  // a display.
  if (!gQueue.window) {
    Window* window = CreateDialogWindow(kQueueDialog, owner, QUEUEDLGPROC);
    if (!window) return;
    gQueue.window = window;
    gShell.modelessCount++;
  }
  ShowWindow(gQueue.window);
}

// As Open shows an opened source: its name in the title, its commands.
void ShowOpenedSource(Window* window) {
  std::string caption = std::string("Vevirevi - ") + SourceTitle();
  SetWindowText(window, caption.c_str());
  EnableMenuItem(window, CMD_START, 1);
  EnableMenuItem(window, CMD_INFO, 1);
  EnableMenuItem(window, CMD_CLOSE, 1);
  // The palette option applies only from AVI to QuickTime, and its check mark is cleared so that
  // it does not carry over from the source before.
  EnableMenuItem(window, CMD_PALETTE, SourceType() == CONV_AVI_TO_MOV);
  CheckMenuItem(window, CMD_PALETTE, 0);
  // The caption just set holds no percentage. With -1 here, even a first value of 0 counts as a
  // change in ShowTitlePercent.
  gQueue.titlePercent = -1;
}

void ShowNoSource(Window* window) {
  SetWindowText(window, "Vevirevi");
  EnableMenuItem(window, CMD_INFO, 0);
  EnableMenuItem(window, CMD_START, 0);
  EnableMenuItem(window, CMD_CLOSE, 0);
  EnableMenuItem(window, CMD_PALETTE, 0);
  InvalidateRect(window, nullptr, 1);
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  // Compares the files themselves, not the spelling of their paths, so a link to the source counts
  // as the source. On an error, for example when the destination does not exist yet, the result is
  // false.
  return fs::equivalent(a, b, ec);
}

// Opens the item's source and begins its conversion; 0 when it cannot start
// (its state then says why).
int StartQueueItem(Window* window, QueueItem& item) {
  // Emptied for each item before errors are directed into it, or a failure of the previous item
  // would be taken for one of this item. Questions are still put to the user while errors are
  // held.
  gQueue.held = HeldError{};
  HoldErrors(&gQueue.held);
  int started = 0;
  SetBusyCursor(1);
  const int opened = SetSource(item.source.c_str(), FileName(item.source).c_str());
  SetBusyCursor(0);
  if (!opened) {
    ShowNoSource(window);
    // Used only when SetSource left no error of its own, so that the more exact message wins.
    if (!gQueue.held.held) DisplayMessage(MSG_ERROR, "Could not open source file");
  } else {
    ShowOpenedSource(window);
    // Worked out only now because the new extension depends on the source type, which is known
    // once the source is open.
    item.destination = QueueDestination(item.source, SourceType(), gQueue.folder);
    std::error_code ec;
    // Must come before the test for an existing file: the source exists, so the user would
    // otherwise be asked whether to replace it with its own conversion.
    if (SameFile(item.destination, item.source)) {
      DisplayMessage(MSG_ERROR, "The destination would be the source itself");
    } else if (fs::exists(item.destination, ec)) {
      std::string question = "Replace '" + item.destination + "'?";
      if (DisplayMessage(MSG_QUESTION, question.c_str()) != ANSWER_YES) {
        item.state = QUEUE_SKIPPED;
        item.message = FileName(item.destination) + " exists";
      }
    }
    // An error held above, such as a destination equal to the source, ends the attempt here,
    // before SetDestination is called.
    if (!gQueue.held.held && item.state != QUEUE_SKIPPED) {
      if (!SetDestination(item.destination.c_str(), FileName(item.destination).c_str()))
        DisplayMessage(MSG_ERROR, "The destination's name is too long");
      else {
        SetBusyCursor(1);
        started = StartConversion();
        SetBusyCursor(0);
      }
    }
  }
  // Holding covers only the start. While the conversion runs, BeforeStepSlice turns it on again
  // for each slice.
  HoldErrors(nullptr);
  if (started) {
    item.state = QUEUE_CONVERTING;
    item.percent = 0;
  } else if (item.state != QUEUE_SKIPPED) {
    item.state = QUEUE_FAILED;
    item.message = gQueue.held.held ? OneLine(gQueue.held.text) : "Conversion Failed";
  }
  InvalidateRect(window, nullptr, 1);
  return started;
}

void FinishQueue() {
  // Cleared before the redraw, because QueueSummary chooses between the position and the final
  // counts by this flag.
  gQueue.running = 0;
  ShowQueue();
}

// From the current item on: the first that starts converts, the others get
// their failure; past the last the queue is done.
void StartNextQueueItem(Window* window) {
  // Loops because an item that fails or is skipped at the start leaves no conversion running that
  // could later move the queue on.
  while (gQueue.current < gQueue.items.size()) {
    QueueItem& item = gQueue.items[gQueue.current];
    if (StartQueueItem(window, item)) {
      ShowQueue();
      return;
    }
    gQueue.current++;
    ShowQueue();
  }
  FinishQueue();
}

// After a Stop (or when the job was taken over by Close or Open) nothing
// more is started.
void StopTheRest() {
  // Begins after the current item, whose state the caller has already set. Items that are done,
  // failed or skipped lie before it and are left alone.
  for (size_t i = gQueue.current + 1; i < gQueue.items.size(); i++)
    if (gQueue.items[i].state == QUEUE_WAITING) gQueue.items[i].state = QUEUE_NOT_STARTED;
  FinishQueue();
}

// Whether the job still converts the current item.
bool JobIsTheItems(const QueueItem& item) {
  // Both paths are compared because the user may open the same source again for a conversion of
  // their own, with another destination.
  return std::strcmp(SourcePath(), item.source.c_str()) == 0 &&
         std::strcmp(DestinationPath(), item.destination.c_str()) == 0;
}

// Called once per slice while the queue runs. It relies on current being a valid index, which
// holds because StartNextQueueItem ends the queue as soon as the index passes the last item.
void FollowQueue() {
  Window* window = gShell.mainWindow;
  QueueItem& item = gQueue.items[gQueue.current];
  if (!JobIsTheItems(item)) {
    item.state = QUEUE_STOPPED;
    StopTheRest();
    return;
  }
  if (ConversionRunning()) {
    int percent = Percent(ConversionProgress());
    // The list is filled anew only when the whole percentage changes, not after each slice.
    if (percent != item.percent) {
      item.percent = percent;
      ShowQueue();
    }
    return;
  }
  switch (ConversionOutcome()) {
    case CONVERSION_COMPLETE:
      item.state = QUEUE_DONE;
      break;
    case CONVERSION_FAILED:
      item.state = QUEUE_FAILED;
      // The text was caught by BeforeStepSlice's holding during the slice in which the conversion
      // failed.
      item.message = gQueue.held.held ? OneLine(gQueue.held.text) : "Conversion Failed";
      break;
    // Any other outcome, such as a Stop by the user, ends the whole queue, whereas a failure above
    // only ends its own item.
    default:
      item.state = QUEUE_STOPPED;
      StopTheRest();
      return;
  }
  gQueue.current++;
  ShowQueue();
  if (window) StartNextQueueItem(window);
}

void ShowTitlePercent() {
  Window* window = gShell.mainWindow;
  if (!window) return;
  // Serves a single conversion as well as a queued one, since it asks only whether a conversion
  // runs.
  if (ConversionRunning()) {
    const int percent = Percent(ConversionProgress());
    if (percent == gQueue.titlePercent) return;
    gQueue.titlePercent = percent;
    std::string title = std::to_string(percent) + "% - " + SourceTitle() + " - Vevirevi";
    SetWindowText(window, title.c_str());
  } else if (gQueue.titlePercent >= 0) {
    gQueue.titlePercent = -1;
    std::string title = SourceIsOpen() ? std::string("Vevirevi - ") + SourceTitle() : std::string("Vevirevi");
    SetWindowText(window, title.c_str());
  }
}

}  // namespace

const DialogTemplate kQueueDialog = {
    "QueueDlg", "Queue", 8, DS_MINMAXBOX, 25, 60, 260, 140,
    kQueueControls, sizeof kQueueControls / sizeof kQueueControls[0]};

int QUEUEDLGPROC(Window* dialog, unsigned message, uintptr_t wParam, intptr_t /*lParam*/) {
  switch (message) {
    case WM_INITDIALOG:
      return 1;
    case WM_COMMAND:
      if (wParam == IDC_QUEUE_STOP) {
        // Takes the same way as the Stop command of the menu. The queue itself is not touched
        // here: FollowQueue sees the changed outcome after the next slice and marks the rest.
        if (gQueue.running && ConversionRunning() && gShell.mainWindow)
          HandleCommand(gShell.mainWindow, WM_COMMAND, CMD_STOP, 0);
        return 1;
      }
      if (wParam == ID_CANCEL) {
        // Closing only removes the display; a running queue continues.
        DestroyWindow(dialog);
        return 1;
      }
      return 0;
    case WM_CLOSE:
      DestroyWindow(dialog);
      return 1;
    case WM_DESTROY:
      // Only the window that OpenQueueWindow recorded was counted, so only that one is counted
      // down. Clearing the pointer stops ShowQueue from using a destroyed window.
      if (gQueue.window == dialog) {
        gQueue.window = nullptr;
        gShell.modelessCount--;
      }
      return 1;
    default:
      return 0;
  }
}

void DesktopStartUp(Window* window) {
  gQueue = QueueState{};
  gQueue.titlePercent = -1;
  DragAcceptFiles(window, 1);
  ShowRecentFiles(window);
}

int OpenChosenSource(Window* window, const std::string& path) {
  SetBusyCursor(1);  // reading a movie's headers may take a while
  const int opened = SetSource(path.c_str(), FileName(path).c_str());
  SetBusyCursor(0);
  if (!opened) return 0;
  ShowOpenedSource(window);
  // Added only after a successful open, so files that are refused stay off the recent list.
  AddRecentFile(path);
  return 1;
}

void OpenChosenFiles(Window* window, const std::vector<std::string>& paths, int askToClose) {
  if (paths.empty()) return;
  // With askToClose at 0 an open source brings up no question. Any answer but No closes the
  // source, and it stays closed even if the folder dialog further down is cancelled.
  if (askToClose && SourceIsOpen()) {
    std::string question = std::string("Close '") + SourceTitle() + "'?";
    if (DisplayMessage(MSG_QUESTION, question.c_str()) == ANSWER_NO) return;
    CloseAction();
  }
  // Kept before anything is opened, so the folder is remembered even when the file is then
  // refused.
  RememberFolderOf(SETTING_OPEN_FOLDER, paths[0]);
  if (paths.size() == 1) {
    OpenChosenSource(window, paths[0]);
    return;
  }
  FileDialogRequest request = {};
  request.owner = window;
  request.title = "Destination Folder";
  request.folder = true;
  request.mustExist = true;
  request.initialDir = RememberedFolder(SETTING_QUEUE_FOLDER);
  if (request.initialDir.empty()) request.initialDir = fs::path(paths[0]).parent_path().string();
  request.places = {RememberedFolder(SETTING_SAVE_FOLDER)};
  std::string folder, title;
  if (!ChooseFile(request, &folder, &title)) return;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    std::string text = "Folder not found: " + folder;
    DisplayMessage(MSG_ERROR, text.c_str());
    return;
  }
  RememberFolderOf(SETTING_QUEUE_FOLDER, folder);
  StartQueue(window, paths, folder);
}

std::vector<std::string> CommandLineFiles(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    // Skipped wherever it stands, not only before the first name.
    if (std::strcmp(argv[i], "--") == 0) continue;
    std::error_code ec;
    fs::path full = fs::absolute(argv[i], ec);
    // Normalised by its text alone, without looking at the disk: "sub/../CLIP.AVI" loses "sub/.."
    // even if there is no such folder. When no full path can be made, the argument is kept as
    // given.
    files.push_back(ec ? std::string(argv[i]) : full.lexically_normal().string());
  }
  return files;
}

// Replaces the list of the previous queue. The return value is 0 when no item could be started,
// since the queue has then already finished inside this call.
int StartQueue(Window* window, const std::vector<std::string>& paths, const std::string& folder) {
  gQueue.items.clear();
  for (const std::string& path : paths) gQueue.items.push_back({path, "", QUEUE_WAITING, 0, ""});
  gQueue.folder = folder;
  gQueue.current = 0;
  gQueue.running = 1;
  OpenQueueWindow(window);
  ShowQueue();
  StartNextQueueItem(window);
  return gQueue.running;
}

int QueueRunning() { return gQueue.running; }

std::string QueueDestination(const std::string& source, int conversionType, const std::string& folder) {
  std::string name = FileName(source);
  size_t dot = name.rfind('.');
  // Only the last dot counts, so "take.2.mov" keeps "take.2". A leading dot belongs to the name:
  // ".avi" becomes ".avi.mov".
  std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
  // The new extension is in capitals when the old one has no small letter: "CLIP.AVI" gives
  // "CLIP.MOV" but "Clip.Avi" gives "Clip.mov". Digits do not matter, so "MP4" counts as capitals.
  bool upper = !extension.empty() && std::none_of(extension.begin(), extension.end(),
                                                  [](unsigned char c) { return std::islower(c); });
  std::string to = conversionType == CONV_AVI_TO_MOV ? "mov" : "avi";
  if (upper) std::transform(to.begin(), to.end(), to.begin(), [](unsigned char c) { return std::toupper(c); });
  std::string dir = folder;
  // Adds a separator only where one is needed, so the folder "/" does not turn into "//".
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + base + "." + to;
}

std::string QueueItemText(const QueueItem& item) {
  std::string state;
  switch (item.state) {
    case QUEUE_WAITING: state = "Waiting"; break;
    case QUEUE_CONVERTING: state = "Converting " + std::to_string(item.percent) + "%"; break;
    case QUEUE_DONE: state = "Done"; break;
    case QUEUE_FAILED: state = "Failed: " + item.message; break;
    case QUEUE_SKIPPED: state = "Skipped: " + item.message; break;
    case QUEUE_STOPPED: state = "Stopped"; break;
    case QUEUE_NOT_STARTED: state = "Not started"; break;
  }
  return FileName(item.source) + " - " + state;
}

std::string QueueSummary() {
  if (gQueue.running)
    return "Converting " + std::to_string(gQueue.current + 1) + " of " + std::to_string(gQueue.items.size());
  int done = 0, failed = 0, skipped = 0, stopped = 0;
  for (const QueueItem& item : gQueue.items) {
    if (item.state == QUEUE_DONE) done++;
    if (item.state == QUEUE_FAILED) failed++;
    if (item.state == QUEUE_SKIPPED) skipped++;
    // The item that was stopped and those that were not started count together: one stopped and
    // two not started read "3 stopped".
    if (item.state == QUEUE_STOPPED || item.state == QUEUE_NOT_STARTED) stopped++;
  }
  std::string summary = std::to_string(done) + " converted, " + std::to_string(failed) + " failed";
  if (skipped) summary += ", " + std::to_string(skipped) + " skipped";
  if (stopped) summary += ", " + std::to_string(stopped) + " stopped";
  return summary;
}

namespace {
// Remembers whether the slice began with errors held. The conversion may end within the slice, so
// ConversionRunning cannot answer that afterwards.
bool gHolding = false;
}  // namespace

void BeforeStepSlice() {
  gHolding = gQueue.running && ConversionRunning();
  if (gHolding) HoldErrors(&gQueue.held);
}

void AfterStepSlice() {
  // Ended before FollowQueue, which may start the next item and hold errors for that start itself.
  if (gHolding) HoldErrors(nullptr);
  gHolding = false;
  if (gQueue.running) FollowQueue();
  // Comes after FollowQueue so that the title already speaks of the next source if one was just
  // started.
  ShowTitlePercent();
}

// The queue flag counts on its own, since a queue can still have items to start when no conversion
// is running.
int DesktopBusy() { return ConversionRunning() || gQueue.running; }
