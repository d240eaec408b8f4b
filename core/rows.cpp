#include "core/rows.h"

#include "core/job.h"
#include "platform/messages.h"

namespace {

// The checks turn BI_RGB into 'DIB ' (the stream handler's name); the
// plain code is taken too.
constexpr uint32_t kDibCodes[] = {BI_RGB, FCC_DIB};

bool IsDib(uint32_t compression) {
  for (uint32_t code : kDibCodes)
    if (code == compression) return true;
  return false;
}

// A frame the buffer can hold and the 32-bit chunk and sample sizes describe.
bool FrameFits(const FrameRows& rows) { return rows.stride != 0 && FrameBytes(rows) <= UINT32_MAX; }

}  // namespace

int AviStreamRows(const AviStream* stream, FrameRows* rows) {
  if (!stream || !stream->header || stream->header->fccType != FCC_vids || !stream->videoFormat) return 0;
  const AviVideoFormat* format = stream->videoFormat;
  const BITMAPINFOHEADER& bitmap = format->bmi;
  if (!IsDib(bitmap.biCompression) || !RearrangedDepth(bitmap.biBitCount)) return 0;
  if (bitmap.biWidth <= 0 || bitmap.biHeight == 0 || bitmap.biHeight == INT32_MIN) return 0;
  // Palette indices without a palette show no picture either way.
  if (bitmap.biBitCount == 8 && (!format->palette || format->paletteEntries == 0)) return 0;
  const uint32_t width = static_cast<uint32_t>(bitmap.biWidth);
  const uint32_t height = static_cast<uint32_t>(bitmap.biHeight < 0 ? -bitmap.biHeight : bitmap.biHeight);
  const uint64_t stride = PaddedRowBytes(width, bitmap.biBitCount);
  if (stride > UINT32_MAX) return 0;
  // A negative height marks a top-down bitmap.
  *rows = {width, height, bitmap.biBitCount, static_cast<uint32_t>(stride), bitmap.biHeight > 0};
  return FrameFits(*rows);
}

int MovieTrackRows(const MovTrack* track, FrameRows* rows) {
  const VideoDescription* description = track ? track->videoDescription : nullptr;
  if (!description || track->mediaType != FCC_vide || description->dataFormat != FCC_raw) return 0;
  if (!RearrangedDepth(description->depth) || description->width == 0 || description->height == 0) return 0;
  if (description->depth == 8 && (!track->colourTable || track->colourTableLength <= 8)) return 0;
  *rows = {description->width, description->height, description->depth, 0, 0};
  return 1;
}

FrameRows MovieRowsOf(const FrameRows& dib) {
  FrameRows raw = dib;
  raw.stride = static_cast<uint32_t>(PaddedRowBytes(dib.width, dib.bits));
  raw.bottomUp = 0;
  return raw;
}

FrameRows AviRowsOf(const FrameRows& raw) {
  FrameRows dib = raw;
  dib.stride = static_cast<uint32_t>(PaddedRowBytes(raw.width, raw.bits));
  dib.bottomUp = 1;
  return dib;
}

int FitFrameRows(FrameRows* rows, uint32_t bytes) {
  if (rows->height == 0) return 0;
  if (rows->stride == 0) {
    rows->stride = bytes / rows->height;
    // Bytes short of a whole row after the last one are the writer's padding of the frame.
    return rows->stride >= RowPixelBytes(rows->width, rows->bits);
  }
  return FrameBytes(*rows) == bytes;
}

const unsigned char* ReadRearrangedFrame(FileHandle source, uint32_t bytes, FrameRows from, const FrameRows& to) {
  if (!FitFrameRows(&from, bytes)) {
    DisplayMessageF(MSG_ERROR, "A frame of %lu bytes is no uncompressed %lux%lu picture of %u bits; its rows cannot be rearranged",
                    static_cast<unsigned long>(bytes), static_cast<unsigned long>(from.width),
                    static_cast<unsigned long>(from.height), from.bits);
    return nullptr;
  }
  if (!FrameFits(to) || !EnsureFrameBuffer(uint64_t{bytes} + FrameBytes(to))) return nullptr;
  unsigned char* frame = gJob.frameBuffer;
  unsigned char* rearranged = frame + bytes;
  if (!ReadBytes(source, frame, bytes)) return nullptr;
  RearrangeRows(frame, from, rearranged, to);
  return rearranged;
}
