// Writing an AVI file from a movie: headers, interleave plan, chunks and index.
#pragma once

#include <cstdint>

#include "avi/avi_format.h"
#include "quicktime/atoms.h"

// ---- Movie to AVI: header writer ----
struct MovieHeader;
struct MovTrack;
uint32_t WriteAviHeaders(MovieHeader* movie, MovTrack** tracks, FileHandle source, FileHandle destination);
uint32_t WriteMainHeader(MainAVIHeader* header, MovieHeader* movie, MovTrack** tracks, FileHandle source,
                         FileHandle destination);
int ComputeInitialFrames(MainAVIHeader* header, uint32_t videoTrack, uint32_t soundTrack, FileHandle source);
uint32_t MaxSampleSize(uint32_t track, FileHandle source);
uint32_t WriteStreamList(MainAVIHeader* header, MovTrack* track, uint32_t trackIndex, FileHandle destination);
uint32_t WriteStreamHeader(MainAVIHeader* header, MovTrack* track, uint32_t trackIndex, FileHandle destination);
uint32_t WriteAudioFormat(MovTrack* track, FileHandle destination);
uint32_t WriteVideoFormat(MovTrack* track, FileHandle destination);
int WritePalette(uint32_t count, const unsigned char* colourTable, FileHandle destination);

// ---- Movie to AVI: interleave plan ----
int PlanInterleave(MovTrack** tracks, uint32_t trackCount, FileHandle planFile, FileHandle source);
int PlanChunk(uint32_t chunkIndex, uint32_t trackIndex, uint32_t chunkId, MovTrack* track, FileHandle planFile,
              FileHandle source, uint32_t chunkOffset);
uint32_t ChunkIdForTrack(uint32_t trackIndex, MovTrack* track);

// ---- Movie to AVI: chunk copy and index ----
uint32_t CopyPlannedChunk(AVIINDEXENTRY record, unsigned char* copyBuffer, FileHandle source,
                          FileHandle destination, int audio16, int twosAudio);
uint32_t WriteAviIndex(FileHandle destination);
