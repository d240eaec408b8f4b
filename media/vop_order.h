// MPEG-4 Visual pictures (VOPs) as far as the order they are shown in: the
// clock of the video object layer, the time each picture header gives, and
// from them each frame's place, for the reorder window of media/nal_units.h.
// Plain functions over byte buffers; nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

enum VopType { VOP_I = 0, VOP_P = 1, VOP_B = 2, VOP_S = 3 };

// The video object layer's clock.
struct VopClock {
  uint8_t valid;
  uint32_t resolution;     // vop_time_increment_resolution: ticks a second
  uint32_t incrementBits;  // of each vop_time_increment
};
// Reads the clock from a video object layer header (the bytes behind its
// start code). 0 when damaged, or of a syntax without one.
int ParseVolClock(const unsigned char* bytes, size_t size, VopClock* clock);

struct VopHeader {
  uint8_t type;         // VopType
  uint32_t seconds;     // modulo_time_base: whole seconds past the time base
  uint32_t increment;   // vop_time_increment, in ticks
  uint8_t coded;        // 0: an N-VOP, the picture before it shown again
};
// Reads a picture header (the bytes behind its start code). 0 when damaged.
int ParseVopHeader(const unsigned char* bytes, size_t size, const VopClock& clock, VopHeader* vop);

// What the time of the next picture depends on.
struct VopTiming {
  VopClock clock;
  int64_t timeBase;      // seconds: of the last I, P or S picture, or a group's time code
  int64_t lastTimeBase;  // the one before: B pictures count their seconds from there
  int64_t anchorTime;    // ticks: the last I, P or S picture's time
};
// Takes a clock from the headers in bytes (a configuration, or the head of
// a frame) when they hold a video object layer; 1 when one was taken.
int LearnVopClock(VopTiming* timing, const unsigned char* bytes, size_t size);

enum VopOrderResult {
  VOP_DAMAGED = -1,  // a picture header cannot be read, or lies past the bytes given
  VOP_NO_CLOCK = 0,  // a picture comes before any video object layer
  VOP_ORDERED = 1,   // *order and *restart hold the frame's place
  VOP_NO_PICTURE = 2,
};
// The place of a frame from its head (`size` bytes of a frame of `whole`
// bytes): headers in front of its picture are taken in on the way (a layer's
// clock, a group's time code). B pictures are never references, so every
// other picture restarts the order: what came before it in decode order is
// shown before it. The order is in ticks from the last such picture.
VopOrderResult VopFrameOrder(VopTiming* timing, const unsigned char* head, size_t size, size_t whole,
                             int32_t* order, bool* restart);
