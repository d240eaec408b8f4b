// Converts one file through the window's own loop and prints the seconds
// from Start to the end of the conversion (bench/gui_loop.sh).
//   vevirevi-loop-bench SOURCE DESTINATION
#include <chrono>
#include <cstdio>
#include <string>

#include "shell/shell.h"

namespace {

std::string gSource, gDestination;
int gChoice = 0;

int ChooseScripted(void*, const FileDialogRequest&, std::string* path, std::string* title) {
  *path = gChoice++ == 0 ? gSource : gDestination;
  size_t slash = path->rfind('/');
  *title = slash == std::string::npos ? *path : path->substr(slash + 1);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: vevirevi-loop-bench SOURCE DESTINATION\n");
    return 2;
  }
  gSource = argv[1];
  gDestination = argv[2];
  std::remove(gDestination.c_str());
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
