// The standard colour tables of indexed depths, for a video description of
// colour table id -1 in a movie without a ctab of its own.
#include <cstdlib>

#include "platform/messages.h"
#include "quicktime/read/movie_read.h"

namespace {

struct Colour {
  unsigned char red, green, blue;
};

constexpr Colour kFourBit[16] = {
    {0xFF, 0xFF, 0xFF}, {0xFC, 0xF3, 0x05}, {0xFF, 0x64, 0x02}, {0xDD, 0x08, 0x06},
    {0xF2, 0x08, 0x84}, {0x46, 0x00, 0xA5}, {0x00, 0x00, 0xD4}, {0x02, 0xAB, 0xEA},
    {0x1F, 0xB7, 0x14}, {0x00, 0x64, 0x11}, {0x56, 0x2C, 0x05}, {0x90, 0x71, 0x3A},
    {0xC0, 0xC0, 0xC0}, {0x80, 0x80, 0x80}, {0x40, 0x40, 0x40}, {0x00, 0x00, 0x00},
};
constexpr Colour kTwoBit[4] = {{0xFF, 0xFF, 0xFF}, {0xAC, 0xAC, 0xAC}, {0x55, 0x55, 0x55}, {0x00, 0x00, 0x00}};
constexpr Colour kOneBit[2] = {{0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}};

// The 8-bit table: a 6 x 6 x 6 cube from white down (its black left for
// last), ten shades each of red, green, blue and gray, then black.
Colour EightBitColour(uint32_t i) {
  static const unsigned char kShades[10] = {0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
  if (i < 215) {
    const auto level = [](uint32_t step) { return static_cast<unsigned char>(0xFF - 0x33 * step); };
    return {level(i / 36), level(i / 6 % 6), level(i % 6)};
  }
  if (i == 255) return {0, 0, 0};
  const uint32_t ramp = (i - 215) / 10;
  const unsigned char v = kShades[(i - 215) % 10];
  switch (ramp) {
    case 0:
      return {v, 0, 0};
    case 1:
      return {0, v, 0};
    case 2:
      return {0, 0, v};
    default:
      return {v, v, v};
  }
}

Colour StandardColour(uint16_t depth, uint32_t i) {
  switch (depth) {
    case 1:
      return kOneBit[i];
    case 2:
      return kTwoBit[i];
    case 4:
      return kFourBit[i];
    default:
      return EightBitColour(i);
  }
}

}  // namespace

int StandardColourTable(MovTrack* track, uint16_t depth) {
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return 1;
  const uint32_t entries = 1u << depth;
  // As a ctab holds it: seed, flags, the last entry's number, then per entry
  // its number and 16-bit red, green and blue.
  const uint32_t length = 8 + 8 * entries;
  unsigned char* table = static_cast<unsigned char*>(calloc(length, 1));
  if (!table) {
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return 0;
  }
  StoreBE16(table + 6, static_cast<uint16_t>(entries - 1));
  for (uint32_t i = 0; i < entries; ++i) {
    unsigned char* entry = table + 8 + 8 * i;
    const Colour c = StandardColour(depth, i);
    StoreBE16(entry, static_cast<uint16_t>(i));
    StoreBE16(entry + 2, static_cast<uint16_t>(c.red * 0x101));
    StoreBE16(entry + 4, static_cast<uint16_t>(c.green * 0x101));
    StoreBE16(entry + 6, static_cast<uint16_t>(c.blue * 0x101));
  }
  free(track->colourTable);
  track->colourTable = table;
  track->colourTableLength = length;
  return 1;
}
