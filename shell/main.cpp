#include <csignal>

#include "platform/window/window.h"
#include "shell/desktop.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  // Past a file-size limit a write fails and the conversion reports it,
  // instead of the signal ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  if (!InitWindowSystem(&argc, argv)) return 0;
  if (!ShellStartUp()) return 0;
  // One file opens as the source, several convert as a queue.
  OpenChosenFiles(gShell.mainWindow, CommandLineFiles(argc, argv), 0);
  return ShellRunLoop();
}
