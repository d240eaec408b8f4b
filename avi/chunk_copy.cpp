// The body and end of an AVI file: data chunks copied as planned, the movi
// list closed, the plan copied out as idx1, the RIFF size put in.
#include <cstddef>

#include "avi/avi_write.h"

// Begin, piece and end are separate calls, so one chunk's data can be copied in several pieces.
// The head already states dwChunkLength, so the pieces must add up to exactly that many bytes.
int BeginPlannedChunk(RiffWriter* writer, const PlannedChunk& chunk) {
  // The size is known up front: nothing to patch afterwards.
  PutChunkHead(writer, chunk.ckid, chunk.dwChunkLength);
  return !writer->failed;
}

int CopyPlannedPiece(RiffWriter* writer, FileHandle source, int64_t at, uint32_t length, PcmChange change) {
  const FileCopyChange copy = PcmCopyChange(change);
  // A failed copy is latched in writer->failed, so later pieces are skipped and EndPlannedChunk
  // returns 0.
  if (!writer->failed && !FileCopy(source, at, writer->file, length, &copy)) writer->failed = 1;
  return !writer->failed;
}

uint32_t EndPlannedChunk(RiffWriter* writer, const PlannedChunk& chunk) {
  PutPad(writer, chunk.dwChunkLength);
  // The result is the space taken in the file, head and pad included: 5 data bytes take 8 + 5 + 1
  // = 14. Success counts at least the head, which leaves 0 free to mean failure.
  return writer->failed ? 0 : RIFF_CHUNK_HEAD + chunk.dwChunkLength + (chunk.dwChunkLength & 1);
}

uint32_t CopyPlannedChunk(RiffWriter* writer, const PlannedChunk& chunk, FileHandle source, PcmChange change) {
  if (!BeginPlannedChunk(writer, chunk) ||
      !CopyPlannedPiece(writer, source, static_cast<int64_t>(chunk.sourceOffset), chunk.dwChunkLength, change))
    return 0;
  return EndPlannedChunk(writer, chunk);
}

// The movi list lies inside the RIFF list, so it must be closed before EndAviFile closes the outer
// one; idx1 goes between the two calls.
int EndMoviList(RiffWriter* writer, AviFileMarks* marks) { return EndChunk(writer, marks->movi) != 0; }

int EndAviFile(RiffWriter* writer, AviFileMarks* marks) { return EndChunk(writer, marks->riff) != 0; }

// Fields are stored one by one as little-endian, whatever the host's byte order. Their places come
// from offsetof, so rearranging AVIINDEXENTRY would change the file format.
void StoreIndexEntry(unsigned char* bytes, const AVIINDEXENTRY& entry) {
  StoreLE32(bytes + offsetof(AVIINDEXENTRY, ckid), entry.ckid);
  StoreLE32(bytes + offsetof(AVIINDEXENTRY, dwFlags), entry.dwFlags);
  StoreLE32(bytes + offsetof(AVIINDEXENTRY, dwChunkOffset), entry.dwChunkOffset);
  StoreLE32(bytes + offsetof(AVIINDEXENTRY, dwChunkLength), entry.dwChunkLength);
}

int WriteIndexEntry(RiffWriter* writer, const AVIINDEXENTRY& entry) {
  unsigned char bytes[sizeof entry];
  StoreIndexEntry(bytes, entry);
  PutBytes(writer, bytes, sizeof bytes);
  return !writer->failed;
}

int WritePlannedChunk(RiffWriter* writer, const PlannedChunk& chunk) {
  unsigned char bytes[PLANNED_CHUNK_BYTES];
  StorePlannedChunk(bytes, chunk);
  PutBytes(writer, bytes, sizeof bytes);
  return !writer->failed;
}

// LoadPlannedChunk mirrors this field for field; a field added to the record must go into both, or
// it is lost on the way through the plan file.
void StorePlannedChunk(unsigned char* bytes, const PlannedChunk& chunk) {
  StoreLE32(bytes + offsetof(PlannedChunk, ckid), chunk.ckid);
  StoreLE32(bytes + offsetof(PlannedChunk, dwFlags), chunk.dwFlags);
  StoreLE64(bytes + offsetof(PlannedChunk, sourceOffset), chunk.sourceOffset);
  StoreLE32(bytes + offsetof(PlannedChunk, sourceLength), chunk.sourceLength);
  StoreLE32(bytes + offsetof(PlannedChunk, dwChunkLength), chunk.dwChunkLength);
  StoreLE32(bytes + offsetof(PlannedChunk, dwChunkOffset), chunk.dwChunkOffset);
  StoreLE32(bytes + offsetof(PlannedChunk, reserved), chunk.reserved);
}

int ReadPlannedChunk(FileHandle file, PlannedChunk* chunk) {
  unsigned char bytes[PLANNED_CHUNK_BYTES];
  // On a failed read *chunk is left as it was.
  if (!ReadBytes(file, bytes, sizeof bytes)) return 0;
  LoadPlannedChunk(bytes, chunk);
  return 1;
}

void LoadPlannedChunk(const unsigned char* bytes, PlannedChunk* chunk) {
  chunk->ckid = LoadLE32(bytes + offsetof(PlannedChunk, ckid));
  chunk->dwFlags = LoadLE32(bytes + offsetof(PlannedChunk, dwFlags));
  chunk->sourceOffset = LoadLE64(bytes + offsetof(PlannedChunk, sourceOffset));
  chunk->sourceLength = LoadLE32(bytes + offsetof(PlannedChunk, sourceLength));
  chunk->dwChunkLength = LoadLE32(bytes + offsetof(PlannedChunk, dwChunkLength));
  chunk->dwChunkOffset = LoadLE32(bytes + offsetof(PlannedChunk, dwChunkOffset));
  chunk->reserved = LoadLE32(bytes + offsetof(PlannedChunk, reserved));
}

int SeekPlannedChunk(FileHandle file, uint32_t n) {
  // Records have one fixed size, so the n-th starts at n times that size. Widening n first keeps
  // the product from wrapping at 32 bits.
  const int64_t at = int64_t{n} * PLANNED_CHUNK_BYTES;
  return FileSeek(file, at, FILE_SEEK_SET) == at;
}

// Must run before the chunk is written, while the destination stands where its head will go. With
// moviStart at 2000 and the position at 2004, just past the four-byte list type, the offset is 4.
int PlaceIndexEntry(unsigned char* record, const AviFileMarks* marks, FileHandle destination, PlannedChunk* chunk) {
  // The indexes count from the movi list type of the chunk's segment; the
  // chunk goes at the end. Segments stay within 32 bits.
  const int64_t chunkAt = FileTell(destination);
  // Refused before anything is changed, so the record and the chunk never disagree about the
  // offset.
  if (chunkAt < marks->moviStart || chunkAt - marks->moviStart > UINT32_MAX) return 0;
  chunk->dwChunkOffset = static_cast<uint32_t>(chunkAt - marks->moviStart);
  // Only the offset is patched in the stored record; its other fields must already be there.
  StoreLE32(record + offsetof(PlannedChunk, dwChunkOffset), chunk->dwChunkOffset);
  return 1;
}

uint32_t WriteAviIndex(RiffWriter* writer, FileHandle planFile, uint32_t count) {
  // Zeroed state makes the first slice open the idx1 chunk. With UINT32_MAX units a slice is
  // bounded by count alone, so a single call finishes; a count of 0 still writes an empty idx1.
  IndexSlices slices = {};
  while (!slices.finished)
    if (!WriteAviIndexSlice(writer, planFile, count, UINT32_MAX, &slices)) return 0;
  return slices.bytes;
}
