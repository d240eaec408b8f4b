// The job's side of a movie source: its sample tables and its records.
#include <cstdlib>

#include "core/convert_m2a.h"
#include "core/job.h"
#include "core/work_files.h"
#include "platform/messages.h"

int CheckMovieTiming(const MovieHeader* movie) {
  if (movie->timeScale == 0) {
    DisplayMessage(MSG_ERROR, "The movie has no time scale");
    return 0;
  }
  if (movie->duration == 0) {
    DisplayMessage(MSG_ERROR, "The movie has no duration");
    return 0;
  }
  return 1;
}

namespace {

// What the conversion and the File Statistics divide by or walk over must
// be there; refused here rather than met as a zero later.
int CheckMovieTables(const MovieFile* file, int32_t* refusedTrack) {
  const MovieHeader* movie = file->header;
  if (!CheckMovieTiming(movie)) return 0;
  if (file->videoTrack >= 0) {
    const TrackTables* video = TrackTablesFor(&file->tables, static_cast<uint32_t>(file->videoTrack));
    if (ChunkCount(video) == 0 || SampleCount(video) == 0) {
      DisplayMessage(MSG_ERROR, "The video trak has no frames");
      *refusedTrack = file->videoTrack;
      return 0;
    }
  }
  for (uint32_t i = 0; i < movie->trackCount; ++i) {
    const TrackTables* tables = TrackTablesFor(&file->tables, i);
    if (!tables) return 0;
    *refusedTrack = static_cast<int32_t>(i);
    if (tables->sampleToChunkCount == 0) {
      DisplayMessageF(MSG_ERROR, "Trak #%ld has no sample-to-chunk entries", static_cast<long>(i));
      return 0;
    }
    if (tables->chunkCount == 0) {
      DisplayMessageF(MSG_ERROR, "Trak #%ld has no chunks", static_cast<long>(i));
      return 0;
    }
  }
  *refusedTrack = -1;
  return 1;
}

// Every track's samples, those of the fragments too, as entries in a work
// file of the track's own.
int ReadMovieFragments(MovieFile* file, FileHandle source) {
  const uint32_t trackCount = file->header->trackCount;
  // One work file per track, and no more tracks than the plan can number.
  if (trackCount > PLAN_MAX_TRACKS) return CheckPlanTrackCount(trackCount);
  for (uint32_t i = 0; i < trackCount; ++i) {
    TrackTables* tables = TrackTablesFor(&file->tables, i);
    tables->entryFile = OpenTableFile();
    if (tables->entryFile == NO_FILE) return 0;
  }
  return ReadFragments(source, file);
}

}  // namespace

int ReadMovieSource(int lookOnly) {
  MovieFile* movie = &gJob.movie;
  movie->lookOnly = lookOnly ? 1 : 0;
  HeldError held = {};
  if (lookOnly) HoldErrors(&held);
  const int read = LoadMovie(gJob.sourceFile, movie);
  if (lookOnly) HoldErrors(nullptr);
  if (!read) {
    if (held.held) DisplayMessage(MSG_ERROR, held.text);
    return 0;
  }
  // Read past, a track of another kind refuses the movie.
  if (held.held) KeepRefusal(held, movie->otherTrack);
  return 1;
}

int ReadAllTrackTables() {
  MovieFile* file = &gJob.movie;
  MovieHeader* movie = file->header;
  if (!movie || !file->tracks) return 0;
  CloseTableFiles();
  if (!AllocTrackTables(&file->tables, movie->trackCount)) return 0;
  // Without the index the readers search from the start for every track.
  IndexTrackTables(gJob.sourceFile, &file->tables);

  const FileHandle source = gJob.sourceFile;
  const int fragmented = MovieHasFragments(source);
  for (uint32_t i = 0; i < movie->trackCount; ++i) {
    const MovTrack* track = file->tracks[i];
    if (!track) return 0;
    TrackTables* tables = TrackTablesFor(&file->tables, i);
    if (track->mediaType == FCC_soun) {
      file->soundTrack = static_cast<int32_t>(i);
    } else if (track->mediaType == FCC_vide) {
      file->videoTrack = static_cast<int32_t>(i);
      if (!fragmented && !ReadSyncSampleTable(source, i, tables)) return 0;
    } else {
      continue;  // read past when looking only: refused already, nothing of it is shown
    }
    if (!ReadSampleToChunkTable(source, i, tables) || !ReadSampleSizeTable(source, i, tables) ||
        !ReadChunkOffsetTable(source, i, tables) || !LimitToPlacedSamples(tables, source, track->mediaType == FCC_vide) ||
        !ReadTrackEdits(source, i, movie->timeScale, tables)) {
      return 0;
    }
    // A movie in fragments often has no samples in its moov tables, and
    // then no sync sample table either; its key frames are in the fragments.
    if (track->mediaType == FCC_vide && fragmented && SampleCount(tables) != 0 &&
        !ReadSyncSampleTable(source, i, tables))
      return 0;
  }
  return !fragmented || ReadMovieFragments(file, source);
}

int CheckLoadedTracks(int32_t* refusedTrack) {
  MovieFile* file = &gJob.movie;
  *refusedTrack = -1;
  if (!CheckTracks(file->header, file->tracks, file->videoTrack, file->soundTrack, refusedTrack)) return 0;
  return CheckMovieTables(file, refusedTrack);
}

int LoadTrackTables() {
  int32_t refusedTrack = -1;
  return ReadAllTrackTables() && CheckLoadedTracks(&refusedTrack);
}

int LookAtTrackTables() {
  if (!ReadAllTrackTables()) return 0;
  HeldError held = {};
  HoldErrors(&held);
  int32_t refusedTrack = -1;
  // What the planner refuses before it plans anything belongs here too.
  const int passed = CheckLoadedTracks(&refusedTrack) && CheckPlanTrackCount(gJob.movie.header->trackCount);
  HoldErrors(nullptr);
  // A refusal found when the movie was read stays the one told.
  if (gJob.refusal.refused) return 1;
  if (!passed && !KeepRefusal(held, refusedTrack)) return 0;
  return 1;
}

void ReleaseTrackTables() {
  FreeTrackTables(&gJob.movie.tables);
  CloseTableFiles();
}

void ReleaseMovieRecords() {
  MovieFile* file = &gJob.movie;
  if (file->tracks) {
    const uint32_t count = file->header ? file->header->trackCount : 0;
    for (uint32_t i = 0; i < count; ++i) {
      FreeMovTrack(file->tracks[i]);
      file->tracks[i] = nullptr;
    }
    free(file->tracks);
    file->tracks = nullptr;
  }
  free(file->header);
  file->header = nullptr;
  file->videoTrack = -1;
  file->soundTrack = -1;
}
