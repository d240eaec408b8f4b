#include <cstdint>

#include "platform/messages.h"
#include "quicktime/write/atom_writer.h"
#include "quicktime/write/movie_write.h"

namespace {

void PackSampleRecord(unsigned char* record, uint32_t offset, uint32_t size, uint16_t flags) {
  StoreLE32(record, offset);
  StoreLE32(record + 4, size);
  StoreLE16(record + 8, flags);
}

}  // namespace

int BeginMediaData(FileHandle movieFile, int64_t* start) {
  // The size stays 0 until the last chunk is copied.
  AtomWriter writer;
  StartAtomWriter(&writer, movieFile);
  *start = BeginAtom(&writer, FCC_mdat);
  return FlushAtoms(&writer);
}

uint32_t EndMediaData(FileHandle movieFile, int64_t start) {
  // The copy leaves the file at the end of the last chunk.
  AtomWriter writer;
  if (!StartAtomWriter(&writer, movieFile)) return 0;
  return EndAtom(&writer, start);
}

int RecordSample(SampleRecords records, uint32_t length, int keyFrame, FileHandle movieFile) {
  if (records.file == NO_FILE || !records.count) return 0;
  const int64_t offset = FileTell(movieFile);
  if (offset < 0) return 0;
  // The record's offset and the mdat size are 32-bit: refuse the chunk whose
  // data would end past what they can describe, before anything is written.
  if (!MovieOffsetFits(offset + static_cast<int64_t>(length))) {
    DisplayMessage(MSG_ERROR, kMovieTooLarge);
    return 0;
  }
  unsigned char record[SAMPLE_RECORD_SIZE];
  PackSampleRecord(record, static_cast<uint32_t>(offset), length, keyFrame ? SAMPLE_FLAG_KEY : 0);
  if (!WriteBytes(records.file, record, sizeof record)) return 0;
  *records.count += 1;
  return 1;
}

int CopyChunkData(uint32_t length, FileHandle sourceFile, FileHandle movieFile, int swapBytes,
                  unsigned char* buffer, uint32_t bufferSize) {
  if (length == 0) return 1;
  const uint32_t pieceSize = bufferSize & ~1u;
  if (!buffer || pieceSize == 0) return 0;
  uint32_t remaining = length;
  while (remaining > 0) {
    // Every piece but the last is even, so no sample straddles two pieces.
    const uint32_t piece = remaining < pieceSize ? remaining : pieceSize;
    if (FileRead(sourceFile, buffer, piece) != static_cast<long>(piece)) return 0;
    ConvertPcm(buffer, piece, swapBytes ? PCM_SWAP_PAIRS : PCM_AS_IS);
    if (FileWrite(movieFile, buffer, piece) != static_cast<long>(piece)) return 0;
    remaining -= piece;
  }
  return 1;
}
