// The movie writer's records, filled from the job's AVI source and what the
// copy left: sample records, key frames.
#pragma once

#include <cstdint>

#include "avi/avi_read.h"
#include "media/vop_order.h"
#include "quicktime/write/movie_write.h"

// The vendor the video descriptions name: Veraz video anywhere in the file
// makes it Veraz's.
uint32_t MovieVideoVendor(const MainAVIHeader* mainHeader, AviStream* const* streams);
// The track record of stream n. Video streams other than videoIndex get their
// key frames from the index here, appended to the key-frame work file.
int MovieTrackFromAvi(uint32_t n, MovieTrack* track);
// Every track and the movie's duration; ReleaseMovieWrite frees the tracks.
int MovieWriteFromAvi(MovieWrite* movie);
void ReleaseMovieWrite(MovieWrite* movie);

// ---- H.264, HEVC and MPEG-4 Visual frames ----
// The copy of one such stream: the order its frames are shown in, noted per
// frame in a work file of its own. H.264 and HEVC frames are read whole into
// a buffer as large as the largest frame and reframed; MPEG-4 Visual frames
// are copied as they are, their order read from the head of each.
struct BitstreamCopy {
  NalCodec codec;       // NAL_NONE for MPEG-4 Visual
  uint32_t lengthSize;  // of the source's frames; 0: start codes
  PictureOrderState* order;  // H.264 and HEVC
  uint8_t mpeg4;
  VopTiming vops;
  int32_t nextOrder;  // of the MPEG-4 frame being copied
  bool nextRestart;
  uint8_t unordered;  // its picture headers could not be read: shown as stored
  ReorderWindow window;
  int32_t lastOrder;
  uint8_t warnedDamaged;
  unsigned char* frame;  // start codes rewritten in place
  size_t frameRoom;
  FileHandle offsets;  // shown less decoded position per frame, signed 32-bit
  int32_t lowest;      // the lowest of them
  uint8_t reordered;   // a frame is shown elsewhere than decoded
};
// Streams whose frames are H.264, HEVC or MPEG-4 Visual with a readable
// order (not a DivX packed bitstream, whose chunks are in the order shown):
// each needs one work file more.
uint32_t BitstreamStreamCount();
// Sets up their copies, their work files numbered from firstFile on.
int BeginBitstreamCopies(uint32_t firstFile);
// Copies a frame of `size` bytes of stream n (H.264 or HEVC) from the
// source's position.
int CopyBitstreamFrame(uint32_t n, uint32_t size);
// The place of the MPEG-4 frame of `size` bytes at the source's position,
// read from its head (the position is kept); it counts once
// SettleMpeg4Frame says the frame was copied whole.
int ReadMpeg4FrameOrder(uint32_t n, uint32_t size);
int SettleMpeg4Frame(uint32_t n);
// Settles the order of the frames still held, once the last is copied.
int EndBitstreamCopies();
// Null for a stream copied as it is and shown as stored.
const BitstreamCopy* StreamBitstreamCopy(uint32_t n);
void ReleaseBitstreamCopies();
