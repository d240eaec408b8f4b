// The sample description and the sample tables of a track, one writer each
// (the sample table atom that holds them is declared with the AtomWriter).
#pragma once

#include <cstdint>

#include "quicktime/write/atom_writer.h"
#include "quicktime/write/movie_write.h"

// What the sync-sample writer returns when every frame is a key frame.
constexpr uint32_t NO_ATOM_NEEDED = 0xFFFFFFFF;

uint32_t WriteSoundDescriptionAtom(AtomWriter* writer, const MovieTrack* track);
uint32_t WriteVideoDescriptionAtom(AtomWriter* writer, const MovieTrack* track);
uint32_t WriteTimeToSampleAtom(AtomWriter* writer, const MovieTrack* track);
uint32_t WriteSyncSampleAtom(AtomWriter* writer, const MovieTrack* track);
uint32_t WriteVideoSampleToChunkAtom(AtomWriter* writer);
uint32_t WriteSoundSampleToChunkAtom(AtomWriter* writer, const MovieTrack* track);
uint32_t WriteSampleSizeAtom(AtomWriter* writer, const MovieTrack* track);
uint32_t WriteChunkOffsetAtom(AtomWriter* writer, const MovieTrack* track);
