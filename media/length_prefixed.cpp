// Reading configuration records and the length prefixes of frames.
#include "media/length_prefixed.h"

#include "platform/messages.h"

namespace {

// avcC: version, profile, compatibility, level, the length size, then the
// count of the first list (SPS) in the low 5 bits of byte 5.
constexpr uint32_t kAvcListsAt = 5;
// hvcC: 22 bytes of version and profile, the length size in byte 21, the
// count of arrays in byte 22.
constexpr uint32_t kHevcLengthSizeAt = 21;
constexpr uint32_t kHevcArraysAt = 22;

constexpr uint8_t kHevcVps = 32, kHevcSps = 33, kHevcPps = 34, kHevcDelimiter = 35;
constexpr uint8_t kAvcSps = 7, kAvcPps = 8, kAvcDelimiter = 9;

struct ListCursor {
  uint32_t offset;
  uint32_t leftInList;
  uint32_t listsLeft;
  uint8_t kept;  // the units of the list are parameter sets
};

constexpr int kBroken = -1;

// The next parameter set, 0 at the end, kBroken when the record ends early.
int StepParameterSets(const NalFraming* framing, ListCursor* cursor, const unsigned char** unit, uint32_t* length) {
  const unsigned char* record = framing->record;
  const uint32_t size = framing->recordLength;
  for (;;) {
    while (cursor->leftInList == 0) {
      if (cursor->listsLeft == 0) return 0;
      if (framing->codec == FRAMED_H264) {
        // The SPS count shares its byte with reserved bits; the PPS count
        // has a byte of its own.
        if (cursor->offset >= size) return kBroken;
        const int first = cursor->listsLeft == 2;
        cursor->leftInList = first ? record[cursor->offset] & 0x1F : record[cursor->offset];
        cursor->offset += 1;
        cursor->kept = 1;
      } else {
        if (cursor->offset > size || size - cursor->offset < 3) return kBroken;
        const uint8_t type = record[cursor->offset] & 0x3F;
        cursor->leftInList = LoadBE16(record + cursor->offset + 1);
        cursor->offset += 3;
        cursor->kept = ParameterKind(FRAMED_HEVC, type) != 0;
      }
      cursor->listsLeft -= 1;
    }
    if (cursor->offset > size || size - cursor->offset < 2) return kBroken;
    const uint32_t bytes = LoadBE16(record + cursor->offset);
    if (size - cursor->offset - 2 < bytes || bytes == 0) return kBroken;
    *unit = record + cursor->offset + 2;
    *length = bytes;
    cursor->offset += 2 + bytes;
    cursor->leftInList -= 1;
    if (cursor->kept) return 1;
  }
}

ListCursor StartLists(const NalFraming* framing) {
  ListCursor cursor = {};
  if (framing->codec == FRAMED_H264) {
    cursor.offset = kAvcListsAt;
    cursor.listsLeft = 2;
  } else {
    cursor.offset = kHevcArraysAt + 1;
    cursor.listsLeft = framing->record[kHevcArraysAt];
  }
  return cursor;
}

void ReportBroken(const LengthPrefixedCodec* codec, const char* why) {
  char atom[5] = {};
  FourCcToChars(atom, codec->configurationAtom);
  DisplayMessageF(MSG_ERROR, "The %s video's configuration ('%s') %s", codec->name, atom, why);
}

}  // namespace

uint8_t ParameterKind(FramedCodec codec, uint8_t type) {
  if (codec == FRAMED_HEVC) {
    return type == kHevcVps ? PARAMETER_VPS : type == kHevcSps ? PARAMETER_SPS : type == kHevcPps ? PARAMETER_PPS : 0;
  }
  return type == kAvcSps ? PARAMETER_SPS : type == kAvcPps ? PARAMETER_PPS : 0;
}

int IsAccessUnitDelimiter(FramedCodec codec, uint8_t type) {
  return type == (codec == FRAMED_HEVC ? kHevcDelimiter : kAvcDelimiter);
}

int ParseNalConfiguration(const LengthPrefixedCodec* codec, const unsigned char* record, uint32_t length,
                          NalFraming* framing) {
  *framing = NalFraming{};
  framing->codec = codec->codec;
  framing->record = record;
  framing->recordLength = length;
  const uint32_t least = codec->codec == FRAMED_H264 ? kAvcListsAt + 1 : kHevcArraysAt + 1;
  if (!record || length < least) {
    ReportBroken(codec, "is cut short");
    return 0;
  }
  if (record[0] != 1) {
    DisplayMessageF(MSG_ERROR, "The %s video's configuration is of version %u, which cannot be read", codec->name,
                    record[0]);
    return 0;
  }
  const uint32_t sizeAt = codec->codec == FRAMED_H264 ? 4 : kHevcLengthSizeAt;
  framing->lengthSize = static_cast<uint8_t>((record[sizeAt] & 3) + 1);
  if (framing->lengthSize == 3) {
    ReportBroken(codec, "gives NAL units a length of 3 bytes, which is not one of 1, 2 or 4");
    return 0;
  }
  ListCursor cursor = StartLists(framing);
  const unsigned char* unit = nullptr;
  uint32_t bytes = 0;
  int step = 0;
  while ((step = StepParameterSets(framing, &cursor, &unit, &bytes)) == 1) {
    framing->parameterSets += 1;
    framing->parameterBytes += START_CODE_BYTES + bytes;
    framing->kinds |= ParameterKind(codec->codec, NalUnitType(codec->codec, unit[0]));
  }
  if (step == kBroken) {
    ReportBroken(codec, "is broken: its parameter sets run past its end");
    return 0;
  }
  return 1;
}

int NextParameterSet(const NalFraming* framing, uint32_t* at, const unsigned char** unit, uint32_t* length) {
  // Records are small: each call walks from the start to the set it wants.
  ListCursor cursor = StartLists(framing);
  for (uint32_t i = 0; i <= *at; ++i)
    if (StepParameterSets(framing, &cursor, unit, length) != 1) return 0;
  *at += 1;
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
    if (FileSeek(source, where, FILE_SEEK_SET) != where || !ReadBytes(source, head, want)) return FRAME_READ_FAILED;
    uint32_t bytes = 0;
    for (uint32_t i = 0; i < prefix; ++i) bytes = bytes << 8 | head[i];
    if (bytes > left - prefix) return FRAME_BROKEN;
    done += prefix + bytes;
    if (bytes == 0) continue;
    const uint8_t type = NalUnitType(framing->codec, head[prefix]);
    if (frame->units == 0 && IsAccessUnitDelimiter(framing->codec, type)) frame->delimiter = bytes;
    frame->units += 1;
    frame->unitBytes += bytes;
    frame->kinds |= ParameterKind(framing->codec, type);
  }
  return FRAME_OK;
}
