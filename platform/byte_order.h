// Byte order, in memory and through file handles, for both formats: AVI is
// little-endian, QuickTime big-endian. Every field of either format goes
// through these; nothing else shifts bytes by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/file_io.h"

// ---- In memory ----

inline uint16_t LoadLE16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t LoadLE32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t LoadLE64(const unsigned char* p) {
  return static_cast<uint64_t>(LoadLE32(p + 4)) << 32 | LoadLE32(p);
}
inline uint16_t LoadBE16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t LoadBE32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}
inline uint64_t LoadBE64(const unsigned char* p) {
  return static_cast<uint64_t>(LoadBE32(p)) << 32 | LoadBE32(p + 4);
}

inline void StoreLE16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void StoreLE32(unsigned char* p, uint32_t v) {
  StoreLE16(p, static_cast<uint16_t>(v));
  StoreLE16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void StoreLE64(unsigned char* p, uint64_t v) {
  StoreLE32(p, static_cast<uint32_t>(v));
  StoreLE32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline void StoreBE16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
inline void StoreBE32(unsigned char* p, uint32_t v) {
  StoreBE16(p, static_cast<uint16_t>(v >> 16));
  StoreBE16(p + 2, static_cast<uint16_t>(v));
}
inline void StoreBE64(unsigned char* p, uint64_t v) {
  StoreBE32(p, static_cast<uint32_t>(v >> 32));
  StoreBE32(p + 4, static_cast<uint32_t>(v));
}

// Exchanges the two bytes of each of count / 2 pairs (16-bit sound between
// byte orders); an odd last byte stays.
inline void SwapBytePairs(unsigned char* bytes, size_t count) {
  // Whole 16-bit words through memcpy let the compiler vectorize the swap.
  for (size_t i = 0; i + 1 < count; i += 2) {
    uint16_t word;
    std::memcpy(&word, bytes + i, 2);
    word = static_cast<uint16_t>(word << 8 | word >> 8);
    std::memcpy(bytes + i, &word, 2);
  }
}

// Exchanges the first and last byte of each of count / 3 triples (24-bit
// sound between byte orders); one or two bytes left over stay.
inline void SwapByteTriples(unsigned char* bytes, size_t count) {
  for (size_t i = 0; i + 2 < count; i += 3) {
    const unsigned char first = bytes[i];
    bytes[i] = bytes[i + 2];
    bytes[i + 2] = first;
  }
}

// Reverses the bytes of each whole group of `group` bytes (pixels between
// blue-first and red-first orders, 16-bit pixels between byte orders); bytes
// after the last whole group stay.
inline void ReverseByteGroups(unsigned char* bytes, size_t count, size_t group) {
  if (group == 2) {
    SwapBytePairs(bytes, count);
    return;
  }
  if (group < 2) return;
  for (size_t i = 0; i + group <= count; i += group)
    for (size_t a = i, b = i + group - 1; a < b; ++a, --b) {
      const unsigned char byte = bytes[a];
      bytes[a] = bytes[b];
      bytes[b] = byte;
    }
}

// ---- Four-character codes ----
// The four bytes in file order, first in the low byte; never byte-swapped.

constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<unsigned char>(a)) |
         static_cast<uint32_t>(static_cast<unsigned char>(b)) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(c)) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(d)) << 24;
}
constexpr uint32_t FourCC(const char (&s)[5]) { return MakeFourCC(s[0], s[1], s[2], s[3]); }

// The four characters of a code, in file order (no terminating zero).
inline void FourCcToChars(char* destination, uint32_t code) {
  for (int i = 0; i < 4; ++i) destination[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
}

// ---- Through a file handle: exact transfers, 1 on success ----
// A short read leaves *value as it was.

inline int ReadBytes(FileHandle file, void* bytes, size_t count) {
  return FileRead(file, bytes, count) == static_cast<long>(count);
}
inline int WriteBytes(FileHandle file, const void* bytes, size_t count) {
  return FileWrite(file, bytes, count) == static_cast<long>(count);
}

inline int ReadLE16(FileHandle file, uint16_t* value) {
  unsigned char b[2];
  if (!ReadBytes(file, b, 2)) return 0;
  *value = LoadLE16(b);
  return 1;
}
inline int ReadLE32(FileHandle file, uint32_t* value) {
  unsigned char b[4];
  if (!ReadBytes(file, b, 4)) return 0;
  *value = LoadLE32(b);
  return 1;
}
inline int ReadBE16(FileHandle file, uint16_t* value) {
  unsigned char b[2];
  if (!ReadBytes(file, b, 2)) return 0;
  *value = LoadBE16(b);
  return 1;
}
inline int ReadBE32(FileHandle file, uint32_t* value) {
  unsigned char b[4];
  if (!ReadBytes(file, b, 4)) return 0;
  *value = LoadBE32(b);
  return 1;
}
inline int ReadBE64(FileHandle file, uint64_t* value) {
  unsigned char b[8];
  if (!ReadBytes(file, b, 8)) return 0;
  *value = LoadBE64(b);
  return 1;
}
inline int ReadFourCC(FileHandle file, uint32_t* code) { return ReadLE32(file, code); }

inline int WriteLE16(FileHandle file, uint16_t value) {
  unsigned char b[2];
  StoreLE16(b, value);
  return WriteBytes(file, b, 2);
}
inline int WriteLE32(FileHandle file, uint32_t value) {
  unsigned char b[4];
  StoreLE32(b, value);
  return WriteBytes(file, b, 4);
}
inline int WriteBE16(FileHandle file, uint16_t value) {
  unsigned char b[2];
  StoreBE16(b, value);
  return WriteBytes(file, b, 2);
}
inline int WriteBE32(FileHandle file, uint32_t value) {
  unsigned char b[4];
  StoreBE32(b, value);
  return WriteBytes(file, b, 4);
}
inline int WriteBE64(FileHandle file, uint64_t value) {
  unsigned char b[8];
  StoreBE64(b, value);
  return WriteBytes(file, b, 8);
}
inline int WriteFourCC(FileHandle file, uint32_t code) { return WriteLE32(file, code); }
