#include "tests/support/atom_walk.h"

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
