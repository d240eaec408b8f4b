// Configuration records as the frames need them, and the length prefixes
// of frames read through the file.
#include "media/length_prefixed.h"

#include "platform/messages.h"

namespace {

// avcC: version, profile, compatibility, level, the length size, the count
// of SPS. hvcC: 22 bytes of version and profile with the length size in
// byte 21, the count of arrays in byte 22.
constexpr uint32_t kAvcLengthSizeAt = 4;
constexpr uint32_t kAvcLeast = 6;
constexpr uint32_t kHevcLengthSizeAt = 21;
constexpr uint32_t kHevcLeast = 23;

constexpr uint8_t kAvcDelimiter = 9;
constexpr uint8_t kHevcDelimiter = 35;

void ReportBroken(const LengthPrefixedCodec* codec, const char* why) {
  char atom[5] = {};
  FourCcToChars(atom, codec->configurationAtom);
  DisplayMessageF(MSG_ERROR, "The %s video's configuration ('%s') %s", codec->name, atom, why);
}

void CountSets(const NalUnit* units, uint32_t count, uint8_t kind, NalFraming* framing) {
  if (count != 0) framing->kinds |= kind;
  for (uint32_t i = 0; i < count; ++i) {
    framing->parameterSets += 1;
    framing->parameterBytes += START_CODE_BYTES + static_cast<uint32_t>(units[i].size);
  }
}

}  // namespace

uint8_t ParameterKind(NalCodec codec, uint8_t type) {
  if (codec == NAL_HEVC) {
    return type == HEVC_NAL_VPS   ? PARAMETER_VPS
           : type == HEVC_NAL_SPS ? PARAMETER_SPS
           : type == HEVC_NAL_PPS ? PARAMETER_PPS
                                  : 0;
  }
  return type == H264_NAL_SPS ? PARAMETER_SPS : type == H264_NAL_PPS ? PARAMETER_PPS : 0;
}

int IsAccessUnitDelimiter(NalCodec codec, uint8_t type) {
  return type == (codec == NAL_HEVC ? kHevcDelimiter : kAvcDelimiter);
}

int RecordParameterSets(const NalFraming* framing, ParameterSets* sets) {
  uint32_t lengthSize = 0;
  if (framing->codec == NAL_HEVC) return ReadHvcC(framing->record, framing->recordLength, &lengthSize, sets);
  return ReadAvcC(framing->record, framing->recordLength, &lengthSize, sets);
}

int ParseNalConfiguration(const LengthPrefixedCodec* codec, const unsigned char* record, uint32_t length,
                          NalFraming* framing) {
  *framing = NalFraming{};
  framing->codec = codec->codec;
  framing->record = record;
  framing->recordLength = length;
  const int hevc = codec->codec == NAL_HEVC;
  // What the record readers only refuse, told apart for the message.
  if (!record || length < (hevc ? kHevcLeast : kAvcLeast)) {
    ReportBroken(codec, "is cut short");
    return 0;
  }
  if (record[0] != 1) {
    DisplayMessageF(MSG_ERROR, "The %s video's configuration is of version %u, which cannot be read", codec->name,
                    record[0]);
    return 0;
  }
  framing->lengthSize = static_cast<uint8_t>((record[hevc ? kHevcLengthSizeAt : kAvcLengthSizeAt] & 3) + 1);
  if (framing->lengthSize == 3) {
    ReportBroken(codec, "gives NAL units a length of 3 bytes, which is not one of 1, 2 or 4");
    return 0;
  }
  ParameterSets sets;
  if (!RecordParameterSets(framing, &sets)) {
    ReportBroken(codec, "is broken: its parameter sets run past its end");
    return 0;
  }
  CountSets(sets.vps, sets.vpsCount, PARAMETER_VPS, framing);
  CountSets(sets.sps, sets.spsCount, PARAMETER_SPS, framing);
  CountSets(sets.pps, sets.ppsCount, PARAMETER_PPS, framing);
  return 1;
}

FrameScan ScanFrameUnits(FileHandle source, uint64_t at, uint32_t length, const NalFraming* framing,
                         FrameUnits* frame) {
  *frame = FrameUnits{};
  const uint32_t prefix = framing->lengthSize;
  uint32_t done = 0;
  while (done < length) {
    const uint32_t left = length - done;
    if (left < prefix) return FRAME_BROKEN;
    // The prefix and, when there is one, the unit's first byte.
    unsigned char head[5];
    const uint32_t want = left > prefix ? prefix + 1 : prefix;
    const int64_t where = static_cast<int64_t>(at + done);
    // A few bytes of each unit: read apart, not through blocks that would
    // take in the whole frame.
    if (FileReadAt(source, where, head, want) != static_cast<long>(want)) return FRAME_READ_FAILED;
    uint32_t bytes = 0;
    for (uint32_t i = 0; i < prefix; ++i) bytes = bytes << 8 | head[i];
    if (bytes > left - prefix) return FRAME_BROKEN;
    done += prefix + bytes;
    if (bytes == 0) continue;
    const uint8_t type = NalType(framing->codec, NalUnit{head + prefix, 1});
    if (frame->units == 0 && IsAccessUnitDelimiter(framing->codec, type)) frame->delimiter = bytes;
    frame->units += 1;
    frame->unitBytes += bytes;
    frame->kinds |= ParameterKind(framing->codec, type);
  }
  return FRAME_OK;
}
