// What OpenDML adds to an AVI file for files past 1 GiB: the frame count of
// all segments (dmlh) and the per-stream two-level index (indx, ix##).
#include "avi/avi_read.h"
#include "platform/messages.h"
#include "platform/stop_flag.h"

namespace {

// Reads a file's OpenDML additions and settles which frames of a stream are key frames.
// ReadOpenDmlHeaders notes the total frame count and, in each stream record, where its indx chunk
// lies; the stream records must exist by then. After the movi walk, LocateKeyFrameIndex records
// the segment count and any idx1 chunk. CollectStreamKeyFrames then tries the two-level index
// through ReadOpenDmlKeyFrames and WalkStdIndex, and turns to idx1 when that fails and the file
// has one segment. Key frames found in the OpenDML index go to the key frame file as 32-bit frame
// numbers counted from 1.
constexpr uint32_t SUPER_INDEX_BYTES = sizeof(AVISUPERINDEX);
constexpr uint32_t SUPER_ENTRY_BYTES = sizeof(AVISUPERINDEXENTRY);
constexpr uint32_t STD_INDEX_BYTES = sizeof(AVISTDINDEX);

// Visits the chunks and lists between `from` and `end` (lists with their
// type, not entered): visit(id, list type or 0, size, data position).
template <typename Visit>
int WalkChunks(FileHandle file, int64_t from, int64_t end, Visit visit) {
  // Each round seeks to an absolute position, so a visitor may move the file freely. A head that
  // cannot be read ends the walk with 1, like the end of the range; 0 comes only from a stop
  // request or from the visitor.
  for (int64_t at = from; at + 8 <= end;) {
    if (StopRequested()) return 0;
    uint32_t id = 0, size = 0, type = 0;
    if (FileSeek(file, at, FILE_SEEK_SET) != at || !ReadLE32(file, &id) || !ReadLE32(file, &size)) return 1;
    const int64_t data = at + 8;
    if ((id == FCC_LIST || id == FCC_RIFF) && (size < 4 || !ReadLE32(file, &type))) return 1;
    if (!visit(id, type, size, data)) return 0;
    // Chunks are padded to even sizes: a head at 100 with size 5 has its data at 108 and the next
    // head at 114. An empty chunk still advances by 8, so the loop ends.
    at = data + size + (size & 1);
  }
  return 1;
}

// Cuts a list's claimed end to `limit`, so a size larger than the file cannot carry a walk past
// it.
int64_t ListEnd(int64_t data, uint32_t size, int64_t limit) {
  const int64_t end = data + size;
  return end < limit ? end : limit;
}

int SameStream(uint32_t chunkId, uint32_t n) {
  // An id without the stream's digits (some writers leave it 0) says nothing.
  return !ChunkIdHasDigits(chunkId) || ChunkStreamNumber(chunkId) == n;
}

// Carried from one ix## chunk to the next, so frame numbers run on through all segments instead of
// restarting in each.
struct StdIndexWalk {
  uint32_t stream;
  uint32_t limit;
  uint32_t frame;  // frames of the stream numbered so far
  uint32_t keyFrames;
  int64_t fileLength;
  FileHandle source;
  FileHandle keyFrameFile;
};

// One ix## chunk, whose head lies at `at`: 1 when it holds, 0 when damaged,
// -1 when a number cannot be written.
int WalkStdIndex(StdIndexWalk* walk, uint64_t at) {
  const uint64_t length = static_cast<uint64_t>(walk->fileLength);
  // `at` is compared first because the unsigned subtraction would wrap for a position past the
  // end.
  if (at > length || length - at < 8 + STD_INDEX_BYTES) return 0;
  const int64_t head = static_cast<int64_t>(at);
  unsigned char b[8 + STD_INDEX_BYTES];
  if (FileSeek(walk->source, head, FILE_SEEK_SET) != head || !ReadBytes(walk->source, b, sizeof b)) return 0;
  const uint32_t id = LoadLE32(b);
  const uint32_t size = LoadLE32(b + 4);
  AVISTDINDEX index;
  index.wLongsPerEntry = LoadLE16(b + 8);
  index.bIndexSubType = b[10];
  index.bIndexType = b[11];
  index.nEntriesInUse = LoadLE32(b + 12);
  index.dwChunkId = LoadLE32(b + 16);
  index.qwBaseOffset = LoadLE64(b + 20);
  if (!IsStdIndexChunkId(id) || size < STD_INDEX_BYTES || size > length - at - 8) return 0;
  if (index.bIndexType != AVI_INDEX_OF_CHUNKS || !SameStream(index.dwChunkId, walk->stream)) return 0;
  // Frame form: offset and size; field form: the second field's offset too.
  const bool frames = index.wLongsPerEntry == AVI_STD_INDEX_LONGS && index.bIndexSubType == 0;
  const bool fields = index.wLongsPerEntry == AVI_FIELD_INDEX_LONGS && index.bIndexSubType == AVI_INDEX_2FIELD;
  if (!frames && !fields) return 0;
  const uint32_t entryBytes = 4u * index.wLongsPerEntry;
  // Dividing the room left by the entry size avoids a product that a huge entry count could
  // overflow in 32 bits.
  if (index.nEntriesInUse > (size - STD_INDEX_BYTES) / entryBytes) return 0;
  // With the base held within the file, adding a 32-bit entry offset below cannot wrap 64 bits.
  if (index.qwBaseOffset > length) return 0;

  unsigned char entries[768];  // whole entries of either form
  // 768 divides evenly by both entry sizes: 96 entries of 8 bytes or 64 of 12, so no entry is
  // split between reads.
  const uint32_t perRead = sizeof entries / entryBytes;
  // Entries past the limit are neither numbered nor checked; reaching the limit counts as success.
  for (uint32_t done = 0; done < index.nEntriesInUse && walk->frame < walk->limit;) {
    const uint32_t count = index.nEntriesInUse - done < perRead ? index.nEntriesInUse - done : perRead;
    if (!ReadBytes(walk->source, entries, static_cast<size_t>(count) * entryBytes)) return 0;
    for (uint32_t i = 0; i < count && walk->frame < walk->limit; ++i) {
      const unsigned char* e = entries + static_cast<size_t>(i) * entryBytes;
      const uint64_t data = index.qwBaseOffset + LoadLE32(e);
      // The size shares its field with the delta flag, so it must be masked before the bounds
      // check.
      const uint32_t sizeField = LoadLE32(e + 4);
      const uint64_t bytes = sizeField & AVI_INDEX_SIZE_MASK;
      // An entry must name data behind a chunk head, inside the file.
      if (data < 8 || data > length || bytes > length - data) return 0;
      // Counted before the delta test, so delta frames use up a number too: key, delta, key writes
      // 1 and 3.
      walk->frame++;
      if (sizeField & AVI_INDEX_DELTA_FRAME) continue;
      walk->keyFrames++;
      if (walk->keyFrameFile != NO_FILE && !WriteLE32(walk->keyFrameFile, walk->frame)) return -1;
    }
    done += count;
  }
  return 1;
}

}  // namespace

int ReadOpenDmlHeaders(FileHandle file, AviFile* avi) {
  const int64_t length = FileLength(file);
  uint32_t id = 0, size = 0, type = 0;
  if (length < 0 || FileSeek(file, 0, FILE_SEEK_SET) != 0) return 0;
  // A file that does not start with a RIFF head has nothing to add here and is no failure.
  if (!ReadLE32(file, &id) || !ReadLE32(file, &size) || !ReadLE32(file, &type) || id != FCC_RIFF) return 1;
  const int64_t riffEnd = ListEnd(8, size, length);
  const uint32_t streamCount = avi->mainHeader ? avi->mainHeader->dwStreams : 0;
  // Counts every strl met, even one without a stream record, to keep list order and stream number
  // in step.
  uint32_t strl = 0;
  // hdrl holds one strl per stream, in stream order, and the odml list.
  auto inOdml = [&](uint32_t chunk, uint32_t, uint32_t chunkSize, int64_t) {
    uint32_t frames = 0;
    if (chunk == FCC_dmlh && chunkSize >= 4 && ReadLE32(file, &frames)) avi->odmlTotalFrames = frames;
    return 1;
  };
  auto inHdrl = [&](uint32_t chunk, uint32_t listType, uint32_t chunkSize, int64_t data) {
    if (chunk != FCC_LIST) return 1;
    const int64_t end = ListEnd(data, chunkSize, length);
    if (listType == FCC_strl) {
      AviStream* stream = strl < streamCount && avi->streams ? avi->streams[strl] : nullptr;
      strl++;
      return WalkChunks(file, data + 4, end, [stream](uint32_t child, uint32_t, uint32_t childSize, int64_t at) {
        // The first indx of a stream wins. Position 0 can stand for "none", as the file's start is
        // always taken by the RIFF head.
        if (child == FCC_indx && stream && stream->superIndexPosition == 0) {
          stream->superIndexPosition = at;
          stream->superIndexSize = childSize;
        }
        return 1;
      });
    }
    if (listType == FCC_odml) return WalkChunks(file, data + 4, end, inOdml);
    return 1;
  };
  // Only the first hdrl is entered; another would carry on the strl count and upset the pairing
  // with streams.
  int inHdrlDone = 0;
  return WalkChunks(file, 12, riffEnd, [&](uint32_t chunk, uint32_t listType, uint32_t chunkSize, int64_t data) {
    if (inHdrlDone || chunk != FCC_LIST || listType != FCC_hdrl) return 1;
    inHdrlDone = 1;
    return WalkChunks(file, data + 4, ListEnd(data, chunkSize, length), inHdrl);
  });
}

// Returns 1 when the index numbers `limit` frames, 0 when it is missing or unusable, and -1 when a
// write fails. Numbers may already have been written when it returns 0, so the caller must rewind
// the key frame file.
int ReadOpenDmlKeyFrames(const AviStream* stream, uint32_t n, uint32_t limit, FileHandle source,
                         FileHandle keyFrameFile, uint32_t* keyFrames) {
  *keyFrames = 0;
  const int64_t length = FileLength(source);
  const int64_t at = stream ? stream->superIndexPosition : 0;
  const uint32_t size = stream ? stream->superIndexSize : 0;
  if (length < 0 || at <= 0 || size < SUPER_INDEX_BYTES) return 0;
  unsigned char b[SUPER_INDEX_BYTES];
  if (FileSeek(source, at, FILE_SEEK_SET) != at || !ReadBytes(source, b, sizeof b)) return 0;
  AVISUPERINDEX index = {};
  index.wLongsPerEntry = LoadLE16(b);
  index.bIndexSubType = b[2];
  index.bIndexType = b[3];
  index.nEntriesInUse = LoadLE32(b + 4);
  index.dwChunkId = LoadLE32(b + 8);
  if (index.wLongsPerEntry != AVI_SUPER_INDEX_LONGS || index.bIndexType != AVI_INDEX_OF_INDEXES || !SameStream(index.dwChunkId, n) ||
      index.nEntriesInUse > (size - SUPER_INDEX_BYTES) / SUPER_ENTRY_BYTES)
    return 0;
  StdIndexWalk walk = {n, limit, 0, 0, length, source, keyFrameFile};
  for (uint32_t i = 0; i < index.nEntriesInUse && walk.frame < limit; ++i) {
    // The position is worked out afresh for each entry because WalkStdIndex leaves the source
    // elsewhere.
    const int64_t entry = at + SUPER_INDEX_BYTES + static_cast<int64_t>(i) * SUPER_ENTRY_BYTES;
    unsigned char e[SUPER_ENTRY_BYTES];
    if (FileSeek(source, entry, FILE_SEEK_SET) != entry || !ReadBytes(source, e, sizeof e)) return 0;
    // Only the offset is taken from the entry; the ix## chunk's size comes from its own head.
    const int walked = WalkStdIndex(&walk, LoadLE64(e));
    if (walked <= 0) return walked;
  }
  // An index that lists fewer frames than were copied cannot number them.
  if (walk.frame < limit) return 0;
  *keyFrames = walk.keyFrames;
  return 1;
}

// Position and size stay 0 when no idx1 is found. The source is left wherever the search ended, so
// a caller that needs its position must save it.
void LocateKeyFrameIndex(FileHandle source, const MoviWalk* walk, AviKeyFrames* found) {
  found->indexPosition = 0;
  found->indexSize = 0;
  found->segments = walk->segments;
  const int64_t from = walk->firstMoviEnd;
  if (from <= 0 || FileSeek(source, from, FILE_SEEK_SET) != from) return;
  const uint32_t size = FindChunk(source, FCC_idx1);
  const int64_t position = size ? FileTell(source) : 0;
  if (position <= 0) return;
  found->indexSize = size;
  found->indexPosition = position;
}

// Returns 0 for failures that must end the job, such as a failed write. Having no usable index
// still returns 1, with `indexed` left 0 to say that all frames are taken as key frames.
int CollectStreamKeyFrames(const AviStream* stream, uint32_t n, uint32_t limit, FileHandle source,
                           FileHandle keyFrameFile, AviKeyFrames* found) {
  found->keyFrameCount = 0;
  found->indexed = 0;
  const int64_t saved = FileTell(source);
  if (saved < 0) return 0;
  int warned = 0;
  if (stream && stream->superIndexPosition > 0) {
    // Remembered because a damaged index may write some numbers before the damage shows. Going
    // back does not shorten the file, so keyFrameCount tells how many numbers count.
    const int64_t start = FileTell(keyFrameFile);
    if (start < 0) return 0;
    uint32_t keyFrames = 0;
    const int read = ReadOpenDmlKeyFrames(stream, n, limit, source, keyFrameFile, &keyFrames);
    // A failed write is not answered with idx1, which would have to write to the same file.
    if (read < 0) return 0;
    if (read > 0) {
      found->keyFrameCount = keyFrames;
      found->indexed = 1;
      return FileSeek(source, saved, FILE_SEEK_SET) == saved;
    }
    // What the damaged index gave is written over.
    if (FileSeek(keyFrameFile, start, FILE_SEEK_SET) != start) return 0;
    DisplayMessageF(MSG_WARNING, "The OpenDML index of stream %u is damaged", n);
    warned = 1;
  } else if (stream && found->segments > 1) {
    DisplayMessageF(MSG_WARNING, "Stream %u has no index of the segments past the first", n);
    warned = 1;
  }
  // idx1 covers the first segment only.
  if (found->segments <= 1 && found->indexSize > 0) {
    if (warned) DisplayMessage(MSG_WARNING, "  -Reading the key frames from idx1\n");
    if (stream) {
      if (!ScanStreamKeyFrames(found, n, limit, source, keyFrameFile, &found->keyFrameCount)) return 0;
    }
    found->indexed = 1;
  } else if (warned) {
    DisplayMessage(MSG_WARNING, "  -Assuming all the frames are key frames\n");
  }
  return FileSeek(source, saved, FILE_SEEK_SET) == saved;
}
