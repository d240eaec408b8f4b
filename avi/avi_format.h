// AVI (RIFF) records and chunk ids, as both the reader and the writer use them.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "media/codecs.h"
#include "platform/byte_order.h"
#include "platform/file_io.h"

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
constexpr uint32_t FCC_indx = FourCC("indx");
constexpr uint32_t FCC_odml = FourCC("odml");
constexpr uint32_t FCC_dmlh = FourCC("dmlh");
constexpr uint32_t FCC_vids = FourCC("vids");
constexpr uint32_t FCC_iavs = FourCC("iavs");  // type-1 DV: picture and sound interleaved in one stream
constexpr uint32_t FCC_auds = FourCC("auds");

constexpr uint32_t BI_RGB = 0;
constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
// What WAVE_FORMAT_EXTENSIBLE adds after the 18 bytes of a WAVEFORMATEX.
constexpr uint16_t WAVE_EXTENSION_BYTES = 22;
// A WAVEFORMATEX: the PCMWAVEFORMAT and cbSize, the count of bytes behind it.
constexpr uint32_t WAVE_FORMAT_EX_BYTES = 18;
// Subformats of the standard family: the old format tag in the first two
// bytes, then these twelve (xxxxxxxx-0000-0010-8000-00aa00389b71).
constexpr unsigned char kSubFormatBase[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                              0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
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

// The tail of a WAVEFORMATEXTENSIBLE, behind its PCMWAVEFORMAT.
struct WaveFormatExtension {
  uint16_t cbSize;
  uint16_t wValidBitsPerSample;
  uint32_t dwChannelMask;
  unsigned char SubFormat[16];
};
static_assert(sizeof(WaveFormatExtension) == 24);

struct AVIINDEXENTRY {
  uint32_t ckid;
  uint32_t dwFlags;
  uint32_t dwChunkOffset;
  uint32_t dwChunkLength;
};
static_assert(sizeof(AVIINDEXENTRY) == 16);

// OpenDML indexes. A super index (indx, in a stream's strl) lists the
// stream's standard indexes (ix##, one per RIFF segment); a standard index
// lists the stream's chunks of one segment, as offsets of their data from
// a base position (the segment's movi list type).
constexpr uint8_t AVI_INDEX_OF_INDEXES = 0x00;
constexpr uint8_t AVI_INDEX_OF_CHUNKS = 0x01;
constexpr uint8_t AVI_INDEX_2FIELD = 0x01;     // bIndexSubType of the field form
constexpr uint16_t AVI_SUPER_INDEX_LONGS = 4;  // wLongsPerEntry
constexpr uint16_t AVI_STD_INDEX_LONGS = 2;
constexpr uint16_t AVI_FIELD_INDEX_LONGS = 3;  // with the second field's offset
// Bit 31 of a standard index entry's size: not a key frame.
constexpr uint32_t AVI_INDEX_DELTA_FRAME = 0x80000000u;
constexpr uint32_t AVI_INDEX_SIZE_MASK = 0x7FFFFFFFu;
// Behind the chunk head: wLongsPerEntry, bIndexSubType, bIndexType,
// nEntriesInUse, dwChunkId, then three reserved words (super index) or
// qwBaseOffset and one reserved word (standard index).
constexpr uint32_t AVI_INDEX_HEAD = 24;
constexpr uint32_t AVI_SUPER_INDEX_ENTRY = 16;  // qwOffset, dwSize, dwDuration
constexpr uint32_t AVI_STD_INDEX_ENTRY = 8;     // dwOffset, dwSize
// dmlh: dwGrandFrames and 61 reserved words.
constexpr uint32_t ODML_HEADER_BYTES = 248;

#pragma pack(push, 4)
struct AVISUPERINDEX {
  uint16_t wLongsPerEntry;
  uint8_t bIndexSubType;
  uint8_t bIndexType;  // AVI_INDEX_OF_INDEXES
  uint32_t nEntriesInUse;
  uint32_t dwChunkId;
  uint32_t dwReserved[3];
};
struct AVISUPERINDEXENTRY {
  uint64_t qwOffset;  // of the ix## chunk in the file
  uint32_t dwSize;    // of the ix## chunk, head included
  uint32_t dwDuration;  // stream units the chunks it lists last
};
struct AVISTDINDEX {
  uint16_t wLongsPerEntry;
  uint8_t bIndexSubType;
  uint8_t bIndexType;  // AVI_INDEX_OF_CHUNKS
  uint32_t nEntriesInUse;
  uint32_t dwChunkId;
  uint64_t qwBaseOffset;
  uint32_t dwReserved3;
};
struct AVISTDINDEXENTRY {
  uint32_t dwOffset;  // of the chunk's data, from qwBaseOffset
  uint32_t dwSize;    // with AVI_INDEX_DELTA_FRAME
};
struct AVIFIELDINDEXENTRY {
  uint32_t dwOffset;
  uint32_t dwSize;
  uint32_t dwOffsetField2;
};
struct ODMLExtendedAVIHeader {
  uint32_t dwTotalFrames;
  uint32_t dwFuture[61];
};
#pragma pack(pop)
static_assert(sizeof(AVISUPERINDEX) == AVI_INDEX_HEAD);
static_assert(sizeof(AVISUPERINDEXENTRY) == AVI_SUPER_INDEX_ENTRY);
static_assert(sizeof(AVISTDINDEX) == AVI_INDEX_HEAD);
static_assert(sizeof(AVISTDINDEXENTRY) == AVI_STD_INDEX_ENTRY);
static_assert(sizeof(AVIFIELDINDEXENTRY) == 4 * AVI_FIELD_INDEX_LONGS);
static_assert(sizeof(ODMLExtendedAVIHeader) == ODML_HEADER_BYTES);

// The id of a stream's standard index chunks: "ix" and its two digits.
inline uint32_t StandardIndexId(uint32_t stream) {
  return MakeFourCC('i', 'x', static_cast<char>('0' + stream / 10 % 10), static_cast<char>('0' + stream % 10));
}

// The video format of a stream: the bitmap header and its palette entries
// (4 bytes each: RGBQUAD from the file, or red, green, blue, flags when the
// built-in palette is attached).
struct AviVideoFormat {
  BITMAPINFOHEADER bmi;
  unsigned char* palette;
  uint32_t paletteEntries;
  // What strf holds behind the bitmap header (a codec's configuration, as
  // an avcC); null when nothing.
  unsigned char* codecData;
  uint32_t codecDataSize;
  // H.264 and HEVC: the codec (a NalCodec), the length size of the frames'
  // NAL units (0: start codes), and the movie's avcC or hvcC record, built
  // when the file is opened.
  uint8_t bitstream;
  uint8_t lengthSize;
  unsigned char* bitstreamConfig;
  uint32_t bitstreamConfigSize;
};

inline void FreeVideoFormat(AviVideoFormat* format) {
  if (!format) return;
  std::free(format->palette);
  std::free(format->codecData);
  std::free(format->bitstreamConfig);
  std::free(format);
}

// What is kept of a first frame: DV's header block, MPEG-4's headers up to
// its first picture (a few dozen bytes as encoders write them).
constexpr uint32_t AVI_FRAME_START_BYTES = 1024;

struct AviStream {
  AVIStreamHeader* header;
  PCMWAVEFORMAT* audioFormat;    // "auds" only
  AviVideoFormat* videoFormat;   // "vids" only
  // Read when audioFormat's tag is WAVE_FORMAT_EXTENSIBLE (zero where the
  // chunk ends before it); the checks settle such a format as the one its
  // subformat names.
  WaveFormatExtension audioExtension;
  // The format bytes behind the 18 of a WAVEFORMATEX (cbSize of them, as far
  // as the chunk holds them): what a compressed coding's decoder needs, such
  // as AAC's AudioSpecificConfig. Null when there are none.
  unsigned char* audioExtra;
  uint16_t audioExtraSize;
  // The stream's OpenDML super index, after its chunk head; 0 when none.
  int64_t superIndexPosition;
  uint32_t superIndexSize;
  // Video whose first frame tells what the headers do not (DV's system,
  // MPEG-4's configuration): its first bytes and the frame's whole size.
  unsigned char frameStart[AVI_FRAME_START_BYTES];
  uint32_t frameStartBytes;
  uint32_t firstFrameSize;
};

// A stream record and all it owns, as the reader allocated them.
inline void FreeAviStream(AviStream* stream) {
  if (!stream) return;
  std::free(stream->header);
  std::free(stream->audioFormat);
  std::free(stream->audioExtra);
  FreeVideoFormat(stream->videoFormat);
  std::free(stream);
}

// Stream number of a data chunk id from its two leading digits.
inline uint32_t ChunkStreamNumber(uint32_t ckid) {
  char c[4];
  FourCcToChars(c, ckid);
  return static_cast<uint32_t>((static_cast<unsigned char>(c[0]) - '0') * 10 + (static_cast<unsigned char>(c[1]) - '0'));
}
// True when the id starts with two decimal digits.
inline bool ChunkIdHasDigits(uint32_t ckid) {
  char c[4];
  FourCcToChars(c, ckid);
  return c[0] >= '0' && c[0] <= '9' && c[1] >= '0' && c[1] <= '9';
}
// An OpenDML standard index chunk: 'ix##', or '##ix' as some writers have it.
inline bool IsStdIndexChunkId(uint32_t ckid) {
  char c[4];
  FourCcToChars(c, ckid);
  return (c[0] == 'i' && c[1] == 'x') || (ChunkIdHasDigits(ckid) && c[2] == 'i' && c[3] == 'x');
}
inline uint32_t MakeChunkId(uint32_t track, char x, char y) {
  return MakeFourCC(static_cast<char>('0' + track / 10), static_cast<char>('0' + track % 10), x, y);
}
