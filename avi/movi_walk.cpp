// The walk over the movi list: chunk heads, lists entered, everything that
// is not data of a stream of the file passed over by its size.
#include "avi/avi_read.h"
#include "platform/messages.h"

int BeginMoviWalk(FileHandle source, MoviWalk* walk) {
  walk->moviLength = FindChunk(source, FCC_movi);
  walk->moviWalked = 0;
  if (walk->moviLength == 0) {
    DisplayMessage(MSG_ERROR, "Could not read AVI data");
    return 0;
  }
  return 1;
}

int NextMoviChunk(FileHandle source, uint32_t streamCount, MoviChunk* chunk) {
  chunk->id = 0;
  chunk->size = 0;
  if (!ReadLE32(source, &chunk->id) || !ReadLE32(source, &chunk->size)) {
    DisplayMessage(MSG_ERROR, "Could not read AVI data\n");
    return 0;
  }
  const uint32_t id = chunk->id;
  const uint64_t size = chunk->size;
  const uint64_t pad = size & 1;
  chunk->stream = ChunkStreamNumber(id);
  chunk->data = id != FCC_JUNK && id != FCC_LIST && ChunkIdHasDigits(id) && chunk->stream < streamCount;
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
  const uint64_t walked = walk->moviWalked + chunk->walked;
  // A size that runs past the list ends the walk instead of wrapping it.
  walk->moviWalked = walked > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(walked);
}

int SkipMoviChunk(FileHandle source, const MoviChunk* chunk) {
  if (FileSeek(source, static_cast<int64_t>(chunk->skip), FILE_SEEK_CUR) < 0) {
    DisplayMessage(MSG_ERROR, "Could not read AVI data");
    return 0;
  }
  return 1;
}
