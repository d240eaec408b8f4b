/*
 * Checks how the order in which MPEG-4 pictures are shown is read from their headers. Small
 * builders write layer and picture headers bit by bit, and ready-made streams supply whole frames.
 * One timing state is passed through the frames in decode order: the layer header gives it the
 * clock, without which a picture's time cannot be read. The tests cover the shown positions, the
 * width of the time increment, and the result given when a chunk has no readable picture.
 */
#include "media/vop_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "media/nal_units.h"
#include "tests/unit/media/streams.h"
#include "tests/unit/media/vop_streams.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Writes fields of so many bits, most significant first.
struct BitWriter {
  Bytes bytes;
  size_t bit = 0;
  // Bits of the value above the count are dropped, and a count of 0 writes nothing. Put(2, 4)
  // appends 0010.
  void Put(uint32_t value, uint32_t count) {
    for (uint32_t i = count; i-- > 0; ++bit) {
      // A zero byte is added only on a byte boundary, so the last byte is left padded with zero
      // bits.
      if (bit % 8 == 0) bytes.push_back(0);
      if (value >> i & 1) bytes.back() |= static_cast<unsigned char>(0x80 >> (bit % 8));
    }
  }
};

// A simple-profile layer header as encoders write it, after its start code.
Bytes VolBody(uint32_t resolution, bool markers = true) {
  BitWriter w;
  w.Put(0, 1);           // random_accessible_vol
  w.Put(1, 8);           // simple object type
  w.Put(1, 1);           // is_object_layer_identifier
  // These seven bits are present only because the identifier flag before them is 1.
  w.Put(2, 4), w.Put(1, 3);
  w.Put(15, 4);          // extended pixel aspect ratio
  // The explicit 12:11 ratio follows only because the ratio code is 15.
  w.Put(12, 8), w.Put(11, 8);
  w.Put(1, 1);           // vol_control_parameters, with vbv parameters
  w.Put(1, 2), w.Put(0, 1), w.Put(1, 1);
  // 79 bits of vbv fields, which the parser has to step over to reach the resolution.
  w.Put(0, 32), w.Put(0, 32), w.Put(0, 15);
  w.Put(0, 2);           // rectangular
  // The marker bit before the resolution; passing false makes a header that must be refused.
  w.Put(markers, 1);
  w.Put(resolution, 16);
  w.Put(1, 1);
  w.Put(0, 1);           // fixed_vop_rate
  return w.bytes;
}

// The seconds are written in unary, so 2 gives 110, and the increment follows between two marker
// bits. Its width must match the one derived from the layer's resolution, or the coded flag is
// read from the wrong place.
Bytes VopBody(uint32_t type, uint32_t seconds, uint32_t increment, uint32_t bits, bool coded) {
  BitWriter w;
  w.Put(type, 2);
  for (uint32_t i = 0; i < seconds; ++i) w.Put(1, 1);
  w.Put(0, 1), w.Put(1, 1);
  w.Put(increment, bits);
  w.Put(1, 1), w.Put(coded, 1);
  w.Put(0, 7);
  return w.bytes;
}

Bytes StartCode(uint8_t code, const Bytes& body) {
  // The vector starts zeroed, which already supplies the first two bytes of the 00 00 01 prefix.
  Bytes out(4 + body.size());
  out[2] = 1;
  out[3] = code;
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

// The shown position of every frame, in decode order.
std::vector<uint32_t> ShownOrder(const std::vector<Bytes>& frames) {
  // One state serves the whole stream, since later frames need the clock learned from an earlier
  // one.
  VopTiming timing{};
  ShownPositions positions;
  for (const Bytes& frame : frames) {
    int32_t order = 0;
    bool restart = false;
    EXPECT_EQ(VopFrameOrder(&timing, frame.data(), frame.size(), frame.size(), &order, &restart), VOP_ORDERED);
    positions.Take(order, restart);
  }
  return positions.Finish();
}

TEST(VopOrder, FramesShowInTheOrderOfTheirPictureTimes) {
  struct Case {
    const char* name;
    std::vector<Bytes> frames;
    // Indexed by decode order: 0, 3, 1, 2 means the second frame decoded is shown fourth, after
    // the two decoded next.
    std::vector<uint32_t> shown;
  } cases[] = {
      {"B-frames, groups and seconds",
       Mpeg4Frames(kMpeg4BFrames, kMpeg4BFramesSizes, std::size(kMpeg4BFramesSizes)),
       {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 11, 10}},
      {"N-VOPs are frames in their place",
       Mpeg4Frames(kMpeg4NVops, kMpeg4NVopsSizes, std::size(kMpeg4NVopsSizes)),
       {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownOrder(c.frames), c.shown) << c.name;
}

TEST(VopOrder, TheIncrementIsAsWideAsTheResolutionNeeds) {
  struct Case {
    uint32_t resolution;
    uint32_t bits;
  } cases[] = {{1, 1}, {2, 1}, {3, 2}, {16, 4}, {17, 5}, {25, 5}, {30000, 15}, {65535, 16}};
  // The width holds the largest increment, resolution - 1, and is at least 1 bit: 16 needs 4 bits
  // for 15, while 17 needs 5 for 16.
  for (const Case& c : cases) {
    const Bytes vol = VolBody(c.resolution);
    VopClock clock;
    ASSERT_EQ(ParseVolClock(vol.data(), vol.size(), &clock), 1) << c.resolution;
    EXPECT_EQ(clock.resolution, c.resolution);
    EXPECT_EQ(clock.incrementBits, c.bits) << c.resolution;
    // The fields behind the increment are read in their place.
    const Bytes body = VopBody(VOP_B, 2, c.resolution - 1, c.bits, false);
    VopHeader vop;
    ASSERT_EQ(ParseVopHeader(body.data(), body.size(), clock, &vop), 1) << c.resolution;
    EXPECT_EQ(vop.type, VOP_B);
    EXPECT_EQ(vop.seconds, 2u);
    EXPECT_EQ(vop.increment, c.resolution - 1) << c.resolution;
    EXPECT_EQ(vop.coded, 0) << c.resolution;
  }
  const Bytes noMarker = VolBody(25, false);
  VopClock clock;
  EXPECT_EQ(ParseVolClock(noMarker.data(), noMarker.size(), &clock), 0);
  const Bytes zero = VolBody(0);
  EXPECT_EQ(ParseVolClock(zero.data(), zero.size(), &clock), 0) << "a resolution of 0";
}

TEST(VopOrder, FramesWhoseOrderCannotBeRead) {
  const auto frames = Mpeg4Frames(kMpeg4BFrames, kMpeg4BFramesSizes, std::size(kMpeg4BFramesSizes));
  const Bytes& first = frames[0];
  // Offset of the first frame's picture start code, from which the cut cases are measured.
  size_t vop = 0;
  while (!(first[vop] == 0 && first[vop + 1] == 0 && first[vop + 2] == 1 && first[vop + 3] == 0xB6)) ++vop;
  const Bytes volOnly = StartCode(0x20, VolBody(25));
  struct Case {
    const char* name;
    bool learnFirst;  // the first frame's headers were met before
    Bytes head;
    // Length of the full chunk, of which head may be only the start. It separates a picture not
    // reached yet (damaged) from a chunk that has none.
    size_t whole;
    VopOrderResult result;
  } cases[] = {
      {"a picture before any layer header", false, frames[1], frames[1].size(), VOP_NO_CLOCK},
      {"a picture header cut short", false, Bytes(first.begin(), first.begin() + static_cast<long>(vop) + 5),
       vop + 5, VOP_DAMAGED},
      {"the head ends before the picture", false, Bytes(first.begin(), first.begin() + static_cast<long>(vop)),
       first.size(), VOP_DAMAGED},
      {"a marker bit of 0", true, StartCode(0xB6, {0x00, 0x00}), 6, VOP_DAMAGED},
      {"an empty chunk", true, {}, 0, VOP_NO_PICTURE},
      {"headers alone", false, volOnly, volOnly.size(), VOP_NO_PICTURE},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so no clock carries over from the one before.
    VopTiming timing{};
    int32_t order = 0;
    bool restart = false;
    if (c.learnFirst) {
      ASSERT_EQ(VopFrameOrder(&timing, first.data(), first.size(), first.size(), &order, &restart), VOP_ORDERED);
    }
    EXPECT_EQ(VopFrameOrder(&timing, c.head.data(), c.head.size(), c.whole, &order, &restart), c.result) << c.name;
  }
  // A clock from headers alone (behind the bitmap header) orders the frames.
  VopTiming timing{};
  EXPECT_EQ(LearnVopClock(&timing, volOnly.data(), volOnly.size()), 1);
  int32_t order = 0;
  bool restart = false;
  // This same frame gave VOP_NO_CLOCK above, so the clock learned from the headers makes the
  // difference.
  EXPECT_EQ(VopFrameOrder(&timing, frames[1].data(), frames[1].size(), frames[1].size(), &order, &restart), VOP_ORDERED);
}

}  // namespace
