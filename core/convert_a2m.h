// The movie writer's records, filled from the job's AVI source and what the
// copy left: sample records, key frames.
#pragma once

#include <cstdint>

#include "avi/avi_read.h"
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

// ---- H.264 and HEVC frames ----
// The copy of one such stream: its frames read whole into buffers as large
// as the largest frame, and the order they are shown in, noted per frame in
// a work file of its own.
struct BitstreamCopy {
  NalCodec codec;
  uint32_t lengthSize;  // of the source's frames; 0: start codes
  PictureOrderState* order;
  ReorderWindow window;
  int32_t lastOrder;
  uint8_t warnedDamaged;
  unsigned char* frame;
  size_t frameRoom;
  unsigned char* prefixed;
  size_t prefixedRoom;
  FileHandle offsets;  // shown less decoded position per frame, signed 32-bit
  int32_t lowest;      // the lowest of them
  uint8_t reordered;   // a frame is shown elsewhere than decoded
};
// Streams whose frames are H.264 or HEVC: each needs one work file more.
uint32_t BitstreamStreamCount();
// Sets up their copies, their work files numbered from firstFile on.
int BeginBitstreamCopies(uint32_t firstFile);
// Copies a frame of `size` bytes of stream n from the source's position.
int CopyBitstreamFrame(uint32_t n, uint32_t size);
// Settles the order of the frames still held, once the last is copied.
int EndBitstreamCopies();
// Null for a stream copied as it is.
const BitstreamCopy* StreamBitstreamCopy(uint32_t n);
void ReleaseBitstreamCopies();
