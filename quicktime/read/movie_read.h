// Reading a movie: the atom search, the movie and track reader, the track
// checks and the sample tables, read on demand.
#pragma once

#include <cstdint>

#include "quicktime/atoms.h"

// ---- Edit list ----
// What a track's edit list plays, as one span of its media: the movie time
// before it starts (empty edits first), and the media times where it starts
// and ends. What the span cannot keep exactly is marked in `changes`.
constexpr uint8_t EDITS_PIECES = 1;   // several pieces that do not follow on: the span holds them all
constexpr uint8_t EDITS_RATE = 2;     // a rate other than 1
constexpr uint8_t EDITS_UNUSABLE = 4; // cannot be applied (no media time scale, bad entries)
constexpr int64_t MEDIA_END = INT64_MAX;
constexpr int32_t EDIT_NORMAL_RATE = 0x00010000;  // 16.16

struct TrackEdits {
  uint32_t editCount;       // elst entries; 0: no edit list, the whole media plays
  uint32_t mediaTimeScale;  // from mdhd; 0 when the track has none
  uint32_t pieces;          // edits that play some media
  uint64_t delay;           // movie time before the first edit that plays
  int64_t mediaStart;       // media time where the span starts
  int64_t mediaEnd;         // media time where it ends (exclusive), or MEDIA_END
  int32_t rate;             // 16.16: the first rate other than 1, else 1
  uint8_t changes;
};

// ---- Sample tables (read on demand) ----
// The tables a track's readers look for, in the order of TrackTables::tableAt.
enum TrackTableKind { TABLE_STSS, TABLE_STSC, TABLE_STSZ, TABLE_STCO, TABLE_CO64, TRACK_TABLE_KINDS };

// Bytes of a table read at once, from which lookups that walk it take
// their entries: a run per table the interleave plan walks.
enum TableRunKind { RUN_STSS, RUN_STSC, RUN_STSZ, RUN_STCO, TABLE_RUNS };
constexpr uint32_t TABLE_RUN_BYTES = 240;
struct TableRun {
  FileHandle file;
  uint64_t from;    // where bytes[0] lies in the file
  uint32_t length;  // 0: holds nothing
  unsigned char bytes[TABLE_RUN_BYTES];
};

// Per track only the counts and file positions of the four tables.
struct TrackTables {
  uint32_t syncSampleCount;
  uint64_t syncSamplePosition;
  uint32_t sampleToChunkCount;
  uint64_t sampleToChunkPosition;
  uint32_t sampleCount;
  uint64_t sampleSizePosition;
  uint32_t chunkCount;
  uint64_t chunkOffsetPosition;
  uint8_t constantSize;
  uint8_t wideOffsets;   // the chunk offsets are co64's, 64-bit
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
  // Read with the edit list: the time-to-sample table and the composition
  // offsets (count 0: none). From entries, the count is the entries' when
  // their times are known, else 0.
  uint32_t timeToSampleCount;
  uint64_t timeToSamplePosition;
  uint32_t compositionCount;
  uint64_t compositionPosition;
  TrackEdits edits;
  // A movie in fragments: the track's samples are chunk entries in a work
  // file (entryFile) and every lookup answers from them. Sound has one entry
  // per run of samples, whose sample frames are frameBytes each; other media
  // one entry per sample.
  uint8_t fromEntries;  // ENTRIES_NONE, ENTRY_PER_SAMPLE, ENTRY_PER_CHUNK
  FileHandle entryFile;
  uint32_t frameBytes;
  // A cache of the source's bytes: lookups of const tables fill it too.
  mutable TableRun runs[TABLE_RUNS];
};
constexpr uint8_t ENTRIES_NONE = 0;
constexpr uint8_t ENTRY_PER_SAMPLE = 1;
constexpr uint8_t ENTRY_PER_CHUNK = 2;

// One chunk of a track, as a movie in fragments keeps it in its work file.
struct ChunkEntry {
  uint64_t offset;   // in the source
  uint32_t samples;  // 1, or the sound chunk's sample frames
  uint32_t bytes;
  uint32_t flags;    // CHUNK_KEY_FRAME
  uint32_t duration;     // media time of the entry's samples, all of them
  uint32_t composition;  // a video sample's composition offset (signed)
};
constexpr uint32_t CHUNK_ENTRY_BYTES = 28;
constexpr uint32_t CHUNK_KEY_FRAME = 1;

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
uint64_t FindAtom(FileHandle file, uint32_t type);
int IsContainerAtom(uint32_t type);
// The two halves of one step of the search, for walks that want every atom
// it visits: reads the header at the position (leaving it at the contents)
// with the size FindAtom would return for it, 0 when there is none to read;
// then, for an atom the search does not enter, moves past it (0 when it
// cannot be walked over and the search ends).
int ReadAtomHead(FileHandle file, uint32_t* type, uint64_t* size);
int SkipAtomBody(FileHandle file, uint64_t size);
// Walks the top-level atoms once and refuses (and reports) a 64-bit size
// that is too small or runs past the end of the file; the position is put
// back. A 32-bit size past the end is a file cut short and read as far as it
// goes; a size of 0 runs to the end of the file and ends the walk.
int CheckTopLevelAtoms(FileHandle file);
// Where an atom ends whose contents start at `contents`, from the size
// FindAtom returned for it; sizes past any position end at the farthest.
inline int64_t AtomEnd(int64_t contents, uint64_t size) {
  const int64_t rest = size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
  return contents > INT64_MAX - rest ? INT64_MAX - 8 : contents + rest - 8;
}
// Finds the atom of `type` inside trak number `track` (0-based) and leaves
// the position at its contents; *size gets its size. An atom after the end
// of that trak belongs to another track and counts as missing.
enum TrackAtomSearch { TRACK_ATOM_FAILED, TRACK_ATOM_MISSING, TRACK_ATOM_FOUND };
TrackAtomSearch FindTrackAtom(FileHandle file, uint32_t track, uint32_t type, uint64_t* size);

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
// atom's byte order; with a track given, the decoder config of compressed
// sound goes into it.
int ReadSoundDescription(SoundDescription* description, FileHandle file, MovTrack* track = nullptr);
// Puts what the version and format say into the common fields: a version 2
// description's channels and bits, the sample size of 'in24', 'in32',
// 'alaw' and 'ulaw', and a rate the 16.16 field could not hold (its low 16
// bits stored, the media time scale the whole rate).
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
  uint64_t size;      // as FindAtom returned it; 0: none
  int64_t contents;
};
int ReadColourTable(MovTrack* track, FileHandle file, MovieColourTable* movieTable);
// The colour table that follows a description of colour table id 0 (as most
// writers store a palette), read from tableAt up to end. It takes the place
// of the movie's own table. 1 also when there is none to read.
int ReadInlineColourTable(MovTrack* track, FileHandle file, int64_t tableAt, int64_t end);
// The configuration record the video's data format needs (avcC for H.264,
// hvcC for HEVC), from the first description, whose fields end at fieldsEnd
// (the tableAt of ReadVideoDescription) and whose atom ends by `end`; for
// other formats the first configuration atom's type, and an esds's decoder
// config. A description without one leaves the track without; 0 only on a
// read failure, a damaged esds or when memory runs out.
int ReadVideoConfiguration(MovTrack* track, FileHandle file, int64_t fieldsEnd, int64_t end);
// The standard colour table of an indexed depth (1, 2, 4 or 8 bits) becomes
// the track's; other depths have none. 0 only when memory runs out.
int StandardColourTable(MovTrack* track, uint16_t depth);

// ---- Decoder configurations ----
// What an esds atom's decoder config descriptor says: the coding (object
// type), the stream type, the bitrates, and where in the atom's body (its
// version and flags first) the decoder specific info lies (length 0: none).
struct EsDescriptor {
  uint8_t objectType;
  uint8_t streamType;
  uint32_t bufferSize;
  uint32_t maxBitrate;
  uint32_t avgBitrate;
  uint32_t configOffset;
  uint32_t configLength;
};
// 0 when the body holds no decoder config descriptor, or a descriptor's
// size runs past what holds it.
int ParseEsds(const unsigned char* body, uint32_t length, EsDescriptor* es);
// The largest esds body read: far more than any configuration, and what
// the 16-bit cbSize of a WAVEFORMATEX can count.
constexpr uint32_t MAX_DECODER_CONFIG = 65535;
// Reads the esds atom whose contents start at `contents` into the track's
// objectType, avgBitrate and decoder config. Reports why it fails. Puts
// the position back.
int ReadEsdsConfig(MovTrack* track, FileHandle file, int64_t contents, uint64_t size);
// Replaces the track's decoder config by a copy of the bytes.
int SetDecoderConfig(MovTrack* track, const unsigned char* bytes, uint32_t length);

// What an AAC AudioSpecificConfig says of the sound; 0 when it is too short.
// channels is 0 when a program config element gives them instead.
struct AacConfig {
  uint8_t objectType;
  uint32_t sampleRate;
  uint8_t channels;
};
int ParseAacConfig(const unsigned char* bytes, uint32_t length, AacConfig* config);
// The channels of an AC-3 stream from its dac3 body; 0 when it is too short.
uint8_t Ac3ConfigChannels(const unsigned char* bytes, uint32_t length);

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
// stts and ctts; either may be missing (count 0).
int ReadSampleTimeTables(FileHandle file, uint32_t track, TrackTables* tables);
// The lookups read their entry from the file and put the position back; a
// null record answers 0.
int16_t IsSyncSample(TrackTables* tables, uint32_t number, FileHandle file);
uint32_t SamplesInChunk(TrackTables* tables, uint32_t chunkNumber, FileHandle file);
// One size for every sample leaves the count in stsz a mere claim: it is
// cut to the samples the chunk tables place, the ones stored. Video frames
// are stored apart, so no more of them fit than the file has room for.
int LimitToPlacedSamples(TrackTables* tables, FileHandle file, int video);
uint32_t SampleCount(const TrackTables* tables);
uint32_t SampleSize(const TrackTables* tables, uint32_t index, FileHandle file);
uint32_t ChunkCount(const TrackTables* tables);
uint64_t ChunkOffset(const TrackTables* tables, uint32_t index, FileHandle file);

// ---- Edit list and sample times ----
// Reads the track's media time scale and sums up its edit list into
// tables->edits (movie times in movieTimeScale). A track without one plays
// its whole media. The time-to-sample and composition offset tables are
// read too (with or without a list, unless the list cannot be used), so the
// track's length is known from its samples. 0 on a read failure.
int ReadTrackEdits(FileHandle file, uint32_t track, uint32_t movieTimeScale, TrackTables* tables);

// A walk over the samples' times in decoding order, reading one table entry
// at a time.
struct SampleTimeCursor {
  const TrackTables* entries;  // the times are the entries' (a movie in fragments)
  uint32_t timeEntriesLeft;
  uint64_t timePosition;
  uint32_t timeRunLeft;
  uint32_t timeDuration;
  uint32_t offsetEntriesLeft;
  uint64_t offsetPosition;
  uint32_t offsetRunLeft;
  uint32_t offset;
  int64_t decodeTime;
};
struct SampleTime {
  int64_t decodeTime;
  int64_t presentationTime;  // decode time plus the composition offset
  uint32_t duration;
};
void StartSampleTimes(const TrackTables* tables, SampleTimeCursor* cursor);
// Among the first `samples` samples, the first whose decode time is at least
// `time` (`samples` when there is none) and its decode time; 0 when the
// time-to-sample table cannot be read or lists fewer samples.
int SampleAtTime(const TrackTables* tables, uint32_t samples, int64_t time, FileHandle file, uint32_t* index,
                 int64_t* at);
// The last key frame at or before sample `number` (both 1-based); 0 on a
// read failure.
uint32_t KeyFrameAtOrBefore(const TrackTables* tables, uint32_t number, FileHandle file);
// The next sample's times; 0 when the tables end or cannot be read.
int NextSampleTime(SampleTimeCursor* cursor, FileHandle file, SampleTime* time);
// The entry of a chunk (0-based) of a track read from its entries; 0 when
// there is no such entry.
int ReadChunkEntry(const TrackTables* tables, uint32_t index, ChunkEntry* entry);
int WriteChunkEntry(FileHandle file, const ChunkEntry& entry);

// ---- Movies in fragments ----
// 1 when the movie keeps samples in fragments ('mvex' in 'moov', or 'moof'
// atoms). A walk over the top-level atoms, which reports nothing.
int MovieHasFragments(FileHandle file);
// With the moov tables read and every track's entry file given (empty, in
// TrackTables.entryFile): writes each track's samples as chunk entries, those
// of its moov tables first and then those of the fragments in file order,
// and turns the lookups to them. The movie's duration becomes that of its
// longest track, from the samples' durations.
int ReadFragments(FileHandle file, MovieFile* movie);
