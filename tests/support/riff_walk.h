// A written AVI as a tree of chunks. The walk checks every size to land
// inside its parent, lists to be filled exactly and odd chunks to be padded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "avi/avi_format.h"
#include "tests/support/bytes.h"

struct AviNode {
  uint32_t id = 0;
  uint32_t size = 0;
  size_t at = 0;  // offset of the chunk header
  uint32_t listType = 0;
  std::vector<AviNode> children;

  size_t Data() const { return at + 8; }
  // The nth child with this chunk id or list type.
  const AviNode* Child(uint32_t childId, int nth = 0) const {
    for (const AviNode& c : children)
      if ((c.id == childId || (c.id == FCC_LIST && c.listType == childId)) && nth-- == 0) return &c;
    return nullptr;
  }
};

// The chunks in [begin, end), with the chunks of every RIFF and LIST in them.
void WalkChunks(const Bytes& bytes, size_t begin, size_t end, std::vector<AviNode>* out);

// The file's one top chunk, or an empty node when there is not exactly one.
AviNode WalkAvi(const Bytes& bytes);
