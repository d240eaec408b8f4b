// Movie to AVI, one bounded piece of work per call: tables, plan, headers,
// one chunk per call, then the index.
#include "core/job.h"
#include "platform/messages.h"
#include "core/convert_m2a.h"
#include "core/work_files.h"

namespace {

int StepTables() {
  if (!LoadTrackTables()) return 0;
  if (OpenTempFiles(1) != 1) return 0;
  gJob.planFile = TempFileHandle(0);
  if (!EnsureCopyBuffer()) return 0;
  if (FileSeek(gJob.sourceFile, 0, FILE_SEEK_SET) < 0) {
    DisplayMessage(MSG_ERROR, "Could not read MOV file");
    return 0;
  }
  EnterState(STEP_M2A_PLAN, "Creating Index");
  return 1;
}

int StepPlan() {
  DisplaySetBusyCursor(1);
  if (!PlanInterleave(&gJob.movie, &gJob.plan, gJob.planFile, gJob.sourceFile)) {
    DisplaySetBusyCursor(0);
    return 0;
  }
  EnterState(STEP_M2A_HEADERS, "Writing AVI Header");
  DisplaySetBusyCursor(0);
  return 1;
}

int StepHeaders() {
  RiffWriter writer = {gJob.destinationFile, 0};
  // A destination that takes no bytes fails before the headers are worked out.
  if (!BeginAviFile(&writer, &gJob.aviFile)) return 0;
  AviHeaderRecords headers = {};
  const int written = AviHeadersFromMovie(&gJob.movie, &gJob.plan, gJob.sourceFile, &headers) &&
                      WriteAviHeaders(&writer, &gJob.aviFile, &headers);
  ReleaseAviHeaders(&headers);
  if (!written) return 0;

  if (FileSeek(gJob.planFile, 0, FILE_SEEK_SET) < 0) return 0;
  gJob.planCount = gJob.plan.chunkCount;
  gJob.planDone = 0;
  gJob.progress = 0.0f;
  EnterState(STEP_M2A_COPY, "Copying MOV Data");
  return 1;
}

int EndOfPlan() {
  RiffWriter writer = {gJob.destinationFile, 0};
  if (!EndMoviList(&writer, &gJob.aviFile)) return 0;
  DisplaySetProgressFill(1.0);
  EnterState(STEP_M2A_INDEX, "Writing AVI Index");
  return 1;
}

int StepCopy() {
  if (gJob.planDone >= gJob.planCount) return EndOfPlan();
  const FileHandle destination = gJob.destinationFile;
  AVIINDEXENTRY* record = &gJob.chunkRecord;
  if (!ReadIndexEntry(gJob.planFile, record)) return 0;
  if (FileSeek(gJob.sourceFile, record->dwChunkOffset, FILE_SEEK_SET) < 0) return 0;
  if (!PlaceIndexEntry(gJob.planFile, &gJob.aviFile, destination, record)) return 0;

  // The plan only names tracks of this movie; anything else is a damaged plan.
  const uint32_t track = ChunkStreamNumber(record->ckid);
  const uint32_t trackCount = gJob.movie.header ? gJob.movie.header->trackCount : 0;
  MovTrack** tracks = gJob.movie.tracks;
  if (!ChunkIdHasDigits(record->ckid) || track >= trackCount || !tracks || !tracks[track]) return 0;
  gJob.audio16 = 0;
  gJob.twosAudio = 0;
  const MovTrack* movTrack = tracks[track];
  if (movTrack->mediaType == FCC_soun && movTrack->soundDescription) {
    const SoundDescription* sound = movTrack->soundDescription;
    const PcmChange change = MoviePcmToAvi(sound->dataFormat, sound->sampleSize);
    gJob.audio16 = change == PCM_SWAP_PAIRS;
    gJob.twosAudio = change == PCM_FLIP_SIGN;
  }

  RiffWriter writer = {destination, 0};
  if (!CopyPlannedChunk(&writer, *record, gJob.copyBuffer, COPY_BUFFER_SIZE, gJob.sourceFile, gJob.audio16,
                        gJob.twosAudio))
    return 0;

  gJob.progress = static_cast<float>(gJob.planDone) / static_cast<float>(gJob.planCount);
  DisplaySetProgressFill(gJob.progress);
  DisplayRepaintProgress();
  gJob.planDone += 1;
  return 1;
}

int StepIndex() {
  const FileHandle destination = gJob.destinationFile;
  RiffWriter writer = {destination, 0};
  if (!WriteAviIndex(&writer, TempFileHandle(0), gJob.plan.chunkCount)) {
    DisplayMessage(MSG_ERROR, "Could not write AVI Index");
    return 0;
  }
  if (!EndAviFile(&writer, &gJob.aviFile)) return 0;
  // The last cached bytes reach the disk here; a refusal is a failed index.
  if (!FileFlush(destination)) {
    DisplayMessage(MSG_ERROR, "Could not write AVI Index");
    return 0;
  }
  CompleteConversion();
  return 1;
}

}  // namespace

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
