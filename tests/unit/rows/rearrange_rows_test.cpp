// Rows of uncompressed frames between a DIB's layout and a movie's 'raw '
// layout: each pixel's bytes, the order of the rows, the padding.
#include <gtest/gtest.h>

#include <vector>

#include "media/rows.h"
#include "platform/byte_order.h"
#include "tests/support/bytes.h"

namespace {

// A distinct value per pixel, as wide as the depth.
uint32_t PixelValue(uint32_t x, uint32_t y, uint16_t bits) {
  const uint32_t value = 0x10203 * (y + 1) + 0x51 * x + 0x700000 * (x & 1);
  return bits == 32 ? value | 0xA0000000u : value & ((1u << bits) - 1);
}

// The frame as a format stores it: little-endian pixels (a DIB's blue
// first) or big-endian ones (a movie's red first), rows in the layout's
// order, padding filled with `pad`.
Bytes Frame(const FrameRows& rows, bool bigEndian, uint8_t pad = 0) {
  Bytes frame(FrameBytes(rows), pad);
  const uint32_t pixelBytes = rows.bits / 8u;
  for (uint32_t y = 0; y < rows.height; ++y) {
    const uint32_t stored = rows.bottomUp ? rows.height - 1 - y : y;
    for (uint32_t x = 0; x < rows.width; ++x) {
      uint8_t* at = frame.data() + stored * rows.stride + x * pixelBytes;
      const uint32_t v = PixelValue(x, y, rows.bits);
      unsigned char word[4];
      if (bigEndian)
        StoreBE32(word, v << (32 - rows.bits));
      else
        StoreLE32(word, v);
      for (uint32_t k = 0; k < pixelBytes; ++k) at[k] = word[k];
    }
  }
  return frame;
}

struct RowsCase {
  const char* name;
  uint16_t bits;
  uint32_t width;
  int dibBottomUp;     // 0: a top-down DIB (negative biHeight)
  uint32_t rawStride;  // the movie's rows as read; 0: padded to four bytes
};

const RowsCase kCases[] = {
    {"8-bit, 5 wide: 3 bytes of padding", 8, 5, 1, 0},
    {"8-bit top-down", 8, 6, 0, 0},
    {"16-bit, 3 wide: 2 bytes of padding", 16, 3, 1, 0},
    {"16-bit top-down", 16, 3, 0, 0},
    {"24-bit, 3 wide: 9 bytes padded to 12", 24, 3, 1, 0},
    {"24-bit, 4 wide: no padding", 24, 4, 1, 0},
    {"24-bit top-down, 5 wide", 24, 5, 0, 0},
    {"32-bit, 3 wide", 32, 3, 1, 0},
    {"32-bit top-down", 32, 2, 0, 0},
    {"24-bit movie rows padded to two bytes", 24, 3, 1, 10},
    {"24-bit movie rows without padding", 24, 5, 1, 15},
    {"16-bit movie rows padded to sixteen bytes", 16, 3, 1, 16},
};

class RearrangeRowsTest : public ::testing::TestWithParam<RowsCase> {};

TEST_P(RearrangeRowsTest, DibAndRawHoldTheSamePicture) {
  const RowsCase& c = GetParam();
  const uint32_t height = 3;
  const uint32_t padded = static_cast<uint32_t>(PaddedRowBytes(c.width, c.bits));
  const FrameRows dib = {c.width, height, c.bits, padded, c.dibBottomUp};
  const FrameRows raw = {c.width, height, c.bits, c.rawStride ? c.rawStride : padded, 0};

  // DIB to movie: top-down, red first, padding written as zero.
  Bytes out(FrameBytes(raw), 0xEE);
  RearrangeRows(Frame(dib, false, 0x55).data(), dib, out.data(), raw);
  EXPECT_EQ(out, Frame(raw, true));

  // Movie to DIB: bottom-up (whatever the first DIB was), blue first.
  const FrameRows back = {c.width, height, c.bits, padded, 1};
  Bytes dibOut(FrameBytes(back), 0xEE);
  RearrangeRows(Frame(raw, true, 0x55).data(), raw, dibOut.data(), back);
  EXPECT_EQ(dibOut, Frame(back, false));
}

INSTANTIATE_TEST_SUITE_P(Depths, RearrangeRowsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RowsCase>& param) {
                           return "Case" + std::to_string(param.index);
                         });

TEST(RowLengths, DibRowsArePaddedToFourBytes) {
  EXPECT_EQ(RowPixelBytes(5, 8), 5u);
  EXPECT_EQ(PaddedRowBytes(5, 8), 8u);
  EXPECT_EQ(PaddedRowBytes(3, 16), 8u);
  EXPECT_EQ(PaddedRowBytes(163, 24), 492u);
  EXPECT_EQ(PaddedRowBytes(3, 32), 12u);
  EXPECT_EQ(RearrangedDepth(4), 0);
  EXPECT_EQ(RearrangedDepth(8), 1);
  EXPECT_EQ(RearrangedDepth(15), 0);
}

}  // namespace
