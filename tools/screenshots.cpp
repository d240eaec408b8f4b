// Renders the main window mid-conversion, the File Statistics dialog and the
// Warnings window to PNG files, for the documentation.
//   vevirevi-screenshots CLIP.AVI OUTDIR
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/messages.h"
#include "shell/shell.h"
#include "tools/scripted_files.h"

namespace {


void Settle() {
  for (int i = 0; i < 20; i++) PumpMessages(0, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: vevirevi-screenshots CLIP.AVI OUTDIR\n");
    return 2;
  }
  gScriptedFiles.source = argv[1];
  std::string out = argv[2];
  gScriptedFiles.destination = out + "/screenshot-output.MOV";
  // The user's recent files and folders stay as they are.
  if (const char* temp = std::getenv("TEMP")) SetSettingsFolder(temp);
  if (!InitWindowSystem(&argc, argv) || !ShellStartUp()) return 1;
  SetDialogHooks(nullptr, ChooseScripted, nullptr);
  Window* main = gShell.mainWindow;
  Settle();

  HandleCommand(main, WM_COMMAND, CMD_WARNINGS, 0);
  HandleCommand(main, WM_COMMAND, CMD_OPEN, 0);
  if (!SourceIsOpen()) return 1;
  HandleCommand(main, WM_COMMAND, CMD_START, 0);
  // Stop a little before the middle of the copy, where the bar tells most.
  while (ConversionRunning() && !(ConversionState() == STEP_A2M_COPY && ConversionProgress() >= 0.4))
    if (!StepConversion(&gShellDisplay)) return 1;
  Settle();
  int ok = SaveWindowImage(main, (out + "/main-window.png").c_str());

  HandleCommand(main, WM_COMMAND, CMD_INFO, 0);
  Settle();
  if (gShell.fileInfoDialog) ok &= SaveWindowImage(gShell.fileInfoDialog, (out + "/file-statistics.png").c_str());
  if (gShell.warningsWindow) ok &= SaveWindowImage(gShell.warningsWindow, (out + "/warnings.png").c_str());
  else ok = 0;

  HandleCommand(main, WM_COMMAND, CMD_STOP, 0);
  SetDialogHooks(nullptr, nullptr, nullptr);
  CloseAction();
  std::remove(gScriptedFiles.destination.c_str());
  ShellShutDown();
  return ok ? 0 : 1;
}
