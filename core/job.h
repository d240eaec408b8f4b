// The one conversion job and the operations that open, convert and close a
// source. The front ends see only core/conversion.h.
#pragma once

#include <cstdint>

#include "avi/avi_read.h"
#include "avi/avi_write.h"
#include "core/conversion.h"
#include "core/convert_m2a.h"
#include "core/rows.h"
#include "platform/file_io.h"
#include "quicktime/read/movie_read.h"
#include "quicktime/write/movie_write.h"

constexpr uint32_t COPY_BUFFER_SIZE = 4096;
// A chunk's data is copied in steps of at most this many bytes, so that a
// huge frame does not keep the window from answering or Stop from acting.
constexpr uint32_t STEP_COPY_BYTES = 4 * 1024 * 1024;
// Lowers the bound (tests); 0 puts it back.
void SetStepCopyBytes(uint32_t bytes);
// The bound for a piece of a chunk that holds whole units (sound samples).
uint32_t StepCopyBytes(uint32_t unit);
// Planning and writing the tables and indexes go a bounded number of
// entries (samples planned, table entries, index entries) per step, so that
// a step stays short whatever the number of samples.
constexpr uint32_t STEP_WORK_UNITS = 8192;
// Lowers the bound (tests); 0 puts it back.
void SetStepWorkUnits(uint32_t units);
uint32_t StepWorkUnits();

struct BitstreamCopy;

// Per-conversion tables beside the AVI records: samples copied per stream,
// and the frame size the checks replaced (-1 when they kept it).
struct StreamTables {
  int32_t savedFrameWidth;
  int32_t savedFrameHeight;
  uint32_t* sampleCounts;
  uint32_t streamCount;
};

// Why the conversion refuses a source opened only to be looked at (the
// checks' message, held back instead of shown).
struct SourceRefusal {
  int16_t refused;
  int32_t stream;  // the refused stream or track; -1 when the file as a whole
  char text[256];  // without a trailing line break
};

// Plan records the copy into an AVI reads at a time.
constexpr uint32_t PLAN_RUN_RECORDS = 64;

struct ConversionJob {
  FileHandle sourceFile;
  FileHandle destinationFile;
  int16_t sourceOpen;
  float progress;
  int16_t conversionType;
  int32_t videoIndex;
  int32_t audioIndex;
  int16_t state;

  // AVI to MOV walk
  MoviWalk movi;
  MediaDataHead mediaData;  // where the mdat atom begins, and its size's form
  uint8_t audio16;
  AviKeyFrames keyFrames;  // of the video stream videoIndex, found after the walk
  BitstreamCopy* bitstreams;  // per stream; null when no stream is H.264 or HEVC
  uint32_t bitstreamSlots;
  // The movie atom, written a slice per step once its tracks are worked out.
  MovieWrite movieWrite;
  uint8_t movieAtomsBegun;
  MovieAtomsProgress movieAtoms;

  // A chunk whose data is being copied over several steps (either
  // direction): bytes still to copy, where its data begins in the source,
  // where the chunk (AVI: its head) begins in the destination, and how its
  // sound changes.
  uint32_t chunkLeft;
  int64_t chunkSourceAt;
  int64_t chunkStart;
  PcmChange chunkChange;
  MoviChunk copyChunk;  // AVI to movie: the movi chunk being copied

  // MOV to AVI
  FileHandle planFile;
  AviFileMarks aviFile;
  uint32_t planCount;
  uint32_t planDone;
  uint8_t twosAudio;
  InterleavePlan plan;
  uint8_t planBegun;  // the plan's first step has checked the movie
  PlannedChunk plannedChunk;  // the plan record being copied
  // The copy reads the plan records a run at a time: planRunCount of them
  // from record planRunFirst, their offsets put in here as the chunks are
  // placed and written back (planRunPlaced) before anything else reads
  // the plan file.
  uint32_t planRunFirst;
  uint32_t planRunCount;
  uint8_t planRunPlaced;
  unsigned char planRun[PLAN_RUN_RECORDS * PLANNED_CHUNK_BYTES];
  // The RIFF segments of a file written in segments: the one being
  // written, the plan record that opened it, the chunks of the first once
  // it is closed, where each stream's super index goes, and the work file
  // that keeps every segment's entries for them until the end.
  AviSegmentCursor segments;
  uint32_t segmentFirst;
  uint32_t firstSegmentChunks;
  // The segment before the plan record just read is being closed (its
  // indexes written a slice per step); the record is copied after.
  uint8_t closingSegment;
  int64_t superIndexAt[PLAN_MAX_TRACKS];
  FileHandle superIndexFile;
  // The indexes at the end, written a slice per step: the stream whose
  // ix## is being written (then the movi list's end and idx1), and the
  // index being written.
  uint32_t indexStream;
  uint8_t indexStage;
  IndexSlices indexSlices;

  char statusText[80];
  int16_t outcome;  // a ConversionStatus
  uint8_t stopping;  // the conversion is being finished after a stop
  unsigned char* copyBuffer;

  // AVI source
  MainAVIHeader* mainHeader;
  AviStream** streams;
  StreamTables tables;

  // Movie source
  MovieFile movie;
  uint8_t tablesChecked;  // the sample tables were read and checked for this conversion

  SourceRefusal refusal;

  uint8_t paletteAttached;
  // Rearranged rows of uncompressed video: the user's choice, kept from
  // start-up to exit, and that choice as the running conversion took it.
  uint8_t rowsOption;
  uint8_t rowsConverting;
  // One source and one rearranged frame; grown to the largest frame met.
  unsigned char* frameBuffer;
  size_t frameBufferSize;
  char sourcePath[PATH_BYTES];
  char sourceTitle[TITLE_BYTES];
  char destinationPath[PATH_BYTES];
  char destinationWorkPath[PATH_BYTES];  // the name written under until complete; "" when none
  char destinationTitle[TITLE_BYTES];
  char destinationDir[PATH_BYTES];
};

extern ConversionJob gJob;

// Puts the job into its empty start-up state (tests call it between cases;
// nothing may be open).
void ResetJob();


// Sets the status line (truncated to 79 characters).
void SetStatusText(const char* text);
// Entering a state: state, its status text, repaint.
void EnterState(int state, const char* status);

// The type the file's content tells (RIFF AVI, or a QuickTime or MP4 movie's
// first atoms); where it tells none, the names ".AVI" and ".MOV". 0 when
// neither tells. The position is put back to the start.
int TellSourceType(FileHandle file, const char* sourceTitle);
// The type the extension alone names, in any case (.avi; .mov, .qt, .mp4,
// .m4v); 0 for any other.
int TypeByName(const char* sourceTitle);

// Source and conversion control. With lookOnly, a source whose headers read
// but whose streams the checks refuse stays open for its File Statistics,
// the refusal kept in gJob.refusal; such a source cannot be converted.
int OpenSource(const char* sourcePath, const char* sourceTitle, int lookOnly = 0);
int BeginConversion(const char* destinationPath);
void EndConversion();
int LoadTrackTables();
// LoadTrackTables in its two halves: reading the tables, then the checks
// (*refusedTrack: the track a refusal concerns, -1 for the whole movie).
int ReadAllTrackTables();
int CheckLoadedTracks(int32_t* refusedTrack);
// For a look only: reads the tables and runs the checks, a refusal kept in
// gJob.refusal; 0 only when the tables cannot be read (reported).
int LookAtTrackTables();
// Read the source's headers into the job; lookOnly as for OpenSource.
int ReadAviSource(int lookOnly = 0);
int ReadMovieSource(int lookOnly = 0);
// Runs after checks that ran with errors held: keeps their first error as
// the source's refusal. 0 when none was held.
int KeepRefusal(const HeldError& held, int32_t stream);
// Frees the movie source's sample tables and removes their work files.
void ReleaseTrackTables();
// One sample count per stream of the AVI source; the frame size the checks
// replaced is forgotten.
int CreateStreamTables(uint32_t count);
int AttachPalette();
void ReleasePalette();
int CheckDiskSpace(const char* destinationPath);

// The destination (core/destination.cpp): written under a work name beside
// it, renamed into place when complete.
// 0 when the name can take the new file, else the cause (FileErrorCause).
int DestinationProblem(const char* destinationPath);
// Creates the work file into destinationFile; 0 on failure (cause noted).
int CreateDestination(const char* destinationPath);
// Syncs and closes the work file and renames it into place; 0 on failure,
// which leaves no new file (cause noted, nothing reported).
int CommitDestination();
// Closes and removes the work file, if any; 0 when it could not be removed (reported).
int DiscardDestination();
// Reports an error with the cause of the last failed file operation, if
// any, as a second line.
void ReportFailure(const char* text);
void ReleaseAviRecords();
void ReleaseMovieRecords();
void ReleaseStreamTables();
// Makes sure the job holds its copy buffer; reports "Insufficient Memory".
int EnsureCopyBuffer();
// Makes sure the frame buffer holds `bytes`; reports "Insufficient Memory".
int EnsureFrameBuffer(uint64_t bytes);

// Step machine.
int StepAviToMov();
int StepMovToAvi();
// The last step of either direction: the work files go, the destination is
// renamed into place and the conversion ends as complete (or, after a stop,
// as stopped). 0 when any of it fails.
int CompleteConversion();
// After a stop: makes what was copied a complete file. 1 when there was
// something to keep and it is kept, 0 when nothing was copied yet, -1 on
// failure (reported).
int FinishStoppedAviToMov();
int FinishStoppedMovToAvi();

// The two built-in palettes (red, green, blue, flags per entry).
extern const unsigned char kPaletteA[236][4];
extern const unsigned char kPaletteB[237][4];
