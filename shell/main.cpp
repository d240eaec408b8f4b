#include <csignal>

#include "platform/window/window.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  // Past a file-size limit a write fails and the conversion reports it,
  // instead of the signal ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  if (!InitWindowSystem(&argc, argv)) return 0;
  if (!ShellStartUp()) return 0;
  return ShellRunLoop();
}
