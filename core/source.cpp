/*
 * Opens a source, starts and ends its conversion and closes it again, all through the shared gJob.
 * OpenSource tells the type from the content, reads the headers and sets sourceOpen, without which
 * BeginConversion refuses to start. BeginConversion checks the source, creates the destination and
 * sets the first step's state, and the copying itself happens in later steps. EndConversion
 * returns the state to STEP_IDLE and drops what the conversion made, but leaves the source open
 * for another one. CloseSource ends a conversion before it releases the source's records.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "core/convert_a2m.h"
#include "core/job.h"
#include "platform/messages.h"
#include "core/work_files.h"

namespace {

void CopyPath(char* field, size_t size, const char* path) {
  // A null path leaves the field as it was. A path that is the field itself is skipped because
  // strncpy must not copy between overlapping strings.
  if (!path || path == field) return;
  std::strncpy(field, path, size - 1);
  // strncpy writes no terminator when the path fills the space, so a longer path is cut to size -
  // 1 characters and ended here.
  field[size - 1] = 0;
}

// Extension of the file name part of a path, dot included; "" when none.
const char* PathExtension(const char* path) {
  const char* name = std::strrchr(path, '/');
  name = name ? name + 1 : path;
  // The search starts behind the last slash: "/clips.old/take" gives "", not ".old/take".
  const char* dot = std::strrchr(name, '.');
  return dot ? dot : "";
}

// True when `path` names the open source itself (any link or hard link).
bool IsSourceFile(const char* path) {
  struct stat destination, source;
  // A destination that does not exist yet fails here and so cannot be the source. Inode numbers
  // are unique only within one device, so both are compared.
  if (stat(path, &destination) != 0) return false;
  if (fstat(FileDescriptor(gJob.sourceFile), &source) != 0) return false;
  return destination.st_dev == source.st_dev && destination.st_ino == source.st_ino;
}

}  // namespace

int EnsureCopyBuffer() {
  // Made once and kept across conversions of the same source, until ReleaseAviRecords frees it.
  if (gJob.copyBuffer) return 1;
  // Page-aligned like the file layer's blocks, so copies between them run
  // without address-aliasing stalls.
  gJob.copyBuffer = static_cast<unsigned char*>(std::aligned_alloc(4096, COPY_BUFFER_SIZE));
  if (gJob.copyBuffer) std::memset(gJob.copyBuffer, 0, COPY_BUFFER_SIZE);
  if (!gJob.copyBuffer) {
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return 0;
  }
  return 1;
}

// Keeps a held error as the reason BeginConversion later shows when it declines the source.
// Returns 1 when there was one, and 0 with the refusal untouched when there was none. Text too
// long for the field is cut.
int KeepRefusal(const HeldError& held, int32_t stream) {
  if (!held.held) return 0;
  SourceRefusal& refusal = gJob.refusal;
  refusal.refused = 1;
  refusal.stream = stream;
  std::snprintf(refusal.text, sizeof refusal.text, "%s", held.text);
  size_t length = std::strlen(refusal.text);
  while (length > 0 && refusal.text[length - 1] == '\n') refusal.text[--length] = 0;
  return 1;
}

// The buffer only grows, and growing discards its contents, so pointers into it from before the
// call are no longer valid. ReadRearrangedFrame therefore asks once for the read frame and the
// rearranged one together.
int EnsureFrameBuffer(uint64_t bytes) {
  if (bytes <= gJob.frameBufferSize) return 1;
  std::free(gJob.frameBuffer);
  // Cleared before allocating, so a failure leaves a null buffer of size 0, not a size that
  // vouches for freed memory.
  gJob.frameBufferSize = 0;
  gJob.frameBuffer = bytes <= SIZE_MAX ? static_cast<unsigned char*>(std::calloc(static_cast<size_t>(bytes), 1)) : nullptr;
  if (!gJob.frameBuffer) {
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return 0;
  }
  gJob.frameBufferSize = static_cast<size_t>(bytes);
  return 1;
}

int OpenSource(const char* sourcePath, const char* sourceTitle, int lookOnly) {
  if (gJob.sourceFile != NO_FILE) CloseSource();
  gJob.refusal = SourceRefusal{};
  gJob.refusal.stream = -1;
  CopyPath(gJob.sourcePath, sizeof gJob.sourcePath, sourcePath);
  CopyPath(gJob.sourceTitle, sizeof gJob.sourceTitle, sourceTitle);

  // An error left from earlier file work would make the FileLastError checks below fail this
  // source.
  FileClearError();
  gJob.sourceFile = FileOpenRead(sourcePath);
  if (gJob.sourceFile == NO_FILE) {
    ReportFailure("Could not open source file");
    return 0;
  }
  // -1 stands for no stream, and the palette functions test for it before they index the streams.
  gJob.videoIndex = -1;
  gJob.audioIndex = -1;
  int type = TellSourceType(gJob.sourceFile, sourceTitle);
  int read = 0;
  // With a file error pending, the type is unknown because reading failed; that is reported below
  // as unreadable headers instead.
  if (!type && !FileLastError()) {
    DisplayMessage(MSG_ERROR, "The file is neither an AVI file nor a QuickTime or MP4 movie");
  } else if (type && TypeByName(sourceTitle) && TypeByName(sourceTitle) != type) {
    // The content decides; the name only misleads.
    DisplayMessage(MSG_WARNING, type == CONV_MOV_TO_AVI
                                    ? "The file is named as an AVI file but holds a movie: it is read as a movie"
                                    : "The file is named as a movie but holds an AVI file: it is read as one");
  }
  if (type) {
    gJob.conversionType = static_cast<int16_t>(type);
    read = type == CONV_MOV_TO_AVI ? ReadMovieSource(lookOnly) : ReadAviSource(lookOnly);
  }
  // An error a reader took for the end of its data fails the reading too.
  if (FileLastError()) read = 0;
  // Records of both formats are released, whichever reader ran, so a half-read source leaves
  // nothing for the next one.
  if (!read) {
    FileClose(gJob.sourceFile);
    gJob.sourceFile = NO_FILE;
    ReportFailure("Could not read video file headers");
    ReleaseAviRecords();
    ReleaseStreamTables();
    ReleaseMovieRecords();
    ReleaseTrackTables();
    gJob.videoIndex = -1;
    gJob.audioIndex = -1;
    return 0;
  }
  gJob.sourceOpen = 1;
  gJob.paletteAttached = 0;
  gJob.outcome = CONVERSION_IDLE;
  return 1;
}

void CloseSource() {
  // Closing while converting keeps what was copied, as Stop does.
  StopConversion();
  // Returns at once if the state is already STEP_IDLE; otherwise the conversion is wound up while
  // the source and its tables still exist.
  EndConversion();
  if (gJob.sourceFile != NO_FILE) FileClose(gJob.sourceFile);
  gJob.sourceFile = NO_FILE;
  ReleaseStreamTables();
  ReleaseAviRecords();
  ReleaseMovieRecords();
  // The statistics dialog may have loaded tables outside a conversion.
  ReleaseTrackTables();
  gJob.videoIndex = -1;
  gJob.audioIndex = -1;
  gJob.sourceOpen = 0;
  gJob.paletteAttached = 0;
  gJob.refusal = SourceRefusal{};
  gJob.refusal.stream = -1;
  SetStatusText("");
  DisplaySetProgressFill(0);
}

// What the steps would refuse in the source is refused before anything is
// created: the movie's sample tables and track checks, the AVI's movi list.
int CheckSourceForConversion() {
  if (gJob.conversionType == CONV_MOV_TO_AVI) {
    if (!LoadTrackTables() || FileLastError()) return 0;
    // The tables stay loaded for the conversion. Wherever this mark is cleared, ReleaseTrackTables
    // is called too.
    gJob.tablesChecked = 1;
    return 1;
  }
  MoviWalk walk = {};
  const int found = FileSeek(gJob.sourceFile, 0, FILE_SEEK_SET) == 0 && BeginMoviWalk(gJob.sourceFile, &walk);
  return found && FileLastError() == 0;
}

int BeginConversion(const char* destinationPath) {
  if (!gJob.sourceOpen || gJob.state != STEP_IDLE || !destinationPath) return 0;
  // Opened to be looked at only, past checks that refused it.
  if (gJob.refusal.refused) {
    DisplayMessage(MSG_ERROR, gJob.refusal.text);
    return 0;
  }
  FileClearError();
  CopyPath(gJob.destinationPath, sizeof gJob.destinationPath, destinationPath);
  const char* extension = PathExtension(destinationPath);
  if ((gJob.conversionType == CONV_AVI_TO_MOV && std::strcmp(extension, ".AVI") == 0) ||
      (gJob.conversionType == CONV_MOV_TO_AVI && std::strcmp(extension, ".MOV") == 0)) {
    DisplayMessage(MSG_ERROR, "Invalid File Extension");
    return 0;
  }
  // Replacing the source would lose it.
  if (IsSourceFile(destinationPath)) {
    DisplayMessage(MSG_ERROR, "The destination is the source file");
    return 0;
  }
  if (!CheckSourceForConversion()) {
    // The state is still STEP_IDLE, so EndConversion would do nothing; what the check loaded is
    // released by hand.
    gJob.tablesChecked = 0;
    ReleaseTrackTables();
    ReportFailure("Conversion Failed");
    return 0;
  }
  // Space is checked first, so no destination is created when that check fails.
  if (!CheckDiskSpace(destinationPath) || !CreateDestination(destinationPath)) {
    gJob.tablesChecked = 0;
    ReleaseTrackTables();
    ReportFailure("Insufficient Disk Space");
    return 0;
  }
  // From here on a failure has to go through EndConversion, which also discards the new
  // destination.
  gJob.state = gJob.conversionType == CONV_AVI_TO_MOV ? STEP_A2M_BEGIN : STEP_M2A_TABLES;
  // The checks above moved the read position, and the steps start from the beginning of the file.
  if (FileSeek(gJob.sourceFile, 0, FILE_SEEK_SET) != 0) {
    ReportFailure("Error reading source file");
    EndConversion();
    return 0;
  }
  gJob.rowsConverting = gJob.rowsOption;
  SetStatusText("");
  DisplayEnableCommand(CMD_STOP, 1);
  DisplayEnableCommand(CMD_START, 0);
  DisplayRepaintAll();
  return 1;
}

void EndConversion() {
  if (gJob.state == STEP_IDLE) return;
  gJob.state = STEP_IDLE;
  // An outcome already settled is kept; only one still running becomes stopped. The cleanup below
  // can still turn either into a failure.
  if (gJob.outcome == CONVERSION_RUNNING) gJob.outcome = CONVERSION_STOPPED;
  // A destination not renamed into place by now is unfinished: it goes.
  if (!DiscardDestination()) gJob.outcome = CONVERSION_FAILED;
  gJob.tablesChecked = 0;
  gJob.progress = 0.0f;
  DisplaySetProgressFill(0);
  SetStatusText("");
  DisplayEnableCommand(CMD_START, 1);
  DisplayEnableCommand(CMD_STOP, 0);
  // Work files left behind make the conversion a failure, whatever it was.
  if (!CloseTempFiles()) gJob.outcome = CONVERSION_FAILED;
  std::free(gJob.frameBuffer);
  gJob.frameBuffer = nullptr;
  // Must go to 0 with the pointer, or EnsureFrameBuffer would take the freed buffer for one large
  // enough.
  gJob.frameBufferSize = 0;
  ReleaseBitstreamCopies();
  ReleaseMovieWrite(&gJob.movieWrite);
  gJob.movieAtomsBegun = 0;
  // Every stream's count starts again, not only the two indexed ones, so a
  // second conversion of the same source counts from zero.
  StreamTables& tables = gJob.tables;
  if (tables.sampleCounts)
    for (uint32_t i = 0; i < tables.streamCount; i++) tables.sampleCounts[i] = 0;
  gJob.keyFrames.keyFrameCount = 0;
  ReleaseTrackTables();
}

int AttachPalette() {
  AviVideoFormat* format = nullptr;
  if (gJob.streams && gJob.videoIndex >= 0) format = gJob.streams[gJob.videoIndex]->videoFormat;
  if (!format) {
    DisplayMessage(MSG_ERROR, "The file has no video stream to attach a palette to");
    return 0;
  }
  // Any palette the stream had is replaced. If the allocation below fails, the format is left with
  // none and a count of 0.
  std::free(format->palette);
  format->palette = nullptr;
  format->paletteEntries = 0;
  bool tableB = format->bmi.biCompression == FCC_QX41 || format->bmi.biCompression == FCC_QX4x;
  const unsigned char* table = tableB ? &kPaletteB[0][0] : &kPaletteA[0][0];
  uint32_t entries = tableB ? 237 : 236;
  // The format gets its own heap copy, since its palette is later passed to free. An entry takes 4
  // bytes, so 237 entries make 948.
  format->palette = static_cast<unsigned char*>(std::calloc(entries, 4));
  if (!format->palette) {
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return 0;
  }
  std::memcpy(format->palette, table, static_cast<size_t>(entries) * 4);
  format->paletteEntries = entries;
  return 1;
}

void ReleasePalette() {
  if (!gJob.streams || gJob.videoIndex < 0) return;
  AviVideoFormat* format = gJob.streams[gJob.videoIndex]->videoFormat;
  if (!format) return;
  std::free(format->palette);
  format->palette = nullptr;
  format->paletteEntries = 0;
}

// The number of streams is held in the main header, so the streams are freed before it.
void ReleaseAviRecords() {
  if (gJob.streams) {
    uint32_t count = gJob.mainHeader ? gJob.mainHeader->dwStreams : 0;
    for (uint32_t i = 0; i < count; i++) {
      FreeAviStream(gJob.streams[i]);
      gJob.streams[i] = nullptr;
    }
    std::free(gJob.streams);
    gJob.streams = nullptr;
  }
  std::free(gJob.mainHeader);
  gJob.mainHeader = nullptr;
  std::free(gJob.copyBuffer);
  gJob.copyBuffer = nullptr;
}

void ReleaseStreamTables() {
  StreamTables& tables = gJob.tables;
  // Nothing to release, as on a second call; the saved frame size is then left alone too.
  if (tables.streamCount == 0 && !tables.sampleCounts) return;
  tables.savedFrameWidth = -1;
  tables.savedFrameHeight = -1;
  std::free(tables.sampleCounts);
  tables.sampleCounts = nullptr;
  tables.streamCount = 0;
}
