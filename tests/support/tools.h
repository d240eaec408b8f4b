// Outside programs the tests run as independent readers.
#pragma once

#include <string>

// Whether the program is on the PATH.
bool HaveTool(const char* tool);

// Runs a shell command and returns its standard output.
std::string Capture(const std::string& command);
