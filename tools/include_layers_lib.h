// The include graph of the sources and the rules it must keep: no include
// runs up a layer (platform, formats, core, front ends), none goes from one
// format to the other, none closes a circle, none names a missing file.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// One `#include "..."` line; targets are written from the project root.
struct IncludeLine {
  std::string file;    // the including file, from the root
  int line = 0;
  std::string target;  // as written
  bool found = false;  // the target is a file in the tree
};

struct IncludeGraph {
  std::vector<std::string> files;  // every source read, from the root, sorted
  std::vector<IncludeLine> includes;
};

struct IncludeFinding {
  std::string file;
  int line = 0;
  std::string target;
  std::string reason;
};

// Reads every *.h and *.cpp under the layered folders and the ones above them
// (tests, tools, bench, fuzz), leaving out build directories and .git.
IncludeGraph ReadIncludeGraph(const std::filesystem::path& root);

// The includes that break a rule, in file and line order.
std::vector<IncludeFinding> CheckIncludes(const IncludeGraph& graph);

// "file:line: includes X: reason"
std::string FindingText(const IncludeFinding& finding);

// One line per layer: how many files, and what they include below their own layer.
void PrintLayers(const IncludeGraph& graph, std::ostream& out);

// Reads, prints and checks the tree; 0 when it keeps every rule, 1 otherwise.
int RunIncludeLayers(const std::filesystem::path& root, std::ostream& out);
