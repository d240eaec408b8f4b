// The indexes of the plan's chunks, idx1 and ix##, written a slice at a
// time: a step of the conversion reads a bounded number of plan records.
#include "avi/avi_write.h"

namespace {

// Plan records are read, and their index entries written, this many at a
// time: one call each way for a run of entries instead of one an entry.
constexpr uint32_t INDEX_RUN = 128;

// The next n records of the plan file (n at most INDEX_RUN).
int ReadPlannedRun(FileHandle planFile, unsigned char* records, uint32_t n) {
  return ReadBytes(planFile, records, size_t{n} * PLANNED_CHUNK_BYTES);
}

uint32_t RunLength(uint32_t read, uint32_t count, uint32_t done, uint32_t units) {
  uint32_t n = count - read < INDEX_RUN ? count - read : INDEX_RUN;
  if (units - done < n) n = units - done;
  return n;
}

}  // namespace

int WriteAviIndexSlice(RiffWriter* writer, FileHandle planFile, uint32_t count, uint32_t units,
                       IndexSlices* slices) {
  if (planFile == NO_FILE) return 0;
  if (!slices->begun) {
    slices->mark = BeginChunk(writer, FCC_idx1);
    slices->begun = 1;
    slices->read = 0;
  }
  if (!SeekPlannedChunk(planFile, slices->read)) return 0;
  unsigned char records[INDEX_RUN * PLANNED_CHUNK_BYTES];
  unsigned char entries[INDEX_RUN * sizeof(AVIINDEXENTRY)];
  for (uint32_t done = 0; done < units && slices->read < count && !writer->failed;) {
    const uint32_t n = RunLength(slices->read, count, done, units);
    if (!ReadPlannedRun(planFile, records, n)) return 0;
    for (uint32_t i = 0; i < n; i++) {
      PlannedChunk chunk;
      LoadPlannedChunk(records + i * PLANNED_CHUNK_BYTES, &chunk);
      StoreIndexEntry(entries + i * sizeof(AVIINDEXENTRY),
                      {chunk.ckid, chunk.dwFlags, chunk.dwChunkOffset, chunk.dwChunkLength});
    }
    PutBytes(writer, entries, n * sizeof(AVIINDEXENTRY));
    slices->read += n;
    done += n;
  }
  if (writer->failed) return 0;
  if (slices->read < count) return 1;
  slices->bytes = EndChunk(writer, slices->mark);
  slices->finished = 1;
  return slices->bytes != 0;
}

int WriteStandardIndexSlice(RiffWriter* writer, FileHandle planFile, const SegmentChunks& segment, uint32_t ckid,
                            int sound, uint32_t units, IndexSlices* slices, AVISUPERINDEXENTRY* listed) {
  if (!slices->begun) {
    slices->at = writer->failed ? -1 : FileTell(writer->file);
    if (slices->at < 0 || segment.base < 0) return 0;
    slices->mark = BeginChunk(writer, StandardIndexId(ChunkStreamNumber(ckid)));
    // The count is put in once the entries are out.
    slices->countAt = ChunkDataAt(slices->mark) + sizeof(uint16_t) + 2 * sizeof(uint8_t);
    unsigned char head[AVI_INDEX_HEAD] = {};
    StoreLE16(head, AVI_STD_INDEX_LONGS);
    head[3] = AVI_INDEX_OF_CHUNKS;
    StoreLE32(head + 8, ckid);
    StoreLE64(head + 12, static_cast<uint64_t>(segment.base));
    PutBytes(writer, head, sizeof head);
    slices->begun = 1;
  }
  if (!SeekPlannedChunk(planFile, segment.first + slices->read)) return 0;
  unsigned char records[INDEX_RUN * PLANNED_CHUNK_BYTES];
  unsigned char entries[INDEX_RUN * AVI_STD_INDEX_ENTRY];
  for (uint32_t done = 0; done < units && slices->read < segment.count && !writer->failed;) {
    const uint32_t n = RunLength(slices->read, segment.count, done, units);
    if (!ReadPlannedRun(planFile, records, n)) return 0;
    size_t kept = 0;
    for (uint32_t i = 0; i < n; i++) {
      PlannedChunk chunk;
      LoadPlannedChunk(records + i * PLANNED_CHUNK_BYTES, &chunk);
      if (chunk.ckid != ckid) continue;
      // Offsets point at the data, past the chunk head.
      unsigned char* entry = entries + kept * AVI_STD_INDEX_ENTRY;
      StoreLE32(entry, chunk.dwChunkOffset + RIFF_CHUNK_HEAD);
      const uint32_t delta = !sound && !(chunk.dwFlags & AVIIF_KEYFRAME) ? AVI_INDEX_DELTA_FRAME : 0;
      StoreLE32(entry + 4, (chunk.dwChunkLength & ~AVI_INDEX_DELTA_FRAME) | delta);
      kept++;
      slices->entries += 1;
      slices->dataBytes += chunk.dwChunkLength;
    }
    if (kept) PutBytes(writer, entries, kept * AVI_STD_INDEX_ENTRY);
    slices->read += n;
    done += n;
  }
  if (writer->failed) return 0;
  if (slices->read < segment.count) return 1;
  const uint32_t bytes = EndChunk(writer, slices->mark);
  if (!bytes || FileSeek(writer->file, slices->countAt, FILE_SEEK_SET) != slices->countAt) return 0;
  PutLE32(writer, slices->entries);
  if (!writer->failed && FileSeek(writer->file, 0, FILE_SEEK_END) < 0) writer->failed = 1;
  if (writer->failed) return 0;
  *listed = AVISUPERINDEXENTRY{};
  listed->qwOffset = static_cast<uint64_t>(slices->at);
  listed->dwSize = bytes;
  listed->dwDuration = slices->entries;
  slices->bytes = bytes;
  slices->finished = 1;
  return 1;
}
