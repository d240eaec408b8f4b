// What both formats need to agree on: the codes of the codecs either side
// names, and how PCM sound changes between them. AVI sound is little-endian
// and, at 8 bits, unsigned; movie sound ('twos') is big-endian and signed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/length_prefixed.h"
#include "media/nal_units.h"
#include "platform/byte_order.h"

// Video codecs.
constexpr uint32_t FCC_DIB = FourCC("DIB ");
constexpr uint32_t FCC_cvid = FourCC("cvid");
constexpr uint32_t FCC_msvc = FourCC("msvc");
constexpr uint32_t FCC_QX31 = FourCC("QX31");
constexpr uint32_t FCC_qx31 = FourCC("qx31");
constexpr uint32_t FCC_QX32 = FourCC("QX32");
constexpr uint32_t FCC_qx32 = FourCC("qx32");
constexpr uint32_t FCC_QX41 = FourCC("QX41");
constexpr uint32_t FCC_QX4x = FourCC("QX4x");
constexpr uint32_t FCC_QZ21 = FourCC("QZ21");
constexpr uint32_t FCC_QWK9 = FourCC("QWK9");
constexpr uint32_t FCC_QWK2 = FourCC("QWK2");

// H.264 and HEVC under the names AVI writers give them. Movies name them
// 'avc1' and 'hvc1', with NAL units behind lengths and a configuration
// record; AVI files mostly hold start codes, but also what movies hold.
struct BitstreamName {
  uint32_t avi;
  NalCodec codec;
};
constexpr BitstreamName kBitstreamNames[] = {
    {FourCC("H264"), NAL_H264}, {FourCC("h264"), NAL_H264}, {FourCC("X264"), NAL_H264},
    {FourCC("x264"), NAL_H264}, {FourCC("AVC1"), NAL_H264}, {FourCC("avc1"), NAL_H264},
    {FourCC("HEVC"), NAL_HEVC}, {FourCC("hevc"), NAL_HEVC}, {FourCC("H265"), NAL_HEVC},
    {FourCC("h265"), NAL_HEVC}, {FourCC("X265"), NAL_HEVC}, {FourCC("x265"), NAL_HEVC},
    {FourCC("hev1"), NAL_HEVC}, {FourCC("hvc1"), NAL_HEVC},
};
constexpr uint32_t FCC_avc1 = FourCC("avc1");
constexpr uint32_t FCC_hvc1 = FourCC("hvc1");

inline NalCodec BitstreamCodec(uint32_t avi) {
  for (const BitstreamName& name : kBitstreamNames)
    if (name.avi == avi) return name.codec;
  return NAL_NONE;
}
inline const char* BitstreamCodecName(NalCodec codec) { return codec == NAL_HEVC ? "HEVC" : "H.264"; }

constexpr uint32_t FCC_MJPG = FourCC("MJPG");
constexpr uint32_t FCC_jpeg = FourCC("jpeg");

// Codings both formats carry under names of their own: the same bytes, so
// the name is all that changes, and readers that go by it find a decoder.
struct CodecNames {
  uint32_t avi;
  uint32_t movie;
};
constexpr CodecNames kCodecNames[] = {
    // Motion JPEG, a JPEG picture a frame: movie readers know it as 'jpeg'.
    // The first row is what a movie's 'jpeg' becomes. 'mjpa', 'mjpb' (other
    // bitstreams), 'AVRn' and 'dmb1' (whose frames decoders treat apart)
    // keep their names.
    {FCC_MJPG, FCC_jpeg},
    {FourCC("mjpg"), FCC_jpeg},
    {FourCC("YUY2"), FourCC("yuvs")},
    {FourCC("UYVY"), FourCC("2vuy")},
    {FourCC("VP80"), FourCC("vp08")},
    // Planar 4:2:0, Y then Cb then Cr: movie readers know it as lower-case
    // 'yv12' (upper-case YV12 in an AVI is the other chroma order).
    {FourCC("I420"), FourCC("yv12")},
};

inline uint32_t MovieCodecName(uint32_t avi) {
  for (const CodecNames& names : kCodecNames)
    if (names.avi == avi) return names.movie;
  return avi;
}
inline uint32_t AviCodecName(uint32_t movie) {
  for (const CodecNames& names : kCodecNames)
    if (names.movie == movie) return names.avi;
  return movie;
}

// DV: AVI files name it 'dvsd' (also 'DVSD', 'dv25'; 'dvc ' and 'dvcp' where
// a movie's name was kept); movies 'dvc ' for 525/60 and 'dvcp' for 625/50,
// which the frame's own header tells, whatever the name.
constexpr uint32_t FCC_dvsd = FourCC("dvsd");
constexpr uint32_t FCC_dvc = FourCC("dvc ");
constexpr uint32_t FCC_dvcp = FourCC("dvcp");
constexpr uint32_t kAviDvNames[] = {FCC_dvsd, FourCC("DVSD"), FourCC("dv25"), FCC_dvc, FCC_dvcp};
constexpr uint32_t DV_FRAME_BYTES_625 = 144000;

inline int IsAviDvName(uint32_t code) {
  for (uint32_t name : kAviDvNames)
    if (name == code) return 1;
  return 0;
}
inline int IsMovieDvName(uint32_t code) { return code == FCC_dvc || code == FCC_dvcp; }

// The movie's name for a DV frame: the DSF bit of its first DIF block (a
// header block: section type 0) tells 625/50 from 525/60. Without a header
// block to go by, a frame of the 625/50 size is PAL.
inline uint32_t MovieDvName(const unsigned char* frame, uint32_t bytes, uint32_t frameBytes) {
  if (bytes >= 4 && (frame[0] >> 5) == 0) return (frame[3] & 0x80) ? FCC_dvcp : FCC_dvc;
  return frameBytes == DV_FRAME_BYTES_625 ? FCC_dvcp : FCC_dvc;
}

// MPEG-4 Visual (Part 2): AVI files name it after the encoder, movies 'mp4v'
// with the stream's configuration (its headers up to the first picture) in
// an esds.
constexpr uint32_t FCC_mp4v = FourCC("mp4v");
constexpr uint32_t FCC_FMP4 = FourCC("FMP4");
constexpr uint32_t kAviMpeg4Names[] = {FourCC("XVID"), FourCC("xvid"), FourCC("DIVX"), FourCC("divx"),
                                       FourCC("DX50"), FourCC("dx50"), FCC_FMP4,         FourCC("fmp4"),
                                       FourCC("MP4V"), FourCC("mp4v")};
constexpr uint8_t MPEG4_VISUAL_OBJECT_TYPE = 0x20;  // in the esds

inline int IsAviMpeg4Name(uint32_t code) {
  for (uint32_t name : kAviMpeg4Names)
    if (name == code) return 1;
  return 0;
}

// Start codes of the stream headers that make up its configuration: visual
// object sequence (B0), visual object (B5), video object (00-1F), video
// object layer (20-2F) and user data (B2) that follows them.
constexpr uint8_t MPEG4_VOS = 0xB0;
constexpr uint8_t MPEG4_USER_DATA = 0xB2;
constexpr uint8_t MPEG4_GOV = 0xB3;
constexpr uint8_t MPEG4_VISUAL_OBJECT = 0xB5;
constexpr uint8_t MPEG4_VOP = 0xB6;

inline int IsMpeg4VolCode(uint8_t code) { return code >= 0x20 && code <= 0x2F; }

// The next start code (00 00 01 xx) at or after `from`; `bytes` when none.
inline uint32_t NextMpeg4StartCode(const unsigned char* data, uint32_t bytes, uint32_t from) {
  for (uint32_t i = from; i + 3 < bytes; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  return bytes;
}

// How many bytes at the start of a frame are the stream's configuration:
// the headers from its first byte up to the first group or picture, when
// they hold a video object layer. 0 when the frame does not start with one.
// `headersOnly`: the bytes are all headers (what an AVI file keeps behind
// its bitmap header), so their end ends the configuration too.
inline uint32_t Mpeg4ConfigLength(const unsigned char* frame, uint32_t bytes, bool headersOnly = false) {
  if (NextMpeg4StartCode(frame, bytes, 0) != 0) return 0;
  int layer = 0;
  for (uint32_t at = 0; at < bytes; at = NextMpeg4StartCode(frame, bytes, at + 4)) {
    const uint8_t code = frame[at + 3];
    if (code == MPEG4_VOP || code == MPEG4_GOV) return layer ? at : 0;
    if (IsMpeg4VolCode(code)) layer = 1;
  }
  return headersOnly && layer ? bytes : 0;  // else no picture within the bytes looked at
}

// A DivX "packed bitstream" (several pictures in one chunk) says so with a
// 'p' at the end of its user data: "DivX503b1393p".
inline int IsMpeg4PackedBitstream(const unsigned char* frame, uint32_t bytes) {
  for (uint32_t at = NextMpeg4StartCode(frame, bytes, 0); at < bytes; at = NextMpeg4StartCode(frame, bytes, at + 4)) {
    if (frame[at + 3] != MPEG4_USER_DATA) continue;
    uint32_t end = NextMpeg4StartCode(frame, bytes, at + 4);
    const unsigned char* text = frame + at + 4;
    const uint32_t length = end - (at + 4);
    if (length < 5 || text[0] != 'D' || text[1] != 'i' || text[2] != 'v' || text[3] != 'X') continue;
    uint32_t last = length;
    while (last > 0 && text[last - 1] == 0) --last;  // stuffing
    if (last > 0 && text[last - 1] == 'p') return 1;
  }
  return 0;
}

// The AVI name of a movie's video coding: length-prefixed video is written
// behind start codes, under the name of that form; DV is 'dvsd' whatever
// the system, MPEG-4 Visual 'FMP4' (ffmpeg's name for it: readers map it to
// a plain MPEG-4 decoder, where 'XVID' or 'DIVX' name one encoder's).
inline uint32_t AviVideoName(uint32_t movie) {
  if (const LengthPrefixedCodec* codec = LengthPrefixedCodecFor(movie)) return codec->avi;
  if (IsMovieDvName(movie)) return FCC_dvsd;
  if (movie == FCC_mp4v) return FCC_FMP4;
  return AviCodecName(movie);
}

// What users call a video coding the tables above do not name, by either
// format's code.
struct CodecLabel {
  uint32_t code;
  const char* name;
};
constexpr CodecLabel kVideoCodecNames[] = {
    {FourCC("MJPG"), "MJPEG"},
    {FourCC("mjpg"), "MJPEG"},
    {FourCC("jpeg"), "MJPEG"},
    {FourCC("mjpa"), "MJPEG"},
    {FourCC("mjpb"), "MJPEG"},
    {FourCC("AVDJ"), "MJPEG"},
    {FourCC("VP80"), "VP8"},
    {FourCC("vp08"), "VP8"},
    {FourCC("VP90"), "VP9"},
    {FourCC("vp09"), "VP9"},
    {FourCC("AV01"), "AV1"},
    {FourCC("av01"), "AV1"},
    {FourCC("WVC1"), "VC-1"},
    {FourCC("vc-1"), "VC-1"},
    {FourCC("WMV3"), "Windows Media Video 9"},
    {FourCC("SVQ3"), "Sorenson Video 3"},
    {FourCC("SVQ1"), "Sorenson Video"},
    {FourCC("dvh1"), "Dolby Vision"},
    {FourCC("dvhe"), "Dolby Vision"},
};

// What users call a compressed video coding; null for codes not known
// (those the program has always shown by code alone).
inline const char* VideoCodecName(uint32_t code) {
  const NalCodec bitstream = BitstreamCodec(code);
  if (bitstream != NAL_NONE) return BitstreamCodecName(bitstream);
  if (const LengthPrefixedCodec* codec = LengthPrefixedCodecFor(code)) return codec->name;
  if (code == FCC_mp4v || IsAviMpeg4Name(code)) return "MPEG-4 Visual";
  if (IsAviDvName(code)) return "DV";
  for (const CodecLabel& entry : kVideoCodecNames)
    if (entry.code == code) return entry.name;
  return nullptr;
}

// H.264 and HEVC profiles by the profile byte of avcC or hvcC; null for one
// not listed.
struct ProfileLabel {
  uint8_t profile;
  const char* name;
};
constexpr ProfileLabel kH264Profiles[] = {
    {66, "Baseline"}, {77, "Main"},          {88, "Extended"},        {100, "High"},
    {110, "High 10"}, {122, "High 4:2:2"},   {244, "High 4:4:4 Predictive"}, {44, "CAVLC 4:4:4"},
};
constexpr ProfileLabel kHevcProfiles[] = {{1, "Main"}, {2, "Main 10"}, {3, "Main Still Picture"}, {4, "Range Extensions"}};
constexpr uint8_t H264_CONSTRAINT_SET1 = 0x40;

inline const char* H264ProfileName(uint8_t profile, uint8_t constraints) {
  // Baseline with constraint set 1 is what decoders call Constrained Baseline.
  if (profile == 66 && (constraints & H264_CONSTRAINT_SET1)) return "Constrained Baseline";
  for (const ProfileLabel& entry : kH264Profiles)
    if (entry.profile == profile) return entry.name;
  return nullptr;
}
inline const char* HevcProfileName(uint8_t profile) {
  for (const ProfileLabel& entry : kHevcProfiles)
    if (entry.profile == (profile & 0x1F)) return entry.name;
  return nullptr;
}

// The profile an avcC or hvcC record names: avcC's byte 1 (the constraint
// flags in byte 2), hvcC's general_profile_idc in the low bits of byte 1.
inline const char* RecordProfileName(NalCodec codec, const unsigned char* record, uint32_t bytes) {
  if (!record) return nullptr;
  if (codec == NAL_H264 && bytes >= 3) return H264ProfileName(record[1], record[2]);
  if (codec == NAL_HEVC && bytes >= 2) return HevcProfileName(record[1]);
  return nullptr;
}

// AVI codings whose movie form needs a configuration record that the AVI
// file does not hold and this program cannot build from the frames.
constexpr uint32_t kAviCodecsNeedingConfiguration[] = {FourCC("AV01"), FourCC("VP90"), FourCC("WVC1"),
                                                       FourCC("WMV3")};
inline int AviCodecNeedsConfiguration(uint32_t code) {
  for (uint32_t needing : kAviCodecsNeedingConfiguration)
    if (needing == code) return 1;
  return 0;
}

// The codings the program has always carried under their own names.
constexpr uint32_t kClassicVideoNames[] = {FCC_DIB,  FCC_cvid, FCC_msvc, FCC_QX31, FCC_qx31, FCC_QX32,
                                           FCC_qx32, FCC_QX41, FCC_QX4x, FCC_QZ21, FCC_QWK9, FCC_QWK2,
                                           FourCC("raw ")};

// A video code some table above knows. Under any other name (MEncoder
// names libx265's output 'libx') only the frames can tell the coding.
inline int IsKnownVideoName(uint32_t code) {
  for (uint32_t name : kClassicVideoNames)
    if (name == code) return 1;
  return BitstreamCodec(code) != NAL_NONE || LengthPrefixedCodecFor(code) || VideoCodecName(code) ||
         MovieCodecName(code) != code || AviCodecName(code) != code || AviCodecNeedsConfiguration(code);
}

// Sound formats of a movie. 'in24' is 24-bit big-endian unless a wave atom
// says little ('enda'); 'lpcm' tells its layout in flags.
constexpr uint32_t FCC_raw = FourCC("raw ");
constexpr uint32_t FCC_twos = FourCC("twos");
constexpr uint32_t FCC_sowt = FourCC("sowt");
constexpr uint32_t FCC_in24 = FourCC("in24");
constexpr uint32_t FCC_in32 = FourCC("in32");
constexpr uint32_t FCC_lpcm = FourCC("lpcm");

// Compressed sound a movie carries and an AVI file can hold as it is. Packet
// codecs keep one packet per sample of the movie and per chunk of the AVI
// file; A-law and mu-law are bytes of 8-bit samples, stored as PCM is.
// 'mp4a' names its coding by the esds object type.
constexpr uint32_t FCC_mp4a = FourCC("mp4a");
constexpr uint32_t FCC_mp3 = FourCC(".mp3");
constexpr uint32_t FCC_ac_3 = FourCC("ac-3");
constexpr uint32_t FCC_alaw = FourCC("alaw");
constexpr uint32_t FCC_ulaw = FourCC("ulaw");

constexpr uint16_t WAVE_FORMAT_ADPCM = 0x0002;  // MS ADPCM, which stays refused
constexpr uint16_t WAVE_FORMAT_ALAW = 0x0006;
constexpr uint16_t WAVE_FORMAT_MULAW = 0x0007;
constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
constexpr uint16_t WAVE_FORMAT_AAC = 0x00FF;
constexpr uint16_t WAVE_FORMAT_AC3 = 0x2000;

// What each coding needs on its way from an AVI file into a movie, by the
// AVI's format tag and the movie's data format: how its bytes are timed and
// what the movie's description carries besides them.
//
// How a coding's bytes are timed. Constant-rate sound has a fixed number of
// bytes a sample frame (a movie sample per sample frame, AVI blocks of
// nBlockAlign); packet sound comes in packets of varying size that each
// decode to samplesPerPacket sample frames (a movie sample, an AVI chunk,
// per packet).
enum SoundFraming { SOUND_CONSTANT_RATE = 0, SOUND_PACKETS = 1 };

// What a movie's sound description carries besides its fields.
enum SoundConfig {
  SOUND_CONFIG_NONE = 0,
  SOUND_CONFIG_ESDS = 1,  // an esds with the decoder's configuration (AAC: the AudioSpecificConfig)
  SOUND_CONFIG_DAC3 = 2,  // a dac3 from the first sync frame's header
};

struct SoundCodec {
  uint16_t aviTag;
  uint32_t movieFormat;
  const char* name;
  SoundFraming framing;
  // Packets: sample frames a packet decodes to. For MP3 that of MPEG-1
  // layer III; MPEG-2 and 2.5 packets hold half (Mp3FrameSamples tells).
  uint32_t samplesPerPacket;
  // Constant rate: bits a sample takes as stored.
  uint16_t bitsPerSample;
  SoundConfig config;
  // The esds object type that names the coding in MP4 files (0: none).
  // Rows of data format 'mp4a' are told apart by it.
  uint8_t objectType;
};

// The first row of each AVI tag is what an AVI file's sound becomes in a
// movie; the rows after them are the other names movies and MP4 files give
// the same codings (MPEG-2 AAC profiles, MP3 and AC-3 inside 'mp4a').
constexpr SoundCodec kSoundCodecs[] = {
    {WAVE_FORMAT_MPEGLAYER3, FCC_mp3, "MP3", SOUND_PACKETS, 1152, 0, SOUND_CONFIG_NONE, 0x6B},
    {WAVE_FORMAT_AAC, FCC_mp4a, "AAC", SOUND_PACKETS, 1024, 0, SOUND_CONFIG_ESDS, 0x40},
    {WAVE_FORMAT_AC3, FCC_ac_3, "AC-3", SOUND_PACKETS, 1536, 0, SOUND_CONFIG_DAC3, 0xA5},
    {WAVE_FORMAT_ALAW, FCC_alaw, "A-law", SOUND_CONSTANT_RATE, 0, 8, SOUND_CONFIG_NONE, 0},
    {WAVE_FORMAT_MULAW, FCC_ulaw, "mu-law", SOUND_CONSTANT_RATE, 0, 8, SOUND_CONFIG_NONE, 0},
    {WAVE_FORMAT_AAC, FCC_mp4a, "AAC", SOUND_PACKETS, 1024, 0, SOUND_CONFIG_ESDS, 0x66},
    {WAVE_FORMAT_AAC, FCC_mp4a, "AAC", SOUND_PACKETS, 1024, 0, SOUND_CONFIG_ESDS, 0x67},
    {WAVE_FORMAT_AAC, FCC_mp4a, "AAC", SOUND_PACKETS, 1024, 0, SOUND_CONFIG_ESDS, 0x68},
    {WAVE_FORMAT_MPEGLAYER3, FCC_mp4a, "MP3", SOUND_PACKETS, 1152, 0, SOUND_CONFIG_NONE, 0x69},
    {WAVE_FORMAT_MPEGLAYER3, FCC_mp4a, "MP3", SOUND_PACKETS, 1152, 0, SOUND_CONFIG_NONE, 0x6B},
    {WAVE_FORMAT_AC3, FCC_mp4a, "AC-3", SOUND_PACKETS, 1536, 0, SOUND_CONFIG_NONE, 0xA5},
};

// Null for a tag or format no row covers (PCM has rules of its own below).
inline const SoundCodec* SoundCodecForAviTag(uint16_t tag) {
  for (const SoundCodec& codec : kSoundCodecs)
    if (codec.aviTag == tag) return &codec;
  return nullptr;
}
// By a movie's data format and, for 'mp4a', its esds object type. Null for
// PCM and for sound the AVI side cannot hold as it is.
inline const SoundCodec* SoundCodecForMovie(uint32_t dataFormat, uint8_t objectType) {
  for (const SoundCodec& codec : kSoundCodecs)
    if (codec.movieFormat == dataFormat && (dataFormat != FCC_mp4a || codec.objectType == objectType)) return &codec;
  return nullptr;
}

// Names of the sound codings no row above carries, as each format stores
// them (aviTag 0: none in AVI files; movieFormat 0: none in movies; for
// 'mp4a' the esds object type): what the statistics show, and for codings
// of their own (coded) what the refusal names; the other format takes them
// only recompressed. PCM, float and extensible sound are refused for other
// reasons.
struct SoundName {
  uint16_t aviTag;
  uint32_t movieFormat;
  uint8_t objectType;
  uint8_t coded;
  const char* name;
};
constexpr SoundName kOtherSoundNames[] = {
    {0x0001, 0, 0, 0, "PCM"},
    {0x0003, 0, 0, 0, "IEEE float"},
    {0xFFFE, 0, 0, 0, "extensible"},
    {0, FourCC("fl32"), 0, 0, "32-bit float"},
    {0, FourCC("fl64"), 0, 0, "64-bit float"},
    {WAVE_FORMAT_ADPCM, FourCC("ms\0\x02"), 0, 1, "MS ADPCM"},
    {0x0011, FourCC("ms\0\x11"), 0, 1, "IMA ADPCM"},
    {0, FourCC("ima4"), 0, 1, "IMA ADPCM"},
    {0x0031, FourCC("agsm"), 0, 1, "GSM 6.10"},
    {0x0050, 0, 0, 1, "MPEG audio"},
    {0x0160, 0, 0, 1, "WMA 1"},
    {0x0161, 0, 0, 1, "WMA"},
    {0x0162, 0, 0, 1, "WMA Pro"},
    {0x0163, 0, 0, 1, "WMA Lossless"},
    {0x1610, 0, 0, 1, "AAC"},  // ADTS frames
    {0x2001, FourCC("dtsc"), 0, 1, "DTS"},
    {0x674F, 0, 0, 1, "Vorbis"},
    {0x6750, 0, 0, 1, "Vorbis"},
    {0x6751, 0, 0, 1, "Vorbis"},
    {0xF1AC, FourCC("fLaC"), 0, 1, "FLAC"},
    {0, FourCC("MAC3"), 0, 1, "MACE 3:1"},
    {0, FourCC("MAC6"), 0, 1, "MACE 6:1"},
    {0, FourCC("QDM2"), 0, 1, "QDesign Music 2"},
    {0, FourCC("QDMC"), 0, 1, "QDesign Music"},
    {0, FourCC("Qclp"), 0, 1, "QCELP"},
    {0, FourCC("samr"), 0, 1, "AMR"},
    {0, FourCC("sawb"), 0, 1, "AMR-WB"},
    {0, FourCC("alac"), 0, 1, "ALAC"},
    {0, FourCC("Opus"), 0, 1, "Opus"},
    {0, FourCC("ec-3"), 0, 1, "E-AC-3"},
    {0, FCC_mp4a, 0xA6, 1, "E-AC-3"},
    {0, FCC_mp4a, 0xA9, 1, "DTS"},
    {0, FCC_mp4a, 0xAD, 1, "Opus"},
    {0, FCC_mp4a, 0xDD, 1, "Vorbis"},
    {0, FCC_mp4a, 0xE1, 1, "QCELP"},
    {0, FCC_mp4a, 0, 0, "AAC"},  // no esds to tell; refused for the want of it
};

inline const SoundName* OtherSoundForAviTag(uint16_t tag) {
  for (const SoundName& entry : kOtherSoundNames)
    if (entry.aviTag != 0 && entry.aviTag == tag) return &entry;
  return nullptr;
}
inline const SoundName* OtherSoundForMovie(uint32_t format, uint8_t objectType) {
  for (const SoundName& entry : kOtherSoundNames)
    if (entry.movieFormat != 0 && entry.movieFormat == format && (format != FCC_mp4a || entry.objectType == objectType))
      return &entry;
  return nullptr;
}

// What users call a sound coding, by AVI format tag or by movie data format
// (and object type); null for codes not known.
inline const char* SoundTagName(uint16_t tag) {
  if (const SoundCodec* codec = SoundCodecForAviTag(tag)) return codec->name;
  const SoundName* other = OtherSoundForAviTag(tag);
  return other ? other->name : nullptr;
}
inline const char* MovieSoundName(uint32_t format, uint8_t objectType) {
  if (const SoundCodec* codec = SoundCodecForMovie(format, objectType)) return codec->name;
  const SoundName* other = OtherSoundForMovie(format, objectType);
  return other ? other->name : nullptr;
}

// AAC by the audio object type of its AudioSpecificConfig; other types
// are plain "AAC".
struct AacProfile {
  uint8_t objectType;
  const char* name;
};
constexpr AacProfile kAacProfiles[] = {{1, "AAC Main"}, {2, "AAC LC"}, {5, "HE-AAC"}, {29, "HE-AAC v2"}};

inline const char* AacProfileName(uint8_t objectType) {
  for (const AacProfile& profile : kAacProfiles)
    if (profile.objectType == objectType) return profile.name;
  return "AAC";
}

// The Veraz codecs, which both sides treat apart (vendor, frame-size rules).
constexpr uint32_t kVerazCodecs[] = {FCC_QZ21, FCC_QX31, FCC_QX32, FCC_QWK9, FCC_QWK2};

inline int IsVerazCodec(uint32_t code) {
  for (uint32_t veraz : kVerazCodecs)
    if (veraz == code) return 1;
  return 0;
}

// How sound bytes change on their way between the formats, in place:
// 16-bit and 24-bit samples change byte order; 8-bit signed samples become
// unsigned (and back: the flip is its own inverse). Other bytes pass
// unchanged.
enum PcmChange { PCM_AS_IS = 0, PCM_SWAP_PAIRS = 1, PCM_FLIP_SIGN = 2, PCM_SWAP_TRIPLES = 3 };

// What a movie's sound needs on its way into an AVI file, by data format
// and sample size. 'sowt' is little-endian already; any other 16-bit or
// 24-bit sound is big-endian.
struct MoviePcmRule {
  uint32_t dataFormat;
  uint16_t bits;
  PcmChange change;
};
constexpr MoviePcmRule kMoviePcmRules[] = {
    {FCC_twos, 8, PCM_FLIP_SIGN},     {FCC_sowt, 8, PCM_FLIP_SIGN}, {FCC_raw, 8, PCM_AS_IS},
    {FCC_twos, 16, PCM_SWAP_PAIRS},   {FCC_raw, 16, PCM_SWAP_PAIRS}, {FCC_sowt, 16, PCM_AS_IS},
    {FCC_twos, 24, PCM_SWAP_TRIPLES}, {FCC_raw, 24, PCM_SWAP_TRIPLES}, {FCC_sowt, 24, PCM_AS_IS},
};

inline PcmChange MoviePcmToAvi(uint32_t dataFormat, uint16_t bits) {
  for (const MoviePcmRule& rule : kMoviePcmRules)
    if (rule.dataFormat == dataFormat && rule.bits == bits) return rule.change;
  return bits == 16 ? PCM_SWAP_PAIRS : bits == 24 ? PCM_SWAP_TRIPLES : PCM_AS_IS;
}

// What an AVI file's PCM becomes in a movie, by sample size: 8-bit
// (unsigned) and 16-bit sound go into 'raw ', the 16-bit samples turned
// big-endian; 24-bit sound stays little-endian as 'sowt', which every reader
// takes at 24 bits.
struct AviPcmRule {
  uint16_t bits;
  uint32_t dataFormat;
  PcmChange change;
};
constexpr AviPcmRule kAviPcmRules[] = {
    {8, FCC_raw, PCM_AS_IS},
    {16, FCC_raw, PCM_SWAP_PAIRS},
    {24, FCC_sowt, PCM_AS_IS},
};

// Null for a sample size no rule covers.
inline const AviPcmRule* AviPcmToMovie(uint16_t bits) {
  for (const AviPcmRule& rule : kAviPcmRules)
    if (rule.bits == bits) return &rule;
  return nullptr;
}

// The bytes a change works on at a time: pieces of sound are cut at
// multiples of it, so that no sample straddles two pieces.
inline uint32_t PcmChangeUnit(PcmChange change) {
  return change == PCM_SWAP_PAIRS ? 2 : change == PCM_SWAP_TRIPLES ? 3 : 1;
}

inline void ConvertPcm(unsigned char* bytes, size_t count, PcmChange change) {
  if (change == PCM_SWAP_PAIRS) {
    SwapBytePairs(bytes, count);
  } else if (change == PCM_SWAP_TRIPLES) {
    SwapByteTriples(bytes, count);
  } else if (change == PCM_FLIP_SIGN) {
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(bytes[i] + 0x80);
  }
}

inline void ApplyPcmChange(unsigned char* bytes, size_t count, int change) {
  ConvertPcm(bytes, count, static_cast<PcmChange>(change));
}
// The change as a file copy makes it on the way; sound that passes as it is
// (and video) is left to the kernel's copy.
inline FileCopyChange PcmCopyChange(PcmChange change) {
  return {PcmChangeUnit(change), change == PCM_AS_IS ? nullptr : ApplyPcmChange, change};
}
