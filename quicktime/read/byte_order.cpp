#include <cstring>

#include "core/job.h"
#include "core/messages.h"
#include "quicktime/atoms.h"

// One byte per call: the handle's cache makes this cheap, and a short read
// leaves the destination exactly as it was.

int ReadBE16(FileHandle file, uint16_t* value) {
  unsigned char high = 0;
  unsigned char low = 0;
  if (FileRead(file, &high, 1) != 1) return 0;
  if (FileRead(file, &low, 1) != 1) return 0;
  *value = static_cast<uint16_t>(high << 8 | low);
  return 1;
}

int ReadBE32(FileHandle file, uint32_t* value) {
  uint16_t high = 0;
  uint16_t low = 0;
  if (!ReadBE16(file, &high)) return 0;
  if (!ReadBE16(file, &low)) return 0;
  *value = static_cast<uint32_t>(high) << 16 | low;
  return 1;
}

int WriteBE16(FileHandle file, uint16_t value) {
  const unsigned char high = static_cast<unsigned char>(value >> 8);
  const unsigned char low = static_cast<unsigned char>(value & 0xFF);
  if (FileWrite(file, &high, 1) != 1) return 0;
  if (FileWrite(file, &low, 1) != 1) return 0;
  return 1;
}

int WriteBE32(FileHandle file, uint32_t value) {
  if (!WriteBE16(file, static_cast<uint16_t>(value >> 16))) return 0;
  if (!WriteBE16(file, static_cast<uint16_t>(value & 0xFFFF))) return 0;
  return 1;
}

void FourCcToChars(char* destination, uint32_t code) {
  for (int i = 0; i < 4; ++i) destination[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
}

void SwapBytePairs(unsigned char* bytes, uint32_t count) {
  // Whole 16-bit words through memcpy let the compiler vectorize the swap.
  for (uint32_t i = 0; i + 1 < count; i += 2) {
    uint16_t word;
    std::memcpy(&word, bytes + i, 2);
    word = static_cast<uint16_t>(word << 8 | word >> 8);
    std::memcpy(bytes + i, &word, 2);
  }
}
