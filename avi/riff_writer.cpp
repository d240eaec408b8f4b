// Chunks whose size is only known at their end: the head goes out with a
// placeholder, and the end puts the measured size in.
#include "avi/avi_write.h"

RiffMark BeginChunk(RiffWriter* writer, uint32_t id) {
  PutFourCC(writer, id);
  RiffMark mark = {writer->failed ? -1 : FileTell(writer->file)};
  if (mark.sizeAt < 0) writer->failed = 1;
  PutLE32(writer, 0);
  return mark;
}

RiffMark BeginList(RiffWriter* writer, uint32_t id, uint32_t type) {
  const RiffMark mark = BeginChunk(writer, id);
  PutFourCC(writer, type);
  return mark;
}

uint32_t EndChunk(RiffWriter* writer, RiffMark mark) {
  if (writer->failed) return 0;
  const int64_t end = FileTell(writer->file);
  const int64_t data = ChunkDataAt(mark);
  // The whole chunk, pad included, must be countable in 32 bits.
  if (mark.sizeAt < 0 || end < data || end - data > UINT32_MAX - RIFF_CHUNK_HEAD - 1) {
    writer->failed = 1;
    return 0;
  }
  const uint32_t size = static_cast<uint32_t>(end - data);
  PutPad(writer, size);
  if (!writer->failed && FileSeek(writer->file, mark.sizeAt, FILE_SEEK_SET) < 0) writer->failed = 1;
  PutLE32(writer, size);
  if (!writer->failed && FileSeek(writer->file, 0, FILE_SEEK_END) < 0) writer->failed = 1;
  return writer->failed ? 0 : RIFF_CHUNK_HEAD + size + (size & 1);
}

uint32_t PutRecordChunk(RiffWriter* writer, uint32_t id, const void* record, uint32_t size) {
  PutChunkHead(writer, id, size);
  PutBytes(writer, record, size);
  PutPad(writer, size);
  return writer->failed ? 0 : RIFF_CHUNK_HEAD + size + (size & 1);
}
