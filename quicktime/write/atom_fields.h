// Field writers shared by the movie, track and sample-table atom writers.
// Each returns 1 when everything was written, else 0.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "quicktime/write/movie_write.h"

inline int WriteBE32List(FileHandle file, std::initializer_list<uint32_t> values) {
  for (uint32_t value : values)
    if (!WriteBE32(file, value)) return 0;
  return 1;
}

inline int WriteBE16List(FileHandle file, std::initializer_list<uint16_t> values) {
  for (uint16_t value : values)
    if (!WriteBE16(file, value)) return 0;
  return 1;
}

inline int WriteZeros(FileHandle file, uint32_t count) {
  static const unsigned char kZeros[16] = {};
  while (count > 0) {
    const uint32_t piece = count < sizeof kZeros ? count : static_cast<uint32_t>(sizeof kZeros);
    if (FileWrite(file, kZeros, piece) != static_cast<long>(piece)) return 0;
    count -= piece;
  }
  return 1;
}

// Codes go out in reading order, never byte-swapped.
inline int WriteAtomHeader(FileHandle file, uint32_t size, uint32_t type) {
  return WriteBE32(file, size) && WriteFourCC(file, type);
}

inline int WriteIdentityMatrix(FileHandle file) {
  return WriteBE32List(file, {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000});
}

// Adds a child's size to its container's; false when the child failed (0)
// or the sum would wrap.
inline bool AddChild(uint32_t* size, uint32_t child) {
  if (child == 0 || child > UINT32_MAX - *size) return false;
  *size += child;
  return true;
}
