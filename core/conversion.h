// What the front ends (the terminal program, the desktop program) drive a
// conversion with: set the source and the destination, start, step, stop,
// and read how it ended. They never reach into the job itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/messages.h"

constexpr int CONV_MOV_TO_AVI = 1;
constexpr int CONV_AVI_TO_MOV = 2;

enum StepState {
  STEP_IDLE = 0,
  STEP_A2M_BEGIN = 1,
  STEP_A2M_COPY = 2,
  STEP_A2M_HEADERS = 3,
  STEP_M2A_TABLES = 4,
  STEP_M2A_PLAN = 5,
  STEP_M2A_HEADERS = 6,
  STEP_M2A_COPY = 7,
  STEP_M2A_INDEX = 8,
};

// How the last conversion ended, as the front ends see it.
enum ConversionStatus {
  CONVERSION_IDLE = 0,  // none started since the source was opened
  CONVERSION_RUNNING = 1,
  CONVERSION_COMPLETE = 2,
  CONVERSION_FAILED = 3,
  CONVERSION_STOPPED = 4,
};

// Menu command numbers the conversion side enables and grays.
constexpr int CMD_OPEN = 1;
constexpr int CMD_CLOSE = 2;
constexpr int CMD_EXIT = 3;
constexpr int CMD_START = 4;
constexpr int CMD_STOP = 5;
constexpr int CMD_INFO = 6;
constexpr int CMD_SILENT = 7;
constexpr int CMD_WARNINGS = 8;
constexpr int CMD_PALETTE = 9;
constexpr int CMD_ABOUT = 10;
constexpr int CMD_REORDER_ROWS = 11;

// The longest path and file name the job keeps, terminating zero included.
constexpr size_t PATH_BYTES = 4096;
constexpr size_t TITLE_BYTES = 512;


// ---- The source ----
// Opens the file at path as the source (title: its name as shown to the
// user); any open source is closed first. 0 when it cannot be opened or read
// (reported), or when path or title is too long to keep (nothing opened).
int SetSource(const char* path, const char* title);
// The same for a look at the file only: a source whose headers read but
// whose streams the conversion refuses stays open all the same, for its File
// Statistics (DescribeSource says what refuses it); it cannot be converted.
int SetSourceToLookAt(const char* path, const char* title);
void CloseSource();
int SourceIsOpen();
const char* SourcePath();
const char* SourceTitle();
// CONV_AVI_TO_MOV or CONV_MOV_TO_AVI for the open source; 0 when none.
int SourceType();
int SourceHasVideo();
// The type the file at path would be opened as (CONV_AVI_TO_MOV or
// CONV_MOV_TO_AVI), told from its name and first bytes as opening tells it;
// 0 when it cannot be told or read. Nothing is reported.
int TellFileType(const char* path, const char* title);
// Attaches the built-in palette to an AVI source's video (on) or takes it
// off again (off); 0 when it cannot be attached (reported).
int SetPaletteAttached(int on);
int IsPaletteAttached();
// Uncompressed video (an AVI's DIB frames, a movie's 'raw ' frames) gets its
// rows rearranged into the layout the other format's readers expect. The
// next conversion that starts takes the setting; it lasts until changed.
void SetReorderRows(int on);
int IsReorderRows();

// ---- The conversion ----
// Names the destination (title: its name as shown); 0 when too long to keep.
int SetDestination(const char* path, const char* title);
const char* DestinationPath();
// Checks the destination and enters the first state; 0 when it cannot start
// (reported; the outcome is then CONVERSION_FAILED).
int StartConversion();
// One bounded piece of work; 0 when it failed (reported by the step), after
// which the front end calls FailConversion.
int StepConversion(JobDisplay* display);
// Ends a conversion whose step failed: "Conversion Failed" (with the cause),
// then idle; no new file is left, an old destination stays as it was.
void FailConversion();
// Ends a running conversion at the user's request: what was copied is kept
// as a complete file (nothing when nothing was copied yet). The outcome is
// CONVERSION_STOPPED, or CONVERSION_FAILED when that could not be done.
void StopConversion();
int ConversionRunning();
ConversionStatus ConversionOutcome();
// The state the step machine is in (STEP_IDLE when none runs).
int ConversionState();
// Fraction of the current state's work done, 0 to 1.
double ConversionProgress();
// How far into the source the copy has read, and the source's length, in
// bytes: 0 before the copy, the whole length after it (0 and 0 when no
// source is open).
void ConversionBytes(int64_t* done, int64_t* total);
const char* StatusText();
