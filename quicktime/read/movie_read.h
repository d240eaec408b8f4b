// Reading a movie: the atom search, the movie and track reader, the track
// checks and the sample tables, read on demand.
#pragma once

#include <cstdint>

#include "quicktime/atoms.h"

// ---- Sample tables (read on demand) ----
// The tables a track's readers look for, in the order of TrackTables::tableAt.
enum TrackTableKind { TABLE_STSS, TABLE_STSC, TABLE_STSZ, TABLE_STCO, TABLE_CO64, TRACK_TABLE_KINDS };

// Per track only the counts and file positions of the four tables.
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
  uint8_t allKeyFrames;  // the track has no stss: every sample is a key frame
  // IsSyncSample resumes here while the numbers asked ascend.
  uint32_t syncAsked;
  uint32_t syncRead;
  int32_t syncLast;
  // Where one walk over the file (IndexTrackTables) met the track's trak
  // atom (contents and end; 0 and 0 when it was not met) and the contents of
  // the first table of each kind the search from there reaches (-1: the
  // search finds none).
  int64_t trakContents;
  int64_t trakEnd;
  int64_t tableAt[TRACK_TABLE_KINDS];
};

// The tables of every track of a movie, one record per track.
struct MovieTables {
  TrackTables* tracks;
  uint32_t count;
};

// A movie as read: its header, its tracks, the tracks taken for video and
// sound, and the sample tables once they are read.
struct MovieFile {
  MovieHeader* header;
  MovTrack** tracks;   // header->trackCount of them
  int32_t videoTrack;  // the last video track; -1 when there is none
  int32_t soundTrack;  // the last sound track; -1 when there is none
  MovieTables tables;
  // Given by the caller: read past tracks of other kinds (each reported),
  // so that a movie can be looked at; the first of them is otherTrack.
  uint8_t lookOnly;
  int32_t otherTrack;  // -1 when there is none
};

// ---- Atom search ----
uint32_t FindAtom(FileHandle file, uint32_t type);
int IsContainerAtom(uint32_t type);
// The two halves of one step of the search, for walks that want every atom
// it visits: reads the header at the position (leaving it at the contents)
// with the size FindAtom would return for it, 0 when there is none to read;
// then, for an atom the search does not enter, moves past it (0 when it
// cannot be walked over and the search ends).
int ReadAtomHead(FileHandle file, uint32_t* type, uint32_t* size);
int SkipAtomBody(FileHandle file, uint32_t size);

// ---- Movie and track reader ----
// Fills the header, the tracks and the track numbers of *movie from the file.
// What was attached stays attached on failure, for the caller to release.
int LoadMovie(FileHandle file, MovieFile* movie);
int ReadTracks(FileHandle file, MovieFile* movie);
int ReadMovieHeaderAtom(MovieHeader* movie, FileHandle file);
int ReadTrackHeaderAtom(TrackHeader* header, FileHandle file);
// What the last track's media-handler search found. A track without an mdia
// of its own takes the next one the walk reaches, perhaps many tracks on; a
// later search that starts on the same walk before that mdia finds it again,
// so its answer is taken without walking there once more.
struct HandlerSearch {
  int found;             // 1 once a search succeeded
  int64_t walkAt;        // a header on that search's walk, no later than the next start
  int64_t mdiaContents;  // where the mdia it found begins
  uint32_t subtype;
};
uint32_t ReadMediaHandlerType(FileHandle file, HandlerSearch* last = nullptr);
// Reads the first description with the fields of its version (1: the
// packet counts; 2: the rate as a double and the PCM layout) and a wave
// atom's byte order.
int ReadSoundDescription(SoundDescription* description, FileHandle file);
// Puts what the version and format say into the common fields: a version 2
// description's channels and bits, the sample size of 'in24' and 'in32',
// and a rate the 16.16 field could not hold (its low 16 bits stored, the
// media time scale the whole rate).
void SettleSoundDescription(SoundDescription* description, uint32_t mediaTimeScale);
// The time scale of the track's mdhd, from within the track; 0 without one.
// The position is put back.
// With handler given (the search just made from the same position), its
// mdia is taken instead of walking to it again.
int ReadMediaTimeScale(FileHandle file, uint32_t* timeScale, const HandlerSearch* handler = nullptr);
// With tableAt and end given, they get where an inline colour table would
// start (right after the fields) and where the description atom ends.
int ReadVideoDescription(VideoDescription* description, FileHandle file, int64_t* tableAt = nullptr,
                         int64_t* end = nullptr);
// The first ctab atom the search from the start reaches, looked for once
// per movie: every video track gets a copy of the same table.
struct MovieColourTable {
  int searched;
  uint32_t size;      // as FindAtom returned it; 0: none
  int64_t contents;
};
int ReadColourTable(MovTrack* track, FileHandle file, MovieColourTable* movieTable);
// The colour table that follows a description of colour table id 0 (as most
// writers store a palette), read from tableAt up to end. It takes the place
// of the movie's own table. 1 also when there is none to read.
int ReadInlineColourTable(MovTrack* track, FileHandle file, int64_t tableAt, int64_t end);
// The standard colour table of an indexed depth (1, 2, 4 or 8 bits) becomes
// the track's; other depths have none. 0 only when memory runs out.
int StandardColourTable(MovTrack* track, uint16_t depth);

// ---- Track checks ----
// videoTrack and soundTrack are the chosen tracks (-1: none). On a refusal
// *refusedTrack, when given, is the track refused (-1: none in particular).
int CheckTracks(const MovieHeader* movie, MovTrack** tracks, int32_t videoTrack, int32_t soundTrack,
                int32_t* refusedTrack = nullptr);

// ---- Sample tables ----
// The record of a track, or null when the track number is not below the
// number of records created.
TrackTables* TrackTablesFor(MovieTables* tables, uint32_t track);
const TrackTables* TrackTablesFor(const MovieTables* tables, uint32_t track);

int AllocTrackTables(MovieTables* tables, uint32_t trackCount);
// One walk over the whole file notes, for every record, where its trak atom
// is and where each table is that its readers would find, so that they seek
// there instead of searching from the start of the file for every track.
// The readers find the same tables either way; a record the walk does not
// reach is searched for as before. Puts the position back; 0 when the walk
// could not start.
int IndexTrackTables(FileHandle file, MovieTables* tables);
// 1 when there were records to free.
int FreeTrackTables(MovieTables* tables);
// The readers find the table inside the track's own trak atom; a null
// record fails.
int ReadSyncSampleTable(FileHandle file, uint32_t track, TrackTables* tables);
int ReadSampleToChunkTable(FileHandle file, uint32_t track, TrackTables* tables);
int ReadSampleSizeTable(FileHandle file, uint32_t track, TrackTables* tables);
int ReadChunkOffsetTable(FileHandle file, uint32_t track, TrackTables* tables);
// The lookups read their entry from the file and put the position back; a
// null record answers 0.
int16_t IsSyncSample(TrackTables* tables, uint32_t number, FileHandle file);
uint32_t SamplesInChunk(TrackTables* tables, uint32_t chunkNumber, FileHandle file);
uint32_t SampleCount(const TrackTables* tables);
uint32_t SampleSize(const TrackTables* tables, uint32_t index, FileHandle file);
uint32_t ChunkCount(const TrackTables* tables);
uint32_t ChunkOffset(const TrackTables* tables, uint32_t index, FileHandle file);
