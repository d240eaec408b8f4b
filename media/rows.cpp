/*
 * Converts a frame between the two row layouts one row at a time: the destination row is found,
 * filled with the source's pixel bytes, turned round in place and padded.
 */
#include "media/rows.h"

#include <cstring>

#include "platform/byte_order.h"

void RearrangeRows(const unsigned char* from, const FrameRows& fromRows, unsigned char* to, const FrameRows& toRows) {
  const uint32_t height = fromRows.height;
  const size_t pixelBytes = fromRows.bits / 8u;
  const size_t rowBytes = static_cast<size_t>(RowPixelBytes(fromRows.width, fromRows.bits));
  for (uint32_t y = 0; y < height; ++y) {
    // Row y of the picture, counted from the top, in each layout.
    const size_t fromRow = fromRows.bottomUp ? height - 1 - y : y;
    const size_t toRow = toRows.bottomUp ? height - 1 - y : y;
    unsigned char* out = to + toRow * toRows.stride;
    // The buffers must not overlap, and toRows.stride must be at least rowBytes.
    std::memcpy(out, from + fromRow * fromRows.stride, rowBytes);
    ReverseByteGroups(out, rowBytes, pixelBytes);
    std::memset(out + rowBytes, 0, toRows.stride - rowBytes);
  }
}
