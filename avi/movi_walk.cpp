// The walk over the movi lists: chunk heads, lists entered, everything that
// is not data of a stream of the file passed over by its size.
#include "avi/avi_read.h"
#include "platform/messages.h"
#include "platform/stop_flag.h"

namespace {

// Reads the RIFF head at `at`; its list type must be `type`. *riffEnd: where
// the segment ends.
int ReadSegmentHead(FileHandle source, int64_t at, uint32_t type, int64_t* riffEnd) {
  uint32_t id = 0, size = 0, listType = 0;
  if (FileSeek(source, at, FILE_SEEK_SET) != at || !ReadLE32(source, &id) || !ReadLE32(source, &size) ||
      !ReadLE32(source, &listType) || id != FCC_RIFF || listType != type)
    return 0;
  *riffEnd = at + 8 + static_cast<int64_t>(size) + (size & 1);
  return 1;
}

// The movi list of the AVIX segment at `at`: the bytes of its chunks, the
// source left at the first of them; 0 when there is no such segment or its
// list is missing or empty.
uint64_t AvixMovi(FileHandle source, int64_t at, int64_t* riffEnd) {
  if (at <= 0 || !ReadSegmentHead(source, at, FCC_AVIX, riffEnd)) return 0;
  const uint32_t length = FindChunk(source, FCC_movi);
  const int64_t first = FileTell(source);
  // A list found past the segment's end is not the segment's own.
  if (length == 0 || first < 0 || first > *riffEnd) return 0;
  return length;
}

}  // namespace

int BeginMoviWalk(FileHandle source, MoviWalk* walk) {
  *walk = MoviWalk{};
  const int64_t start = FileTell(source);
  // The first segment's end tells where an AVIX segment would begin.
  int64_t riffEnd = 0;
  if (start < 0 || !ReadSegmentHead(source, start, FCC_AVI, &riffEnd)) riffEnd = 0;
  if (start < 0 || FileSeek(source, start, FILE_SEEK_SET) != start) {
    DisplayMessage(MSG_ERROR, "Could not read AVI data");
    return 0;
  }
  const uint32_t length = FindChunk(source, FCC_movi);
  const int64_t first = FileTell(source);
  if (length == 0 || first < 0) {
    DisplayMessage(MSG_ERROR, "Could not read AVI data");
    return 0;
  }
  walk->segmentLength = length;
  walk->moviLength = length;
  walk->firstMoviEnd = first + length;
  walk->riffEnd = riffEnd;
  walk->segments = 1;
  // The bytes of every segment's list, for the progress over all of them.
  for (int64_t at = riffEnd, end = 0;; at = end) {
    const uint64_t more = AvixMovi(source, at, &end);
    if (more == 0) break;
    walk->moviLength += more;
  }
  if (FileSeek(source, first, FILE_SEEK_SET) != first) {
    DisplayMessage(MSG_ERROR, "Could not read AVI data");
    return 0;
  }
  return 1;
}

int NextMoviSegment(FileHandle source, MoviWalk* walk) {
  int64_t end = 0;
  const uint64_t length = AvixMovi(source, walk->riffEnd, &end);
  if (length == 0) return 0;
  walk->segmentLength = length;
  walk->segmentWalked = 0;
  walk->riffEnd = end;
  walk->segments++;
  return 1;
}

int NextMoviChunk(FileHandle source, uint32_t streamCount, MoviChunk* chunk) {
  chunk->id = 0;
  chunk->size = 0;
  // Id and size in one read: the walk's one call a chunk into the file layer.
  unsigned char head[8];
  if (!ReadBytes(source, head, sizeof head)) {
    DisplayMessage(MSG_ERROR, "Could not read AVI data\n");
    return 0;
  }
  chunk->id = LoadLE32(head);
  chunk->size = LoadLE32(head + 4);
  const uint32_t id = chunk->id;
  const uint64_t size = chunk->size;
  const uint64_t pad = size & 1;
  chunk->stream = ChunkStreamNumber(id);
  chunk->data = id != FCC_JUNK && id != FCC_LIST && ChunkIdHasDigits(id) && !IsStdIndexChunkId(id) &&
                chunk->stream < streamCount;
  if (id == FCC_LIST) {
    // A list (rec) is entered: only its type is passed.
    chunk->skip = 4;
    chunk->walked = 12;
  } else if (chunk->data) {
    chunk->skip = pad;
    chunk->walked = size + pad + 8;
  } else {
    // JUNK, and anything that names no stream of this file (index chunks of
    // extended files, stray ids), is passed over by its size.
    chunk->skip = size + pad;
    chunk->walked = size + pad + 8;
  }
  return 1;
}

void PassMoviChunk(MoviWalk* walk, const MoviChunk* chunk) {
  // A size that runs past the list ends the segment's walk; the next
  // segment is found from where the segment ends, not from the chunk.
  walk->segmentWalked += chunk->walked;
  walk->moviWalked += chunk->walked;
}

int SkipMoviChunk(FileHandle source, const MoviChunk* chunk) {
  // An even data chunk leaves nothing to pass over.
  if (chunk->skip != 0 && FileSeek(source, static_cast<int64_t>(chunk->skip), FILE_SEEK_CUR) < 0) {
    DisplayMessage(MSG_ERROR, "Could not read AVI data");
    return 0;
  }
  return 1;
}

namespace {

// What a walk over one stream's chunks does with each: 1 goes on, 0 stops,
// -1 is a read failure. The file stands at the chunk's data; `left` is what
// the file holds from there.
using StreamChunkVisit = int (*)(void* context, FileHandle source, const MoviChunk* chunk, uint64_t left);

// The walk of the copy, without its messages: every segment's list, each
// data chunk of `stream` handed to `visit`. The source's position is kept;
// 0 when the file cannot be read.
int WalkStreamChunks(FileHandle source, uint32_t streamCount, uint32_t stream, StreamChunkVisit visit,
                     void* context) {
  const int64_t saved = FileTell(source);
  const int64_t length = FileLength(source);
  if (saved < 0 || length < 0) return 0;
  MoviWalk walk = {};
  if (!ReadSegmentHead(source, 0, FCC_AVI, &walk.riffEnd)) walk.riffEnd = 0;
  if (FileSeek(source, 0, FILE_SEEK_SET) != 0) return 0;
  walk.segmentLength = FindChunk(source, FCC_movi);
  int more = walk.segmentLength != 0;
  while (more && !StopRequested()) {
    if (MoviWalkDone(&walk)) {
      more = NextMoviSegment(source, &walk);
      continue;
    }
    const int64_t at = FileTell(source);
    if (at < 0 || length - at < 8) break;
    MoviChunk chunk;
    if (!NextMoviChunk(source, streamCount, &chunk)) return 0;
    if (chunk.data && chunk.stream == stream) {
      const int went = visit(context, source, &chunk, static_cast<uint64_t>(length - at - 8));
      if (went < 0) return 0;
      if (went == 0) break;
    }
    PassMoviChunk(&walk, &chunk);
    // Nothing copies a data chunk here: its data is passed over too.
    if (chunk.data) chunk.skip += chunk.size;
    if (!SkipMoviChunk(source, &chunk)) return 0;
  }
  return FileSeek(source, saved, FILE_SEEK_SET) == saved;
}

int CountChunk(void* context, FileHandle, const MoviChunk* chunk, uint64_t left) {
  if (left < chunk->size) return 0;
  *static_cast<uint32_t*>(context) += 1;
  return 1;
}

struct StreamStart {
  unsigned char* bytes;
  uint32_t capacity;
  uint32_t* got;
  uint32_t* chunkSize;
};

int ReadStart(void* context, FileHandle source, const MoviChunk* chunk, uint64_t left) {
  // Empty chunks (dropped frames) hold nothing to look at.
  if (chunk->size == 0) return 1;
  const StreamStart* start = static_cast<const StreamStart*>(context);
  uint64_t take = left < chunk->size ? left : chunk->size;
  if (take > start->capacity) take = start->capacity;
  if (FileRead(source, start->bytes, static_cast<uint32_t>(take)) != static_cast<long>(take)) return -1;
  *start->got = static_cast<uint32_t>(take);
  *start->chunkSize = chunk->size;
  return 0;
}

}  // namespace

int CountStreamChunks(FileHandle source, uint32_t streamCount, uint32_t stream, uint32_t* count) {
  *count = 0;
  return WalkStreamChunks(source, streamCount, stream, CountChunk, count);
}

int ReadStreamStart(FileHandle source, uint32_t streamCount, uint32_t stream, unsigned char* bytes,
                    uint32_t capacity, uint32_t* got, uint32_t* chunkSize) {
  *got = 0;
  *chunkSize = 0;
  StreamStart start = {bytes, capacity, got, chunkSize};
  return WalkStreamChunks(source, streamCount, stream, ReadStart, &start);
}
