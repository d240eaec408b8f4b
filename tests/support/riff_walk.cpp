/*
 * Reads RIFF bytes into a tree of AviNode by recursion, with gtest checks on the layout along the
 * way.
 */
#include "tests/support/riff_walk.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/avi_builder.h"

namespace {

std::string IdText(uint32_t id) {
  char text[5] = {};
  FourCcToChars(text, id);
  return text;
}

}  // namespace

void WalkChunks(const Bytes& bytes, size_t begin, size_t end, std::vector<AviNode>* out) {
  size_t at = begin;
  while (at < end) {
    // A failed ASSERT returns from this call only; a parent's loop goes on.
    ASSERT_LE(at + 8, end) << "chunk header runs past its parent at " << at;
    AviNode node;
    node.at = at;
    node.id = GetLE32(bytes, at);
    node.size = GetLE32(bytes, at + 4);
    // The stored size leaves out the pad byte: size 5 takes 8 + 5 + 1 = 14 bytes.
    const size_t next = at + 8 + node.size + (node.size & 1);
    ASSERT_LE(next, end) << IdText(node.id) << " at " << at << " runs past its parent";
    if (node.size & 1) {
      EXPECT_EQ(bytes[at + 8 + node.size], 0) << "pad byte of " << IdText(node.id);
    }
    if (node.id == FCC_LIST || node.id == FCC_RIFF) {
      node.listType = GetLE32(bytes, at + 8);
      // A list's size counts its four type bytes, so its children start 12 bytes in.
      WalkChunks(bytes, at + 12, at + 8 + node.size, &node.children);
    }
    out->push_back(node);
    at = next;
  }
  EXPECT_EQ(at, end);
}

AviNode WalkAvi(const Bytes& bytes) {
  std::vector<AviNode> top;
  WalkChunks(bytes, 0, bytes.size(), &top);
  return top.size() == 1 ? top[0] : AviNode{};
}
