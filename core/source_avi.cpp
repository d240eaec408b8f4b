// The job's side of an AVI source: its records and its stream tables.
#include <cstdlib>

#include "core/job.h"
#include "platform/messages.h"

int CreateStreamTables(uint32_t count) {
  StreamTables& tables = gJob.tables;
  tables.savedFrameWidth = -1;
  tables.savedFrameHeight = -1;
  std::free(tables.sampleCounts);
  tables.sampleCounts = static_cast<uint32_t*>(std::calloc(count ? count : 1, sizeof(uint32_t)));
  if (!tables.sampleCounts) {
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return 0;
  }
  tables.streamCount = count;
  return 1;
}

int ReadAviSource(int lookOnly) {
  AviFile avi = {};
  avi.lookOnly = lookOnly ? 1 : 0;
  HeldError held = {};
  if (lookOnly) HoldErrors(&held);
  const int read = ReadAviStreams(gJob.sourceFile, &avi);
  if (lookOnly) HoldErrors(nullptr);
  // Kept also when reading failed, so that releasing the records frees them.
  gJob.mainHeader = avi.mainHeader;
  gJob.streams = avi.streams;
  if (!read) {
    if (held.held) DisplayMessage(MSG_ERROR, held.text);
    return 0;
  }
  // A stream of another kind refuses the file; the checks, made for video
  // and sound, are not run on it.
  if (!(held.held && KeepRefusal(held, avi.refusedStream))) {
    if (lookOnly) HoldErrors(&held);
    const int passed = CheckStreams(&avi) && SettleVideoBitstreams(gJob.sourceFile, &avi);
    if (lookOnly) HoldErrors(nullptr);
    if (!passed && !(lookOnly && KeepRefusal(held, avi.refusedStream))) return 0;
  }
  gJob.videoIndex = avi.videoIndex;
  gJob.audioIndex = avi.audioIndex;
  if (!CreateStreamTables(avi.mainHeader->dwStreams)) return 0;
  gJob.tables.savedFrameWidth = avi.savedFrameWidth;
  gJob.tables.savedFrameHeight = avi.savedFrameHeight;
  return 1;
}
