// AVI (RIFF) records, chunk ids and the operations of the AVI side:
// reading and checking headers, key frames, and the movie-to-AVI writer.
#pragma once

#include <cstdint>

#include "platform/file_io.h"

// A four-character code: the four bytes in file order, first in the low byte.
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<unsigned char>(a)) |
         static_cast<uint32_t>(static_cast<unsigned char>(b)) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(c)) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(d)) << 24;
}
constexpr uint32_t FourCC(const char (&s)[5]) { return MakeFourCC(s[0], s[1], s[2], s[3]); }

constexpr uint32_t FCC_RIFF = FourCC("RIFF");
constexpr uint32_t FCC_LIST = FourCC("LIST");
constexpr uint32_t FCC_JUNK = FourCC("JUNK");
constexpr uint32_t FCC_AVI = FourCC("AVI ");
constexpr uint32_t FCC_AVIX = FourCC("AVIX");
constexpr uint32_t FCC_hdrl = FourCC("hdrl");
constexpr uint32_t FCC_avih = FourCC("avih");
constexpr uint32_t FCC_strl = FourCC("strl");
constexpr uint32_t FCC_strh = FourCC("strh");
constexpr uint32_t FCC_strf = FourCC("strf");
constexpr uint32_t FCC_strd = FourCC("strd");
constexpr uint32_t FCC_strn = FourCC("strn");
constexpr uint32_t FCC_movi = FourCC("movi");
constexpr uint32_t FCC_rec = FourCC("rec ");
constexpr uint32_t FCC_idx1 = FourCC("idx1");
constexpr uint32_t FCC_vids = FourCC("vids");
constexpr uint32_t FCC_auds = FourCC("auds");
constexpr uint32_t FCC_DIB = FourCC("DIB ");
constexpr uint32_t FCC_cvid = FourCC("cvid");
constexpr uint32_t FCC_msvc = FourCC("msvc");
constexpr uint32_t FCC_raw = FourCC("raw ");
constexpr uint32_t FCC_QX31 = FourCC("QX31");
constexpr uint32_t FCC_qx31 = FourCC("qx31");
constexpr uint32_t FCC_QX32 = FourCC("QX32");
constexpr uint32_t FCC_qx32 = FourCC("qx32");
constexpr uint32_t FCC_QX41 = FourCC("QX41");
constexpr uint32_t FCC_QX4x = FourCC("QX4x");
constexpr uint32_t FCC_QZ21 = FourCC("QZ21");
constexpr uint32_t FCC_QWK9 = FourCC("QWK9");
constexpr uint32_t FCC_QWK2 = FourCC("QWK2");

constexpr uint32_t BI_RGB = 0;
constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint32_t AVIIF_KEYFRAME = 0x10;
constexpr uint32_t AVIF_HASINDEX = 0x10;
constexpr uint32_t AVIF_WRITTEN_FLAGS = 0x410;
constexpr uint32_t AVI_MAX_STREAMS = 16383;

// Published records, in memory in host order (little-endian like the file).
struct MainAVIHeader {
  uint32_t dwMicroSecPerFrame;
  uint32_t dwMaxBytesPerSec;
  uint32_t dwPaddingGranularity;
  uint32_t dwFlags;
  uint32_t dwTotalFrames;
  uint32_t dwInitialFrames;
  uint32_t dwStreams;
  uint32_t dwSuggestedBufferSize;
  uint32_t dwWidth;
  uint32_t dwHeight;
  uint32_t dwReserved[4];
};
static_assert(sizeof(MainAVIHeader) == 56);

struct AVIRect {
  int16_t left, top, right, bottom;
};

struct AVIStreamHeader {
  uint32_t fccType;
  uint32_t fccHandler;
  uint32_t dwFlags;
  uint16_t wPriority;
  uint16_t wLanguage;
  uint32_t dwInitialFrames;
  uint32_t dwScale;
  uint32_t dwRate;
  uint32_t dwStart;
  uint32_t dwLength;
  uint32_t dwSuggestedBufferSize;
  int32_t dwQuality;
  uint32_t dwSampleSize;
  AVIRect rcFrame;
};
static_assert(sizeof(AVIStreamHeader) == 56);

#pragma pack(push, 2)
struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
struct PCMWAVEFORMAT {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(PCMWAVEFORMAT) == 16);

struct AVIINDEXENTRY {
  uint32_t ckid;
  uint32_t dwFlags;
  uint32_t dwChunkOffset;
  uint32_t dwChunkLength;
};
static_assert(sizeof(AVIINDEXENTRY) == 16);

// The video format of a stream: the bitmap header and its palette entries
// (4 bytes each: RGBQUAD from the file, or red, green, blue, flags when the
// built-in palette is attached).
struct AviVideoFormat {
  BITMAPINFOHEADER bmi;
  unsigned char* palette;
  uint32_t paletteEntries;
};

struct AviStream {
  AVIStreamHeader* header;
  PCMWAVEFORMAT* audioFormat;    // "auds" only
  AviVideoFormat* videoFormat;   // "vids" only
};

// Per-conversion tables beside the AVI records.
struct StreamTables {
  uint32_t videoVendor;
  uint32_t keyFrameCount;
  int32_t savedFrameWidth;
  int32_t savedFrameHeight;
  uint32_t* sampleCounts;
  uint32_t streamCount;
};

// Stream number of a data chunk id from its two leading digits.
inline uint32_t ChunkStreamNumber(uint32_t ckid) {
  return static_cast<uint32_t>((static_cast<int>(ckid & 0xFF) - '0') * 10 +
                               (static_cast<int>((ckid >> 8) & 0xFF) - '0'));
}
// True when the id starts with two decimal digits.
inline bool ChunkIdHasDigits(uint32_t ckid) {
  unsigned c0 = ckid & 0xFF, c1 = (ckid >> 8) & 0xFF;
  return c0 >= '0' && c0 <= '9' && c1 >= '0' && c1 <= '9';
}
inline uint32_t MakeChunkId(uint32_t track, char x, char y) {
  return MakeFourCC(static_cast<char>('0' + track / 10), static_cast<char>('0' + track % 10), x, y);
}

// Little-endian helpers for AVI files (exact transfers; 1 on success).
int ReadLE32(FileHandle file, uint32_t* value);
int WriteLE32(FileHandle file, uint32_t value);
int WriteFourCC(FileHandle file, uint32_t code);

// ---- Reader (headers) ----
int ReadAviHeaders();
uint32_t FindChunk(FileHandle file, uint32_t code);
int ReadMainHeader(MainAVIHeader* header, FileHandle file);
int ReadStreamHeader(AviStream* stream, FileHandle file);
int ReadVideoFormat(AviStream* stream, FileHandle file);
int ReadAudioFormat(AviStream* stream, FileHandle file);
uint32_t ReadStreamHeaders(uint32_t count, AviStream** streams, FileHandle file);
int CreateStreamTables(uint32_t count);

// ---- Checks ----
int CheckStreams(MainAVIHeader* header, AviStream** streams);
void RememberFrameSize(int32_t width, int32_t height);

// ---- Key frames ----
int CollectKeyFrames(uint32_t stream, uint32_t frameCount, FileHandle source);
// For a video stream other than the one whose key frames were collected:
// walks the same index again, counts the stream's key frames among its first
// `limit` frames into *keyFrames, and when movieFile is given writes their
// numbers to it big-endian. 1 on success.
int ScanStreamKeyFrames(uint32_t stream, uint32_t limit, FileHandle source, FileHandle movieFile,
                        uint32_t* keyFrames);

// ---- Movie to AVI: header writer ----
struct MovieHeader;
struct MovTrack;
uint32_t WriteAviHeaders(MovieHeader* movie, MovTrack** tracks, FileHandle source, FileHandle destination);
uint32_t WriteMainHeader(MainAVIHeader* header, MovieHeader* movie, MovTrack** tracks, FileHandle source,
                         FileHandle destination);
int ComputeInitialFrames(MainAVIHeader* header, uint32_t videoTrack, uint32_t soundTrack, FileHandle source);
uint32_t MaxSampleSize(uint32_t track, FileHandle source);
uint32_t WriteStreamList(MainAVIHeader* header, MovTrack* track, uint32_t trackIndex, FileHandle destination);
uint32_t WriteStreamHeader(MainAVIHeader* header, MovTrack* track, uint32_t trackIndex, FileHandle destination);
uint32_t WriteAudioFormat(MovTrack* track, FileHandle destination);
uint32_t WriteVideoFormat(MovTrack* track, FileHandle destination);
int WritePalette(uint32_t count, const unsigned char* colourTable, FileHandle destination);

// ---- Movie to AVI: interleave plan ----
int PlanInterleave(MovTrack** tracks, uint32_t trackCount, FileHandle planFile, FileHandle source);
int PlanChunk(uint32_t chunkIndex, uint32_t trackIndex, uint32_t chunkId, MovTrack* track, FileHandle planFile,
              FileHandle source, uint32_t chunkOffset);
uint32_t ChunkIdForTrack(uint32_t trackIndex, MovTrack* track);

// ---- Movie to AVI: chunk copy and index ----
uint32_t CopyPlannedChunk(AVIINDEXENTRY record, unsigned char* copyBuffer, FileHandle source,
                          FileHandle destination, int audio16, int twosAudio);
uint32_t WriteAviIndex(FileHandle destination);
