#include "core/file_stats.h"
#include "shell/resources.h"
#include "shell/shell.h"

int OpenFileInfoDialog() {
  Window* dialog = CreateDialogWindow(kFileInfoDialog, gShell.mainWindow, FILEINFODLGPROC);
  if (!dialog) return 0;
  gShell.modelessCount++;
  gShell.fileInfoDialog = dialog;
  FileStats stats;
  int filled = FillFileStats(&stats);
  // Whatever was filled before a failure stays in view.
  // A long path keeps its start and its file name; the tooltip has it whole.
  SetDialogItemTextElided(dialog, IDC_FILE, stats.file);
  SetDialogItemText(dialog, IDC_TYPE, stats.type);
  SetDialogItemText(dialog, IDC_VIDEO_FORMAT, stats.videoFormat);
  SetDialogItemText(dialog, IDC_VIDEO_LENGTH, stats.videoLength);
  SetDialogItemText(dialog, IDC_AUDIO_FORMAT, stats.audioFormat);
  SetDialogItemText(dialog, IDC_AUDIO_LENGTH, stats.audioLength);
  return filled;
}

int FILEINFODLGPROC(Window* dialog, unsigned message, uintptr_t wParam, intptr_t /*lParam*/) {
  switch (message) {
    case WM_INITDIALOG:
      return 1;
    case WM_COMMAND:
      if (wParam != ID_CANCEL) return 0;
      [[fallthrough]];
    case WM_CLOSE:
      DestroyWindow(dialog);
      gShell.modelessCount--;
      if (gShell.fileInfoDialog == dialog) gShell.fileInfoDialog = nullptr;
      return 1;
    default:
      return 0;
  }
}
