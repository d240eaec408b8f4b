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
uint32_t gStepWorkUnits = STEP_WORK_UNITS;
}  // namespace

void SetStepWorkUnits(uint32_t units) { gStepWorkUnits = units ? units : STEP_WORK_UNITS; }
uint32_t StepWorkUnits() { return gStepWorkUnits; }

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

namespace {

// The type the content tells: RIFF AVI, or the atoms a movie (QuickTime or
// MP4) starts with. 0 when it tells neither or the file is too short.
int TypeByContent(FileHandle file) {
  unsigned char bytes[8];
  if (FileRead(file, bytes, 4) != 4) return 0;
  if (std::memcmp(bytes, "RIFF", 4) == 0) return CONV_AVI_TO_MOV;
  if (FileRead(file, bytes + 4, 4) != 4) return 0;
  // Movies as written today start with ftyp (and often wide or free)
  // ahead of mdat and moov; they are movies all the same.
  static const char* const kFirstAtoms[] = {"mdat", "moov", "ftyp", "wide", "free", "skip", "pnot"};
  for (const char* atom : kFirstAtoms)
    if (std::memcmp(bytes + 4, atom, 4) == 0) return CONV_MOV_TO_AVI;
  return 0;
}

bool SameLetters(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    const char ca = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
    if (ca != *b) return false;
  }
  return *a == *b;
}

}  // namespace

int TypeByName(const char* sourceTitle) {
  const char* dot = sourceTitle ? std::strrchr(sourceTitle, '.') : nullptr;
  if (!dot) return 0;
  if (SameLetters(dot, ".avi")) return CONV_AVI_TO_MOV;
  static const char* const kMovieExtensions[] = {".mov", ".qt", ".mp4", ".m4v"};
  for (const char* extension : kMovieExtensions)
    if (SameLetters(dot, extension)) return CONV_MOV_TO_AVI;
  return 0;
}

int TellSourceType(FileHandle file, const char* sourceTitle) {
  int type = TypeByContent(file);
  // A file whose start tells nothing is taken by its name only where the
  // name is the format's own (the reader then says what is wrong).
  if (!type) {
    const char* dot = sourceTitle ? std::strrchr(sourceTitle, '.') : nullptr;
    if (dot && std::strcmp(dot, ".AVI") == 0) type = CONV_AVI_TO_MOV;
    if (dot && std::strcmp(dot, ".MOV") == 0) type = CONV_MOV_TO_AVI;
  }
  FileSeek(file, 0, FILE_SEEK_SET);
  return type;
}
