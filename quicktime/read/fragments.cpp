// Movies in fragments: after the movie atom, 'moof' atoms hold each track's
// samples in runs ('trun' in 'traf'), with defaults from the fragment's
// 'tfhd' and the movie's 'trex'. Every track's samples, those of its moov
// tables first, become chunk entries in a work file of its own, so that the
// lookups answer for them as for any table and memory stays the same
// whatever the number of fragments. The file is read front to back once.
#include <cstdlib>

#include "platform/messages.h"
#include "platform/stop_flag.h"
#include "quicktime/read/movie_read.h"

namespace {

constexpr int64_t ATOM_HEADER = 8;
constexpr uint32_t EXTENDED_SIZE = 1;  // a 64-bit size follows the type
constexpr uint32_t TO_END = 0;         // the atom runs to the end of its parent

// Per-sample fields, in their order in the run.
constexpr uint32_t kSampleFields[] = {TRUN_DURATION, TRUN_SIZE, TRUN_FLAGS, TRUN_COMPOSITION};

constexpr uint32_t SAMPLE_NON_SYNC = 0x00010000;

const char kTooManySamples[] = "The MOV file's sample tables list more samples than the track has";

struct AtomSpan {
  uint32_t type;
  int64_t start;     // the header
  int64_t contents;  // the first byte after the header
  int64_t end;
};

enum SpanResult { SPAN_OK, SPAN_END, SPAN_LONG, SPAN_BAD };

// The atom whose header is at `at` inside a parent that ends at `limit`.
// SPAN_END: no further atom (fewer than 8 bytes left); SPAN_LONG: the atom
// runs past the parent (span filled); SPAN_BAD: its header cannot be read
// or is too small to walk over.
SpanResult ReadSpan(FileHandle file, int64_t at, int64_t limit, AtomSpan* span) {
  if (limit - at < ATOM_HEADER) return SPAN_END;
  uint32_t size = 0;
  uint32_t type = 0;
  if (FileSeek(file, at, FILE_SEEK_SET) != at || !ReadBE32(file, &size) || !ReadFourCC(file, &type)) return SPAN_BAD;
  span->type = type;
  span->start = at;
  span->contents = at + ATOM_HEADER;
  uint64_t length = size;
  if (size == EXTENDED_SIZE) {
    if (!ReadBE64(file, &length)) return SPAN_BAD;
    span->contents += 8;
  } else if (size == TO_END) {
    length = static_cast<uint64_t>(limit - at);
  }
  if (length < static_cast<uint64_t>(span->contents - at)) return SPAN_BAD;
  if (length > static_cast<uint64_t>(limit - at)) {
    span->end = INT64_MAX;
    return SPAN_LONG;
  }
  span->end = at + static_cast<int64_t>(length);
  return SPAN_OK;
}

// The first child of the given type; 0 when there is none.
int FindChild(FileHandle file, const AtomSpan& parent, uint32_t type, AtomSpan* child) {
  for (int64_t at = parent.contents; ReadSpan(file, at, parent.end, child) == SPAN_OK; at = child->end) {
    if (child->type == type) return 1;
  }
  return 0;
}

// What the walk keeps per track: a few numbers, whatever the fragments.
struct FragmentTrack {
  uint32_t trackId;
  uint32_t descriptions;  // sample descriptions the trak has
  uint8_t sound;
  uint8_t other;  // neither sound nor video (read past when looking only)
  uint32_t frameBytes;
  uint32_t defaultDescription;  // from trex
  uint32_t defaultDuration;
  uint32_t defaultSize;
  uint32_t defaultFlags;
  uint32_t mediaTimeScale;
  uint64_t duration;  // media time of the samples read
  uint64_t samples;
  uint32_t entries;
  FileHandle entryFile;
  uint8_t timesUnknown;  // the moov tables list fewer times than samples
};

struct FragmentWalk {
  FileHandle file;
  int64_t length;
  MovieFile* movie;
  FragmentTrack* tracks;
  uint32_t trackCount;
  uint64_t announcedDuration;  // mehd: a hint only
  int movieSeen;
};

uint64_t AddClamped(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t TimesClamped(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

int ReportShort(const AtomSpan& atom) {
  char name[5] = {};
  FourCcToChars(name, atom.type);
  DisplayMessageF(MSG_ERROR, "The '%s' atom at offset %lld is shorter than its fields", name,
                  static_cast<long long>(atom.start));
  return 0;
}

// Reads the 32-bit fields of a full atom's contents, after its version and
// flags; fails with a message when the atom cannot hold them.
int ReadFields(FileHandle file, const AtomSpan& atom, int64_t from, uint32_t* values, int count) {
  if (atom.end - from < 4 * static_cast<int64_t>(count)) return ReportShort(atom);
  if (FileSeek(file, from, FILE_SEEK_SET) != from) return 0;
  for (int i = 0; i < count; ++i)
    if (!ReadBE32(file, &values[i])) return 0;
  return 1;
}

int AppendEntry(FragmentWalk* walk, FragmentTrack* track, uint32_t index, const ChunkEntry& entry) {
  // Every entry stands for bytes of the file, or for a field of a trun in
  // it; a file that claims more cannot be walked into a table that size.
  if (static_cast<int64_t>(track->entries) >= walk->length || track->entries == UINT32_MAX) {
    DisplayMessageF(MSG_ERROR, "The fragments of trak #%ld list more samples than the file can hold",
                    static_cast<long>(index));
    return 0;
  }
  if (!WriteChunkEntry(track->entryFile, entry)) {
    DisplayMessage(MSG_ERROR, "Could not write the sample tables to a temporary file");
    return 0;
  }
  track->entries += 1;
  return 1;
}

uint32_t ToU32(uint64_t value) { return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value); }

// Adds the next moov sample's duration and gives its composition offset.
void NextMovieTime(FragmentTrack* track, SampleTimeCursor* cursor, FileHandle file, uint64_t* duration,
                   uint32_t* composition) {
  SampleTime time = {};
  if (track->timesUnknown || !NextSampleTime(cursor, file, &time)) {
    track->timesUnknown = 1;
    return;
  }
  *duration += time.duration;
  *composition = static_cast<uint32_t>(time.presentationTime - time.decodeTime);
}

// The samples of the moov tables, through the lookups, as entries.
int EntriesFromMovieTables(FragmentWalk* walk, uint32_t index) {
  FragmentTrack* track = &walk->tracks[index];
  if (track->other) return 1;
  TrackTables* tables = TrackTablesFor(&walk->movie->tables, index);
  const FileHandle file = walk->file;
  const uint32_t chunks = ChunkCount(tables);
  const uint32_t sampleCount = SampleCount(tables);
  SampleTimeCursor times = {};
  StartSampleTimes(tables, &times);
  uint32_t sample = 0;
  for (uint32_t chunk = 0; chunk < chunks; ++chunk) {
    if (StopRequested()) return 0;
    const uint32_t samples = SamplesInChunk(tables, chunk + 1, file);
    if (samples == 0) continue;
    uint64_t offset = ChunkOffset(tables, chunk, file);
    if (track->sound) {
      const uint64_t bytes = uint64_t{samples} * track->frameBytes;
      uint64_t duration = 0;
      uint32_t composition = 0;
      for (uint32_t s = 0; s < samples && !track->timesUnknown; ++s)
        NextMovieTime(track, &times, file, &duration, &composition);
      const ChunkEntry entry = {offset, samples, ToU32(bytes), CHUNK_KEY_FRAME, ToU32(duration), 0};
      if (!AppendEntry(walk, track, index, entry)) return 0;
      track->samples += samples;
      continue;
    }
    for (uint32_t s = 0; s < samples; ++s, ++sample) {
      if (sample >= sampleCount) {
        DisplayMessage(MSG_ERROR, kTooManySamples);
        return 0;
      }
      const uint32_t size = SampleSize(tables, sample, file);
      const int16_t sync = IsSyncSample(tables, sample + 1, file);
      if (sync != 0 && sync != 1) return 0;
      uint64_t duration = 0;
      uint32_t composition = 0;
      NextMovieTime(track, &times, file, &duration, &composition);
      const ChunkEntry entry = {offset, 1, size, sync == 1 ? CHUNK_KEY_FRAME : 0, ToU32(duration), composition};
      if (!AppendEntry(walk, track, index, entry)) return 0;
      track->samples += 1;
      offset += size;
    }
  }
  return 1;
}

// mdhd's time scale and the durations of stts, for the moov part.
int ReadTrackTiming(FragmentWalk* walk, FragmentTrack* track, const AtomSpan& trak) {
  const FileHandle file = walk->file;
  AtomSpan mdia = {};
  AtomSpan mdhd = {};
  if (!FindChild(file, trak, FCC_mdia, &mdia)) return 1;
  if (FindChild(file, mdia, FCC_mdhd, &mdhd)) {
    uint32_t versionFlags = 0;
    if (!ReadFields(file, mdhd, mdhd.contents, &versionFlags, 1)) return 0;
    // Creation and modification times before the scale: 32 bits each, 64 in version 1.
    const int64_t scaleAt = mdhd.contents + ((versionFlags >> 24) == 1 ? 20 : 12);
    if (!ReadFields(file, mdhd, scaleAt, &track->mediaTimeScale, 1)) return 0;
  }
  AtomSpan minf = {};
  AtomSpan stbl = {};
  AtomSpan stts = {};
  if (!FindChild(file, mdia, FCC_minf, &minf) || !FindChild(file, minf, FCC_stbl, &stbl) ||
      !FindChild(file, stbl, FCC_stts, &stts))
    return 1;
  uint32_t head[2] = {};  // version and flags, number of entries
  if (!ReadFields(file, stts, stts.contents, head, 2)) return 0;
  // Only the entries the atom holds count.
  const int64_t room = (stts.end - stts.contents - 8) / 8;
  const int64_t count = head[1] < room ? head[1] : room;
  for (int64_t i = 0; i < count; ++i) {
    uint32_t samples = 0;
    uint32_t delta = 0;
    if (!ReadBE32(file, &samples) || !ReadBE32(file, &delta)) return 0;
    track->duration = AddClamped(track->duration, TimesClamped(samples, delta));
  }
  return 1;
}

FragmentTrack* TrackById(FragmentWalk* walk, uint32_t trackId, uint32_t* index) {
  for (uint32_t i = 0; i < walk->trackCount; ++i) {
    if (walk->tracks[i].trackId == trackId) {
      *index = i;
      return &walk->tracks[i];
    }
  }
  return nullptr;
}

int ReadMovieExtends(FragmentWalk* walk, const AtomSpan& mvex) {
  const FileHandle file = walk->file;
  AtomSpan child = {};
  for (int64_t at = mvex.contents; ReadSpan(file, at, mvex.end, &child) == SPAN_OK; at = child.end) {
    if (child.type == FCC_trex) {
      // version and flags, track ID, description index, duration, size, flags
      uint32_t fields[6] = {};
      if (!ReadFields(file, child, child.contents, fields, 6)) return 0;
      uint32_t index = 0;
      FragmentTrack* track = TrackById(walk, fields[1], &index);
      if (!track) continue;  // defaults of a track no fragment can name
      track->defaultDescription = fields[2];
      track->defaultDuration = fields[3];
      track->defaultSize = fields[4];
      track->defaultFlags = fields[5];
    } else if (child.type == FCC_mehd) {
      uint32_t versionFlags = 0;
      if (!ReadFields(file, child, child.contents, &versionFlags, 1)) return 0;
      uint32_t duration[2] = {};
      const int wide = (versionFlags >> 24) == 1;
      if (!ReadFields(file, child, child.contents + 4, duration, wide ? 2 : 1)) return 0;
      walk->announcedDuration = wide ? (static_cast<uint64_t>(duration[0]) << 32 | duration[1]) : duration[0];
    }
  }
  return 1;
}

int ReadMovieAtom(FragmentWalk* walk, const AtomSpan& moov) {
  walk->movieSeen = 1;
  uint32_t trak = 0;
  AtomSpan child = {};
  for (int64_t at = moov.contents; ReadSpan(walk->file, at, moov.end, &child) == SPAN_OK; at = child.end) {
    if (child.type == FCC_trak) {
      if (trak < walk->trackCount && !ReadTrackTiming(walk, &walk->tracks[trak], child)) return 0;
      trak += 1;
    } else if (child.type == FCC_mvex && !ReadMovieExtends(walk, child)) {
      return 0;
    }
  }
  return 1;
}

// What a traf's runs share: its track and the defaults in force.
struct TrackFragment {
  FragmentTrack* track;
  uint32_t index;
  uint32_t description;
  uint32_t duration;
  uint32_t size;
  uint32_t flags;
  int64_t base;
  int64_t dataEnd;  // where the data of the last run ended
  int runs;
};

int ReadTrackFragmentHeader(FragmentWalk* walk, const AtomSpan& tfhd, const AtomSpan& moof, int64_t implicitBase,
                            TrackFragment* fragment) {
  const FileHandle file = walk->file;
  uint32_t head[2] = {};  // version and flags, track ID
  if (!ReadFields(file, tfhd, tfhd.contents, head, 2)) return 0;
  const uint32_t flags = head[0] & 0xFFFFFF;
  uint32_t index = 0;
  FragmentTrack* track = TrackById(walk, head[1], &index);
  if (!track) {
    DisplayMessageF(MSG_ERROR, "A movie fragment names trak ID %lu, which the movie does not have",
                    static_cast<unsigned long>(head[1]));
    return 0;
  }
  *fragment = TrackFragment{};
  fragment->track = track;
  fragment->index = index;
  fragment->description = track->defaultDescription;
  fragment->duration = track->defaultDuration;
  fragment->size = track->defaultSize;
  fragment->flags = track->defaultFlags;
  // Neither an offset nor the moof as base: the data follows that of the
  // traf before, or starts at the moof for the first.
  fragment->base = (flags & TFHD_BASE_IS_MOOF) ? moof.start : implicitBase;
  int64_t at = tfhd.contents + 8;
  if (flags & TFHD_BASE_DATA_OFFSET) {
    uint32_t offset[2] = {};
    if (!ReadFields(file, tfhd, at, offset, 2)) return 0;
    // No 32-bit data offset reaches back into the file from further out
    // than this, so bases beyond it all mean the same.
    const uint64_t base = static_cast<uint64_t>(offset[0]) << 32 | offset[1];
    const uint64_t farthest = static_cast<uint64_t>(walk->length) + (uint64_t{1} << 32);
    fragment->base = static_cast<int64_t>(base < farthest ? base : farthest);
    at += 8;
  }
  const struct {
    uint32_t flag;
    uint32_t* value;
  } optional[] = {
      {TFHD_DESCRIPTION_INDEX, &fragment->description},
      {TFHD_DEFAULT_DURATION, &fragment->duration},
      {TFHD_DEFAULT_SIZE, &fragment->size},
      {TFHD_DEFAULT_FLAGS, &fragment->flags},
  };
  for (const auto& field : optional) {
    if (!(flags & field.flag)) continue;
    if (!ReadFields(file, tfhd, at, field.value, 1)) return 0;
    at += 4;
  }
  fragment->dataEnd = fragment->base;
  return 1;
}

int ReportRunTooLong(const TrackFragment& fragment) {
  DisplayMessageF(MSG_ERROR, "A fragment of trak #%ld lists more samples than its 'trun' atom holds",
                  static_cast<long>(fragment.index));
  return 0;
}

int ReportOutside(const TrackFragment& fragment, int64_t start) {
  DisplayMessageF(MSG_ERROR,
                  start < 0 ? "A fragment of trak #%ld has samples before the start of the file"
                            : "A fragment of trak #%ld has samples past the end of the file",
                  static_cast<long>(fragment.index));
  return 0;
}

// A run of a track that is not converted: only where its data ends
// matters, for a traf after it that counts from there.
int PassOverRun(FragmentWalk* walk, const AtomSpan& trun, int64_t at, uint32_t flags, uint32_t count,
                TrackFragment* fragment) {
  if (!(flags & TRUN_SIZE)) {
    // Past the file either way; kept from wrapping.
    const uint64_t bytes = uint64_t{count} * fragment->size;
    fragment->dataEnd += static_cast<int64_t>(bytes < (uint64_t{1} << 62) ? bytes : uint64_t{1} << 62);
    return 1;
  }
  int skip = 0;  // fields before and after the size
  for (uint32_t field : kSampleFields)
    if ((flags & field) && field != TRUN_SIZE) skip += 4;
  const int64_t stride = 4 + skip;
  if (trun.end - at < stride * static_cast<int64_t>(count)) return ReportRunTooLong(*fragment);
  const int64_t before = (flags & TRUN_DURATION) ? 4 : 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = 0;
    const int64_t sizeAt = at + stride * i + before;
    if (FileSeek(walk->file, sizeAt, FILE_SEEK_SET) != sizeAt || !ReadBE32(walk->file, &size)) return 0;
    fragment->dataEnd += size;
  }
  return 1;
}

// One trun: its samples become entries, its durations the track's time.
int ReadTrackRun(FragmentWalk* walk, const AtomSpan& trun, TrackFragment* fragment) {
  const FileHandle file = walk->file;
  FragmentTrack* track = fragment->track;
  uint32_t head[2] = {};  // version and flags, sample count
  if (!ReadFields(file, trun, trun.contents, head, 2)) return 0;
  const uint32_t flags = head[0] & 0xFFFFFF;
  const uint32_t count = head[1];
  int64_t at = trun.contents + 8;
  int64_t start = fragment->runs == 0 ? fragment->base : fragment->dataEnd;
  if (flags & TRUN_DATA_OFFSET) {
    uint32_t offset = 0;
    if (!ReadFields(file, trun, at, &offset, 1)) return 0;
    start = fragment->base + static_cast<int32_t>(offset);
    at += 4;
  }
  uint32_t firstFlags = fragment->flags;
  if (flags & TRUN_FIRST_FLAGS) {
    if (!ReadFields(file, trun, at, &firstFlags, 1)) return 0;
    at += 4;
  }
  fragment->runs += 1;
  fragment->dataEnd = start;
  if (count == 0) return 1;
  if (track->other) return PassOverRun(walk, trun, at, flags, count, fragment);

  if (fragment->description == 0 || fragment->description > track->descriptions) {
    DisplayMessageF(MSG_ERROR, "A fragment of trak #%ld names sample description %lu, which the trak does not have",
                    static_cast<long>(fragment->index), static_cast<unsigned long>(fragment->description));
    return 0;
  }
  int fields = 0;
  for (uint32_t field : kSampleFields)
    if (flags & field) fields += 1;
  if (static_cast<uint64_t>(trun.end - at) < uint64_t{count} * 4 * static_cast<uint64_t>(fields))
    return ReportRunTooLong(*fragment);
  if (start < 0 || start > walk->length) return ReportOutside(*fragment, start);
  const uint64_t runStart = static_cast<uint64_t>(start);
  const uint64_t room = static_cast<uint64_t>(walk->length) - runStart;
  // Samples of the default size: the run must fit before anything is written.
  if (!(flags & TRUN_SIZE) && TimesClamped(count, fragment->size) > room) return ReportOutside(*fragment, start);
  if (FileSeek(file, at, FILE_SEEK_SET) != at) return 0;

  uint64_t offset = runStart;
  uint64_t runDuration = 0;
  // Sound of one size and one duration throughout is summed at once.
  const int oneByOne = !track->sound || fields != 0;
  if (!oneByOne) {
    offset += uint64_t{count} * fragment->size;
    runDuration = uint64_t{count} * fragment->duration;
    track->duration = AddClamped(track->duration, runDuration);
  }
  for (uint32_t i = 0; oneByOne && i < count; ++i) {
    if (StopRequested()) return 0;  // given up at once, unreported
    uint32_t duration = fragment->duration;
    uint32_t size = fragment->size;
    uint32_t sampleFlags = i == 0 ? firstFlags : fragment->flags;
    uint32_t composition = 0;  // for the edit list: AVI has no presentation order of its own
    if (((flags & TRUN_DURATION) && !ReadBE32(file, &duration)) || ((flags & TRUN_SIZE) && !ReadBE32(file, &size)) ||
        ((flags & TRUN_FLAGS) && !ReadBE32(file, &sampleFlags)) ||
        ((flags & TRUN_COMPOSITION) && !ReadBE32(file, &composition)))
      return 0;
    track->duration = AddClamped(track->duration, duration);
    runDuration = AddClamped(runDuration, duration);
    if (offset + size > static_cast<uint64_t>(walk->length)) return ReportOutside(*fragment, start);
    if (!track->sound) {
      const ChunkEntry entry = {offset, 1, size, (sampleFlags & SAMPLE_NON_SYNC) ? 0 : CHUNK_KEY_FRAME, duration,
                                composition};
      if (!AppendEntry(walk, track, fragment->index, entry)) return 0;
      track->samples += 1;
    }
    offset += size;
  }
  fragment->dataEnd = static_cast<int64_t>(offset);
  if (!track->sound || offset == runStart) return 1;

  // Sound: the run is one chunk of whole sample frames.
  const uint64_t bytes = offset - runStart;
  // A chunk's byte count is 32-bit, like every AVI chunk's size.
  if (bytes > UINT32_MAX) {
    DisplayMessageF(MSG_ERROR, "A fragment of trak #%ld has a run of sound over 4 GB, which no AVI chunk can hold",
                    static_cast<long>(fragment->index));
    return 0;
  }
  const uint32_t frames = track->frameBytes ? static_cast<uint32_t>(bytes / track->frameBytes) : 0;
  const ChunkEntry entry = {runStart, frames, static_cast<uint32_t>(bytes), CHUNK_KEY_FRAME, ToU32(runDuration), 0};
  if (!AppendEntry(walk, track, fragment->index, entry)) return 0;
  track->samples += frames;
  return 1;
}

int ReadTrackFragment(FragmentWalk* walk, const AtomSpan& moof, const AtomSpan& traf, int64_t implicitBase,
                      int64_t* dataEnd) {
  TrackFragment fragment = {};
  AtomSpan child = {};
  int64_t at = traf.contents;
  for (;;) {
    const SpanResult result = ReadSpan(walk->file, at, traf.end, &child);
    if (result == SPAN_END) break;
    if (result != SPAN_OK) {
      DisplayMessageF(MSG_ERROR, "The movie fragment at offset %lld holds an atom that runs past its end",
                      static_cast<long long>(moof.start));
      return 0;
    }
    if (child.type == FCC_tfhd) {
      if (!ReadTrackFragmentHeader(walk, child, moof, implicitBase, &fragment)) return 0;
    } else if (child.type == FCC_trun) {
      if (!fragment.track) {
        DisplayMessageF(MSG_ERROR, "The 'traf' atom at offset %lld has samples before its 'tfhd'",
                        static_cast<long long>(traf.start));
        return 0;
      }
      if (!ReadTrackRun(walk, child, &fragment)) return 0;
    }
    at = child.end;
  }
  *dataEnd = fragment.track ? fragment.dataEnd : implicitBase;
  return 1;
}

int ReadMovieFragment(FragmentWalk* walk, const AtomSpan& moof) {
  if (!walk->movieSeen) {
    DisplayMessageF(MSG_ERROR, "The movie fragment at offset %lld comes before the 'moov' atom",
                    static_cast<long long>(moof.start));
    return 0;
  }
  int64_t implicitBase = moof.start;
  AtomSpan child = {};
  for (int64_t at = moof.contents;; at = child.end) {
    const SpanResult result = ReadSpan(walk->file, at, moof.end, &child);
    if (result == SPAN_END) return 1;
    if (result != SPAN_OK) {
      DisplayMessageF(MSG_ERROR, "The movie fragment at offset %lld holds an atom that runs past its end",
                      static_cast<long long>(moof.start));
      return 0;
    }
    if (child.type == FCC_traf && !ReadTrackFragment(walk, moof, child, implicitBase, &implicitBase)) return 0;
  }
}

// The top-level atoms in file order: the movie atom's timing and defaults,
// then every fragment.
int WalkFragments(FragmentWalk* walk) {
  AtomSpan atom = {};
  for (int64_t at = 0;; at = atom.end) {
    if (StopRequested()) return 0;
    const SpanResult result = ReadSpan(walk->file, at, walk->length, &atom);
    if (result == SPAN_END) return 1;
    if (result == SPAN_BAD) {
      DisplayMessageF(MSG_ERROR, "The MOV file's atoms cannot be followed past offset %lld",
                      static_cast<long long>(at));
      return 0;
    }
    if (result == SPAN_LONG) {
      if (atom.type != FCC_moof) return 1;  // the last atom, cut short; its samples are checked where named
      DisplayMessageF(MSG_ERROR, "The movie fragment at offset %lld runs past the end of the file",
                      static_cast<long long>(at));
      return 0;
    }
    if (atom.type == FCC_moov && !walk->movieSeen) {
      if (!ReadMovieAtom(walk, atom)) return 0;
    } else if (atom.type == FCC_moof) {
      if (!ReadMovieFragment(walk, atom)) return 0;
    }
  }
}

int BeginWalk(FragmentWalk* walk, FileHandle file, MovieFile* movie) {
  walk->file = file;
  walk->movie = movie;
  walk->length = FileLength(file);
  if (walk->length < 0 || !movie->header || !movie->tracks) return 0;
  walk->trackCount = movie->header->trackCount;
  walk->tracks = static_cast<FragmentTrack*>(std::calloc(walk->trackCount ? walk->trackCount : 1, sizeof(FragmentTrack)));
  if (!walk->tracks) {
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return 0;
  }
  for (uint32_t i = 0; i < walk->trackCount; ++i) {
    const MovTrack* movTrack = movie->tracks[i];
    const TrackTables* tables = TrackTablesFor(&movie->tables, i);
    if (!movTrack || !movTrack->trackHeader || !tables) return 0;
    FragmentTrack* track = &walk->tracks[i];
    track->trackId = movTrack->trackHeader->trackId;
    track->entryFile = tables->entryFile;
    const SoundDescription* sound = movTrack->soundDescription;
    const SoundCodec* codec = sound ? SoundCodecForMovie(sound->dataFormat, movTrack->objectType) : nullptr;
    if (codec && codec->framing == SOUND_PACKETS) {
      // Packets keep their own sizes and times, one entry each.
      track->descriptions = sound->numberOfEntries;
    } else if (sound) {
      track->sound = 1;
      track->descriptions = sound->numberOfEntries;
      track->frameBytes = static_cast<uint32_t>(sound->sampleSize / 8) * sound->numberOfChannels;
    } else if (movTrack->videoDescription) {
      track->descriptions = movTrack->videoDescription->numberOfEntries;
    } else {
      track->other = 1;
    }
  }
  return 1;
}

// The tracks' lookups turn to the entries; the movie lasts as long as its
// longest track, as read.
void EndWalk(FragmentWalk* walk) {
  MovieHeader* header = walk->movie->header;
  double longest = 0.0;
  for (uint32_t i = 0; i < walk->trackCount; ++i) {
    const FragmentTrack* track = &walk->tracks[i];
    if (track->other) continue;
    TrackTables* tables = TrackTablesFor(&walk->movie->tables, i);
    tables->fromEntries = track->sound ? ENTRY_PER_CHUNK : ENTRY_PER_SAMPLE;
    tables->chunkCount = track->entries;
    tables->sampleToChunkCount = track->entries;
    tables->sampleCount = static_cast<uint32_t>(track->samples);
    tables->frameBytes = track->frameBytes;
    tables->constantSize = track->sound;
    tables->allKeyFrames = 0;  // the entries say which are
    // The entries hold the samples' times, for the edit list and the length.
    tables->timeToSampleCount = track->timesUnknown ? 0 : track->entries;
    tables->compositionCount = 0;
    if (track->mediaTimeScale == 0) continue;
    const double duration = static_cast<double>(track->duration) * header->timeScale / track->mediaTimeScale;
    if (duration > longest) longest = duration;
  }
  if (longest >= 1.0)
    header->duration = longest >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(longest);
  else if (header->duration == 0)
    header->duration = walk->announcedDuration > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(walk->announcedDuration);
}

}  // namespace

int MovieHasFragments(FileHandle file) {
  const int64_t saved = FileTell(file);
  const int64_t length = FileLength(file);
  if (saved < 0 || length < 0) return 0;
  int found = 0;
  AtomSpan atom = {};
  for (int64_t at = 0; !found && ReadSpan(file, at, length, &atom) == SPAN_OK; at = atom.end) {
    AtomSpan mvex = {};
    found = atom.type == FCC_moof || (atom.type == FCC_moov && FindChild(file, atom, FCC_mvex, &mvex));
  }
  FileSeek(file, saved, FILE_SEEK_SET);
  return found;
}

int ReadFragments(FileHandle file, MovieFile* movie) {
  const int64_t saved = FileTell(file);
  if (saved < 0) return 0;
  FragmentWalk walk = {};
  int ok = BeginWalk(&walk, file, movie);
  for (uint32_t i = 0; ok && i < walk.trackCount; ++i) ok = EntriesFromMovieTables(&walk, i);
  ok = ok && WalkFragments(&walk);
  for (uint32_t i = 0; ok && i < walk.trackCount; ++i) {
    if (walk.tracks[i].samples > UINT32_MAX) {
      DisplayMessageF(MSG_ERROR, "The fragments of trak #%ld list more samples than the file can hold",
                      static_cast<long>(i));
      ok = 0;
    }
  }
  if (ok) EndWalk(&walk);
  std::free(walk.tracks);
  if (FileSeek(file, saved, FILE_SEEK_SET) < 0) return 0;
  return ok;
}
