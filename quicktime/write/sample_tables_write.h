// The sample table atom of a track and what it holds: the sample description
// and the sample tables, one writer each. The movie atoms writer calls in
// here; nothing here calls back.
#pragma once

#include <cstdint>

#include "quicktime/write/atom_writer.h"
#include "quicktime/write/movie_write.h"

// What the sync-sample writer returns when every frame is a key frame.
constexpr uint32_t NO_ATOM_NEEDED = 0xFFFFFFFF;

// The stbl atom, which the media information atom holds.
uint32_t WriteSampleTableAtom(AtomWriter* writer, const MovieTrack* track);

// The tables that grow with the samples, each written a slice of rows at a
// time, in their order in the stbl.
enum SampleTableKind : uint8_t {
  WRITE_CTTS,
  WRITE_STSS,
  WRITE_VIDEO_STSC,
  WRITE_SOUND_STSC,
  WRITE_STSZ,
  WRITE_STCO,
};
constexpr uint32_t MAX_TRACK_TABLES = 5;
// The stbl's head, its sample description and time-to-sample table;
// returns where the stbl begins.
int64_t BeginSampleTableAtom(AtomWriter* writer, const MovieTrack* track);
// The track's tables after those, in order; returns their number.
uint32_t TrackTableKinds(const MovieTrack* track, SampleTableKind kinds[MAX_TRACK_TABLES]);
// Writes table `kind` on, spending a unit a row of *units, until
// slices->finished (its size, or NO_ATOM_NEEDED, in slices->result). 0 on
// failure.
int ContinueSampleTable(AtomWriter* writer, const MovieTrack* track, SampleTableKind kind, TableSlices* slices,
                        uint32_t* units);
uint32_t WriteSoundDescriptionAtom(AtomWriter* writer, const MovieTrack* track);
uint32_t WriteVideoDescriptionAtom(AtomWriter* writer, const MovieTrack* track);
// The sound description of packet sound (samplesPerPacket set), with what
// its decoder needs: an esds in a wave atom, or a dac3.
uint32_t WritePacketSoundDescriptionAtom(AtomWriter* writer, const MovieTrack* track);
// A colour table's body, as a ctab atom holds it and as it follows a video
// description: the seed, flags, the last entry's number, then value, red,
// green and blue of each entry. 0 when the palette cannot be described
// (reported when it has too many colours).
int PutColourTable(AtomWriter* writer, const MovieTrack* track, uint32_t seed);
uint32_t WriteTimeToSampleAtom(AtomWriter* writer, const MovieTrack* track);
// ctts, for a reordered track; NO_ATOM_NEEDED for any other.
uint32_t WriteCompositionOffsetAtom(AtomWriter* writer, const MovieTrack* track);
// Where a reordered track's first shown frame lies in its media, so that an
// edit starts the track there; 0 for any other.
uint32_t CompositionStart(const MovieTrack* track);
uint32_t WriteSyncSampleAtom(AtomWriter* writer, const MovieTrack* track);
uint32_t WriteVideoSampleToChunkAtom(AtomWriter* writer);
uint32_t WriteSoundSampleToChunkAtom(AtomWriter* writer, const MovieTrack* track);
uint32_t WriteSampleSizeAtom(AtomWriter* writer, const MovieTrack* track);
uint32_t WriteChunkOffsetAtom(AtomWriter* writer, const MovieTrack* track);
