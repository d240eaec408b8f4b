// Builds small RIFF AVI files in memory for tests. Every field can be set,
// including wrong ones, and the result is the same bytes every time.
//
//   AviRecipe recipe = SimpleAviRecipe(4, true);     // 4 frames + PCM sound
//   recipe.streams[1].nChannels = 4;              // make it bad
//   std::string path = WriteTempFile(BuildAvi(recipe), "four.avi");
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "avi/avi_format.h"
#include "tests/support/bytes.h"

// Little- and big-endian append and patch helpers (shared with the movie builder).
void AppendLE16(Bytes& out, uint16_t v);
void AppendLE32(Bytes& out, uint32_t v);
void AppendBE16(Bytes& out, uint16_t v);
void AppendBE32(Bytes& out, uint32_t v);
void AppendFourCC(Bytes& out, uint32_t code);   // four bytes in reading order
void AppendBytes(Bytes& out, const Bytes& more);
void PutLE32(Bytes& out, size_t offset, uint32_t v);
void PutBE32(Bytes& out, size_t offset, uint32_t v);
uint32_t GetLE32(const Bytes& in, size_t offset);
uint32_t GetBE32(const Bytes& in, size_t offset);
uint16_t GetBE16(const Bytes& in, size_t offset);

// One stream: its strh fields, then its strf (video or audio by fccType).
struct AviStreamRecipe {
  uint32_t fccType = FCC_vids;
  uint32_t fccHandler = 0;
  uint32_t dwFlags = 0;
  uint16_t wPriority = 0;
  uint16_t wLanguage = 0;
  uint32_t dwInitialFrames = 0;
  uint32_t dwScale = 1;
  uint32_t dwRate = 15;
  uint32_t dwStart = 0;
  uint32_t dwLength = 0;
  uint32_t dwSuggestedBufferSize = 0;
  int32_t dwQuality = -1;
  uint32_t dwSampleSize = 0;
  int16_t rcFrame[4] = {0, 0, 0, 0};

  // Video strf: BITMAPINFOHEADER, then palette (RGBQUAD, 4 bytes each).
  uint32_t biSize = 40;
  int32_t biWidth = 8;
  int32_t biHeight = 8;
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 24;
  uint32_t biCompression = BI_RGB;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
  Bytes palette;

  // Audio strf: PCMWAVEFORMAT, then any extra bytes (cbSize and more).
  uint16_t wFormatTag = WAVE_FORMAT_PCM;
  uint16_t nChannels = 1;
  uint32_t nSamplesPerSec = 11025;
  uint32_t nAvgBytesPerSec = 11025;
  uint16_t nBlockAlign = 1;
  uint16_t wBitsPerSample = 8;
  Bytes audioExtra;

  int strfSize = -1;   // >= 0: cut the strf data to this many bytes (a short strf)
  Bytes strd;          // written when not empty
  std::string strn;    // written with its terminating zero when not empty
  bool junkInStrl = false;
};

// One chunk of the movi list. Consecutive chunks with the same recGroup >= 0
// are wrapped in one LIST 'rec '.
struct AviChunkRecipe {
  uint32_t ckid = 0;
  Bytes data;
  uint32_t indexFlags = 0;   // idx1 dwFlags (AVIIF_KEYFRAME ...)
  bool indexed = true;       // listed in the automatic idx1 (JUNK never is)
  int recGroup = -1;
  int sizeDelta = 0;         // added to the written ckSize (a corrupt size)
};

struct AviRecipe {
  uint32_t dwMicroSecPerFrame = 66667;
  uint32_t dwMaxBytesPerSec = 0;
  uint32_t dwPaddingGranularity = 0;
  uint32_t dwFlags = AVIF_HASINDEX;
  uint32_t dwTotalFrames = 0;
  uint32_t dwInitialFrames = 0;
  int64_t dwStreams = -1;    // -1: the number of streams
  uint32_t dwSuggestedBufferSize = 0;
  uint32_t dwWidth = 8;
  uint32_t dwHeight = 8;

  std::vector<AviStreamRecipe> streams;
  std::vector<AviChunkRecipe> chunks;
  bool junkBeforeMovi = false;   // a JUNK chunk between hdrl and movi
  bool junkInHdrl = false;

  bool writeIndex = true;
  bool givenIndex = false;       // use `index` instead of building it
  std::vector<AVIINDEXENTRY> index;

  bool appendAvix = false;       // a second RIFF 'AVIX' with its own movi
  std::vector<AviChunkRecipe> avixChunks;

  // OpenDML: an indx super index in each strl and, at the end of each
  // segment's movi, an ix## chunk per stream listing the stream's indexed
  // chunks there (not a key frame: bit 31 of the size).
  bool openDmlIndex = false;
  bool fieldIndex = false;         // ix## in the field form: a second field's offset per entry
  int64_t odmlTotalFrames = -1;    // >= 0: LIST odml holding dmlh with this count

  int64_t riffSizeDelta = 0;     // added to the RIFF ckSize
  size_t truncateTo = 0;         // > 0: cut the file to this many bytes
};

// Where things landed, for tests that patch or check bytes.
struct AviLayout {
  size_t moviType = 0;                // offset of the 'movi' list type
  size_t idx1 = 0;                    // offset of the idx1 header (0 = none)
  std::vector<size_t> chunkHeaders;   // offset of each movi chunk header, in recipe order
  std::vector<size_t> strhData;       // offset of each strh's data
  std::vector<size_t> strfData;       // offset of each strf's data
  size_t avih = 0;                    // offset of the avih data
  std::vector<size_t> indx;           // offset of each stream's indx chunk header
  std::vector<size_t> ixChunks;       // offset of each ix## chunk header: segment by segment, stream by stream
  std::vector<size_t> avixChunkHeaders;  // as chunkHeaders, for avixChunks
  size_t dmlh = 0;                    // offset of the dmlh data (0 = none)
};

Bytes BuildAvi(const AviRecipe& recipe, AviLayout* layout = nullptr);

// A video stream (24-bit DIB unless changed) and optionally one 8-bit mono
// PCM stream, interleaved: frame i then its sound chunk. Every frame is a key
// frame. Frame bytes are deterministic and differ per frame.
AviRecipe SimpleAviRecipe(uint32_t frames, bool withAudio, uint32_t width = 8, uint32_t height = 8);
AviStreamRecipe VideoStreamRecipe(uint32_t compression, uint16_t bitCount, int32_t width, int32_t height,
                              uint32_t frames, uint32_t rate = 15, uint32_t scale = 1);
AviStreamRecipe AudioStreamRecipe(uint16_t channels, uint16_t bits, uint32_t rate, uint32_t samples);
// Deterministic bytes: count bytes starting from seed.
Bytes PatternBytes(size_t count, uint32_t seed);

// Writes bytes to a fresh file in this process's own temp directory
// ($TMPDIR or /tmp, removed when the process exits) and returns its path;
// TempPath gives a name there without creating anything.
std::string WriteTempFile(const Bytes& bytes, const std::string& name);
std::string TempPath(const std::string& name);
Bytes ReadWholeFile(const std::string& path);   // empty when unreadable
