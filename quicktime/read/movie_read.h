// Reading a movie: the atom search, the movie and track reader, the track
// checks and the sample tables, read on demand.
#pragma once

#include <cstdint>

#include "quicktime/atoms.h"

// ---- Atom search ----
uint32_t FindAtom(FileHandle file, uint32_t type);
int IsContainerAtom(uint32_t type);

// ---- Movie and track reader ----
int LoadMovie();
int ReadTracks(MovieHeader* movie, MovTrack*** trackList, FileHandle file);
int ReadMovieHeaderAtom(MovieHeader* movie, FileHandle file);
int ReadTrackHeaderAtom(TrackHeader* header, FileHandle file);
uint32_t ReadMediaHandlerType(FileHandle file);
int ReadSoundDescription(SoundDescription* description, FileHandle file);
int ReadVideoDescription(VideoDescription* description, FileHandle file);
int ReadColourTable(MovTrack* track, FileHandle file);

// ---- Track checks ----
int CheckTracks(MovieHeader* movie, MovTrack** tracks);

// ---- Sample tables (read on demand) ----
struct TrackTables {
  uint32_t syncSampleCount;
  uint32_t syncSamplePosition;
  uint32_t sampleToChunkCount;
  uint32_t sampleToChunkPosition;
  uint32_t sampleCount;
  uint32_t sampleSizePosition;
  uint32_t chunkCount;
  uint32_t chunkOffsetPosition;
  uint8_t constantSize;
  uint32_t plannedSamples;  // samples of this track planned so far (own numbering per track)
  uint8_t allKeyFrames;     // the track has no stss: every sample is a key frame
  // IsSyncSample resumes here while the numbers asked ascend.
  uint32_t syncAsked;
  uint32_t syncRead;
  int32_t syncLast;
};

// The tables record of a track, or null when the track number is not below
// the number of records created.
TrackTables* TrackTablesFor(uint32_t track);

int AllocTrackTables(uint32_t trackCount);
int FreeTrackTables();
int ReadSyncSampleTable(FileHandle file, uint32_t track);
int ReadSampleToChunkTable(FileHandle file, uint32_t track);
int ReadSampleSizeTable(FileHandle file, uint32_t track);
int ReadChunkOffsetTable(FileHandle file, uint32_t track);
int16_t IsSyncSample(uint32_t track, uint32_t number, FileHandle file);
uint32_t SamplesInChunk(uint32_t track, uint32_t chunkNumber, FileHandle file);
uint32_t SampleCount(uint32_t track);
uint32_t SampleSize(uint32_t track, uint32_t index, FileHandle file);
uint32_t ChunkCount(uint32_t track);
uint32_t ChunkOffset(uint32_t track, uint32_t index, FileHandle file);
