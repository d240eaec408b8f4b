/*
 * Reads movie files back for tests: one routine steps from header to header by big-endian sizes,
 * the other scans the raw bytes for sync tables without parsing their parents.
 */
#include "tests/support/atom_walk.h"

#include <cstring>

#include "tests/support/avi_builder.h"

AtomWalk WalkAtoms(const Bytes& bytes, size_t begin, size_t end) {
  AtomWalk walk{{}, begin};
  while (walk.stop + 8 <= end) {
    const uint32_t size = GetBE32(bytes, walk.stop);
    if (size < 8 || walk.stop + size > end) break;
    walk.atoms.push_back({GetLE32(bytes, walk.stop + 4), walk.stop, size});
    walk.stop += size;
  }
  return walk;
}

std::vector<std::vector<uint32_t>> SyncTables(const Bytes& out) {
  std::vector<std::vector<uint32_t>> tables;
  // Starts at 4 because a size precedes the type; the bound keeps the count, 8 bytes past the
  // type, readable.
  for (size_t at = 4; at + 12 <= out.size(); at++) {
    if (std::memcmp(out.data() + at, "stss", 4) != 0) continue;
    std::vector<uint32_t> numbers;
    const uint32_t count = GetBE32(out, at + 8);
    for (uint32_t k = 0; k < count; k++) numbers.push_back(GetBE32(out, at + 12 + 4 * k));
    tables.push_back(numbers);
  }
  return tables;
}
