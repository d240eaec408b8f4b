#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/window/window.h"
#include "shell/desktop.h"
#include "shell/shell.h"

namespace {

const char kUsage[] =
    "Usage: vevirevi [Qt options] [FILE...]\n"
    "       vevirevi --help | --version\n"
    "\n"
    "Converts video files between AVI and QuickTime movie (.mov) without\n"
    "recompressing them, in a window. One FILE opens as the source; several\n"
    "convert one after another into a folder the program asks for.\n"
    "vevirevi-cli does the same from the command line.\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before the window system starts, so they work without a display.
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("vevirevi %s\n", VEVIREVI_VERSION);
      return 0;
    }
  }
  // Past a file-size limit a write fails and the conversion reports it,
  // instead of the signal ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  if (!InitWindowSystem(&argc, argv)) return 0;
  if (!ShellStartUp()) return 0;
  // One file opens as the source, several convert as a queue.
  OpenChosenFiles(gShell.mainWindow, CommandLineFiles(argc, argv), 0);
  return ShellRunLoop();
}
