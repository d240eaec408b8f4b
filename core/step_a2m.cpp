// AVI to movie, one bounded piece of work per call: work files and the mdat
// head, one movi chunk per call, then the movie atoms.
#include "core/job.h"
#include "core/messages.h"
#include "core/work_files.h"

namespace {

// Sizes in a movie are 32-bit; the moov writer checks its own part again.
constexpr uint64_t MOVIE_SIZE_LIMIT = 0xFFFFFFFFull;

void AddWalked(uint64_t bytes) {
  uint64_t walked = gJob.moviWalked + bytes;
  // A size that runs past the list ends the walk instead of wrapping it.
  gJob.moviWalked = walked > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(walked);
}

int BeginAviToMov() {
  if (!OpenTempFiles(gJob.mainHeader->dwStreams)) return 0;
  gJob.state = STEP_A2M_COPY;
  gJob.progress = 0.0f;
  if (!BeginMediaData(gJob.mainHeader->dwStreams, gJob.streams, gJob.destinationFile, gJob.sourceFile)) {
    DisplayMessage(MSG_ERROR, "Could not write MOV header");
    return 0;
  }
  gJob.moviLength = FindChunk(gJob.sourceFile, FCC_movi);
  if (gJob.moviLength == 0) {
    DisplayMessage(MSG_ERROR, "Could not read AVI data");
    return 0;
  }
  gJob.mediaDataSize = 8;
  gJob.moviWalked = 0;
  if (!EnsureCopyBuffer()) return 0;
  SetStatusText("Copying AVI Data");
  DisplayRepaintAll();
  return 1;
}

int EndOfMovi() {
  if (FileSeek(gJob.destinationFile, 0, FILE_SEEK_SET) != 0) return 0;
  if (!WriteBE32(gJob.destinationFile, gJob.mediaDataSize)) return 0;
  if (FileSeek(gJob.destinationFile, 0, FILE_SEEK_END) < 0) return 0;
  if (!CollectKeyFrames(static_cast<uint32_t>(gJob.videoIndex), gJob.mainHeader->dwTotalFrames, gJob.sourceFile)) {
    DisplayMessage(MSG_ERROR, "Could not find Key Frames");
    return 0;
  }
  EnterState(STEP_A2M_HEADERS, "Writing MOV Headers");
  gJob.progress = 1.0f;
  return 1;
}

// Copies one data chunk of `size` bytes; the source stands at its data.
int CopyDataChunk(uint32_t id, uint32_t size) {
  uint32_t n = ChunkStreamNumber(id);
  // A chunk that claims more than the file still holds is a damaged or cut
  // file, not a movie too large to describe.
  const int64_t at = FileTell(gJob.sourceFile);
  const int64_t length = FileLength(gJob.sourceFile);
  if (at < 0 || length < 0 || static_cast<uint64_t>(length - at) < size) {
    DisplayMessage(MSG_ERROR, "Could not read AVI data");
    return 0;
  }
  int64_t position = FileTell(gJob.destinationFile);
  if (position >= 0 && static_cast<uint64_t>(position) + size > MOVIE_SIZE_LIMIT) {
    DisplayMessage(MSG_ERROR, "The movie would be larger than 4 GB, which the format cannot describe");
    return 0;
  }
  gJob.chunkRecord.ckid = id;
  gJob.chunkRecord.dwFlags = 0;
  gJob.chunkRecord.dwChunkOffset = position < 0 ? 0 : static_cast<uint32_t>(position);
  gJob.chunkRecord.dwChunkLength = size;
  const AviStream* stream = gJob.streams[n];
  gJob.audio16 = stream->header->fccType == FCC_auds && stream->audioFormat &&
                 stream->audioFormat->wBitsPerSample == 16;
  if (!CopyAviChunk(n, &gJob.chunkRecord, gJob.sourceFile, gJob.destinationFile, gJob.audio16,
                    gJob.copyBuffer))
    return 0;
  gJob.mediaDataSize += size;
  return 1;
}

int CopyAviStep() {
  if (gJob.moviWalked >= gJob.moviLength) return EndOfMovi();
  uint32_t id = 0, size = 0;
  if (!ReadLE32(gJob.sourceFile, &id) || !ReadLE32(gJob.sourceFile, &size)) {
    DisplayMessage(MSG_ERROR, "Could not read AVI data\n");
    return 0;
  }
  uint64_t skip = 0;
  uint32_t n = ChunkStreamNumber(id);
  bool dataChunk = id != FCC_JUNK && id != FCC_LIST && ChunkIdHasDigits(id) && n < gJob.mainHeader->dwStreams;
  if (id == FCC_LIST) {
    skip = 4;
    AddWalked(12);
  } else if (dataChunk) {
    if (!CopyDataChunk(id, size)) return 0;
    skip = size & 1;
    AddWalked(static_cast<uint64_t>(size) + (size & 1) + 8);
  } else {
    // JUNK, and anything that names no stream of this file (index chunks of
    // extended files, stray ids), is passed over by its size.
    skip = static_cast<uint64_t>(size) + (size & 1);
    AddWalked(skip + 8);
  }
  gJob.audio16 = 0;
  gJob.progress = static_cast<float>(static_cast<double>(gJob.moviWalked) / gJob.moviLength);
  DisplaySetProgressFill(gJob.progress);
  DisplayRepaintProgress();
  if (FileSeek(gJob.sourceFile, static_cast<int64_t>(skip), FILE_SEEK_CUR) < 0) {
    DisplayMessage(MSG_ERROR, "Could not read AVI data");
    return 0;
  }
  return 1;
}

int WriteHeadersStep() {
  DisplaySetBusyCursor(1);
  // Flushed here, so that data the disk refused cannot end as "Complete".
  if (!WriteMovieHeaders(gJob.mainHeader, gJob.streams, gJob.destinationFile) ||
      !FileFlush(gJob.destinationFile)) {
    DisplayMessage(MSG_ERROR, "Could not write MOV headers");
    DisplaySetBusyCursor(0);
    return 0;
  }
  CompleteConversion();
  DisplaySetBusyCursor(0);
  return 1;
}

}  // namespace

int StepAviToMov() {
  switch (gJob.state) {
    case STEP_A2M_BEGIN:
      return BeginAviToMov();
    case STEP_A2M_COPY:
      return CopyAviStep();
    case STEP_A2M_HEADERS:
      return WriteHeadersStep();
    default:
      return 0;
  }
}
