/*
 * Carries out the main window's menu commands and runs the About box. HandleCommand maps a command
 * id to a handler, which shows its dialogs and then calls the conversion side or the desktop
 * functions. Handlers share state through gShell and the conversion side's queries, such as
 * SourceIsOpen and ConversionRunning, and test it before acting. CloseAction is the common way
 * back to having no source: Open, Close and Exit go through it. Starting a conversion only sets it
 * up; the shell's loop then performs the steps.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/messages.h"
#include "shell/desktop.h"
#include "shell/resources.h"
#include "shell/shell.h"

namespace {

// The order matters: StartCommand picks an entry by index, 0 for AVI and 1 for MOV.
const std::vector<FileFilter>& Filters() {
  static const std::vector<FileFilter> filters = {
      {"AVI Files (*.avi)", "*.avi"},
      {"MOV Files (*.mov)", "*.mov"},
      {"All Files (*.*)", "*.*"},
  };
  return filters;
}

// Sources may also be MP4 files, read as movies; what is written stays AVI or MOV.
const std::vector<FileFilter>& SourceFilters() {
  static const std::vector<FileFilter> filters = {
      {"AVI Files (*.avi)", "*.avi"},
      {"MOV Files (*.mov)", "*.mov"},
      {"MP4 Files (*.mp4 *.m4v)", "*.mp4 *.m4v"},
      {"All Files (*.*)", "*.*"},
  };
  return filters;
}

// The question comes before the file dialog, so cancelling the dialog after answering yes leaves
// no source open.
void OpenSourceCommand(Window* window) {
  if (SourceIsOpen()) {
    std::string question = std::string("Close '") + SourceTitle() + "'?";
    if (DisplayMessage(MSG_QUESTION, question.c_str()) == ANSWER_NO) return;
    CloseAction();
  }
  FileDialogRequest request = {};
  request.save = false;
  request.owner = window;
  request.filters = SourceFilters();
  request.filterIndex = 0;
  request.mustExist = true;
  request.multiple = true;
  request.initialDir = RememberedFolder(SETTING_OPEN_FOLDER);
  std::vector<std::string> paths;
  if (!ChooseFiles(request, &paths)) return;
  UpdateWindow(window);
  // The 0 suppresses a second question, since an open source was already closed above.
  OpenChosenFiles(window, paths, 0);
}

void StartCommand(Window* window) {
  if (!SourceIsOpen() || ConversionRunning()) return;
  // Directory (with its separator), base name and extension of the source.
  std::string source = SourcePath();
  // For "/v/clip.old.avi" dir is "/v/" and base "clip.old", as only the last dot counts; an AVI to
  // MOV run then suggests "clip.old.MOV". Without a slash dir stays empty, and without a dot the
  // whole name is the base.
  size_t slash = source.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : source.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
  size_t dot = name.rfind('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  bool toMovie = SourceType() == CONV_AVI_TO_MOV;
  std::string defaultName = base + (toMovie ? ".MOV" : ".AVI");
  // A cut path would name another file.
  if (dir.size() >= PATH_BYTES || defaultName.size() >= PATH_BYTES) return;

  FileDialogRequest request = {};
  request.save = true;
  request.owner = window;
  request.title = "Destination File Name";
  request.filters = Filters();
  request.filterIndex = toMovie ? 1 : 0;
  request.initialDir = dir;
  request.defaultName = defaultName;
  request.defaultExtension = toMovie ? "MOV" : "AVI";
  request.mustExist = true;
  request.askOverwrite = true;
  request.places = {RememberedFolder(SETTING_SAVE_FOLDER), RememberedFolder(SETTING_QUEUE_FOLDER)};
  std::string path, title;
  if (!ChooseFile(request, &path, &title)) return;
  RememberFolderOf(SETTING_SAVE_FOLDER, path);
  // What the closed dialog covered is painted before any work starts.
  UpdateWindow(window);
  if (!SetDestination(path.c_str(), title.c_str())) return;
  SetBusyCursor(1);
  const int started = StartConversion();
  SetBusyCursor(0);
  if (started) UpdateWindow(window);
}

// The new state is computed once and given to both the setter and the menu, so the check mark
// follows the option.
void ToggleOption(Window* window, int command, int (*query)(), void (*set)(int)) {
  int on = query() ? 0 : 1;
  set(on);
  CheckMenuItem(window, command, on);
}

void PaletteCommand(Window* window) {
  if (!SourceIsOpen() || SourceType() != CONV_AVI_TO_MOV) return;
  const int on = IsPaletteAttached() ? 0 : 1;
  // The change can be refused; the check mark then stays as it was.
  if (!SetPaletteAttached(on)) return;
  CheckMenuItem(window, CMD_PALETTE, on);
}

void ExitCommand(Window* window) {
  if (SourceIsOpen()) {
    if (DisplayMessage(MSG_QUESTION, "Exit Vevirevi?") == ANSWER_NO) return;
    // This has to precede DestroyWindow, whose WM_DESTROY handling clears gShell's window
    // pointers; CloseAction would then skip the warning log.
    CloseAction();
  }
  SetSilent(0);
  SetWarnings(0);
  SetReorderRows(0);
  DestroyWindow(window);
}

}  // namespace

// Asks nothing itself; Open and Exit put their question first, while the Close command comes
// straight here. The window parts are skipped when their pointers are null.
void CloseAction() {
  // A running conversion is finished into a whole file first.
  SetBusyCursor(1);
  CloseSource();
  SetBusyCursor(0);
  Window* window = gShell.mainWindow;
  if (window) {
    InvalidateRect(window, nullptr, 1);
    EnableMenuItem(window, CMD_INFO, 0);
    EnableMenuItem(window, CMD_START, 0);
    EnableMenuItem(window, CMD_CLOSE, 0);
    EnableMenuItem(window, CMD_PALETTE, 0);
    SetWindowText(window, "Vevirevi");
  }
  if (gShell.warningsWindow) {
    DestroyWindow(gShell.warningsWindow);
    ClearWarningLog();
    gShell.warningsWindow = nullptr;
    // Balances the increment made when the warnings window was opened; with the pointer nulled, a
    // second call cannot count it down again.
    gShell.modelessCount--;
  }
}

intptr_t HandleCommand(Window* window, unsigned message, uintptr_t command, intptr_t lParam) {
  switch (command) {
    case CMD_OPEN:
      OpenSourceCommand(window);
      return 0;
    case CMD_CLOSE:
      CloseAction();
      return 0;
    case CMD_EXIT:
      ExitCommand(window);
      return 0;
    case CMD_START:
      StartCommand(window);
      return 0;
    case CMD_STOP:
      SetBusyCursor(1);
      if (ConversionRunning()) StopConversion();
      SetBusyCursor(0);
      // The progress bar is painted only while a conversion runs, so a full repaint with erasing
      // removes it.
      InvalidateRect(window, nullptr, 1);
      return 0;
    case CMD_INFO: {
      if (!SourceIsOpen()) return 0;
      // A movie's tables are read for it.
      SetBusyCursor(1);
      const int filled = OpenFileInfoDialog();
      SetBusyCursor(0);
      // Also reached when the dialog could not be created; otherwise it stays open with whatever
      // was filled in.
      if (!filled) DisplayMessage(MSG_ERROR, "Invalid video header information");
      return 0;
    }
    case CMD_SILENT:
      ToggleOption(window, CMD_SILENT, IsSilent, SetSilent);
      return 0;
    case CMD_WARNINGS:
      ToggleOption(window, CMD_WARNINGS, IsWarnings, SetWarnings);
      return 0;
    case CMD_PALETTE:
      PaletteCommand(window);
      return 0;
    case CMD_REORDER_ROWS:
      // A running conversion keeps the setting it started with.
      ToggleOption(window, CMD_REORDER_ROWS, IsReorderRows, SetReorderRows);
      return 0;
    case CMD_ABOUT:
      RunModalDialog(kAboutDialog, window, ABOUTDLGPROC);
      return 0;
    default:
      // Recent sources have a range of ids, 101 to 108 with RECENT_FILES at 8, so they are tested
      // here instead of having cases.
      if (IsRecentCommand(static_cast<int>(command))) {
        OpenRecentFile(window, static_cast<int>(command));
        return 0;
      }
      return DefWindowProc(window, message, command, lParam);
  }
}

// Returns 1 for messages it handled and 0 for the rest; the button's id becomes the dialog's
// result.
int ABOUTDLGPROC(Window* dialog, unsigned message, uintptr_t wParam, intptr_t /*lParam*/) {
  switch (message) {
    case WM_INITDIALOG:
      return 1;
    case WM_COMMAND:
      // OK, Escape and the close box.
      if (wParam == ID_OK || wParam == ID_CANCEL) {
        EndDialog(dialog, static_cast<int>(wParam));
        return 1;
      }
      return 0;
    default:
      return 0;
  }
}
