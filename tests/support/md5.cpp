/*
 * Hashes a byte vector with MD5 and compares the hex digest with a recorded one. The message is
 * copied and padded to whole 64-byte blocks, and each block is mixed into four running 32-bit
 * words, which are printed at the end. The digest check calls the hash and turns a mismatch into a
 * one-line test failure. No state is kept between calls.
 */
#include "tests/support/md5.h"

#include <cstdio>

#include "platform/byte_order.h"

std::string Md5Hex(const Bytes& message) {
  static const uint32_t k[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                            14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  Bytes m = message;
  const uint64_t bits = static_cast<uint64_t>(message.size()) * 8;
  // The 0x80 byte goes in even when the length already fits, so 3 bytes pad to 64, but 56 bytes
  // become 57 and run on to 120, then 128 with the length.
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  unsigned char length[8];
  StoreLE64(length, bits);
  m.insert(m.end(), length, length + 8);
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (size_t block = 0; block < m.size(); block += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
      w[i] = LoadLE32(&m[block + 4 * i]);
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      const uint32_t sum = a + f + k[i] + w[g];
      a = d;
      d = c;
      c = b;
      // Rotates left; r stays within 4 to 23, so neither shift reaches the undefined 32.
      b = b + (sum << r[i] | sum >> (32 - r[i]));
    }
    // Adding to the previous words chains the blocks, so their order matters.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  std::string hex;
  char two[3];
  for (uint32_t v : h)
    for (int i = 0; i < 4; ++i) {
      // Low byte first: 0x67452301 prints as 01234567.
      std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(v >> (8 * i) & 0xFF));
      hex += two;
    }
  return hex;
}

testing::AssertionResult OutputHasDigest(const char*, const char*, const GoldenDigest& golden,
                                         const Bytes& output) {
  const std::string got = Md5Hex(output);
  // Exact text comparison, so a golden digest in upper-case hex would never match.
  if (got == golden.md5) return testing::AssertionSuccess();
  return testing::AssertionFailure() << golden.name << ": md5 expected " << golden.md5 << ", got " << got;
}
