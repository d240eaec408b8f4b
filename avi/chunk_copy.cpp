// The body and end of an AVI file: data chunks copied as planned, the movi
// list closed, the plan copied out as idx1, the RIFF size put in.
#include <cstddef>

#include "avi/avi_write.h"

uint32_t CopyPlannedChunk(RiffWriter* writer, const AVIINDEXENTRY& record, unsigned char* copyBuffer,
                          uint32_t bufferSize, FileHandle source, PcmChange change) {
  // Pieces hold whole samples, so that none straddles two of them.
  const uint32_t unit = PcmChangeUnit(change);
  bufferSize -= bufferSize % unit;
  if (!copyBuffer || bufferSize == 0) return 0;
  // The size is known up front: nothing to patch afterwards.
  PutChunkHead(writer, record.ckid, record.dwChunkLength);
  uint32_t remaining = record.dwChunkLength;
  while (remaining != 0 && !writer->failed) {
    const uint32_t piece = remaining <= bufferSize ? remaining : bufferSize;
    if (!ReadBytes(source, copyBuffer, piece)) return 0;
    ConvertPcm(copyBuffer, piece, change);
    PutBytes(writer, copyBuffer, piece);
    remaining -= piece;
  }
  PutPad(writer, record.dwChunkLength);
  return writer->failed ? 0 : RIFF_CHUNK_HEAD + record.dwChunkLength + (record.dwChunkLength & 1);
}

int EndMoviList(RiffWriter* writer, AviFileMarks* marks) { return EndChunk(writer, marks->movi) != 0; }

int EndAviFile(RiffWriter* writer, AviFileMarks* marks) { return EndChunk(writer, marks->riff) != 0; }

int WriteIndexEntry(RiffWriter* writer, const AVIINDEXENTRY& entry) {
  unsigned char bytes[sizeof entry];
  StoreLE32(bytes + offsetof(AVIINDEXENTRY, ckid), entry.ckid);
  StoreLE32(bytes + offsetof(AVIINDEXENTRY, dwFlags), entry.dwFlags);
  StoreLE32(bytes + offsetof(AVIINDEXENTRY, dwChunkOffset), entry.dwChunkOffset);
  StoreLE32(bytes + offsetof(AVIINDEXENTRY, dwChunkLength), entry.dwChunkLength);
  PutBytes(writer, bytes, sizeof bytes);
  return !writer->failed;
}

int ReadIndexEntry(FileHandle file, AVIINDEXENTRY* entry) {
  unsigned char bytes[sizeof *entry];
  if (!ReadBytes(file, bytes, sizeof bytes)) return 0;
  entry->ckid = LoadLE32(bytes + offsetof(AVIINDEXENTRY, ckid));
  entry->dwFlags = LoadLE32(bytes + offsetof(AVIINDEXENTRY, dwFlags));
  entry->dwChunkOffset = LoadLE32(bytes + offsetof(AVIINDEXENTRY, dwChunkOffset));
  entry->dwChunkLength = LoadLE32(bytes + offsetof(AVIINDEXENTRY, dwChunkLength));
  return 1;
}

int PlaceIndexEntry(FileHandle planFile, const AviFileMarks* marks, FileHandle destination, AVIINDEXENTRY* entry) {
  // The index counts from the movi list type; the chunk goes at the end.
  // The plan's budget keeps the whole file, so every offset, within 32 bits.
  const int64_t chunkAt = FileTell(destination);
  if (chunkAt < marks->moviStart) return 0;
  entry->dwChunkOffset = static_cast<uint32_t>(chunkAt - marks->moviStart);
  // Back over the offset and length just read, and past the length again.
  constexpr int64_t kFromOffsetToEnd = sizeof(AVIINDEXENTRY) - offsetof(AVIINDEXENTRY, dwChunkOffset);
  if (FileSeek(planFile, -kFromOffsetToEnd, FILE_SEEK_CUR) < 0) return 0;
  if (!WriteLE32(planFile, entry->dwChunkOffset)) return 0;
  return FileSeek(planFile, sizeof entry->dwChunkLength, FILE_SEEK_CUR) >= 0;
}

uint32_t WriteAviIndex(RiffWriter* writer, FileHandle planFile, uint32_t count) {
  if (planFile == NO_FILE) return 0;
  const RiffMark idx1 = BeginChunk(writer, FCC_idx1);
  if (FileSeek(planFile, 0, FILE_SEEK_SET) < 0) return 0;
  // Entries go out as the plan holds them, bytes and all.
  unsigned char entry[sizeof(AVIINDEXENTRY)];
  for (uint32_t i = 0; i < count && !writer->failed; ++i) {
    if (!ReadBytes(planFile, entry, sizeof entry)) return 0;
    PutBytes(writer, entry, sizeof entry);
  }
  return EndChunk(writer, idx1);
}
