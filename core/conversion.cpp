#include "core/conversion.h"

#include "platform/stop_flag.h"

#include <cstring>

#include "core/job.h"
#include "platform/messages.h"

namespace {

// Copies a whole string into a fixed field; 0 when it does not fit (a cut
// path would name another file).
template <size_t N>
int CopyWhole(char (&field)[N], const char* text) {
  const size_t length = text ? std::strlen(text) : 0;
  if (length >= N) return 0;
  std::memcpy(field, text ? text : "", length + 1);
  return 1;
}

}  // namespace

namespace {

int OpenWithin(const char* path, const char* title, int lookOnly) {
  if (!path || !title) return 0;
  if (std::strlen(path) >= sizeof gJob.sourcePath || std::strlen(title) >= sizeof gJob.sourceTitle) {
    if (gJob.sourceFile == NO_FILE) gJob.sourcePath[0] = 0;
    return 0;
  }
  return OpenSource(path, title, lookOnly);
}

}  // namespace

int SetSource(const char* path, const char* title) { return OpenWithin(path, title, 0); }
int SetSourceToLookAt(const char* path, const char* title) { return OpenWithin(path, title, 1); }

int SourceIsOpen() { return gJob.sourceOpen; }
const char* SourcePath() { return gJob.sourcePath; }
const char* SourceTitle() { return gJob.sourceTitle; }
int SourceType() { return gJob.sourceOpen ? gJob.conversionType : 0; }
int SourceHasVideo() {
  if (!gJob.sourceOpen) return 0;
  return gJob.conversionType == CONV_MOV_TO_AVI ? gJob.movie.videoTrack >= 0 : gJob.videoIndex >= 0;
}

int TellFileType(const char* path, const char* title) {
  if (!path || !title) return 0;
  const FileHandle file = FileOpenRead(path);
  if (file == NO_FILE) {
    FileClearError();
    return 0;
  }
  const int type = TellSourceType(file, title);
  FileClose(file);
  FileClearError();
  return type;
}

int SetPaletteAttached(int on) {
  if (!gJob.sourceOpen || gJob.conversionType != CONV_AVI_TO_MOV) return 0;
  if (!on) {
    ReleasePalette();
    gJob.paletteAttached = 0;
    return 1;
  }
  if (!AttachPalette()) return 0;
  gJob.paletteAttached = 1;
  return 1;
}

int IsPaletteAttached() { return gJob.paletteAttached; }

void SetReorderRows(int on) { gJob.rowsOption = on ? 1 : 0; }
int IsReorderRows() { return gJob.rowsOption; }

int SetDestination(const char* path, const char* title) {
  if (!path || !title || std::strlen(path) >= sizeof gJob.destinationPath ||
      std::strlen(title) >= sizeof gJob.destinationTitle)
    return 0;
  CopyWhole(gJob.destinationPath, path);
  CopyWhole(gJob.destinationTitle, title);
  return 1;
}

const char* DestinationPath() { return gJob.destinationPath; }

int StartConversion() {
  if (!BeginConversion(gJob.destinationPath)) {
    // A stop asked for while the source was read again is no failure; work
    // files that cannot be removed still are.
    gJob.outcome = StopRequested() ? CONVERSION_RUNNING : CONVERSION_FAILED;
    // A source that could not be rewound leaves the job converting.
    EndConversion();
    if (gJob.outcome == CONVERSION_RUNNING) gJob.outcome = CONVERSION_STOPPED;
    return 0;
  }
  gJob.outcome = CONVERSION_RUNNING;
  return 1;
}

void FailConversion() {
  ReportFailure("Conversion Failed");
  gJob.outcome = CONVERSION_FAILED;
  EndConversion();
  DisplayRepaintAll();
}

void StopConversion() {
  if (gJob.state == STEP_IDLE) return;
  // What was copied is kept as a complete file: its headers and index are
  // finished and it is renamed into place. Nothing copied, nothing kept.
  gJob.stopping = 1;
  FileClearError();
  const int kept = gJob.conversionType == CONV_AVI_TO_MOV ? FinishStoppedAviToMov() : FinishStoppedMovToAvi();
  gJob.stopping = 0;
  if (kept < 0) {
    FailConversion();
    return;
  }
  EndConversion();
}

int ConversionRunning() { return gJob.state != STEP_IDLE; }
ConversionStatus ConversionOutcome() { return static_cast<ConversionStatus>(gJob.outcome); }
int ConversionState() { return gJob.state; }
double ConversionProgress() { return gJob.progress; }
const char* StatusText() { return gJob.statusText; }

void ConversionBytes(int64_t* done, int64_t* total) {
  *done = 0;
  *total = 0;
  if (!gJob.sourceOpen || gJob.sourceFile == NO_FILE) return;
  const int64_t length = FileLength(gJob.sourceFile);
  if (length <= 0) return;
  *total = length;
  int64_t at = 0;
  switch (gJob.state) {
    case STEP_A2M_COPY:
    case STEP_M2A_COPY:
      // Both copies read the source in file order.
      at = FileTell(gJob.sourceFile);
      break;
    case STEP_A2M_HEADERS:
    case STEP_M2A_INDEX:
      at = length;
      break;
    case STEP_IDLE:
      at = gJob.outcome == CONVERSION_COMPLETE ? length : 0;
      break;
    default:
      break;
  }
  *done = at < 0 ? 0 : at > length ? length : at;
}
