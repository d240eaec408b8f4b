/*
 * Derives an order count for MPEG-4 pictures from the times in their headers. VopFrameOrder walks
 * a frame's start codes up to its first picture, taking in clocks and time codes on the way, and
 * measures B pictures against the latest picture of another type. The clock and time bases live in
 * VopTiming between calls, so frames must come in decode order; LearnVopClock can supply the clock
 * beforehand from separate header bytes.
 */
#include "media/vop_order.h"

#include "media/codecs.h"
#include "media/nal_units.h"

namespace {

constexpr uint8_t SHAPE_GRAYSCALE = 3;
constexpr uint32_t ASPECT_EXTENDED = 15;
constexpr size_t VBV_PARAMETER_BITS = 79;

// ceil(log2(resolution)), at least 1.
uint32_t IncrementBits(uint32_t resolution) {
  // Stopping at 16 is enough for a 16-bit resolution: 25 gives 5, since 16 < 25 <= 32, and 1 still
  // gives 1.
  uint32_t bits = 1;
  while (bits < 16 && (1u << bits) < resolution) ++bits;
  return bits;
}

// Times are worked out in 64 bits; a distance too large for an order count saturates instead of
// wrapping to the other sign.
int32_t Clamped(int64_t value) {
  return static_cast<int32_t>(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value);
}

// A group of VOPs sets the time base to its time code, in seconds.
int ParseGovSeconds(const unsigned char* bytes, size_t size, int64_t* seconds) {
  RbspReader bits;
  StartBits(&bits, bytes, size);
  const uint32_t hours = ReadBits(&bits, 5);
  const uint32_t minutes = ReadBits(&bits, 6);
  const uint32_t marker = ReadBits(&bits, 1);
  const uint32_t secs = ReadBits(&bits, 6);
  // A cut time code, or one without its marker bit, leaves *seconds untouched; 1:02:03 gives 3723.
  if (bits.overrun || !marker) return 0;
  *seconds = (static_cast<int64_t>(hours) * 60 + minutes) * 60 + secs;
  return 1;
}

}  // namespace

int ParseVolClock(const unsigned char* bytes, size_t size, VopClock* clock) {
  *clock = {};
  RbspReader bits;
  StartBits(&bits, bytes, size);
  SkipBits(&bits, 1 + 8);  // random_accessible_vol, video_object_type_indication
  uint32_t verid = 1;
  if (ReadBits(&bits, 1)) {
    verid = ReadBits(&bits, 4);
    SkipBits(&bits, 3);
  }
  if (ReadBits(&bits, 4) == ASPECT_EXTENDED) SkipBits(&bits, 16);
  if (ReadBits(&bits, 1)) {
    SkipBits(&bits, 2 + 1);  // chroma_format, low_delay
    if (ReadBits(&bits, 1)) SkipBits(&bits, VBV_PARAMETER_BITS);
  }
  const uint32_t shape = ReadBits(&bits, 2);
  // These four bits stand before the resolution, so leaving them unskipped would shift every later
  // field.
  if (shape == SHAPE_GRAYSCALE && verid != 1) SkipBits(&bits, 4);
  const uint32_t before = ReadBits(&bits, 1);
  const uint32_t resolution = ReadBits(&bits, 16);
  const uint32_t after = ReadBits(&bits, 1);
  // The marker bits around the resolution must both be 1, which also catches a header read out of
  // step.
  if (bits.overrun || !before || !after || resolution == 0) return 0;
  clock->valid = 1;
  clock->resolution = resolution;
  clock->incrementBits = IncrementBits(resolution);
  return 1;
}

int ParseVopHeader(const unsigned char* bytes, size_t size, const VopClock& clock, VopHeader* vop) {
  *vop = {};
  RbspReader bits;
  StartBits(&bits, bytes, size);
  // Each 1 bit that follows the type adds a second and a 0 ends the run, so 1110 means 3.
  vop->type = static_cast<uint8_t>(ReadBits(&bits, 2));
  while (ReadBits(&bits, 1) && !bits.overrun) ++vop->seconds;
  const uint32_t before = ReadBits(&bits, 1);
  vop->increment = ReadBits(&bits, clock.incrementBits);
  const uint32_t after = ReadBits(&bits, 1);
  vop->coded = static_cast<uint8_t>(ReadBits(&bits, 1));
  return !bits.overrun && before && after;
}

int LearnVopClock(VopTiming* timing, const unsigned char* bytes, size_t size) {
  const uint32_t bound = size < UINT32_MAX ? static_cast<uint32_t>(size) : UINT32_MAX;
  for (uint32_t at = NextMpeg4StartCode(bytes, bound, 0); at < bound; at = NextMpeg4StartCode(bytes, bound, at + 4)) {
    const uint8_t code = bytes[at + 3];
    // Only headers in front of the first picture are searched.
    if (code == MPEG4_VOP) return 0;
    if (!IsMpeg4VolCode(code)) continue;
    const uint32_t end = NextMpeg4StartCode(bytes, bound, at + 4);
    VopClock clock;
    if (ParseVolClock(bytes + at + 4, end - (at + 4), &clock)) {
      timing->clock = clock;
      return 1;
    }
  }
  return 0;
}

VopOrderResult VopFrameOrder(VopTiming* timing, const unsigned char* head, size_t size, size_t whole,
                             int32_t* order, bool* restart) {
  *restart = false;
  const uint32_t bound = size < UINT32_MAX ? static_cast<uint32_t>(size) : UINT32_MAX;
  for (uint32_t at = NextMpeg4StartCode(head, bound, 0); at < bound; at = NextMpeg4StartCode(head, bound, at + 4)) {
    const uint8_t code = head[at + 3];
    const uint32_t end = NextMpeg4StartCode(head, bound, at + 4);
    const unsigned char* body = head + at + 4;
    const size_t length = end - (at + 4);
    if (IsMpeg4VolCode(code)) {
      // Parsed into a local, so a damaged header does not displace the clock already known.
      VopClock clock;
      if (ParseVolClock(body, length, &clock)) timing->clock = clock;
    } else if (code == MPEG4_GOV) {
      int64_t seconds = 0;
      if (ParseGovSeconds(body, length, &seconds)) timing->timeBase = seconds;
    } else if (code == MPEG4_VOP) {
      // The width of the increment field comes from the clock, so the header cannot be read
      // without one.
      if (!timing->clock.valid) return VOP_NO_CLOCK;
      VopHeader vop;
      if (!ParseVopHeader(body, length, timing->clock, &vop)) return VOP_DAMAGED;
      const int64_t resolution = timing->clock.resolution;
      if (vop.type == VOP_B) {
        // B pictures count seconds from the base before the latest anchor moved it. At resolution
        // 25 and base 10, an anchor with 1 second and increment 2 lies at 277; a B picture with 0
        // seconds and increment 24 lies at 274, order -3.
        const int64_t time = (timing->lastTimeBase + vop.seconds) * resolution + vop.increment;
        *order = Clamped(time - timing->anchorTime);
        return VOP_ORDERED;
      }
      // The old base must be saved before the anchor's seconds are added, as the B pictures that
      // follow still count from it.
      timing->lastTimeBase = timing->timeBase;
      timing->timeBase += vop.seconds;
      timing->anchorTime = timing->timeBase * resolution + vop.increment;
      *order = 0;
      *restart = true;
      return VOP_ORDERED;
    }
  }
  // A picture may lie past the bytes looked at.
  return size < whole ? VOP_DAMAGED : VOP_NO_PICTURE;
}
