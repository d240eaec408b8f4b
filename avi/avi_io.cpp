/*
 * Stores 32-bit values in files lowest byte first, assembled by shifts so that the host's byte
 * order plays no part; 1 means all four bytes went through.
 */
#include "avi/avi_format.h"

int ReadLE32(FileHandle file, uint32_t* value) {
  unsigned char b[4];
  // A short read leaves *value untouched.
  if (FileRead(file, b, 4) != 4) return 0;
  *value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
  return 1;
}

int WriteLE32(FileHandle file, uint32_t value) {
  unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  return FileWrite(file, b, 4) == 4;
}

int WriteFourCC(FileHandle file, uint32_t code) { return WriteLE32(file, code); }
