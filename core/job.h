// The one conversion job, the display interface through which it reaches the
// window side, and the operations that open, convert and close a source.
#pragma once

#include <cstdint>

#include "avi/avi_read.h"
#include "avi/avi_write.h"
#include "platform/file_io.h"
#include "quicktime/read/movie_read.h"
#include "quicktime/write/movie_write.h"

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

// Message box styles and answers.
constexpr int MSGBOX_OK = 0x0000;
constexpr int MSGBOX_YESNO = 0x0004;
constexpr int MSGBOX_ICONQUESTION = 0x0020;
constexpr int MSGBOX_ICONEXCLAMATION = 0x0030;
constexpr int ANSWER_OK = 1;
constexpr int ANSWER_YES = 6;
constexpr int ANSWER_NO = 7;

constexpr uint32_t COPY_BUFFER_SIZE = 4096;

// What the window side (or a terminal) does for the conversion side. Plain
// function pointers around a context; any may be null and is then skipped
// (MessageBox null answers OK / No).
struct JobDisplay {
  void* context;
  void (*RepaintAll)(void* context);
  void (*SetProgressFill)(void* context, double fraction);
  void (*RepaintProgress)(void* context);
  void (*EnableCommand)(void* context, int command, int enabled);
  void (*SetBusyCursor)(void* context, int on);
  int (*MessageBox)(void* context, const char* text, const char* caption, int style);
  int (*IsWarningsWindowOpen)(void* context);
  void (*OpenWarningsWindow)(void* context);
  void (*RepaintWarnings)(void* context);
};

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
  int64_t mediaDataStart;  // where the mdat atom begins
  uint8_t audio16;
  AVIINDEXENTRY chunkRecord;
  AviKeyFrames keyFrames;  // of the video stream videoIndex, found after the walk

  // MOV to AVI
  FileHandle planFile;
  uint32_t riffSize;
  int64_t riffSizePos;
  uint32_t moviSize;
  int64_t moviSizePos;
  int64_t moviStart;
  uint32_t planCount;
  uint32_t planDone;
  uint8_t twosAudio;
  uint32_t PlannedChunkCount;
  uint32_t PlannedFrameCount;

  char statusText[80];
  int16_t outcome;  // a ConversionStatus
  unsigned char* copyBuffer;

  // AVI source
  MainAVIHeader* mainHeader;
  AviStream** streams;
  StreamTables tables;

  // Movie source
  MovieHeader* movieHeader;
  MovTrack** tracks;

  uint8_t paletteAttached;
  char sourcePath[4096];
  char sourceTitle[512];
  char destinationPath[4096];
  char destinationTitle[512];
  char destinationDir[4096];
};

extern ConversionJob gJob;
extern JobDisplay* gDisplay;

// Puts the job into its empty start-up state (tests call it between cases;
// nothing may be open).
void ResetJob();
// The display every report and repaint goes to.
void SetJobDisplay(JobDisplay* display);

// Display helpers: call through gDisplay, skipping what is not there.
void DisplayRepaintAll();
void DisplaySetProgressFill(double fraction);
void DisplayRepaintProgress();
void DisplayEnableCommand(int command, int enabled);
void DisplaySetBusyCursor(int on);

// Sets the status line (truncated to 79 characters).
void SetStatusText(const char* text);
// Entering a state: state, its status text, repaint.
void EnterState(int state, const char* status);

int TellSourceType(FileHandle file, const char* sourceTitle);

// Source and conversion control.
int OpenSource(const char* sourcePath, const char* sourceTitle);
void CloseSource();
int BeginConversion(const char* destinationPath);
void EndConversion();
int LoadTrackTables();
// Reads the AVI source's headers into the job.
int ReadAviSource();
// One sample count per stream of the AVI source; the frame size the checks
// replaced is forgotten.
int CreateStreamTables(uint32_t count);
int AttachPalette();
void ReleasePalette();
int CheckDiskSpace(const char* destinationPath);
void ReleaseAviRecords();
void ReleaseMovieRecords();
void ReleaseStreamTables();
// Makes sure the job holds its copy buffer; reports "Insufficient Memory".
int EnsureCopyBuffer();

// Step machine.
int StepConversion(JobDisplay* display);
int StepAviToMov();
// The last step of either direction: ends the conversion as complete.
void CompleteConversion();
int StepMovToAvi();

// The two built-in palettes (red, green, blue, flags per entry).
extern const unsigned char kPaletteA[236][4];
extern const unsigned char kPaletteB[237][4];
