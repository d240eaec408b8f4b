// The indexes of the plan's chunks, idx1 and ix##, written a slice at a
// time: a step of the conversion reads a bounded number of plan records.
#include "avi/avi_write.h"

int WriteAviIndexSlice(RiffWriter* writer, FileHandle planFile, uint32_t count, uint32_t units,
                       IndexSlices* slices) {
  if (planFile == NO_FILE) return 0;
  if (!slices->begun) {
    slices->mark = BeginChunk(writer, FCC_idx1);
    slices->begun = 1;
    slices->read = 0;
  }
  if (!SeekPlannedChunk(planFile, slices->read)) return 0;
  for (uint32_t n = 0; n < units && slices->read < count && !writer->failed; ++n, ++slices->read) {
    PlannedChunk chunk;
    if (!ReadPlannedChunk(planFile, &chunk)) return 0;
    WriteIndexEntry(writer, {chunk.ckid, chunk.dwFlags, chunk.dwChunkOffset, chunk.dwChunkLength});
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
  for (uint32_t n = 0; n < units && slices->read < segment.count && !writer->failed; ++n, ++slices->read) {
    PlannedChunk chunk;
    if (!ReadPlannedChunk(planFile, &chunk)) return 0;
    if (chunk.ckid != ckid) continue;
    // Offsets point at the data, past the chunk head.
    unsigned char entry[AVI_STD_INDEX_ENTRY];
    StoreLE32(entry, chunk.dwChunkOffset + RIFF_CHUNK_HEAD);
    const uint32_t delta = !sound && !(chunk.dwFlags & AVIIF_KEYFRAME) ? AVI_INDEX_DELTA_FRAME : 0;
    StoreLE32(entry + 4, (chunk.dwChunkLength & ~AVI_INDEX_DELTA_FRAME) | delta);
    PutBytes(writer, entry, sizeof entry);
    slices->entries += 1;
    slices->dataBytes += chunk.dwChunkLength;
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
