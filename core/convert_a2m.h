// The movie writer's records, filled from the job's AVI source and what the
// copy left: sample records, key frames.
#pragma once

#include <cstdint>

#include "avi/avi_read.h"
#include "quicktime/write/movie_write.h"

// The vendor the video descriptions name: Veraz video anywhere in the file
// makes it Veraz's.
uint32_t MovieVideoVendor(const MainAVIHeader* mainHeader, AviStream* const* streams);
// The track record of stream n. Video streams other than videoIndex get their
// key frames from the index here, appended to the key-frame work file.
int MovieTrackFromAvi(uint32_t n, MovieTrack* track);
// Every track and the movie's duration; ReleaseMovieWrite frees the tracks.
int MovieWriteFromAvi(MovieWrite* movie);
void ReleaseMovieWrite(MovieWrite* movie);
