// Uncompressed RGB frames as the two formats lay out their rows. An AVI's
// DIB (BI_RGB) stores its rows bottom-up (top-down when biHeight is
// negative), each padded to four bytes, its pixels blue first (16 bits:
// little-endian 5-5-5). A movie's 'raw ' stores its rows top-down, its
// pixels red first (16 bits: big-endian 5-5-5; 32 bits: alpha first, where
// a DIB has it last). Between the two each pixel's bytes reverse and the
// rows may change order; the colours themselves never change.
#pragma once

#include <cstddef>
#include <cstdint>

struct FrameRows {
  uint32_t width;
  uint32_t height;
  uint16_t bits;    // a pixel's: 8 (a palette index), 16, 24 or 32
  uint32_t stride;  // from the start of one row to the next, padding included
  int bottomUp;     // the first row stored is the picture's bottom row
};

// The depths whose rows are rearranged; others are left as they are.
inline int RearrangedDepth(uint16_t bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// A row's pixel bytes, without padding.
inline uint64_t RowPixelBytes(uint32_t width, uint16_t bits) { return (uint64_t{width} * bits + 7) / 8; }

// A row padded to four bytes: a DIB's, and the one 'raw ' row length that
// ffmpeg and GStreamer both read right at every width (ffmpeg's own
// two-byte padding is misread by both at odd widths, unpadded rows by
// GStreamer).
inline uint64_t PaddedRowBytes(uint32_t width, uint16_t bits) { return (RowPixelBytes(width, bits) + 3) & ~uint64_t{3}; }

inline uint64_t FrameBytes(const FrameRows& rows) { return uint64_t{rows.stride} * rows.height; }

// Writes the frame `from` (laid out as fromRows) into `to` as toRows, the
// other format's layout of the same picture: rows in toRows' order, each
// pixel's bytes reversed, padding zero. Both describe the same width,
// height and depth, and each buffer holds its FrameBytes.
void RearrangeRows(const unsigned char* from, const FrameRows& fromRows, unsigned char* to, const FrameRows& toRows);
