// The six values of the File Statistics view of the open source, formatted
// as the desktop dialog and `vevirevi-cli info` show them.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t FILE_STATS_VALUE_BYTES = 80;

struct FileStats {
  char file[4096];  // the source's full path
  char type[FILE_STATS_VALUE_BYTES];  // "AVI" or "MOV"
  char videoFormat[FILE_STATS_VALUE_BYTES];
  char videoLength[FILE_STATS_VALUE_BYTES];
  char audioFormat[FILE_STATS_VALUE_BYTES];
  char audioLength[FILE_STATS_VALUE_BYTES];
  // Set by DescribeSource only: whether the conversion accepts the source,
  // and if not, the checks' message and the stream or track it concerns
  // (-1 and "" when it concerns the file as a whole).
  int convertible;
  int refusedStream;
  char refusedStreamName[FILE_STATS_VALUE_BYTES];  // e.g. "sound track 1 (mp4a)"
  char refusal[256];
};

// Fills *stats from the open source in gJob (all fields emptied first).
// For a movie the sample tables are loaded for the purpose and freed again
// when no conversion runs. Returns 0 when the movie's tables cannot be read
// or its tracks fail their checks (the readers have reported why); the
// fields filled up to that point stay filled.
int FillFileStats(FileStats* stats);

// As FillFileStats, for a look at the source only (opened with
// SetSourceToLookAt or SetSource): a source the conversion refuses is
// described all the same, and the refusal is told in the last four fields
// instead of being shown. 0 only when the movie's tables cannot be read
// (reported).
int DescribeSource(FileStats* stats);

// Typed values of the open source and of each of its streams, for programs
// (`info --json`); named after what ffprobe shows for the same file.
struct FormatFacts {
  const char* formatName;  // "avi", or "mov,mp4,m4a,3gp,3g2,mj2"
  int64_t size;            // bytes; -1 when not known
  double duration;         // seconds; -1 when not known
  uint32_t streamCount;    // streams or tracks, as the file has them
};

constexpr int STREAM_OTHER = 0;
constexpr int STREAM_VIDEO = 1;
constexpr int STREAM_AUDIO = 2;

struct StreamFacts {
  uint32_t index;
  int kind;                 // STREAM_VIDEO, STREAM_AUDIO, STREAM_OTHER
  uint32_t typeCode;        // the AVI stream type or the movie's media type
  // The codec's code as stored, first byte lowest: a four-character code,
  // or an AVI sound stream's format tag.
  uint32_t codecTag;
  const char* codecName;    // "H.264", "MPEG-4 Visual", "AAC"...; null when not known
  const char* profile;      // H.264 and HEVC: "High", "Main"...; null when not known
  int32_t width;            // video; 0 otherwise
  int32_t height;
  uint32_t rateNumerator;   // video frame rate, lowest terms; 0/0 when none
  uint32_t rateDenominator;
  int64_t frames;           // samples (video frames, sound sample frames); -1 when not known
  int64_t keyFrames;        // video; -1 when not known
  uint32_t sampleRate;      // sound; 0 otherwise
  uint32_t channels;
  uint32_t bitsPerSample;
  double duration;          // seconds; -1 when not known
};

// Fills *format from the open source and hands every stream, in order, to
// each. For a movie the sample tables are loaded for the purpose and freed
// again when no conversion runs. 0 when they cannot be read (reported).
int DescribeStreams(FormatFacts* format, void (*each)(void* context, const StreamFacts* stream), void* context);
