#include "core/job.h"

#include <cstring>

ConversionJob gJob;

void ResetJob() {
  std::memset(&gJob, 0, sizeof gJob);
  gJob.sourceFile = NO_FILE;
  gJob.destinationFile = NO_FILE;
  gJob.planFile = NO_FILE;
  gJob.superIndexFile = NO_FILE;
  gJob.videoIndex = -1;
  gJob.audioIndex = -1;
  gJob.movie.videoTrack = -1;
  gJob.movie.soundTrack = -1;
  gJob.tables.savedFrameWidth = -1;
  gJob.tables.savedFrameHeight = -1;
}

namespace {
struct JobInit {
  JobInit() { ResetJob(); }
} gJobInit;
}  // namespace

namespace {
uint32_t gStepCopyBytes = STEP_COPY_BYTES;
}  // namespace

void SetStepCopyBytes(uint32_t bytes) { gStepCopyBytes = bytes ? bytes : STEP_COPY_BYTES; }

uint32_t StepCopyBytes(uint32_t unit) {
  const uint32_t bound = gStepCopyBytes - gStepCopyBytes % unit;
  return bound ? bound : unit;
}

void SetStatusText(const char* text) {
  std::strncpy(gJob.statusText, text ? text : "", sizeof gJob.statusText - 1);
  gJob.statusText[sizeof gJob.statusText - 1] = 0;
}

void EnterState(int state, const char* status) {
  gJob.state = static_cast<int16_t>(state);
  SetStatusText(status);
  DisplayRepaintAll();
}

int TellSourceType(FileHandle file, const char* sourceTitle) {
  const char* dot = sourceTitle ? std::strrchr(sourceTitle, '.') : nullptr;
  if (dot && std::strcmp(dot, ".AVI") == 0) return CONV_AVI_TO_MOV;
  if (dot && std::strcmp(dot, ".MOV") == 0) return CONV_MOV_TO_AVI;
  unsigned char bytes[4];
  if (FileRead(file, bytes, 4) != 4) return 0;
  int type = 0;
  if (std::memcmp(bytes, "RIFF", 4) == 0) {
    type = CONV_AVI_TO_MOV;
  } else {
    if (FileRead(file, bytes, 4) != 4) return 0;
    // Movies as written today start with ftyp (and often wide or free)
    // ahead of mdat and moov; they are movies all the same.
    static const char* const kFirstAtoms[] = {"mdat", "moov", "ftyp", "wide", "free", "skip"};
    for (const char* atom : kFirstAtoms)
      if (std::memcmp(bytes, atom, 4) == 0) type = CONV_MOV_TO_AVI;
  }
  if (type) FileSeek(file, 0, FILE_SEEK_SET);
  return type;
}
