#include "avi/avi_format.h"
#include "core/job.h"
#include "core/messages.h"
#include "core/work_files.h"

int CollectKeyFrames(uint32_t stream, uint32_t frameCount, FileHandle source) {
  uint32_t size = FindChunk(source, FCC_idx1);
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
