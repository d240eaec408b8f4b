// OpenDML segments: which chunks go into which RIFF, and the indexes that
// let readers find the chunks past the first segment.
#include "avi/avi_write.h"

namespace {

uint64_t gSegmentLimit = AVI_SEGMENT_LIMIT;

// A segment after the first: RIFF AVIX and movi heads, and an ix## head
// per stream.
uint64_t LaterSegmentHeadBytes(uint32_t streams) {
  return RIFF_LIST_HEAD + RIFF_LIST_HEAD + uint64_t{streams} * StandardIndexBytes(0);
}

// What a chunk adds to its segment: head, data, pad, its ix## entry, and
// in the first segment its idx1 entry.
uint64_t ChunkCost(uint32_t length, uint32_t segment) {
  const uint64_t idx1 = segment == 0 ? sizeof(AVIINDEXENTRY) : 0;
  return RIFF_CHUNK_HEAD + uint64_t{length} + (length & 1) + AVI_STD_INDEX_ENTRY + idx1;
}

}  // namespace

void SetAviSegmentLimit(uint64_t bytes) { gSegmentLimit = bytes ? bytes : AVI_SEGMENT_LIMIT; }

uint64_t AviSegmentLimit() { return gSegmentLimit; }

void StartAviSegments(AviSegmentCursor* cursor, uint64_t headBytes, uint32_t streams) {
  *cursor = AviSegmentCursor{};
  cursor->streams = streams;
  cursor->bytes = headBytes + uint64_t{streams} * StandardIndexBytes(0);
}

int TakeSegmentChunk(AviSegmentCursor* cursor, uint32_t length) {
  // A segment takes at least one chunk, however large.
  int opens = 0;
  if (cursor->chunks != 0 && cursor->bytes + ChunkCost(length, cursor->index) > gSegmentLimit) {
    cursor->index += 1;
    cursor->chunks = 0;
    cursor->bytes = LaterSegmentHeadBytes(cursor->streams);
    opens = 1;
  }
  cursor->bytes += ChunkCost(length, cursor->index);
  cursor->chunks += 1;
  return opens;
}

uint32_t WriteStandardIndex(RiffWriter* writer, FileHandle planFile, const SegmentChunks& segment, uint32_t ckid,
                            int sound, AVISUPERINDEXENTRY* listed, uint64_t* dataBytes) {
  *listed = AVISUPERINDEXENTRY{};
  *dataBytes = 0;
  IndexSlices slices = {};
  while (!slices.finished)
    if (!WriteStandardIndexSlice(writer, planFile, segment, ckid, sound, UINT32_MAX, &slices, listed)) return 0;
  *dataBytes = slices.dataBytes;
  return slices.bytes;
}

int WriteSuperIndexEntry(FileHandle entries, const AVISUPERINDEXENTRY& entry) {
  unsigned char bytes[AVI_SUPER_INDEX_ENTRY];
  StoreLE64(bytes, entry.qwOffset);
  StoreLE32(bytes + 8, entry.dwSize);
  StoreLE32(bytes + 12, entry.dwDuration);
  return WriteBytes(entries, bytes, sizeof bytes);
}

int FillSuperIndex(FileHandle destination, int64_t at, uint32_t ckid, FileHandle entries, uint32_t stream,
                   uint32_t streams, uint32_t count) {
  if (at < 0 || streams == 0) return 0;
  // The room keeps its size; only its id, head and the entries in use change.
  if (FileSeek(destination, at, FILE_SEEK_SET) != at || !WriteFourCC(destination, FCC_indx)) return 0;
  if (FileSeek(destination, RIFF_SIZE_FIELD, FILE_SEEK_CUR) < 0) return 0;
  unsigned char head[AVI_INDEX_HEAD] = {};
  StoreLE16(head, AVI_SUPER_INDEX_LONGS);
  head[3] = AVI_INDEX_OF_INDEXES;
  StoreLE32(head + 4, count);
  StoreLE32(head + 8, ckid);
  if (!WriteBytes(destination, head, sizeof head)) return 0;
  for (uint32_t k = 0; k < count; ++k) {
    const int64_t from = (int64_t{k} * streams + stream) * AVI_SUPER_INDEX_ENTRY;
    unsigned char entry[AVI_SUPER_INDEX_ENTRY];
    if (FileSeek(entries, from, FILE_SEEK_SET) != from || !ReadBytes(entries, entry, sizeof entry) ||
        !WriteBytes(destination, entry, sizeof entry))
      return 0;
  }
  return FileSeek(destination, 0, FILE_SEEK_END) >= 0;
}
