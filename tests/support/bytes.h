// Byte helpers the tests share.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The bytes with each pair exchanged (16-bit sound in the other byte order);
// an odd last byte stays.
inline Bytes Swapped(Bytes bytes) {
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}
