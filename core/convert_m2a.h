// Movie to AVI: the interleave plan over the movie's sample tables, and the
// AVI header records worked out from the movie and the plan.
#pragma once

#include <cstdint>

#include "avi/avi_write.h"
#include "media/length_prefixed.h"
#include "media/rows.h"
#include "quicktime/read/movie_read.h"

// Chunk ids have two decimal digits for the track.
constexpr uint32_t PLAN_MAX_TRACKS = 100;

// What of a track the conversion copies: the samples its edit list plays
// (all of them when `whole`), and when the first begins on the movie's time
// line.
struct TrackSpan {
  uint8_t whole;
  uint32_t firstSample;  // 0-based
  uint32_t sampleCount;
  uint64_t mediaDuration;  // media time of the samples copied; 0 when unknown
  uint32_t mediaTimeScale;
  double start;  // seconds; before 0 when the video starts at an earlier key frame
};

enum PlanPhase : uint8_t { PLAN_CHUNKS = 0, PLAN_SEGMENTS = 1, PLAN_LARGEST = 2, PLAN_DONE = 3 };

// Where planning stands between two of its steps: every track's next chunk,
// the chunk whose samples were planned in part, and the passes over the
// plan that settle its segments.
struct PlanProgress {
  uint8_t phase;  // a PlanPhase
  uint32_t tracksLeft;
  uint32_t chunkCounts[PLAN_MAX_TRACKS];
  uint32_t nextChunks[PLAN_MAX_TRACKS];
  uint64_t nextOffsets[PLAN_MAX_TRACKS];
  uint32_t walked[PLAN_MAX_TRACKS];  // samples passed, copied or not
  // The chunk begun (track kNoTrack when none): its samples, the next one
  // and where it lies.
  uint32_t chunkTrack;
  uint32_t chunkSamples;
  uint32_t chunkSample;
  uint64_t chunkAt;
  uint64_t chunksPlanned;
  uint64_t chunksTotal;
  // Counting the segments: the round, the room it tries, the records
  // counted and what they gave so far.
  uint32_t round;
  uint32_t reserved;
  uint32_t counted;
  uint32_t firstFrames;
  AviSegmentCursor segments;
  // The video's largest sample, for the main header: the samples looked at.
  uint32_t sized;
};

// What the planner counts, and what it keeps while it runs. PlanInterleave
// starts it afresh.
struct InterleavePlan {
  uint32_t chunkCount;  // records planned: the AVI's data chunks
  uint32_t frameCount;  // samples planned of the movie's video track
  uint32_t trackSamples[PLAN_MAX_TRACKS];  // samples planned per track (sound: sample frames), each numbered on its own
  // Per track: records planned, and the first one's chunk of the movie and
  // offset in it.
  uint32_t trackRecords[PLAN_MAX_TRACKS];
  uint32_t firstChunk[PLAN_MAX_TRACKS];
  uint64_t firstOffset[PLAN_MAX_TRACKS];
  uint32_t chunkIds[PLAN_MAX_TRACKS];
  TrackSpan spans[PLAN_MAX_TRACKS];
  // Sound copied packet for packet: per track the bytes and the largest
  // packet planned, the records planned before the video's first frame,
  // and the encoder's delay its edit list skips, kept (media time).
  uint64_t trackBytes[PLAN_MAX_TRACKS];
  uint32_t largestRecord[PLAN_MAX_TRACKS];
  uint32_t recordsBeforeVideo[PLAN_MAX_TRACKS];
  int64_t keptDelay[PLAN_MAX_TRACKS];
  // Video whose frames are rewritten on the way (codec NAL_NONE: copied as
  // they are), and per track the largest chunk as written.
  NalFraming framing[PLAN_MAX_TRACKS];
  uint32_t largestChunk[PLAN_MAX_TRACKS];
  uint8_t edited;  // some track's edit list changes what is copied or when it starts
  // Tracks whose 'raw ' frames become DIB frames (bits 0: copied as they
  // are); the stride is each frame's own.
  FrameRows rows[PLAN_MAX_TRACKS];
  // What the AVI would hold as one RIFF (its head, the chunks planned so
  // far and idx1), what opens it, and the source length the planned data
  // must lie within.
  uint64_t aviBytes;
  uint64_t headBytes;
  uint64_t sourceLength;
  // Past the first segment's limit the file is written in RIFF segments
  // (superIndexEntries 0: one RIFF, as small files always were): how many,
  // the super index room per stream, and the frames the first holds.
  uint32_t segmentCount;
  uint32_t superIndexEntries;
  uint32_t firstSegmentFrames;
  // The largest sample of the video track's span (largestKnown: looked for
  // by the planner; 0 when every one is empty).
  uint8_t largestKnown;
  uint32_t largestSample;
  PlanProgress progress;
};

// The rows planned for a track; bits 0 when its frames are copied as they are.
inline FrameRows PlannedRows(const InterleavePlan* plan, uint32_t track) {
  return track < PLAN_MAX_TRACKS ? plan->rows[track] : FrameRows{};
}

// One index-shaped record per future AVI data chunk, in the order of the
// media data in the movie file; each holds where the data lies in the movie
// and its length there. With rearrangeRows, 'raw ' tracks become DIB
// streams, their frames checked to hold whole rows.
int PlanInterleave(MovieFile* movie, InterleavePlan* plan, FileHandle planFile, FileHandle source,
                   int rearrangeRows = 0);
// The same in steps: BeginInterleavePlan checks the movie and starts the
// plan afresh; each ContinueInterleavePlan plans about `units` samples (or
// counts as many records of the plan) until PlanFinished.
int BeginInterleavePlan(MovieFile* movie, InterleavePlan* plan, FileHandle source, int rearrangeRows = 0);
int ContinueInterleavePlan(MovieFile* movie, InterleavePlan* plan, FileHandle planFile, FileHandle source,
                           uint32_t units);
inline int PlanFinished(const InterleavePlan* plan) { return plan->progress.phase == PLAN_DONE; }
// How far planning has come, 0 to 1.
double PlanFraction(const InterleavePlan* plan);
uint32_t ChunkIdForTrack(uint32_t trackIndex, const MovTrack* track);
// Refuses (and reports) a number of tracks the plan cannot number.
int CheckPlanTrackCount(uint32_t trackCount);
// Works out every track's span from its edit list, with a warning for each
// edit list the AVI file cannot keep exactly.
int PlanTrackSpans(const MovieFile* movie, InterleavePlan* plan, FileHandle source);
// Each stream's dwStart, in its own units: where the movie starts it, on a
// time line that begins with the earliest stream.
void StreamStarts(const MainAVIHeader* main, const MovieFile* movie, const InterleavePlan* plan, uint32_t* starts);

// Refuses (and reports) a movie without a time scale or a duration, which
// every rate and length is divided by.
int CheckMovieTiming(const MovieHeader* movie);

// Fills avih and every stream's strh and strf from the movie as planned.
// What was allocated is released by ReleaseAviHeaders, on failure too.
int AviHeadersFromMovie(const MovieFile* movie, const InterleavePlan* plan, FileHandle source,
                        AviHeaderRecords* headers);
void ReleaseAviHeaders(AviHeaderRecords* headers);
// The sound chunks stored before the first video chunk, from the first
// chunk each copies.
int ComputeInitialFrames(MainAVIHeader* header, uint64_t firstVideoOffset, const TrackTables* sound,
                         uint32_t firstSoundChunk, uint32_t soundChunks, FileHandle source);
// ---- Compressed sound ----
// The codec of a sound track the AVI file holds as it is; null for PCM.
const SoundCodec* TrackSoundCodec(const MovTrack* track);
// Sound copied a packet per sample of the movie and per AVI chunk.
int IsPacketSound(const MovTrack* track);
// What the track's strf holds: a PCMWAVEFORMAT, or for other sound a
// WAVEFORMATEX and the bytes its cbSize counts.
uint32_t AudioFormatBytes(const MovTrack* track);
// What a video track's strf holds behind its bitmap header: MPEG-4
// Visual's configuration; 0 for other codings.
uint32_t VideoCodecDataBytes(const MovTrack* track);
// The strh and strf of packet sound and of A-law and mu-law, from the
// track and what was planned of it. Reports why it fails.
int CompressedSoundHeaders(const MovieFile* movie, const InterleavePlan* plan, uint32_t trackIndex,
                           FileHandle source, AviStreamRecords* stream);
// The sound's bytes a second as the AVI file gives them.
double CompressedBytesPerSecond(const MovieFile* movie, const InterleavePlan* plan, uint32_t trackIndex);
// The span of packet sound its edit list plays, in whole packets, begun
// `early` seconds sooner as far as it reaches: see the notes there.
int PacketSoundSpan(uint32_t track, const TrackTables* tables, uint32_t movieTimeScale, double early,
                    FileHandle source, TrackSpan* span, int64_t* keptDelay);

// The largest sample of the span; 0 when every one is empty or none can be
// read.
uint32_t MaxSampleSize(const TrackTables* tables, const TrackSpan* span, FileHandle source);
