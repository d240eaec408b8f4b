// Movie to AVI: the interleave plan over the movie's sample tables, and the
// AVI header records worked out from the movie and the plan.
#pragma once

#include <cstdint>

#include "avi/avi_write.h"
#include "quicktime/read/movie_read.h"

// Chunk ids have two decimal digits for the track.
constexpr uint32_t PLAN_MAX_TRACKS = 100;

// What the planner counts, and what it keeps while it runs. PlanInterleave
// starts it afresh.
struct InterleavePlan {
  uint32_t chunkCount;  // records planned: the AVI's data chunks
  uint32_t frameCount;  // samples planned of the movie's video track
  uint32_t trackSamples[PLAN_MAX_TRACKS];  // samples planned per track (sound: sample frames), each numbered on its own
  // What the AVI will hold so far, to stop before any 32-bit size or
  // offset wraps, and the source length the planned data must lie within.
  uint64_t aviBytes;
  uint64_t sourceLength;
};

// One index-shaped record per future AVI data chunk, in the order of the
// media data in the movie file.
int PlanInterleave(MovieFile* movie, InterleavePlan* plan, FileHandle planFile, FileHandle source);
uint32_t ChunkIdForTrack(uint32_t trackIndex, const MovTrack* track);
// Refuses (and reports) a number of tracks the plan cannot number.
int CheckPlanTrackCount(uint32_t trackCount);

// Refuses (and reports) a movie without a time scale or a duration, which
// every rate and length is divided by.
int CheckMovieTiming(const MovieHeader* movie);

// Fills avih and every stream's strh and strf from the movie as planned.
// What was allocated is released by ReleaseAviHeaders, on failure too.
int AviHeadersFromMovie(const MovieFile* movie, const InterleavePlan* plan, FileHandle source,
                        AviHeaderRecords* headers);
void ReleaseAviHeaders(AviHeaderRecords* headers);
int ComputeInitialFrames(MainAVIHeader* header, const TrackTables* video, const TrackTables* sound,
                         FileHandle source);
uint32_t MaxSampleSize(const TrackTables* tables, FileHandle source);
