// H.264 and HEVC as a movie holds them: each frame a run of NAL units
// behind big-endian length prefixes, the parameter sets apart in the
// sample description's configuration record (avcC, hvcC). An AVI file
// holds the same units behind start codes, with the parameter sets in the
// stream itself, in front of each key frame.
#pragma once

#include <cstdint>

#include "media/nal_units.h"
#include "platform/byte_order.h"
#include "platform/file_io.h"

// The movie names of length-prefixed video, the atom of their
// configuration and the name AVI readers know the start-code form by
// (GStreamer's reads HEVC as 'H265', not 'HEVC'). 'avc3' and 'hev1' may
// carry their parameter sets in the frames only.
struct LengthPrefixedCodec {
  uint32_t movie;
  uint32_t configurationAtom;
  uint32_t avi;
  NalCodec codec;
  uint8_t inBandParameterSets;
  const char* name;
};
constexpr LengthPrefixedCodec kLengthPrefixedCodecs[] = {
    {FourCC("avc1"), FourCC("avcC"), FourCC("H264"), NAL_H264, 0, "H.264"},
    {FourCC("avc3"), FourCC("avcC"), FourCC("H264"), NAL_H264, 1, "H.264"},
    {FourCC("hvc1"), FourCC("hvcC"), FourCC("H265"), NAL_HEVC, 0, "HEVC"},
    {FourCC("hev1"), FourCC("hvcC"), FourCC("H265"), NAL_HEVC, 1, "HEVC"},
};

// Null for any other data format.
inline const LengthPrefixedCodec* LengthPrefixedCodecFor(uint32_t movieFormat) {
  for (const LengthPrefixedCodec& codec : kLengthPrefixedCodecs)
    if (codec.movie == movieFormat) return &codec;
  return nullptr;
}

// A configuration record larger than this is not one (a few parameter sets
// take some hundred bytes; x265's informative SEI a few thousand).
constexpr uint32_t MAX_NAL_CONFIGURATION = 1 << 20;

constexpr uint32_t START_CODE_BYTES = 4;

// The kinds of parameter set a record or a frame holds.
constexpr uint8_t PARAMETER_VPS = 1;
constexpr uint8_t PARAMETER_SPS = 2;
constexpr uint8_t PARAMETER_PPS = 4;

// How one track's frames are reframed. The record is the track's own (not
// owned here); the parameter sets are read from it (ReadAvcC, ReadHvcC) as
// they are written.
struct NalFraming {
  NalCodec codec;
  uint8_t lengthSize;  // 1, 2 or 4
  uint8_t kinds;       // the parameter sets the record holds
  const unsigned char* record;
  uint32_t recordLength;
  uint32_t parameterSets;
  uint32_t parameterBytes;  // all of them, each behind a start code
};

// Reads a configuration record (the body of avcC or hvcC). A record that
// is cut short, of another version, or with a length size other than 1, 2
// or 4 is reported, naming the codec, and gives 0.
int ParseNalConfiguration(const LengthPrefixedCodec* codec, const unsigned char* record, uint32_t length,
                          NalFraming* framing);

// The parameter sets of the record (VPS, SPS, PPS in that order), pointing
// into it; 0 when it cannot be read.
int RecordParameterSets(const NalFraming* framing, ParameterSets* sets);

// What a frame's length prefixes say, read without its data.
struct FrameUnits {
  uint32_t units;       // of nonzero length; empty ones are dropped
  uint64_t unitBytes;   // their bytes, without prefixes
  uint8_t kinds;        // the parameter sets among them
  uint32_t delimiter;   // bytes of a leading access unit delimiter, 0 without one
};
enum FrameScan { FRAME_READ_FAILED = 0, FRAME_OK = 1, FRAME_BROKEN = 2 };
// Walks the prefixes of the `length` bytes at `at` in the source (the
// position is left anywhere). FRAME_BROKEN when a unit runs past the end of
// the frame or the frame ends inside a prefix.
FrameScan ScanFrameUnits(FileHandle source, uint64_t at, uint32_t length, const NalFraming* framing,
                         FrameUnits* frame);

// A key frame gets the record's parameter sets unless it carries every
// kind the record has.
inline int NeedsParameterSets(const NalFraming* framing, const FrameUnits* frame, int keyFrame) {
  return keyFrame && framing->parameterSets != 0 && (frame->kinds & framing->kinds) != framing->kinds;
}

// The frame's bytes behind start codes, with the parameter sets when due.
inline uint64_t ReframedLength(const NalFraming* framing, const FrameUnits* frame, int keyFrame) {
  const uint64_t bytes = uint64_t{frame->units} * START_CODE_BYTES + frame->unitBytes;
  return NeedsParameterSets(framing, frame, keyFrame) ? bytes + framing->parameterBytes : bytes;
}

// The parameter-set kind of a unit type, 0 for other units.
uint8_t ParameterKind(NalCodec codec, uint8_t type);
int IsAccessUnitDelimiter(NalCodec codec, uint8_t type);
