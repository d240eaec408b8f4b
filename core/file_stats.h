// The six values of the File Statistics view of the open source, formatted
// as the desktop dialog and `vevirevi-cli info` show them.
#pragma once

#include <cstddef>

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
