// Movie to AVI, one bounded piece of work per call: tables, plan, headers,
// one chunk per call, then the index.
#include "core/job.h"
#include "core/messages.h"
#include "core/work_files.h"

namespace {


// Writes value at position and returns to the end of the file.
int PatchSize(FileHandle file, int64_t position, uint32_t value) {
  return FileSeek(file, position, FILE_SEEK_SET) >= 0 && WriteLE32(file, value) &&
         FileSeek(file, 0, FILE_SEEK_END) >= 0;
}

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
  const uint32_t trackCount = gJob.movieHeader ? gJob.movieHeader->trackCount : 0;
  if (!PlanInterleave(gJob.tracks, trackCount, gJob.planFile, gJob.sourceFile)) {
    DisplaySetBusyCursor(0);
    return 0;
  }
  EnterState(STEP_M2A_HEADERS, "Writing AVI Header");
  DisplaySetBusyCursor(0);
  return 1;
}

int StepHeaders() {
  const FileHandle destination = gJob.destinationFile;
  gJob.riffSize = 0;
  if (!WriteFourCC(destination, FCC_RIFF)) return 0;
  gJob.riffSizePos = FileTell(destination);
  if (gJob.riffSizePos < 0 || !WriteLE32(destination, gJob.riffSize)) return 0;
  if (!WriteFourCC(destination, FCC_AVI)) return 0;
  gJob.riffSize += 4;

  const uint32_t headerBytes = WriteAviHeaders(gJob.movieHeader, gJob.tracks, gJob.sourceFile, destination);
  if (headerBytes == 0) return 0;
  gJob.riffSize += headerBytes;

  if (!WriteFourCC(destination, FCC_LIST)) return 0;
  gJob.moviSizePos = FileTell(destination);
  gJob.moviSize = 0;
  if (gJob.moviSizePos < 0 || !WriteLE32(destination, gJob.moviSize)) return 0;
  gJob.moviStart = FileTell(destination);
  if (gJob.moviStart < 0 || !WriteFourCC(destination, FCC_movi)) return 0;
  gJob.moviSize += 4;

  if (FileSeek(gJob.planFile, 0, FILE_SEEK_SET) < 0) return 0;
  gJob.planCount = gJob.PlannedChunkCount;
  gJob.planDone = 0;
  gJob.progress = 0.0f;
  EnterState(STEP_M2A_COPY, "Copying MOV Data");
  return 1;
}

// Reads one 16-byte plan record (little-endian fields).
int ReadPlanRecord(FileHandle planFile, AVIINDEXENTRY* record) {
  return ReadLE32(planFile, &record->ckid) && ReadLE32(planFile, &record->dwFlags) &&
         ReadLE32(planFile, &record->dwChunkOffset) && ReadLE32(planFile, &record->dwChunkLength);
}

int EndOfPlan() {
  const FileHandle destination = gJob.destinationFile;
  if (!PatchSize(destination, gJob.moviSizePos, gJob.moviSize)) return 0;
  gJob.riffSize += gJob.moviSize + 8;
  DisplaySetProgressFill(1.0);
  EnterState(STEP_M2A_INDEX, "Writing AVI Index");
  return 1;
}

int StepCopy() {
  if (gJob.planDone >= gJob.planCount) return EndOfPlan();
  const FileHandle destination = gJob.destinationFile;
  AVIINDEXENTRY* record = &gJob.chunkRecord;
  if (!ReadPlanRecord(gJob.planFile, record)) return 0;
  if (FileSeek(gJob.sourceFile, record->dwChunkOffset, FILE_SEEK_SET) < 0) return 0;

  // The index counts from the movi list type; the chunk goes at the end.
  const int64_t chunkPos = FileTell(destination);
  if (chunkPos < gJob.moviStart || chunkPos - gJob.moviStart > UINT32_MAX) return 0;
  record->dwChunkOffset = static_cast<uint32_t>(chunkPos - gJob.moviStart);
  if (FileSeek(gJob.planFile, -8, FILE_SEEK_CUR) < 0 || !WriteLE32(gJob.planFile, record->dwChunkOffset) ||
      FileSeek(gJob.planFile, 4, FILE_SEEK_CUR) < 0)
    return 0;

  // The plan only names tracks of this movie; anything else is a damaged plan.
  const uint32_t track = ChunkStreamNumber(record->ckid);
  const uint32_t trackCount = gJob.movieHeader ? gJob.movieHeader->trackCount : 0;
  if (!ChunkIdHasDigits(record->ckid) || track >= trackCount || !gJob.tracks || !gJob.tracks[track]) return 0;
  gJob.audio16 = 0;
  gJob.twosAudio = 0;
  const MovTrack* movTrack = gJob.tracks[track];
  if (movTrack->mediaType == FCC_soun && movTrack->soundDescription) {
    gJob.audio16 = movTrack->soundDescription->sampleSize == 16;
    gJob.twosAudio = movTrack->soundDescription->dataFormat == FCC_twos;
  }

  const uint32_t n = CopyPlannedChunk(*record, gJob.copyBuffer, gJob.sourceFile, destination, gJob.audio16,
                                      gJob.twosAudio);
  if (n == 0) return 0;
  gJob.moviSize += n;

  gJob.progress = static_cast<float>(gJob.planDone) / static_cast<float>(gJob.planCount);
  DisplaySetProgressFill(gJob.progress);
  DisplayRepaintProgress();
  gJob.planDone += 1;
  return 1;
}

int StepIndex() {
  const FileHandle destination = gJob.destinationFile;
  const uint32_t n = WriteAviIndex(destination);
  if (n == 0) {
    DisplayMessage(MSG_ERROR, "Could not write AVI Index");
    return 0;
  }
  gJob.riffSize += n;
  if (!PatchSize(destination, gJob.riffSizePos, gJob.riffSize)) return 0;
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
