#include <cstdint>

#include "core/job.h"
#include "core/messages.h"
#include "core/work_files.h"
#include "quicktime/write/movie_write.h"

namespace {

constexpr uint16_t SAMPLE_FLAG_KEY = 1;

// A SampleRecord as it lies in the work file: offset, size, flags, little-endian.
void PackSampleRecord(unsigned char* record, uint32_t offset, uint32_t size, uint16_t flags) {
  StoreLE32(record, offset);
  StoreLE32(record + 4, size);
  StoreLE16(record + 8, flags);
}

}  // namespace

int BeginMediaData(uint32_t /*streamCount*/, AviStream** /*streams*/, FileHandle movieFile,
                   FileHandle /*sourceFile*/) {
  // The size stays 0 until the last chunk is copied.
  return BeginAtom(movieFile, FCC_mdat, nullptr);
}

int RecordSample(uint32_t stream, const AVIINDEXENTRY* chunk, FileHandle movieFile) {
  if (!chunk || !gJob.tables.sampleCounts || stream >= gJob.tables.streamCount) return 0;
  const int64_t offset = FileTell(movieFile);
  if (offset < 0) return 0;
  // The record's offset and the mdat size are 32-bit: refuse the chunk whose
  // data would end past what they can describe, before anything is written.
  if (static_cast<uint64_t>(offset) + chunk->dwChunkLength > UINT32_MAX) {
    DisplayMessage(MSG_ERROR, "The movie would be larger than 4 GB, which the format cannot describe");
    return 0;
  }
  unsigned char record[TEMP_RECORD_SIZE];
  const uint16_t flags = (chunk->dwFlags & AVIIF_KEYFRAME) ? SAMPLE_FLAG_KEY : 0;
  PackSampleRecord(record, static_cast<uint32_t>(offset), chunk->dwChunkLength, flags);
  if (!WriteTempRecord(record, stream)) return 0;
  gJob.tables.sampleCounts[stream] += 1;
  return 1;
}

int CopyChunkData(uint32_t length, FileHandle sourceFile, FileHandle movieFile, int swapBytes,
                  unsigned char* buffer) {
  if (length == 0) return 1;
  if (!buffer) return 0;
  uint32_t remaining = length;
  while (remaining > 0) {
    // Every piece but the last is even, so no sample straddles two pieces.
    const uint32_t piece = remaining < COPY_BUFFER_SIZE ? remaining : COPY_BUFFER_SIZE;
    if (FileRead(sourceFile, buffer, piece) != static_cast<long>(piece)) return 0;
    ConvertPcm(buffer, piece, swapBytes ? PCM_SWAP_PAIRS : PCM_AS_IS);
    if (FileWrite(movieFile, buffer, piece) != static_cast<long>(piece)) return 0;
    remaining -= piece;
  }
  return 1;
}

int CopyAviChunk(uint32_t stream, const AVIINDEXENTRY* chunk, FileHandle sourceFile, FileHandle movieFile,
                 int audio16, unsigned char* buffer) {
  if (!RecordSample(stream, chunk, movieFile)) return 0;
  return CopyChunkData(chunk->dwChunkLength, sourceFile, movieFile, audio16, buffer);
}
