// Converts one file through the window's own loop and prints the seconds
// from Start to the end of the conversion (bench/gui_loop.sh).
//   vevirevi-loop-bench SOURCE DESTINATION
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/shell.h"
#include "tools/scripted_files.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: vevirevi-loop-bench SOURCE DESTINATION\n");
    return 2;
  }
  gScriptedFiles.source = argv[1];
  gScriptedFiles.destination = argv[2];
  std::remove(gScriptedFiles.destination.c_str());
  // The user's recent files and folders stay as they are.
  if (const char* temp = std::getenv("TEMP")) SetSettingsFolder(temp);
  if (!InitWindowSystem(&argc, argv) || !ShellStartUp()) return 1;
  SetDialogHooks(nullptr, ChooseScripted, nullptr);
  Window* main = gShell.mainWindow;
  HandleCommand(main, WM_COMMAND, CMD_OPEN, 0);
  if (!SourceIsOpen()) return 1;
  auto start = std::chrono::steady_clock::now();
  HandleCommand(main, WM_COMMAND, CMD_START, 0);
  while (ConversionRunning())
    if (!ShellPumpOnce(1)) break;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int ok = ConversionOutcome() == CONVERSION_COMPLETE;
  std::printf("%.3f\n", seconds);
  CloseAction();
  ShellShutDown();
  return ok ? 0 : 1;
}
