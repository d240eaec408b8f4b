// QuickTime movies: atom codes and the movie records, as the reader and the
// writer use them.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "media/codecs.h"
#include "platform/byte_order.h"
#include "platform/file_io.h"

constexpr uint32_t FCC_mdat = FourCC("mdat");
constexpr uint32_t FCC_moov = FourCC("moov");
constexpr uint32_t FCC_mvhd = FourCC("mvhd");
constexpr uint32_t FCC_ctab = FourCC("ctab");
constexpr uint32_t FCC_trak = FourCC("trak");
constexpr uint32_t FCC_tkhd = FourCC("tkhd");
constexpr uint32_t FCC_clip = FourCC("clip");
constexpr uint32_t FCC_crgn = FourCC("crgn");
constexpr uint32_t FCC_matt = FourCC("matt");
constexpr uint32_t FCC_edts = FourCC("edts");
constexpr uint32_t FCC_elst = FourCC("elst");
constexpr uint32_t FCC_mdia = FourCC("mdia");
constexpr uint32_t FCC_mdhd = FourCC("mdhd");
constexpr uint32_t FCC_hdlr = FourCC("hdlr");
constexpr uint32_t FCC_minf = FourCC("minf");
constexpr uint32_t FCC_vmhd = FourCC("vmhd");
constexpr uint32_t FCC_smhd = FourCC("smhd");
constexpr uint32_t FCC_dinf = FourCC("dinf");
constexpr uint32_t FCC_dref = FourCC("dref");
constexpr uint32_t FCC_stbl = FourCC("stbl");
constexpr uint32_t FCC_stsd = FourCC("stsd");
constexpr uint32_t FCC_stts = FourCC("stts");
constexpr uint32_t FCC_ctts = FourCC("ctts");
constexpr uint32_t FCC_avcC = FourCC("avcC");
constexpr uint32_t FCC_hvcC = FourCC("hvcC");
constexpr uint32_t FCC_stss = FourCC("stss");
constexpr uint32_t FCC_stsc = FourCC("stsc");
constexpr uint32_t FCC_stsz = FourCC("stsz");
constexpr uint32_t FCC_stco = FourCC("stco");
constexpr uint32_t FCC_co64 = FourCC("co64");
constexpr uint32_t FCC_wide = FourCC("wide");
constexpr uint32_t FCC_udta = FourCC("udta");
constexpr uint32_t FCC_mhlr = FourCC("mhlr");
constexpr uint32_t FCC_dhlr = FourCC("dhlr");
constexpr uint32_t FCC_alis = FourCC("alis");
constexpr uint32_t FCC_appl = FourCC("appl");
constexpr uint32_t FCC_vavi = FourCC("vavi");
constexpr uint32_t FCC_vide = FourCC("vide");
constexpr uint32_t FCC_soun = FourCC("soun");
constexpr uint32_t FCC_wave = FourCC("wave");
constexpr uint32_t FCC_enda = FourCC("enda");
// What compressed sound and video descriptions carry: the decoder's
// configuration (esds), AC-3's stream facts (dac3), and in a wave atom the
// data format again (frma).
constexpr uint32_t FCC_esds = FourCC("esds");
constexpr uint32_t FCC_dac3 = FourCC("dac3");
constexpr uint32_t FCC_frma = FourCC("frma");
// Movies in fragments
constexpr uint32_t FCC_mvex = FourCC("mvex");
constexpr uint32_t FCC_mehd = FourCC("mehd");
constexpr uint32_t FCC_trex = FourCC("trex");
constexpr uint32_t FCC_moof = FourCC("moof");
constexpr uint32_t FCC_traf = FourCC("traf");
constexpr uint32_t FCC_tfhd = FourCC("tfhd");
constexpr uint32_t FCC_tfdt = FourCC("tfdt");
constexpr uint32_t FCC_trun = FourCC("trun");

// Which optional fields a fragment's tfhd and trun carry.
constexpr uint32_t TFHD_BASE_DATA_OFFSET = 0x000001;
constexpr uint32_t TFHD_DESCRIPTION_INDEX = 0x000002;
constexpr uint32_t TFHD_DEFAULT_DURATION = 0x000008;
constexpr uint32_t TFHD_DEFAULT_SIZE = 0x000010;
constexpr uint32_t TFHD_DEFAULT_FLAGS = 0x000020;
constexpr uint32_t TFHD_BASE_IS_MOOF = 0x020000;

constexpr uint32_t TRUN_DATA_OFFSET = 0x000001;
constexpr uint32_t TRUN_FIRST_FLAGS = 0x000004;
constexpr uint32_t TRUN_DURATION = 0x000100;
constexpr uint32_t TRUN_SIZE = 0x000200;
constexpr uint32_t TRUN_FLAGS = 0x000400;
constexpr uint32_t TRUN_COMPOSITION = 0x000800;

constexpr uint32_t MOVIE_TIME_SCALE = 6000;
constexpr uint32_t MOV_MAX_TRACKS = 32767;

// 16.16 fixed-point values (track size, sample rate): the whole part, and a
// whole number (its low 16 bits) as a fixed-point value.
inline uint32_t FixedWholePart(uint32_t fixed) { return fixed >> 16; }
inline uint32_t WholeToFixed(uint32_t whole) { return (whole & 0xFFFF) << 16; }
// Colour-table components are 16-bit; an 8-bit component is the high byte.
inline uint16_t ColourComponent(unsigned char value) { return static_cast<uint16_t>(value << 8); }

// ---- Movie records (host order; raw fields as in the file) ----
struct MovieHeader {
  uint32_t atomSize;
  uint32_t atomType;
  uint32_t versionFlags;
  uint32_t creationTime;
  uint32_t modificationTime;
  uint32_t timeScale;
  uint32_t duration;
  uint32_t preferredRate;
  uint16_t preferredVolume;
  unsigned char reserved[10];
  uint32_t matrix[9];
  uint32_t previewTime;
  uint32_t previewDuration;
  uint32_t posterTime;
  uint32_t selectionTime;
  uint32_t selectionDuration;
  uint32_t currentTime;
  uint32_t trackCount;  // next track ID as read, then the number of trak atoms
};

struct TrackHeader {
  uint32_t atomSize;
  uint32_t atomType;
  uint32_t versionFlags;
  uint32_t creationTime;
  uint32_t modificationTime;
  uint32_t trackId;
  uint32_t reserved1;
  uint32_t duration;
  unsigned char reserved2[8];
  uint16_t layer;
  uint16_t alternateGroup;
  uint16_t volume;
  unsigned char reserved3[2];
  uint32_t matrix[9];
  uint32_t trackWidth;   // 16.16
  uint32_t trackHeight;  // 16.16
};

struct SoundDescription {
  uint32_t atomSize;
  uint32_t atomType;
  uint32_t versionFlags;
  uint32_t numberOfEntries;
  uint32_t descriptionSize;
  uint32_t dataFormat;
  unsigned char reserved[6];
  uint16_t dataReferenceIndex;
  uint16_t version;
  uint16_t revisionLevel;
  unsigned char vendor[4];
  uint16_t numberOfChannels;
  uint16_t sampleSize;
  uint16_t compressionId;
  uint16_t packetSize;
  uint32_t sampleRate;  // 16.16
  // Version 1: what a packet holds.
  uint32_t samplesPerPacket;
  uint32_t bytesPerPacket;
  uint32_t bytesPerFrame;
  uint32_t bytesPerSample;
  // Version 2 (the fields of version 0 then hold fixed values; the reader
  // puts the channels and the bits from here into them).
  uint32_t sizeOfStructOnly;
  double audioSampleRate;  // also a rate past 16.16 the reader found otherwise
  uint32_t numAudioChannels;
  uint32_t always7F000000;
  uint32_t constBitsPerChannel;
  uint32_t formatSpecificFlags;
  uint32_t constBytesPerAudioPacket;
  uint32_t constLPCMFramesPerAudioPacket;
  // A wave atom's enda says the samples are little-endian.
  uint16_t littleEndian;
};

// The layout flags of 'lpcm' sound (version 2 descriptions).
constexpr uint32_t LPCM_FLAG_FLOAT = 1u << 0;
constexpr uint32_t LPCM_FLAG_BIG_ENDIAN = 1u << 1;
constexpr uint32_t LPCM_FLAG_SIGNED = 1u << 2;
constexpr uint32_t LPCM_FLAG_PACKED = 1u << 3;
constexpr uint32_t LPCM_FLAG_ALIGNED_HIGH = 1u << 4;
constexpr uint32_t LPCM_FLAG_NON_INTERLEAVED = 1u << 5;

// The sound's rate in hertz: a version 2 description's double (whatever it
// holds, for the checks to judge) or the wider rate the reader found, else
// the 16.16 field's.
inline double SoundSampleRate(const SoundDescription* sound) {
  if (sound->version == 2 || sound->audioSampleRate != 0.0) return sound->audioSampleRate;
  return sound->sampleRate / 65536.0;
}

struct VideoDescription {
  uint32_t atomSize;
  uint32_t atomType;
  uint32_t versionFlags;
  uint32_t numberOfEntries;
  uint32_t descriptionSize;
  uint32_t dataFormat;
  unsigned char reserved[6];
  uint16_t dataReferenceIndex;
  uint16_t version;
  uint16_t revisionLevel;
  unsigned char vendor[4];
  uint32_t temporalQuality;
  uint32_t spatialQuality;
  uint16_t width;
  uint16_t height;
  uint32_t horizontalResolution;
  uint32_t verticalResolution;
  uint32_t dataSize;
  uint16_t frameCount;
  unsigned char compressorName[32];
  uint16_t depth;
  uint16_t colourTableId;
};

struct MovTrack {
  uint32_t mediaType;  // vide or soun
  TrackHeader* trackHeader;
  SoundDescription* soundDescription;
  VideoDescription* videoDescription;
  uint32_t colourTableLength;
  unsigned char* colourTable;
  // What a decoder needs besides the samples, as the description stores it:
  // an esds's decoder specific info, or the body of a dac3. objectType and
  // avgBitrate are the esds's (0 without one).
  uint8_t objectType;
  uint32_t avgBitrate;
  uint32_t decoderConfigLength;
  unsigned char* decoderConfig;
  // Video: the configuration atom of its first description, when found
  // (avcC, hvcC, esds, av1C...); the body only of avcC and hvcC, which the
  // frames need. An esds's decoder specific info is decoderConfig.
  uint32_t configurationAtom;
  uint32_t configurationLength;
  unsigned char* configuration;
};

// A track record and all it owns, as the reader allocated them.
inline void FreeMovTrack(MovTrack* track) {
  if (!track) return;
  std::free(track->trackHeader);
  std::free(track->videoDescription);
  std::free(track->soundDescription);
  std::free(track->colourTable);
  std::free(track->decoderConfig);
  std::free(track->configuration);
  std::free(track);
}
