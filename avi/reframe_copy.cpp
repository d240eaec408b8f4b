// Frames rewritten unit by unit: each length prefix becomes a start code,
// the unit's bytes are copied unchanged (inside the kernel where it can).
#include "avi/reframe_copy.h"

#include "platform/messages.h"

namespace {

const unsigned char kStartCode[START_CODE_BYTES] = {0, 0, 0, 1};

void ReportBrokenFrame(const PlannedChunk& chunk) {
  DisplayMessageF(MSG_ERROR, "The video frame at byte %llu of the MOV file is broken: a NAL unit runs past its end",
                  static_cast<unsigned long long>(chunk.sourceOffset));
}

int CopyUnit(RiffWriter* writer, FileHandle source, uint32_t bytes) {
  PutBytes(writer, kStartCode, sizeof kStartCode);
  const int64_t at = FileTell(source);
  if (writer->failed || at < 0 || !FileCopy(source, at, writer->file, bytes)) return 0;
  return 1;
}

void PutUnits(RiffWriter* writer, const NalUnit* units, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    PutBytes(writer, kStartCode, sizeof kStartCode);
    PutBytes(writer, units[i].data, units[i].size);
  }
}

// VPS, SPS and PPS, as decoders want them before the first slice.
int PutParameterSets(RiffWriter* writer, const NalFraming* framing) {
  ParameterSets sets;
  if (!RecordParameterSets(framing, &sets)) return 0;
  PutUnits(writer, sets.vps, sets.vpsCount);
  PutUnits(writer, sets.sps, sets.spsCount);
  PutUnits(writer, sets.pps, sets.ppsCount);
  return 1;
}

}  // namespace

uint32_t CopyReframedChunk(RiffWriter* writer, const PlannedChunk& chunk, FileHandle source,
                           const NalFraming* framing) {
  if (!framing) return 0;
  // Whether a key frame carries its own parameter sets, and where they go:
  // after a leading access unit delimiter, which must stay first.
  int withSets = 0;
  uint32_t delimiter = 0;
  if ((chunk.dwFlags & AVIIF_KEYFRAME) && framing->parameterSets != 0) {
    FrameUnits frame = {};
    const FrameScan scan = ScanFrameUnits(source, chunk.sourceOffset, chunk.sourceLength, framing, &frame);
    if (scan == FRAME_BROKEN) ReportBrokenFrame(chunk);
    if (scan != FRAME_OK) return 0;
    withSets = NeedsParameterSets(framing, &frame, 1);
    delimiter = frame.delimiter;
    const int64_t data = static_cast<int64_t>(chunk.sourceOffset);
    if (FileSeek(source, data, FILE_SEEK_SET) != data) return 0;
  }

  PutChunkHead(writer, chunk.ckid, chunk.dwChunkLength);
  uint64_t written = 0;
  if (withSets && delimiter == 0) {
    if (!PutParameterSets(writer, framing)) return 0;
    written += framing->parameterBytes;
  }
  const uint32_t prefix = framing->lengthSize;
  uint32_t units = 0;
  for (uint32_t done = 0; done < chunk.sourceLength && !writer->failed;) {
    const uint32_t left = chunk.sourceLength - done;
    unsigned char head[4];
    if (left < prefix) {
      ReportBrokenFrame(chunk);
      return 0;
    }
    if (!ReadBytes(source, head, prefix)) return 0;
    uint32_t bytes = 0;
    for (uint32_t i = 0; i < prefix; ++i) bytes = bytes << 8 | head[i];
    if (bytes > left - prefix) {
      ReportBrokenFrame(chunk);
      return 0;
    }
    done += prefix + bytes;
    if (bytes == 0) continue;
    // No more than the chunk's head announced.
    if (written + START_CODE_BYTES + bytes > chunk.dwChunkLength) {
      ReportBrokenFrame(chunk);
      return 0;
    }
    if (!CopyUnit(writer, source, bytes)) return 0;
    written += START_CODE_BYTES + bytes;
    units += 1;
    if (units == 1 && withSets && delimiter != 0) {
      if (!PutParameterSets(writer, framing)) return 0;
      written += framing->parameterBytes;
    }
  }
  if (writer->failed) return 0;
  if (written != chunk.dwChunkLength) {
    ReportBrokenFrame(chunk);
    return 0;
  }
  PutPad(writer, chunk.dwChunkLength);
  return writer->failed ? 0 : RIFF_CHUNK_HEAD + chunk.dwChunkLength + (chunk.dwChunkLength & 1);
}
