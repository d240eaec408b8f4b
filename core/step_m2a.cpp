// Movie to AVI, one bounded piece of work per call: tables, plan, headers,
// one chunk per call, then the index.
#include "core/job.h"
#include "platform/messages.h"
#include "avi/reframe_copy.h"
#include "core/convert_m2a.h"
#include "core/work_files.h"

namespace {

int StepTables() {
  // Start has read and checked them already, before the destination existed.
  if (!gJob.tablesChecked && !LoadTrackTables()) return 0;
  // The plan, and the super index entries of a file written in segments.
  if (OpenTempFiles(2) != 2) return 0;
  gJob.planFile = TempFileHandle(0);
  gJob.superIndexFile = TempFileHandle(1);
  if (!EnsureCopyBuffer()) return 0;
  if (FileSeek(gJob.sourceFile, 0, FILE_SEEK_SET) < 0) {
    DisplayMessage(MSG_ERROR, "Could not read MOV file");
    return 0;
  }
  gJob.planBegun = 0;
  EnterState(STEP_M2A_PLAN, "Creating Index");
  return 1;
}

// The plan is made a bounded slice per step, the busy cursor shown during
// each; the first step checks the movie and starts it.
int PlanSlice() {
  if (!gJob.planBegun) {
    if (!BeginInterleavePlan(&gJob.movie, &gJob.plan, gJob.sourceFile, gJob.rowsConverting)) return 0;
    gJob.planBegun = 1;
  }
  if (!ContinueInterleavePlan(&gJob.movie, &gJob.plan, gJob.planFile, gJob.sourceFile, StepWorkUnits())) return 0;
  gJob.progress = static_cast<float>(PlanFraction(&gJob.plan));
  DisplaySetProgressFill(gJob.progress);
  DisplayRepaintProgress();
  if (!PlanFinished(&gJob.plan)) return 1;
  // The plan read the tables of every track at once; the copy reads on in
  // file order and needs little of that cache, which the destination's
  // would otherwise add to.
  if (!FileReleaseCache(gJob.sourceFile)) return 0;
  EnterState(STEP_M2A_HEADERS, "Writing AVI Header");
  return 1;
}

int StepPlan() {
  DisplaySetBusyCursor(1);
  const int planned = PlanSlice();
  DisplaySetBusyCursor(0);
  return planned;
}

int StepHeaders() {
  RiffWriter writer = {gJob.destinationFile, 0};
  // A destination that takes no bytes fails before the headers are worked out.
  if (!BeginAviFile(&writer, &gJob.aviFile)) return 0;
  AviHeaderRecords headers = {};
  int written = AviHeadersFromMovie(&gJob.movie, &gJob.plan, gJob.sourceFile, &headers);
  headers.superIndexAt = gJob.superIndexAt;
  written = written && WriteAviHeaders(&writer, &gJob.aviFile, &headers);
  ReleaseAviHeaders(&headers);
  if (!written) return 0;
  // The copy takes the chunks into segments as the plan counted them.
  const uint32_t streams = gJob.movie.header->trackCount;
  StartAviSegments(&gJob.segments, gJob.plan.headBytes + OdmlHeaderBytes(streams, gJob.plan.superIndexEntries),
                   streams);
  gJob.segmentFirst = 0;
  gJob.firstSegmentChunks = 0;
  gJob.closingSegment = 0;

  gJob.planRunFirst = 0;
  gJob.planRunCount = 0;
  gJob.planRunPlaced = 0;
  gJob.chunkLeft = 0;
  gJob.planCount = gJob.plan.chunkCount;
  gJob.planDone = 0;
  gJob.progress = 0.0f;
  EnterState(STEP_M2A_COPY, "Copying MOV Data");
  return 1;
}

int Segmented() { return gJob.plan.superIndexEntries != 0; }

// Writes the records of the run, with the offsets put in, back to the plan file.
int WritePlanRun() {
  if (!gJob.planRunPlaced) return 1;
  gJob.planRunPlaced = 0;
  const int64_t at = int64_t{gJob.planRunFirst} * PLANNED_CHUNK_BYTES;
  const size_t bytes = size_t{gJob.planRunCount} * PLANNED_CHUNK_BYTES;
  return FileWriteAt(gJob.planFile, at, gJob.planRun, bytes) == static_cast<long>(bytes);
}

// The plan record of chunk planDone into gJob.plannedChunk, read with the
// records behind it when the run does not hold it.
int ReadPlanRecord() {
  const uint32_t n = gJob.planDone;
  if (n < gJob.planRunFirst || n - gJob.planRunFirst >= gJob.planRunCount) {
    if (!WritePlanRun()) return 0;
    gJob.planRunCount = 0;
    const uint32_t left = gJob.planCount - n;
    const uint32_t count = left < PLAN_RUN_RECORDS ? left : PLAN_RUN_RECORDS;
    const size_t bytes = size_t{count} * PLANNED_CHUNK_BYTES;
    if (!SeekPlannedChunk(gJob.planFile, n) || !ReadBytes(gJob.planFile, gJob.planRun, bytes)) return 0;
    gJob.planRunFirst = n;
    gJob.planRunCount = count;
  }
  LoadPlannedChunk(gJob.planRun + size_t{n - gJob.planRunFirst} * PLANNED_CHUNK_BYTES, &gJob.plannedChunk);
  return 1;
}

// The chunk about to be copied gets its offset, in the run for now.
int PlacePlanRecord(FileHandle destination, PlannedChunk* record) {
  unsigned char* bytes = gJob.planRun + size_t{gJob.planDone - gJob.planRunFirst} * PLANNED_CHUNK_BYTES;
  if (!PlaceIndexEntry(bytes, &gJob.aviFile, destination, record)) return 0;
  gJob.planRunPlaced = 1;
  return 1;
}

// How far the indexes at the end are: a segment's, then (INDEX_DONE) what
// the file adds, until INDEX_COMPLETE.
enum IndexStage : uint8_t { INDEX_STREAMS = 0, INDEX_MOVI_END, INDEX_IDX1, INDEX_RIFF_END, INDEX_DONE, INDEX_COMPLETE };

void StartIndexes() {
  gJob.indexStream = 0;
  gJob.indexStage = INDEX_STREAMS;
  gJob.indexSlices = IndexSlices{};
}

// Closes segment `segment`, which holds the plan records from segmentFirst
// to `end`, `units` plan records at most a call, until indexStage is
// INDEX_DONE: an ix## per stream at the end of its movi list (their super
// index entries kept for the end), the first segment's idx1, the RIFF.
int ContinueEndSegment(uint32_t segment, uint32_t end, uint32_t units) {
  RiffWriter writer = {gJob.destinationFile, 0};
  const SegmentChunks chunks = {gJob.segmentFirst, end - gJob.segmentFirst, gJob.aviFile.moviStart};
  const uint32_t streams = gJob.movie.header->trackCount;
  if (gJob.indexStage == INDEX_STREAMS) {
    const uint32_t t = gJob.indexStream;
    if (t >= streams || t >= PLAN_MAX_TRACKS) {
      gJob.indexStage = INDEX_MOVI_END;
    } else {
      const MovTrack* track = gJob.movie.tracks[t];
      const SoundDescription* sound = track->mediaType == FCC_soun ? track->soundDescription : nullptr;
      AVISUPERINDEXENTRY listed;
      if (!WriteStandardIndexSlice(&writer, gJob.planFile, chunks, gJob.plan.chunkIds[t], sound != nullptr, units,
                                   &gJob.indexSlices, &listed))
        return 0;
      if (!gJob.indexSlices.finished) return 1;
      // Sound lasts its sample frames, as its strh counts them; packet sound
      // its packets, as listed.
      const uint64_t bytes = gJob.indexSlices.dataBytes;
      const uint32_t frameBytes =
          sound && !IsPacketSound(track) ? uint32_t{sound->numberOfChannels} * sound->sampleSize / 8 : 0;
      if (frameBytes) listed.dwDuration = static_cast<uint32_t>(bytes / frameBytes);
      if (!WriteSuperIndexEntry(gJob.superIndexFile, listed)) return 0;
      gJob.indexSlices = IndexSlices{};
      gJob.indexStream = t + 1;
      return 1;
    }
  }
  if (gJob.indexStage == INDEX_MOVI_END) {
    if (!EndMoviList(&writer, &gJob.aviFile)) return 0;
    gJob.indexStage = segment == 0 ? INDEX_IDX1 : INDEX_RIFF_END;
  }
  if (gJob.indexStage == INDEX_IDX1) {
    if (!WriteAviIndexSlice(&writer, gJob.planFile, end, units, &gJob.indexSlices)) return 0;
    if (!gJob.indexSlices.finished) return 1;
    gJob.indexSlices = IndexSlices{};
    gJob.firstSegmentChunks = end;
    gJob.indexStage = INDEX_RIFF_END;
  }
  if (gJob.indexStage == INDEX_RIFF_END) {
    if (!EndAviFile(&writer, &gJob.aviFile)) return 0;
    gJob.indexStage = INDEX_DONE;
  }
  return 1;
}

// The last segment closed, a slice per step, every stream's super index
// goes where its room was kept.
int ContinueEndSegmentedFile(uint32_t units) {
  if (gJob.indexStage != INDEX_DONE) return ContinueEndSegment(gJob.segments.index, gJob.planDone, units);
  const uint32_t streams = gJob.movie.header->trackCount;
  const uint32_t written = gJob.segments.index + 1;
  if (written > gJob.plan.superIndexEntries) return 0;
  for (uint32_t t = 0; t < streams && t < PLAN_MAX_TRACKS; ++t)
    if (!FillSuperIndex(gJob.destinationFile, gJob.superIndexAt[t], gJob.plan.chunkIds[t], gJob.superIndexFile, t,
                        streams, written))
      return 0;
  gJob.indexStage = INDEX_COMPLETE;
  return 1;
}

// idx1 of the chunks copied, a slice per step, then the RIFF size.
int ContinuePlainIndex(uint32_t units) {
  RiffWriter writer = {gJob.destinationFile, 0};
  if (gJob.indexStage == INDEX_STREAMS) {
    // The chunks copied: all that were planned, unless the conversion was stopped.
    if (!WriteAviIndexSlice(&writer, TempFileHandle(0), gJob.planDone, units, &gJob.indexSlices)) return 0;
    if (!gJob.indexSlices.finished) return 1;
    gJob.indexStage = INDEX_RIFF_END;
  }
  if (!EndAviFile(&writer, &gJob.aviFile)) return -1;
  gJob.indexStage = INDEX_COMPLETE;
  return 1;
}

int EndOfPlan() {
  if (!WritePlanRun()) return 0;
  RiffWriter writer = {gJob.destinationFile, 0};
  // A segmented file keeps its last movi list open for its indexes.
  if (!Segmented() && !EndMoviList(&writer, &gJob.aviFile)) return 0;
  DisplaySetProgressFill(1.0);
  StartIndexes();
  EnterState(STEP_M2A_INDEX, "Writing AVI Index");
  return 1;
}

// The chunk just read opens a new segment when the one being written
// cannot take it: that one is closed over the next steps.
int NextSegmentIfFull(const PlannedChunk& chunk) {
  if (!Segmented() || !TakeSegmentChunk(&gJob.segments, chunk.dwChunkLength)) return 1;
  if (gJob.segments.index >= gJob.plan.superIndexEntries) return 0;
  StartIndexes();
  gJob.closingSegment = 1;
  return 1;
}

// A slice of the segment being closed; once it is closed, the next begins.
int ContinueSegmentClose(uint32_t units) {
  // The cursor has moved on to the segment the chunk read opens.
  if (!WritePlanRun() || !ContinueEndSegment(gJob.segments.index - 1, gJob.planDone, units)) return 0;
  if (gJob.indexStage != INDEX_DONE) return 1;
  gJob.closingSegment = 0;
  RiffWriter writer = {gJob.destinationFile, 0};
  if (!BeginAvixSegment(&writer, &gJob.aviFile)) return 0;
  gJob.segmentFirst = gJob.planDone;
  return 1;
}

// Copies the next piece of the planned chunk being copied; the pad byte
// once it is whole.
int ContinuePlannedChunk() {
  const PlannedChunk& record = gJob.plannedChunk;
  const uint32_t bound = StepCopyBytes(PcmChangeUnit(gJob.chunkChange));
  const uint32_t piece = gJob.chunkLeft < bound ? gJob.chunkLeft : bound;
  RiffWriter writer = {gJob.destinationFile, 0};
  if (!CopyPlannedPiece(&writer, gJob.sourceFile, gJob.chunkSourceAt, piece, gJob.chunkChange)) return 0;
  gJob.chunkSourceAt += piece;
  gJob.chunkLeft -= piece;
  double done = gJob.planDone;
  if (gJob.chunkLeft != 0) done += 1.0 - static_cast<double>(gJob.chunkLeft) / record.dwChunkLength;
  else if (!EndPlannedChunk(&writer, record)) return 0;
  gJob.progress = static_cast<float>(done / gJob.planCount);
  DisplaySetProgressFill(gJob.progress);
  DisplayRepaintProgress();
  if (gJob.chunkLeft == 0) gJob.planDone += 1;
  return 1;
}

// A chunk copied in one step.
int ChunkCopied() {
  gJob.progress = static_cast<float>(gJob.planDone) / static_cast<float>(gJob.planCount);
  DisplaySetProgressFill(gJob.progress);
  DisplayRepaintProgress();
  gJob.planDone += 1;
  return 1;
}

// Copies the plan record just read (gJob.plannedChunk), or begins to.
int CopyPlannedRecord() {
  const FileHandle destination = gJob.destinationFile;
  PlannedChunk* record = &gJob.plannedChunk;
  if (!PlacePlanRecord(destination, record)) return 0;

  // The plan only names tracks of this movie; anything else is a damaged plan.
  const uint32_t track = ChunkStreamNumber(record->ckid);
  const uint32_t trackCount = gJob.movie.header ? gJob.movie.header->trackCount : 0;
  MovTrack** tracks = gJob.movie.tracks;
  if (!ChunkIdHasDigits(record->ckid) || track >= trackCount || !tracks || !tracks[track]) return 0;
  // A frame whose rows are rearranged has the DIB's length in the plan.
  const FrameRows rows = PlannedRows(&gJob.plan, track);
  const uint32_t sourceLength = record->sourceLength;
  gJob.audio16 = 0;
  gJob.twosAudio = 0;
  PcmChange change = PCM_AS_IS;
  const MovTrack* movTrack = tracks[track];
  if (movTrack->mediaType == FCC_soun && movTrack->soundDescription) {
    const SoundDescription* sound = movTrack->soundDescription;
    // Compressed sound goes as it is stored.
    change = TrackSoundCodec(movTrack) ? PCM_AS_IS : MoviePcmToAvi(sound->dataFormat, sound->sampleSize);
    gJob.audio16 = change == PCM_SWAP_PAIRS;
    gJob.twosAudio = change == PCM_FLIP_SIGN;
  }
  if (record->sourceOffset > static_cast<uint64_t>(INT64_MAX)) return 0;

  // The source's position is known from the plan: the copy reads from there.
  gJob.chunkChange = change;
  gJob.chunkSourceAt = static_cast<int64_t>(record->sourceOffset);
  gJob.chunkStart = FileTell(destination);
  gJob.chunkLeft = record->dwChunkLength;
  RiffWriter writer = {destination, 0};
  const NalFraming* framing = track < PLAN_MAX_TRACKS ? &gJob.plan.framing[track] : nullptr;
  if (rows.bits && sourceLength != 0) {
    // A frame whose rows are rearranged passes through memory whole, in one step.
    gJob.chunkLeft = 0;
    if (FileSeek(gJob.sourceFile, gJob.chunkSourceAt, FILE_SEEK_SET) != gJob.chunkSourceAt) return 0;
    const unsigned char* frame = ReadRearrangedFrame(gJob.sourceFile, sourceLength, rows, AviRowsOf(rows));
    if (!frame || !PutRecordChunk(&writer, record->ckid, frame, record->dwChunkLength)) return 0;
    return ChunkCopied();
  }
  if (framing && framing->codec != NAL_NONE) {
    // A rewritten frame goes unit by unit, in one step.
    gJob.chunkLeft = 0;
    if (FileSeek(gJob.sourceFile, gJob.chunkSourceAt, FILE_SEEK_SET) != gJob.chunkSourceAt) return 0;
    if (!CopyReframedChunk(&writer, *record, gJob.sourceFile, framing)) return 0;
    return ChunkCopied();
  }
  if (!BeginPlannedChunk(&writer, *record)) return 0;
  return ContinuePlannedChunk();
}

int StepCopy() {
  if (!gJob.closingSegment) {
    if (gJob.chunkLeft != 0) return ContinuePlannedChunk();
    if (gJob.planDone >= gJob.planCount) return EndOfPlan();
    if (!ReadPlanRecord()) return 0;
    if (!NextSegmentIfFull(gJob.plannedChunk)) return 0;
  }
  // A segment to close first: a slice a step, the record once it is closed.
  if (gJob.closingSegment) {
    if (!ContinueSegmentClose(StepWorkUnits())) return 0;
    if (gJob.closingSegment) return 1;
  }
  return CopyPlannedRecord();
}

int StepIndex() {
  const FileHandle destination = gJob.destinationFile;
  const uint32_t units = StepWorkUnits();
  const int written = Segmented() ? ContinueEndSegmentedFile(units) : ContinuePlainIndex(units);
  // The RIFF size that cannot be put in is no index failure of its own.
  if (written < 0) return 0;
  if (!written) {
    ReportFailure("Could not write AVI Index");
    return 0;
  }
  if (gJob.indexStage != INDEX_COMPLETE) return 1;
  // The last cached bytes reach the disk here; a refusal is a failed index.
  if (!FileFlush(destination)) {
    ReportFailure("Could not write AVI Index");
    return 0;
  }
  return CompleteConversion();
}

// The headers as planned, with the counts of what was copied: the frames
// and samples of the first planDone plan records.
int RewriteHeadersForCopied() {
  AviHeaderRecords headers = {};
  if (!AviHeadersFromMovie(&gJob.movie, &gJob.plan, gJob.sourceFile, &headers)) {
    ReleaseAviHeaders(&headers);
    return 0;
  }
  // Records of each track copied, and of the first segment.
  uint32_t records[PLAN_MAX_TRACKS] = {};
  uint32_t firstRecords[PLAN_MAX_TRACKS] = {};
  uint64_t bytes[PLAN_MAX_TRACKS] = {};
  const uint32_t firstEnd = gJob.segments.index == 0 ? gJob.planDone : gJob.firstSegmentChunks;
  int ok = SeekPlannedChunk(gJob.planFile, 0);
  for (uint32_t i = 0; ok && i < gJob.planDone; i++) {
    PlannedChunk entry;
    ok = ReadPlannedChunk(gJob.planFile, &entry) && ChunkIdHasDigits(entry.ckid);
    const uint32_t track = ok ? ChunkStreamNumber(entry.ckid) : 0;
    if (!ok || track >= PLAN_MAX_TRACKS) break;
    records[track]++;
    if (i < firstEnd) firstRecords[track]++;
    bytes[track] += entry.dwChunkLength;
  }
  const uint32_t streams = headers.main.dwStreams < PLAN_MAX_TRACKS ? headers.main.dwStreams : PLAN_MAX_TRACKS;
  const int32_t video = gJob.movie.videoTrack;
  const int32_t framed = video >= 0 ? video : gJob.movie.soundTrack;
  if (ok) {
    if (framed >= 0 && static_cast<uint32_t>(framed) < streams) {
      const uint32_t t = static_cast<uint32_t>(framed);
      headers.main.dwTotalFrames = Segmented() ? firstRecords[t] : records[t];
      headers.grandFrames = records[t];
    }
    for (uint32_t t = 0; t < streams; t++) {
      AVIStreamHeader& stream = headers.streams[t].header;
      if (stream.fccType == FCC_vids || (stream.fccType == FCC_auds && stream.dwSampleSize == 0)) {
        stream.dwLength = records[t];
      } else if (stream.dwSampleSize > 0) {
        const uint64_t samples = bytes[t] / stream.dwSampleSize;
        stream.dwLength = samples > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(samples);
      }
    }
  }
  // Only counts change, so the list keeps its size. It is written into the
  // unnumbered work file (which this direction leaves unused) and copied
  // over the old one, since the writer ends every list at the file's end.
  const int64_t hdrlAt = gJob.aviFile.hdrlAt;
  const int64_t hdrlSize = gJob.aviFile.hdrlBytes;
  const FileHandle scratch = WorkFileHandle();
  RiffWriter writer = {scratch, 0};
  ok = ok && scratch != NO_FILE && FileSeek(scratch, 0, FILE_SEEK_SET) == 0 &&
       WriteHeaderList(&writer, &headers) == hdrlSize && FileSeek(scratch, 0, FILE_SEEK_SET) == 0 &&
       FileSeek(gJob.destinationFile, hdrlAt, FILE_SEEK_SET) == hdrlAt;
  ReleaseAviHeaders(&headers);
  for (int64_t left = hdrlSize; ok && left > 0;) {
    const long want = static_cast<long>(left < COPY_BUFFER_SIZE ? left : COPY_BUFFER_SIZE);
    ok = FileRead(scratch, gJob.copyBuffer, static_cast<size_t>(want)) == want &&
         FileWrite(gJob.destinationFile, gJob.copyBuffer, static_cast<size_t>(want)) == want;
    left -= want;
  }
  return ok && FileSeek(gJob.destinationFile, 0, FILE_SEEK_END) >= 0;
}

}  // namespace

int FinishStoppedMovToAvi() {
  // The indexes and headers below read what the copy put into the plan.
  if (gJob.state == STEP_M2A_COPY && !WritePlanRun()) return -1;
  // A segment being closed is closed; the chunk that was to open the next
  // is not copied, and the file ends with the segment closed.
  int lastClosed = 0;
  if (gJob.state == STEP_M2A_COPY && gJob.closingSegment) {
    while (gJob.indexStage != INDEX_DONE)
      if (!ContinueEndSegment(gJob.segments.index - 1, gJob.planDone, UINT32_MAX)) return -1;
    gJob.closingSegment = 0;
    gJob.segments.index -= 1;
    lastClosed = 1;
  }
  if (gJob.state == STEP_M2A_COPY && gJob.chunkLeft != 0) {
    // The chunk being copied is not kept: the file ends before its head.
    gJob.chunkLeft = 0;
    if (!FileTruncate(gJob.destinationFile, gJob.chunkStart) ||
        FileSeek(gJob.destinationFile, gJob.chunkStart, FILE_SEEK_SET) != gJob.chunkStart)
      return -1;
  }
  if (gJob.state == STEP_M2A_COPY) {
    if (gJob.planDone == 0) return 0;
    RiffWriter writer = {gJob.destinationFile, 0};
    // A segmented file's last movi list is closed with its indexes.
    if ((!Segmented() && !EndMoviList(&writer, &gJob.aviFile)) || !RewriteHeadersForCopied()) return -1;
    // A segment closed here leaves the super indexes to fill.
    if (!lastClosed) StartIndexes();
    gJob.state = STEP_M2A_INDEX;
  }
  if (gJob.state != STEP_M2A_INDEX) return 0;
  // The indexes written so far are written on to their end.
  while (gJob.state == STEP_M2A_INDEX)
    if (!StepIndex()) return -1;
  return 1;
}

int StepMovToAvi() {
  switch (gJob.state) {
    case STEP_M2A_TABLES:
      return StepTables();
    case STEP_M2A_PLAN:
      return StepPlan();
    case STEP_M2A_HEADERS:
      return StepHeaders();
    case STEP_M2A_COPY:
      return StepCopy();
    case STEP_M2A_INDEX:
      return StepIndex();
    default:
      return 0;
  }
}
