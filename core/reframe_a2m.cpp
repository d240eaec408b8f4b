// H.264 and HEVC frames on their way from an AVI file into a movie: each
// read whole, its NAL units put behind 4-byte lengths where they stand
// behind start codes, its picture order followed so that the movie can show
// the frames as the stream orders them. MPEG-4 Visual frames keep their
// bytes; only their order is read, from the picture headers.
#include <cstdlib>
#include <cstring>

#include "core/convert_a2m.h"
#include "core/job.h"
#include "core/work_files.h"
#include "platform/file_io.h"
#include "platform/messages.h"

namespace {

// The frame buffer is whole pages, as the file layer's blocks are: the
// kernel copies into it and out of it.
constexpr size_t FRAME_PAGE = 4096;

// Makes room for `size` bytes, the bytes held not kept; the buffer stays as
// large as the largest frame met, whatever the length of the stream.
int EnsureRoom(unsigned char** buffer, size_t* room, size_t size) {
  if (size <= *room && *buffer) return 1;
  const size_t pages = (size + FRAME_PAGE - 1) / FRAME_PAGE * FRAME_PAGE;
  std::free(*buffer);
  *buffer = static_cast<unsigned char*>(std::aligned_alloc(FRAME_PAGE, pages ? pages : FRAME_PAGE));
  *room = *buffer ? (pages ? pages : FRAME_PAGE) : 0;
  if (!*buffer) {
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return 0;
  }
  return 1;
}

// The frame's bytes, in the order they go into the movie.
int WritePieces(const PrefixedPieces& pieces) {
  FilePiece out[PREFIXED_PIECES];
  for (uint32_t i = 0; i < pieces.count; ++i) out[i] = {pieces.pieces[i].data, pieces.pieces[i].size};
  return FileWriteGather(gJob.destinationFile, out, pieces.count) == static_cast<long>(pieces.bytes);
}

void LearnConfig(PictureOrderState* order, const AviVideoFormat* format) {
  ParameterSets sets;
  uint32_t lengthSize = 0;
  const int read = format->bitstream == NAL_HEVC
                       ? ReadHvcC(format->bitstreamConfig, format->bitstreamConfigSize, &lengthSize, &sets)
                       : ReadAvcC(format->bitstreamConfig, format->bitstreamConfigSize, &lengthSize, &sets);
  if (!read) return;
  for (uint32_t i = 0; i < sets.spsCount; ++i) LearnParameterSet(order, sets.sps[i]);
  for (uint32_t i = 0; i < sets.ppsCount; ++i) LearnParameterSet(order, sets.pps[i]);
}

// Where each settled frame is shown, less where it is decoded, at its
// place in the stream's offsets file.
int NoteShownFrames(BitstreamCopy* copy, const ShownFrame* frames, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t difference = static_cast<int64_t>(frames[i].shownIndex) - frames[i].decodeIndex;
    const int64_t at = static_cast<int64_t>(frames[i].decodeIndex) * 4;
    if (FileSeek(copy->offsets, at, FILE_SEEK_SET) != at ||
        !WriteLE32(copy->offsets, static_cast<uint32_t>(static_cast<int32_t>(difference))))
      return 0;
    if (difference < copy->lowest) copy->lowest = static_cast<int32_t>(difference);
    if (difference != 0) copy->reordered = 1;
  }
  return 1;
}

// What of a frame's head the order needs: the stream's headers, when the
// frame starts with them, and the picture header behind them.
constexpr uint32_t VOP_HEAD_BYTES = 1024;

// MPEG-4 Visual whose chunks may hold B-frames after the frames they are
// shown before. A DivX packed bitstream's chunks are in the order shown.
bool OrdersMpeg4(const AviStream* stream) {
  const AviVideoFormat* format = stream->videoFormat;
  if (!format || format->bitstream || stream->header->fccType != FCC_vids) return false;
  if (!IsAviMpeg4Name(format->bmi.biCompression) && !IsAviMpeg4Name(stream->header->fccHandler)) return false;
  return !IsMpeg4PackedBitstream(stream->frameStart, stream->frameStartBytes);
}

bool TracksOrder(const AviStream* stream) {
  return stream && ((stream->videoFormat && stream->videoFormat->bitstream) || OrdersMpeg4(stream));
}

void WarnUnordered(BitstreamCopy* copy, const char* why) {
  DisplayMessageF(MSG_WARNING, "Frame %u of the MPEG-4 video %s; the frames are shown in the order they are stored",
                  copy->window.nextDecode + 1, why);
  copy->unordered = 1;
}

}  // namespace

uint32_t BitstreamStreamCount() {
  uint32_t count = 0;
  const uint32_t streams = gJob.mainHeader && gJob.streams ? gJob.mainHeader->dwStreams : 0;
  for (uint32_t i = 0; i < streams; ++i)
    if (TracksOrder(gJob.streams[i])) ++count;
  return count;
}

int BeginBitstreamCopies(uint32_t firstFile) {
  ReleaseBitstreamCopies();
  const uint32_t streams = gJob.mainHeader && gJob.streams ? gJob.mainHeader->dwStreams : 0;
  if (BitstreamStreamCount() == 0) return 1;
  gJob.bitstreams = static_cast<BitstreamCopy*>(std::calloc(streams, sizeof(BitstreamCopy)));
  if (!gJob.bitstreams) {
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return 0;
  }
  gJob.bitstreamSlots = streams;
  uint32_t file = firstFile;
  for (uint32_t i = 0; i < streams; ++i) {
    const AviVideoFormat* format = gJob.streams[i] ? gJob.streams[i]->videoFormat : nullptr;
    BitstreamCopy& copy = gJob.bitstreams[i];
    copy.offsets = NO_FILE;
    if (!TracksOrder(gJob.streams[i])) continue;
    copy.offsets = TempFileHandle(file++);
    if (!format->bitstream) {
      if (copy.offsets == NO_FILE) return 0;
      copy.mpeg4 = 1;
      // The clock may come behind the bitmap header, or with the first frame.
      if (format->codecData) LearnVopClock(&copy.vops, format->codecData, format->codecDataSize);
      continue;
    }
    copy.order = static_cast<PictureOrderState*>(std::calloc(1, sizeof(PictureOrderState)));
    if (!copy.order) {
      DisplayMessage(MSG_ERROR, "Insufficient Memory");
      return 0;
    }
    if (copy.offsets == NO_FILE) return 0;
    copy.codec = static_cast<NalCodec>(format->bitstream);
    copy.lengthSize = format->lengthSize;
    copy.order->codec = copy.codec;
    // The order is read from the frames as the movie gets them.
    copy.order->lengthSize = copy.lengthSize ? copy.lengthSize : 4;
    LearnConfig(copy.order, format);
  }
  return 1;
}

int CopyBitstreamFrame(uint32_t n, uint32_t size) {
  BitstreamCopy& copy = gJob.bitstreams[n];
  // Read straight into the frame buffer and written from it: start codes
  // become lengths where they stand, and no unit moves.
  if (!EnsureRoom(&copy.frame, &copy.frameRoom, size)) return 0;
  if (FileReadDirect(gJob.sourceFile, copy.frame, size) != static_cast<long>(size)) {
    DisplayMessage(MSG_ERROR, "Could not read AVI data");
    return 0;
  }
  const int64_t at = FileTell(gJob.destinationFile);
  if (at < 0) return 0;
  const char* codec = BitstreamCodecName(copy.codec);
  const uint32_t frameNumber = copy.window.nextDecode + 1;
  PrefixedPieces pieces;
  StartPrefixedPieces(&pieces, copy.frame);
  uint64_t outSize = size;
  int32_t order = copy.lastOrder;
  bool restart = false;
  FrameOrderResult result;
  if (copy.lengthSize == 0 && size > 0) {
    FrameOrderScan scan;
    StartFrameOrder(&scan);
    outSize = 0;
    size_t position = 0;
    NalUnit unit;
    while (NextAnnexBUnit(copy.frame, size, &position, &unit)) {
      if (unit.size == 0) continue;
      TakeOrderUnit(copy.order, unit, &scan);
      // Only frames of very many units with 3-byte start codes fill them.
      if (!AddPrefixedUnit(&pieces, unit)) {
        if (!WritePieces(pieces)) return 0;
        EmptyPrefixedPieces(&pieces);
        AddPrefixedUnit(&pieces, unit);
      }
      outSize += 4 + unit.size;
    }
    result = FinishFrameOrder(&scan, &order, &restart);
    if (outSize == 0) {
      DisplayMessageF(MSG_ERROR, "Frame %u of the %s video holds no NAL unit behind a start code", frameNumber, codec);
      return 0;
    }
  } else {
    result = FramePictureOrder(copy.order, copy.frame, size, &order, &restart);
    pieces.pieces[0] = {copy.frame, size};
    pieces.count = size > 0;
    pieces.bytes = size;
  }
  if (outSize > UINT32_MAX) {
    DisplayMessageF(MSG_ERROR, "Frame %u of the %s video is too long for a movie", frameNumber, codec);
    return 0;
  }
  switch (result) {
    case FRAME_ORDERED:
      copy.lastOrder = order;
      break;
    case FRAME_NO_PARAMETERS:
      DisplayMessageF(MSG_ERROR, "Frame %u of the %s video needs parameter sets the stream has not given",
                      frameNumber, codec);
      return 0;
    case FRAME_DAMAGED:
      // Copied as it is; shown where the frame before it is.
      if (!copy.warnedDamaged)
        DisplayMessageF(MSG_WARNING, "Frame %u of the %s video is damaged; it is copied as it is", frameNumber, codec);
      copy.warnedDamaged = 1;
      order = copy.lastOrder;
      break;
    case FRAME_NO_PICTURE:
      order = copy.lastOrder;
      break;
  }
  if (!RecordSampleAt({TempFileHandle(n), &gJob.tables.sampleCounts[n]}, at, static_cast<uint32_t>(outSize), 0) ||
      !WritePieces(pieces))
    return 0;
  ShownFrame settled[REORDER_DEPTH + 1];
  const uint32_t count = ReorderFrame(&copy.window, order, restart, settled);
  return NoteShownFrames(&copy, settled, count);
}

int ReadMpeg4FrameOrder(uint32_t n, uint32_t size) {
  BitstreamCopy& copy = gJob.bitstreams[n];
  copy.nextRestart = false;
  if (copy.unordered) return 1;
  unsigned char head[VOP_HEAD_BYTES];
  const uint32_t bytes = size < sizeof head ? size : static_cast<uint32_t>(sizeof head);
  const int64_t at = FileTell(gJob.sourceFile);
  if (at < 0 || FileRead(gJob.sourceFile, head, bytes) != static_cast<long>(bytes) ||
      FileSeek(gJob.sourceFile, at, FILE_SEEK_SET) != at) {
    DisplayMessage(MSG_ERROR, "Could not read AVI data");
    return 0;
  }
  int32_t order = 0;
  bool restart = false;
  switch (VopFrameOrder(&copy.vops, head, bytes, size, &order, &restart)) {
    case VOP_ORDERED:
      copy.lastOrder = order;
      copy.nextOrder = order;
      copy.nextRestart = restart;
      break;
    case VOP_NO_CLOCK:
      WarnUnordered(&copy, "comes before any video object layer header");
      break;
    case VOP_DAMAGED:
      WarnUnordered(&copy, "has a picture header that cannot be read");
      break;
    case VOP_NO_PICTURE:
      // An empty chunk, a frame dropped: shown where the frame before it is.
      copy.nextOrder = copy.lastOrder;
      break;
  }
  return 1;
}

int SettleMpeg4Frame(uint32_t n) {
  BitstreamCopy& copy = gJob.bitstreams[n];
  if (copy.unordered) return 1;
  ShownFrame settled[REORDER_DEPTH + 1];
  const uint32_t count = ReorderFrame(&copy.window, copy.nextOrder, copy.nextRestart, settled);
  return NoteShownFrames(&copy, settled, count);
}

int EndBitstreamCopies() {
  if (!gJob.bitstreams) return 1;
  for (uint32_t i = 0; i < gJob.bitstreamSlots; ++i) {
    BitstreamCopy& copy = gJob.bitstreams[i];
    if ((!copy.order && !copy.mpeg4) || copy.unordered) continue;
    ShownFrame settled[REORDER_DEPTH + 1];
    const uint32_t count = FlushReorder(&copy.window, settled);
    if (!NoteShownFrames(&copy, settled, count)) return 0;
  }
  return 1;
}

const BitstreamCopy* StreamBitstreamCopy(uint32_t n) {
  if (!gJob.bitstreams || n >= gJob.bitstreamSlots) return nullptr;
  const BitstreamCopy& copy = gJob.bitstreams[n];
  return copy.order || copy.mpeg4 ? &copy : nullptr;
}

void ReleaseBitstreamCopies() {
  if (!gJob.bitstreams) return;
  for (uint32_t i = 0; i < gJob.bitstreamSlots; ++i) {
    std::free(gJob.bitstreams[i].order);
    std::free(gJob.bitstreams[i].frame);
  }
  std::free(gJob.bitstreams);
  gJob.bitstreams = nullptr;
  gJob.bitstreamSlots = 0;
}
