// The job's side of a movie source: its sample tables and its records.
#include <cstdlib>

#include "core/job.h"
#include "core/messages.h"

namespace {

// What the conversion and the File Statistics divide by or walk over must
// be there; refused here rather than met as a zero later.
int CheckMovieTables(const MovieHeader* movie) {
  if (movie->timeScale == 0) {
    DisplayMessage(MSG_ERROR, "The movie has no time scale");
    return 0;
  }
  if (movie->duration == 0) {
    DisplayMessage(MSG_ERROR, "The movie has no duration");
    return 0;
  }
  if (gJob.videoIndex >= 0) {
    const uint32_t video = static_cast<uint32_t>(gJob.videoIndex);
    if (ChunkCount(video) == 0 || SampleCount(video) == 0) {
      DisplayMessage(MSG_ERROR, "The video trak has no frames");
      return 0;
    }
  }
  for (uint32_t i = 0; i < movie->trackCount; ++i) {
    const TrackTables* tables = TrackTablesFor(i);
    if (!tables) return 0;
    if (tables->sampleToChunkCount == 0) {
      DisplayMessageF(MSG_ERROR, "Trak #%ld has no sample-to-chunk entries", static_cast<long>(i));
      return 0;
    }
    if (tables->chunkCount == 0) {
      DisplayMessageF(MSG_ERROR, "Trak #%ld has no chunks", static_cast<long>(i));
      return 0;
    }
  }
  return 1;
}

}  // namespace

int LoadTrackTables() {
  MovieHeader* movie = gJob.movieHeader;
  if (!movie || !gJob.tracks) return 0;
  if (!AllocTrackTables(movie->trackCount)) return 0;

  const FileHandle source = gJob.sourceFile;
  for (uint32_t i = 0; i < movie->trackCount; ++i) {
    const MovTrack* track = gJob.tracks[i];
    if (!track) return 0;
    if (track->mediaType == FCC_soun) {
      gJob.audioIndex = static_cast<int32_t>(i);
    } else {
      gJob.videoIndex = static_cast<int32_t>(i);
      if (!ReadSyncSampleTable(source, i)) return 0;
    }
    if (!ReadSampleToChunkTable(source, i) || !ReadSampleSizeTable(source, i) || !ReadChunkOffsetTable(source, i)) {
      return 0;
    }
  }
  if (!CheckTracks(movie, gJob.tracks)) return 0;
  return CheckMovieTables(movie);
}

void ReleaseMovieRecords() {
  if (gJob.tracks) {
    const uint32_t count = gJob.movieHeader ? gJob.movieHeader->trackCount : 0;
    for (uint32_t i = 0; i < count; ++i) {
      MovTrack* track = gJob.tracks[i];
      if (!track) continue;
      free(track->trackHeader);
      track->trackHeader = nullptr;
      free(track->videoDescription);
      track->videoDescription = nullptr;
      free(track->soundDescription);
      track->soundDescription = nullptr;
      free(track->colourTable);
      track->colourTable = nullptr;
      free(track);
      gJob.tracks[i] = nullptr;
    }
    free(gJob.tracks);
    gJob.tracks = nullptr;
  }
  free(gJob.movieHeader);
  gJob.movieHeader = nullptr;
}
