/*
 * Runs shell commands, either to learn from the exit status whether a program exists or to collect
 * output.
 */
#include "tests/support/tools.h"

#include <cstdio>
#include <cstdlib>

bool HaveTool(const char* tool) {
  const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  // A pipe that cannot be opened gives an empty string.
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}
