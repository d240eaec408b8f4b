// Seed inputs made by the test builders: small files of both formats that
// reach the readers' main paths and their known edges.
#pragma once

#include <string>
#include <vector>

#include "tests/support/bytes.h"

struct FuzzSeed {
  std::string name;
  Bytes bytes;
};

std::vector<FuzzSeed> AviSeeds();
std::vector<FuzzSeed> MovieSeeds();
// The targets that take a selector byte first get each file under every
// naming (by extension, by content) with warnings on and off.
std::vector<FuzzSeed> SelectorSeeds(const std::vector<FuzzSeed>& files, bool avi);
