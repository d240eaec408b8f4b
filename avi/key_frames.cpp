#include "avi/avi_format.h"
#include "core/job.h"
#include "core/messages.h"
#include "core/work_files.h"
#include "quicktime/atoms.h"

int CollectKeyFrames(uint32_t stream, uint32_t frameCount, FileHandle source) {
  uint32_t size = FindChunk(source, FCC_idx1);
  gJob.indexSize = size;
  gJob.indexPosition = size ? FileTell(source) : 0;
  if (size == 0) {
    gJob.tables.keyFrameCount = frameCount;
    return 1;
  }
  FileHandle keyFrames = WorkFileHandle();
  uint32_t frame = 0;
  for (uint32_t position = 0; position < size && size - position >= sizeof(AVIINDEXENTRY);
       position += sizeof(AVIINDEXENTRY)) {
    AVIINDEXENTRY entry;
    // An index cut short by the end of the file ends here.
    if (FileRead(source, &entry, sizeof entry) != static_cast<long>(sizeof entry)) break;
    if (!ChunkIdHasDigits(entry.ckid) || ChunkStreamNumber(entry.ckid) != stream) continue;
    frame++;
    if (entry.dwFlags & AVIIF_KEYFRAME) {
      gJob.tables.keyFrameCount++;
      if (!WriteLE32(keyFrames, frame)) return 0;
    }
  }
  return 1;
}

int ScanStreamKeyFrames(uint32_t stream, uint32_t limit, FileHandle source, FileHandle movieFile,
                        uint32_t* keyFrames) {
  *keyFrames = 0;
  const uint32_t size = gJob.indexSize;
  if (size == 0 || gJob.indexPosition <= 0) return 0;
  const int64_t saved = FileTell(source);
  if (saved < 0 || FileSeek(source, gJob.indexPosition, FILE_SEEK_SET) != gJob.indexPosition) return 0;
  uint32_t frame = 0;
  for (uint32_t position = 0; position < size && size - position >= sizeof(AVIINDEXENTRY) && frame < limit;
       position += sizeof(AVIINDEXENTRY)) {
    AVIINDEXENTRY entry;
    if (FileRead(source, &entry, sizeof entry) != static_cast<long>(sizeof entry)) break;
    if (!ChunkIdHasDigits(entry.ckid) || ChunkStreamNumber(entry.ckid) != stream) continue;
    frame++;
    if (!(entry.dwFlags & AVIIF_KEYFRAME)) continue;
    ++*keyFrames;
    if (movieFile != NO_FILE && !WriteBE32(movieFile, frame)) return 0;
  }
  return FileSeek(source, saved, FILE_SEEK_SET) == saved;
}
