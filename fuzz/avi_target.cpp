// The AVI reader on its own: what opening a source and the AVI-to-movie
// steps ask of it, without the job or the movie writer.
#include <cstdlib>
#include <string>
#include <vector>

#include "avi/avi_read.h"
#include "fuzz/targets.h"
#include "platform/file_io.h"
#include "platform/messages.h"

namespace {

void ReleaseAvi(AviFile* avi) {
  if (avi->streams) {
    const uint32_t count = avi->mainHeader ? avi->mainHeader->dwStreams : 0;
    for (uint32_t i = 0; i < count; i++) {
      FreeAviStream(avi->streams[i]);
    }
    std::free(avi->streams);
  }
  std::free(avi->mainHeader);
  *avi = AviFile{};
}

// The movi walk as the copy step makes it, passing over the data instead of
// copying it; counts the chunks of each stream.
void WalkMovi(FileHandle file, uint32_t streamCount, std::vector<uint32_t>* chunks, MoviWalk* walked) {
  MoviWalk& walk = *walked;
  if (!BeginMoviWalk(file, &walk)) return;
  while (!MoviWalkDone(&walk) || NextMoviSegment(file, &walk)) {
    MoviChunk chunk;
    if (!NextMoviChunk(file, streamCount, &chunk)) return;
    if (chunk.data) {
      const int64_t at = FileTell(file);
      const int64_t length = FileLength(file);
      // The copy refuses a chunk the file does not hold.
      if (at < 0 || length < 0 || static_cast<uint64_t>(length - at) < chunk.size) return;
      if (FileSeek(file, chunk.size, FILE_SEEK_CUR) < 0) return;
      (*chunks)[chunk.stream]++;
    }
    PassMoviChunk(&walk, &chunk);
    if (!SkipMoviChunk(file, &chunk)) return;
  }
}

}  // namespace

int FuzzAviReaders(const uint8_t* data, size_t size) {
  const std::string name = std::string(FUZZ_INPUT_DIRECTORY) + "/SOURCE.AVI";
  const FileHandle keys = FuzzScratchFile();
  ResetMessages();
  SetJobDisplay(nullptr);  // errors shown nowhere, every question answered No
  SetWarnings(1);
  FileServeFromMemory(name.c_str(), data, size);
  const FileHandle file = FileOpenRead(name.c_str());
  if (file == NO_FILE) std::abort();

  AviFile avi = {};
  if (ReadAviHeaders(file, &avi)) {
    const uint32_t streamCount = avi.mainHeader->dwStreams;
    std::vector<uint32_t> chunks(streamCount ? streamCount : 1, 0);
    MoviWalk walk = {};
    if (FileSeek(file, 0, FILE_SEEK_SET) == 0) WalkMovi(file, streamCount, &chunks, &walk);
    // Every video stream's key frames from its OpenDML index or idx1, as
    // the conversion reads them after the walk.
    AviKeyFrames found = {};
    LocateKeyFrameIndex(file, &walk, &found);
    for (uint32_t n = 0; n < streamCount; n++) {
      if (avi.streams[n]->header->fccType != FCC_vids) continue;
      if (FileSeek(keys, 0, FILE_SEEK_SET) != 0) break;
      if (CollectStreamKeyFrames(avi.streams[n], n, chunks[n], file, keys, &found) &&
          found.keyFrameCount > chunks[n])
        std::abort();
    }
  }
  ReleaseAvi(&avi);
  FileClose(file);
  FileServeFromMemory(nullptr, nullptr, 0);
  FuzzCheckHandles();
  return 0;
}
