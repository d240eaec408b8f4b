#include "avi/avi_read.h"

namespace {

// Walks `size` bytes of idx1 entries from the source's position, numbering
// the stream's entries from 1 (at most `limit` of them), and hands each key
// frame's number to visit. An index cut short by the end of the file ends
// the walk; no entry is reused.
template <typename Visit>
int WalkKeyFrames(FileHandle source, uint32_t size, uint32_t stream, uint32_t limit, Visit visit) {
  // The entries are read a run at a time; the source is left behind the
  // last entry walked, as if they had been read one by one.
  constexpr uint32_t kRun = 128;
  AVIINDEXENTRY entries[kRun];
  uint32_t frame = 0;
  for (uint32_t position = 0; position < size && size - position >= sizeof(AVIINDEXENTRY) && frame < limit;) {
    const uint32_t left = (size - position) / sizeof(AVIINDEXENTRY);
    const uint32_t want = left < kRun ? left : kRun;
    const long got = FileRead(source, entries, want * sizeof(AVIINDEXENTRY));
    if (got < static_cast<long>(sizeof(AVIINDEXENTRY))) break;
    const uint32_t read = static_cast<uint32_t>(got) / sizeof(AVIINDEXENTRY);
    uint32_t walked = 0;
    while (walked < read && frame < limit) {
      const AVIINDEXENTRY& entry = entries[walked++];
      if (!ChunkIdHasDigits(entry.ckid) || ChunkStreamNumber(entry.ckid) != stream) continue;
      frame++;
      if ((entry.dwFlags & AVIIF_KEYFRAME) && !visit(frame)) return 0;
    }
    position += walked * sizeof(AVIINDEXENTRY);
    const int64_t unread = got - static_cast<long>(walked * sizeof(AVIINDEXENTRY));
    if (unread != 0 && FileSeek(source, -unread, FILE_SEEK_CUR) < 0) return 0;
    // An index cut short by the end of the file ends the walk.
    if (read < want) break;
  }
  return 1;
}

}  // namespace

int CollectKeyFrames(uint32_t stream, uint32_t limit, FileHandle source, FileHandle keyFrameFile,
                     AviKeyFrames* found) {
  found->keyFrameCount = 0;
  uint32_t size = FindChunk(source, FCC_idx1);
  found->indexSize = size;
  found->indexPosition = size ? FileTell(source) : 0;
  if (size == 0) return 1;
  return WalkKeyFrames(source, size, stream, limit, [&](uint32_t frame) {
    found->keyFrameCount++;
    return WriteLE32(keyFrameFile, frame);
  });
}

int ScanStreamKeyFrames(const AviKeyFrames* index, uint32_t stream, uint32_t limit, FileHandle source,
                        FileHandle keyFrameFile, uint32_t* keyFrames) {
  *keyFrames = 0;
  if (index->indexSize == 0 || index->indexPosition <= 0) return 0;
  const int64_t saved = FileTell(source);
  if (saved < 0 || FileSeek(source, index->indexPosition, FILE_SEEK_SET) != index->indexPosition) return 0;
  if (!WalkKeyFrames(source, index->indexSize, stream, limit, [&](uint32_t frame) {
        ++*keyFrames;
        return keyFrameFile == NO_FILE || WriteLE32(keyFrameFile, frame);
      }))
    return 0;
  return FileSeek(source, saved, FILE_SEEK_SET) == saved;
}
