#include "platform/window/window.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  if (!InitWindowSystem(&argc, argv)) return 0;
  if (!ShellStartUp()) return 0;
  return ShellRunLoop();
}
