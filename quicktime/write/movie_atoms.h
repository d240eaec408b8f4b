// The movie, track and media atoms, one writer each.
#pragma once

#include <cstdint>

#include "quicktime/write/atom_writer.h"
#include "quicktime/write/movie_write.h"

uint32_t WriteMovieHeaderAtom(AtomWriter* writer, const MovieWrite* movie);
uint32_t WriteColourTableAtom(AtomWriter* writer, const MovieTrack* track);
uint32_t WriteTrackAtom(AtomWriter* writer, const MovieTrack* track, uint32_t trackId);
// A track's atoms up to its growing sample tables: trak, tkhd, clip, edts,
// mdia, mdhd, hdlr, minf, its media header, hdlr, dinf, and the stbl with
// its description and time-to-sample table.
void BeginTrackAtoms(AtomWriter* writer, const MovieTrack* track, uint32_t trackId, TrackAtomMarks* marks);
// Ends the stbl, minf, mdia and trak; returns the trak's size.
uint32_t EndTrackAtoms(AtomWriter* writer, const TrackAtomMarks* marks);
uint32_t WriteTrackHeaderAtom(AtomWriter* writer, const MovieTrack* track, uint32_t trackId);
uint32_t WriteClipAtom(AtomWriter* writer, int32_t width, int32_t height);
uint32_t WriteEditAtom(AtomWriter* writer, const MovieTrack* track);
uint32_t WriteMediaHeaderAtom(AtomWriter* writer, const MovieTrack* track);
uint32_t WriteHandlerAtom(AtomWriter* writer, uint32_t componentType, uint32_t componentSubtype,
                          const unsigned char* name);
uint32_t WriteSoundMediaHeaderAtom(AtomWriter* writer);
uint32_t WriteVideoMediaHeaderAtom(AtomWriter* writer);
uint32_t WriteDataInfoAtom(AtomWriter* writer);
