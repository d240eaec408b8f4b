// AVI to movie, one bounded piece of work per call: work files and the mdat
// head, one movi chunk per call, then the movie atoms.
#include "core/job.h"
#include "platform/messages.h"
#include "core/convert_a2m.h"
#include "core/work_files.h"

namespace {

int BeginAviToMov() {
  gJob.chunkLeft = 0;
  // H.264, HEVC and MPEG-4 streams note their frames' order in work files of their own.
  const uint32_t streams = gJob.mainHeader->dwStreams;
  if (!OpenTempFiles(streams + BitstreamStreamCount())) return 0;
  if (!BeginBitstreamCopies(streams)) return 0;
  gJob.state = STEP_A2M_COPY;
  gJob.progress = 0.0f;
  // The media data is at most what the source holds.
  const int64_t sourceLength = FileLength(gJob.sourceFile);
  if (sourceLength < 0 || !BeginMediaData(gJob.destinationFile, static_cast<uint64_t>(sourceLength), &gJob.mediaData)) {
    ReportFailure("Could not write MOV header");
    return 0;
  }
  if (!BeginMoviWalk(gJob.sourceFile, &gJob.movi)) return 0;
  if (!EnsureCopyBuffer()) return 0;
  SetStatusText("Copying AVI Data");
  DisplayRepaintAll();
  return 1;
}

int EndOfMovi() {
  if (!EndMediaData(gJob.destinationFile, &gJob.mediaData)) return 0;
  // What the copy left in the source's cache is of no more use; the moov
  // written next fills the destination's.
  if (!FileReleaseCache(gJob.sourceFile)) return 0;
  if (!EndBitstreamCopies()) return 0;
  // Counts in the headers are hints: key frames are numbered among the
  // frames copied.
  const uint32_t video = static_cast<uint32_t>(gJob.videoIndex);
  const bool hasVideo = gJob.videoIndex >= 0 && video < gJob.tables.streamCount;
  const uint32_t copied = hasVideo ? gJob.tables.sampleCounts[video] : 0;
  LocateKeyFrameIndex(gJob.sourceFile, &gJob.movi, &gJob.keyFrames);
  if (!CollectStreamKeyFrames(hasVideo ? gJob.streams[video] : nullptr, video, copied, gJob.sourceFile,
                              WorkFileHandle(), &gJob.keyFrames)) {
    ReportFailure("Could not find Key Frames");
    return 0;
  }
  gJob.movieAtomsBegun = 0;
  EnterState(STEP_A2M_HEADERS, "Writing MOV Headers");
  gJob.progress = 1.0f;
  return 1;
}

// A DIB frame goes into the movie as a 'raw ' frame; an empty chunk (a
// frame the writer dropped) stays empty.
int CopyRearrangedFrame(uint32_t n, uint32_t size, const FrameRows& rows) {
  const SampleRecords records = {TempFileHandle(n), &gJob.tables.sampleCounts[n]};
  if (size == 0) return RecordSample(records, 0, 0, gJob.destinationFile);
  const FrameRows raw = MovieRowsOf(rows);
  const unsigned char* frame = ReadRearrangedFrame(gJob.sourceFile, size, rows, raw);
  if (!frame) return 0;
  const uint32_t bytes = static_cast<uint32_t>(FrameBytes(raw));
  return RecordSample(records, bytes, 0, gJob.destinationFile) && WriteBytes(gJob.destinationFile, frame, bytes);
}

// The copied chunk's progress over the movi lists, with `copied` bytes of
// the chunk being copied.
void ShowProgress(uint64_t copied) {
  const double walked =
      static_cast<double>(gJob.movi.moviWalked + copied) / static_cast<double>(gJob.movi.moviLength);
  gJob.progress = static_cast<float>(walked < 1.0 ? walked : 1.0);
  DisplaySetProgressFill(gJob.progress);
  DisplayRepaintProgress();
}

// The walk passes a chunk dealt with.
int PassChunk(const MoviChunk* chunk) {
  PassMoviChunk(&gJob.movi, chunk);
  gJob.audio16 = 0;
  ShowProgress(0);
  return SkipMoviChunk(gJob.sourceFile, chunk);
}

// Copies the next piece of the data chunk being copied; once it is whole,
// its sample is recorded and the walk passes it.
int ContinueDataChunk() {
  const MoviChunk* chunk = &gJob.copyChunk;
  const uint32_t bound = StepCopyBytes(PcmChangeUnit(gJob.chunkChange));
  const uint32_t piece = gJob.chunkLeft < bound ? gJob.chunkLeft : bound;
  if (!CopyChunkData(gJob.sourceFile, gJob.chunkSourceAt, piece, gJob.destinationFile, gJob.chunkChange)) return 0;
  gJob.chunkSourceAt += piece;
  gJob.chunkLeft -= piece;
  if (gJob.chunkLeft != 0) {
    ShowProgress(chunk->size - gJob.chunkLeft);
    return 1;
  }
  // Recorded once whole: a stop between the pieces leaves no sample short.
  const uint32_t n = chunk->stream;
  if (!RecordSampleAt({TempFileHandle(n), &gJob.tables.sampleCounts[n]}, gJob.chunkStart, chunk->size, 0)) return 0;
  const BitstreamCopy* copy = StreamBitstreamCopy(n);
  if (copy && copy->mpeg4 && !SettleMpeg4Frame(n)) return 0;
  return PassChunk(chunk);
}

// Starts the copy of a data chunk; the source stands at its data.
int BeginDataChunk(const MoviChunk* chunk) {
  const uint32_t n = chunk->stream;
  const uint32_t size = chunk->size;
  // A chunk that claims more than the file still holds is a damaged or cut
  // file, not a movie too large to describe.
  const int64_t at = FileTell(gJob.sourceFile);
  const int64_t length = FileLength(gJob.sourceFile);
  if (at < 0 || length < 0 || static_cast<uint64_t>(length - at) < size) {
    DisplayMessage(MSG_ERROR, "Could not read AVI data");
    return 0;
  }
  if (n >= gJob.tables.streamCount || TempFileHandle(n) == NO_FILE) return 0;
  // Reframed frames change length: they pass through memory whole and are
  // recorded as written.
  if (const BitstreamCopy* copy = StreamBitstreamCopy(n)) {
    if (!copy->mpeg4) return CopyBitstreamFrame(n, size) && PassChunk(chunk);
    if (!ReadMpeg4FrameOrder(n, size)) return 0;
  }
  const AviStream* stream = gJob.streams[n];
  // A frame whose rows are rearranged passes through memory whole.
  FrameRows rows;
  if (gJob.rowsConverting && AviStreamRows(stream, &rows))
    return CopyRearrangedFrame(n, size, rows) && PassChunk(chunk);
  // Only PCM changes its bytes; coded sound is copied as it is.
  const AviPcmRule* rule = stream->header->fccType == FCC_auds && stream->audioFormat &&
                                   stream->audioFormat->wFormatTag == WAVE_FORMAT_PCM
                               ? AviPcmToMovie(stream->audioFormat->wBitsPerSample)
                               : nullptr;
  gJob.chunkChange = rule ? rule->change : PCM_AS_IS;
  gJob.audio16 = gJob.chunkChange == PCM_SWAP_PAIRS;
  gJob.copyChunk = *chunk;
  gJob.chunkSourceAt = at;
  gJob.chunkStart = FileTell(gJob.destinationFile);
  gJob.chunkLeft = size;
  if (gJob.chunkStart < 0) return 0;
  // An empty chunk is a sample too: it is recorded in this same call.
  return ContinueDataChunk();
}

int CopyAviStep() {
  if (gJob.chunkLeft != 0) return ContinueDataChunk();
  // Past the first segment's list come those of the AVIX segments.
  while (MoviWalkDone(&gJob.movi))
    if (!NextMoviSegment(gJob.sourceFile, &gJob.movi)) return EndOfMovi();
  MoviChunk chunk;
  if (!NextMoviChunk(gJob.sourceFile, gJob.mainHeader->dwStreams, &chunk)) return 0;
  if (chunk.data) return BeginDataChunk(&chunk);
  return PassChunk(&chunk);
}

// The movie atom, a bounded slice of its tables per step; the first step
// works out the tracks. Flushed at the end, so that data the disk refused
// cannot end as "Complete".
int HeadersSlice() {
  if (!gJob.movieAtomsBegun) {
    gJob.movieAtomsBegun = 1;
    if (!MovieWriteFromAvi(&gJob.movieWrite) ||
        !BeginMovieHeaders(&gJob.movieWrite, gJob.destinationFile, &gJob.movieAtoms))
      return 0;
  }
  if (!ContinueMovieHeaders(&gJob.movieWrite, &gJob.movieAtoms, StepWorkUnits())) return 0;
  if (!MovieHeadersWritten(&gJob.movieAtoms)) return 1;
  return FileFlush(gJob.destinationFile);
}

int WriteHeadersStep() {
  DisplaySetBusyCursor(1);
  const int written = HeadersSlice();
  if (!written) {
    ReleaseMovieWrite(&gJob.movieWrite);
    ReportFailure("Could not write MOV headers");
    DisplaySetBusyCursor(0);
    return 0;
  }
  if (!MovieHeadersWritten(&gJob.movieAtoms)) {
    DisplaySetBusyCursor(0);
    return 1;
  }
  ReleaseMovieWrite(&gJob.movieWrite);
  const int complete = CompleteConversion();
  DisplaySetBusyCursor(0);
  return complete;
}

}  // namespace

int FinishStoppedAviToMov() {
  if (gJob.state == STEP_A2M_COPY && gJob.chunkLeft != 0) {
    // The chunk being copied is not kept: the file ends where it began.
    gJob.chunkLeft = 0;
    if (!FileTruncate(gJob.destinationFile, gJob.chunkStart) ||
        FileSeek(gJob.destinationFile, gJob.chunkStart, FILE_SEEK_SET) != gJob.chunkStart)
      return -1;
  }
  if (gJob.state == STEP_A2M_COPY) {
    // Every track of a movie needs a sample: until each stream has one
    // copied, there is nothing to keep.
    for (uint32_t i = 0; i < gJob.tables.streamCount; i++)
      if (gJob.tables.sampleCounts[i] == 0) return 0;
    // What is left of the movi lists is passed over; the key frames are
    // those of the frames copied.
    if (!EndOfMovi()) return -1;
  }
  if (gJob.state != STEP_A2M_HEADERS) return 0;
  // The movie atom begun is written on to its end.
  while (gJob.state == STEP_A2M_HEADERS)
    if (!WriteHeadersStep()) return -1;
  return 1;
}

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
