// The atoms of a movie file, one after another by their sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/bytes.h"

struct FoundAtom {
  uint32_t type;  // four characters in reading order, as the FCC_ codes
  size_t offset;  // of the header
  uint32_t size;
};

// The atoms in [begin, end) up to the first whose header does not fit or
// whose size is under 8 or runs past `end`.
struct AtomWalk {
  std::vector<FoundAtom> atoms;
  size_t stop;  // where the walk ended: `end` when the atoms fill it exactly
};

AtomWalk WalkAtoms(const Bytes& bytes, size_t begin, size_t end);

inline std::vector<FoundAtom> ChildAtoms(const Bytes& bytes, size_t begin, size_t end) {
  return WalkAtoms(bytes, begin, end).atoms;
}

// The key frames of each video track, from the movie's stss atoms in track
// order; a track without one has every frame as a key frame.
std::vector<std::vector<uint32_t>> SyncTables(const Bytes& out);
