// Builds small QuickTime movies in memory for tests. The builder computes
// every atom size and chunk offset; tests that want broken files patch the
// bytes afterwards at the offsets the layout reports.
//
//   MovRecipe recipe = SimpleMovieRecipe(4, true);    // 'raw ' video + 8-bit 'raw ' sound
//   recipe.tracks[1].descs[0].format = FCC_sowt;
//   MovLayout lay;
//   Bytes file = BuildMovie(recipe, &lay);
//   PutBE32(file, lay.Offset("moov/trak1/mdia/minf/stbl/stsz"), 3);   // bad size
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quicktime/atoms.h"
#include "tests/support/avi_builder.h"

// One sample description. Which layout is written follows the track's
// handler: 'vide' video, 'soun' sound, anything else format + extra only.
struct MovSampleDescRecipe {
  uint32_t format = FCC_raw;
  uint16_t dataReferenceIndex = 1;
  uint16_t version = 0;
  uint16_t revision = 0;
  uint32_t vendor = 0;
  // video
  uint32_t temporalQuality = 0;
  uint32_t spatialQuality = 0;
  uint16_t width = 8;
  uint16_t height = 8;
  uint32_t horizontalResolution = 0x00480000;
  uint32_t verticalResolution = 0x00480000;
  uint32_t dataSize = 0;
  uint16_t frameCount = 1;
  std::string compressorName;
  uint16_t depth = 24;
  int16_t colourTableId = -1;
  // sound
  uint16_t channels = 1;
  uint16_t sampleSize = 8;
  int16_t compressionId = 0;
  uint16_t packetSize = 0;
  uint32_t sampleRate = 11025u << 16;   // 16.16
  // sound version 1 adds these four
  uint32_t samplesPerPacket = 1;
  uint32_t bytesPerPacket = 1;
  uint32_t bytesPerFrame = 1;
  uint32_t bytesPerSample = 1;
  // sound version 2 adds its size, the rate as a double and these
  double audioSampleRate = 0;
  uint32_t numAudioChannels = 0;
  uint32_t constBitsPerChannel = 0;
  uint32_t formatSpecificFlags = 0;
  uint32_t constBytesPerAudioPacket = 0;
  uint32_t constLPCMFramesPerAudioPacket = 1;
  Bytes extra;   // appended inside the description (e.g. a 'wave' atom)
};

// One edit list entry: movie time, media time (-1: empty), 16.16 rate.
struct MovEditRecipe {
  uint64_t duration = 0;
  int64_t mediaTime = 0;
  int32_t rate = 0x00010000;
};

struct MovTrackRecipe {
  uint32_t handler = FCC_vide;   // mhlr subtype: 'vide', 'soun', 'text', ...
  // tkhd
  uint32_t tkhdFlags = 0x0F;
  uint32_t trackId = 0;          // 0: position + 1
  uint32_t duration = 0;         // movie time scale
  uint16_t layer = 0;
  uint16_t volume = 0;
  uint32_t width = 8u << 16;     // 16.16
  uint32_t height = 8u << 16;
  bool edts = true;
  std::vector<MovEditRecipe> edits;  // empty: one edit of the track's duration from media time 0
  uint8_t editVersion = 0;           // 1: 64-bit durations and media times
  // mdhd
  uint32_t mediaTimeScale = 600;
  uint32_t mediaDuration = 0;
  // stbl
  std::vector<MovSampleDescRecipe> descs;
  std::vector<std::pair<uint32_t, uint32_t>> stts;   // (count, duration)
  bool hasStss = false;
  std::vector<uint32_t> stss;                        // 1-based
  std::vector<std::array<uint32_t, 3>> stsc;         // (first chunk, samples per chunk, description)
  uint32_t stszSampleSize = 0;                       // nonzero: constant size
  uint32_t stszCount = 0;                            // sample count when constant
  std::vector<uint32_t> sampleSizes;                 // when not constant
  std::vector<Bytes> chunks;                         // chunk data; stco is computed
  Bytes udta;                                        // raw children of a track 'udta' when not empty
  std::vector<Bytes> stblExtra;                      // raw atoms appended to stbl
};

struct MovRecipe {
  bool ftyp = false;
  bool wide = false;             // an 8-byte 'wide' atom before mdat
  bool freeBeforeMdat = false;
  bool moovFirst = false;        // moov before mdat (a "fast start" file)
  bool mdatLargeSize = false;    // mdat with size 1 and a 64-bit size
  bool co64 = false;             // 64-bit chunk offsets (co64) instead of stco
  uint32_t timeScale = 600;
  uint32_t duration = 0;
  uint32_t nextTrackId = 0;      // 0: number of tracks + 1
  uint8_t headerVersion = 0;     // 1: mvhd and tkhd with 64-bit times and durations
  std::vector<std::array<uint8_t, 3>> ctabColours;   // movie-level ctab when not empty
  std::vector<MovTrackRecipe> tracks;
  std::vector<std::pair<uint32_t, uint32_t>> order;  // (track, chunk) in mdat; empty: round robin
  Bytes udta;                    // raw children of a movie 'udta' when not empty
  std::vector<Bytes> moovExtra;  // raw atoms appended to moov
  std::vector<Bytes> trailing;   // raw atoms after everything else
  std::vector<uint32_t> omit;    // atom types left out wherever they stand
};

struct MovLayout {
  size_t mdat = 0;   // offset of the mdat header
  size_t moov = 0;
  std::vector<std::vector<uint32_t>> chunkOffsets;   // per track
  std::vector<std::pair<std::string, size_t>> atoms; // "moov/trak0/mdia/minf/stbl/stsz" -> header offset
  // Header offset of the atom at path; throws std::out_of_range when absent.
  size_t Offset(const std::string& path) const;
};

Bytes BuildMovie(const MovRecipe& recipe, MovLayout* layout = nullptr);

// A raw atom: size, type, payload.
Bytes Atom(uint32_t type, const Bytes& payload);
// An esds atom of one-byte descriptor sizes: the object type and the
// decoder specific info (up to about 100 bytes).
Bytes EsdsAtom(uint8_t objectType, const Bytes& config);

// A video track with one sample per chunk and a constant frame duration;
// every frame a key frame unless keyFrames (1-based) is given.
MovTrackRecipe VideoTrackRecipe(uint32_t format, uint16_t width, uint16_t height, uint16_t depth,
                            const std::vector<Bytes>& frames, uint32_t frameDuration = 40,
                            uint32_t timeScale = 600, const std::vector<uint32_t>& keyFrames = {});
// A PCM sound track: each chunk holds whole sample frames; stsz is the
// constant 1 and the media time scale is the rate.
MovTrackRecipe SoundTrackRecipe(uint32_t format, uint16_t channels, uint16_t bits, uint32_t rate,
                            const std::vector<Bytes>& chunks);
// 'raw ' 24-bit video 8x8 at 15 frames per second, and optionally 8-bit mono
// 'raw ' sound at 11025 Hz (735 samples per frame), interleaved.
MovRecipe SimpleMovieRecipe(uint32_t frames, bool withAudio);
