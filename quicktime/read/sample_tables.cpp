// Per track only the counts and file positions of the four sample tables are
// kept; every lookup reads its entry from the source and puts the file
// position back. The lookups the plan makes entry after entry take them
// from a run of the table read at once.
#include <cstdlib>

#include "platform/messages.h"
#include "platform/stop_flag.h"
#include "quicktime/read/movie_read.h"

namespace {

constexpr uint32_t STSC_ENTRY = 12;
constexpr uint32_t TABLE_ENTRY = 4;
constexpr uint32_t WIDE_TABLE_ENTRY = 8;  // co64

void ReleaseTables(MovieTables* tables) {
  free(tables->tracks);
  tables->tracks = nullptr;
  tables->count = 0;
}

enum TableSearch { TABLE_FAILED, TABLE_MISSING, TABLE_FOUND };

constexpr uint32_t kTableTypes[TRACK_TABLE_KINDS] = {FCC_stss, FCC_stsc, FCC_stsz, FCC_stco, FCC_co64};

int TableKind(uint32_t type) {
  for (int kind = 0; kind < TRACK_TABLE_KINDS; ++kind) {
    if (kTableTypes[kind] == type) return kind;
  }
  return -1;
}

// Finds the table of the given type inside the track's own trak atom and
// leaves the position at its number of entries (past version and flags).
// A table after the end of the trak belongs to another track and counts as
// missing, so one track's numbers never index another's tables.
TableSearch FindTrackTable(FileHandle file, uint32_t track, uint32_t type, const TrackTables* tables) {
  const int kind = TableKind(type);
  if (tables && tables->trakContents > 0 && kind >= 0) {
    // Where the walk of IndexTrackTables met it.
    const int64_t at = tables->tableAt[kind];
    if (at < 0 || at > tables->trakEnd) return TABLE_MISSING;
    return FileSeek(file, at + 4, FILE_SEEK_SET) < 0 ? TABLE_FAILED : TABLE_FOUND;
  }

  if (FileSeek(file, 0, FILE_SEEK_SET) < 0) return TABLE_FAILED;
  uint64_t trakSize = 0;
  for (uint32_t i = 0; i <= track; ++i) {
    trakSize = FindAtom(file, FCC_trak);
    if (trakSize == 0) return TABLE_FAILED;
  }
  const int64_t trakContents = FileTell(file);
  if (trakContents < 0) return TABLE_FAILED;
  const int64_t trakEnd = AtomEnd(trakContents, trakSize);

  if (FindAtom(file, type) == 0) return TABLE_MISSING;
  const int64_t tableContents = FileTell(file);
  if (tableContents < 0) return TABLE_FAILED;
  if (tableContents > trakEnd) return TABLE_MISSING;
  return FileSeek(file, 4, FILE_SEEK_CUR) < 0 ? TABLE_FAILED : TABLE_FOUND;
}

// Reads the number of entries and records where the entries start. Tables
// whose entries the file cannot hold are refused.
int ReadTableHead(FileHandle file, uint32_t track, uint32_t type, uint32_t entrySize, uint32_t* count,
                  uint64_t* position) {
  if (!ReadBE32(file, count)) return 0;
  const int64_t start = FileTell(file);
  const int64_t length = FileLength(file);
  if (start < 0 || length < 0) return 0;
  if (static_cast<uint64_t>(start) + static_cast<uint64_t>(*count) * entrySize > static_cast<uint64_t>(length)) {
    char name[5] = {0, 0, 0, 0, 0};
    FourCcToChars(name, type);
    DisplayMessageF(MSG_ERROR, "The '%s' table of trak #%ld runs past the end of the file", name,
                    static_cast<long>(track));
    return 0;
  }
  *position = static_cast<uint64_t>(start);
  return 1;
}

// Reads one 32-bit entry at an absolute position and puts the position back.
int ReadEntryAt(FileHandle file, uint64_t position, uint32_t* value) {
  const int64_t saved = FileTell(file);
  if (saved < 0) return 0;
  if (FileSeek(file, static_cast<int64_t>(position), FILE_SEEK_SET) < 0) return 0;
  const int ok = ReadBE32(file, value);
  if (FileSeek(file, saved, FILE_SEEK_SET) < 0) return 0;
  return ok;
}

// count bytes of a table at position, from the track's run of that table;
// a run that does not hold them is read anew from there (the file position
// put back). Null when the file cannot give them.
const unsigned char* RunBytes(const TrackTables* tables, TableRunKind kind, FileHandle file, uint64_t position,
                              uint32_t count) {
  TableRun* run = &tables->runs[kind];
  if (run->length >= count && run->file == file && position >= run->from &&
      position - run->from <= run->length - count)
    return run->bytes + (position - run->from);
  run->length = 0;
  const int64_t saved = FileTell(file);
  if (saved < 0 || position > static_cast<uint64_t>(INT64_MAX) ||
      FileSeek(file, static_cast<int64_t>(position), FILE_SEEK_SET) < 0)
    return nullptr;
  const long got = FileRead(file, run->bytes, TABLE_RUN_BYTES);
  if (FileSeek(file, saved, FILE_SEEK_SET) < 0 || got < static_cast<long>(count)) return nullptr;
  run->file = file;
  run->from = position;
  run->length = static_cast<uint32_t>(got);
  return run->bytes;
}

int RunEntryAt(const TrackTables* tables, TableRunKind kind, FileHandle file, uint64_t position, uint32_t* value) {
  const unsigned char* bytes = RunBytes(tables, kind, file, position, TABLE_ENTRY);
  if (!bytes) return 0;
  *value = LoadBE32(bytes);
  return 1;
}

}  // namespace

// One track's numbers never index another's tables.
TrackAtomSearch FindTrackAtom(FileHandle file, uint32_t track, uint32_t type, uint64_t* size) {
  if (FileSeek(file, 0, FILE_SEEK_SET) < 0) return TRACK_ATOM_FAILED;
  uint64_t trakSize = 0;
  for (uint32_t i = 0; i <= track; ++i) {
    trakSize = FindAtom(file, FCC_trak);
    if (trakSize == 0) return TRACK_ATOM_FAILED;
  }
  const int64_t trakContents = FileTell(file);
  if (trakContents < 0) return TRACK_ATOM_FAILED;
  const int64_t trakEnd = AtomEnd(trakContents, trakSize);

  *size = FindAtom(file, type);
  if (*size == 0) return TRACK_ATOM_MISSING;
  const int64_t contents = FileTell(file);
  if (contents < 0) return TRACK_ATOM_FAILED;
  if (contents > trakEnd) return TRACK_ATOM_MISSING;
  return TRACK_ATOM_FOUND;
}

TrackTables* TrackTablesFor(MovieTables* tables, uint32_t track) {
  return track < tables->count ? &tables->tracks[track] : nullptr;
}
const TrackTables* TrackTablesFor(const MovieTables* tables, uint32_t track) {
  return track < tables->count ? &tables->tracks[track] : nullptr;
}

int AllocTrackTables(MovieTables* tables, uint32_t trackCount) {
  // Records left from a load that stopped half-way are not carried over.
  ReleaseTables(tables);
  tables->tracks = static_cast<TrackTables*>(calloc(trackCount ? trackCount : 1, sizeof(TrackTables)));
  if (!tables->tracks) {
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return 0;
  }
  tables->count = trackCount;
  return 1;
}

int IndexTrackTables(FileHandle file, MovieTables* tables) {
  const int64_t saved = FileTell(file);
  if (saved < 0 || FileSeek(file, 0, FILE_SEEK_SET) < 0) return 0;
  // The walk FindAtom makes from the start: the n-th trak it meets is the
  // n-th a search for trak from the start returns, and a search for a table
  // from a trak's contents goes on along the same walk. So each record takes
  // the first table of each kind met after its trak.
  uint32_t indexed = 0;
  int traksEnd = 0;  // a trak of size 0 ends every search for trak
  uint32_t waiting[TRACK_TABLE_KINDS] = {};  // first record still without a table of the kind
  for (;;) {
    if (StopRequested()) {
      // Asked to stop: the readers search, and their searches give up.
      for (uint32_t r = 0; r < indexed; ++r) tables->tracks[r].trakContents = 0;
      break;
    }
    uint32_t type = 0;
    uint64_t size = 0;
    if (!ReadAtomHead(file, &type, &size)) break;
    const int64_t contents = FileTell(file);
    if (contents < 0) break;
    if (type == FCC_trak && !traksEnd) {
      if (size == 0) {
        traksEnd = 1;
      } else if (indexed < tables->count) {
        TrackTables* record = &tables->tracks[indexed++];
        record->trakContents = contents;
        record->trakEnd = AtomEnd(contents, size);
        for (int64_t& at : record->tableAt) at = -1;
      }
    }
    const int kind = TableKind(type);
    if (kind >= 0) {
      // A table of size 0 is what a search cannot tell from none.
      for (uint32_t r = waiting[kind]; r < indexed; ++r) tables->tracks[r].tableAt[kind] = size != 0 ? contents : -1;
      waiting[kind] = indexed;
    }
    if (IsContainerAtom(type)) continue;
    if (!SkipAtomBody(file, size)) break;
  }
  return FileSeek(file, saved, FILE_SEEK_SET) >= 0;
}

int FreeTrackTables(MovieTables* tables) {
  const int hadRecords = tables->count != 0;
  ReleaseTables(tables);
  return hadRecords;
}

int ReadSyncSampleTable(FileHandle file, uint32_t track, TrackTables* tables) {
  if (!tables) return 0;
  tables->runs[RUN_STSS].length = 0;
  const int64_t saved = FileTell(file);
  if (saved < 0) return 0;

  const TableSearch search = FindTrackTable(file, track, FCC_stss, tables);
  if (search == TABLE_FAILED) return 0;
  if (search == TABLE_MISSING) {
    DisplayMessage(MSG_WARNING, "This video file does not contain an 'stss' atom");
    DisplayMessage(MSG_WARNING, "  -Assuming all the frames are key frames\n");
    tables->allKeyFrames = 1;
    return FileSeek(file, saved, FILE_SEEK_SET) >= 0;
  }
  if (!ReadTableHead(file, track, FCC_stss, TABLE_ENTRY, &tables->syncSampleCount, &tables->syncSamplePosition)) {
    return 0;
  }
  if (tables->syncSampleCount == 0) return 0;
  tables->syncRead = 0;
  return FileSeek(file, saved, FILE_SEEK_SET) >= 0;
}

int ReadSampleToChunkTable(FileHandle file, uint32_t track, TrackTables* tables) {
  if (!tables) return 0;
  tables->runs[RUN_STSC].length = 0;
  const int64_t saved = FileTell(file);
  if (saved < 0) return 0;
  if (FindTrackTable(file, track, FCC_stsc, tables) != TABLE_FOUND) return 0;
  if (!ReadTableHead(file, track, FCC_stsc, STSC_ENTRY, &tables->sampleToChunkCount,
                     &tables->sampleToChunkPosition)) {
    return 0;
  }
  return FileSeek(file, saved, FILE_SEEK_SET) >= 0;
}

int ReadSampleSizeTable(FileHandle file, uint32_t track, TrackTables* tables) {
  if (!tables) return 0;
  tables->runs[RUN_STSZ].length = 0;
  const int64_t saved = FileTell(file);
  if (saved < 0) return 0;
  if (FindTrackTable(file, track, FCC_stsz, tables) != TABLE_FOUND) return 0;

  const int64_t sizeField = FileTell(file);
  uint32_t commonSize = 0;
  if (sizeField < 0 || !ReadBE32(file, &commonSize)) return 0;
  if (commonSize == 0) {
    tables->constantSize = 0;
    if (!ReadTableHead(file, track, FCC_stsz, TABLE_ENTRY, &tables->sampleCount, &tables->sampleSizePosition)) {
      return 0;
    }
  } else {
    // One size for every sample: no entries follow the count.
    tables->constantSize = 1;
    tables->sampleSizePosition = static_cast<uint64_t>(sizeField);
    if (!ReadBE32(file, &tables->sampleCount)) return 0;
  }
  return FileSeek(file, saved, FILE_SEEK_SET) >= 0;
}

int ReadChunkOffsetTable(FileHandle file, uint32_t track, TrackTables* tables) {
  if (!tables) return 0;
  tables->runs[RUN_STCO].length = 0;
  const int64_t saved = FileTell(file);
  if (saved < 0) return 0;
  TableSearch search = FindTrackTable(file, track, FCC_stco, tables);
  // Media data past 4 GiB is reached through co64's 64-bit offsets.
  uint32_t type = FCC_stco;
  if (search == TABLE_MISSING) {
    type = FCC_co64;
    search = FindTrackTable(file, track, FCC_co64, tables);
  }
  if (search != TABLE_FOUND) return 0;
  tables->wideOffsets = type == FCC_co64;
  const uint32_t entry = tables->wideOffsets ? WIDE_TABLE_ENTRY : TABLE_ENTRY;
  if (!ReadTableHead(file, track, type, entry, &tables->chunkCount, &tables->chunkOffsetPosition)) return 0;
  return FileSeek(file, saved, FILE_SEEK_SET) >= 0;
}

int ReadSampleTimeTables(FileHandle file, uint32_t track, TrackTables* tables) {
  if (!tables) return 0;
  const int64_t saved = FileTell(file);
  if (saved < 0) return 0;
  tables->timeToSampleCount = 0;
  tables->compositionCount = 0;
  // Entries of both are a count of samples and a duration or offset.
  const TableSearch times = FindTrackTable(file, track, FCC_stts, tables);
  if (times == TABLE_FAILED) return 0;
  if (times == TABLE_FOUND && !ReadTableHead(file, track, FCC_stts, 2 * TABLE_ENTRY, &tables->timeToSampleCount,
                                             &tables->timeToSamplePosition))
    return 0;
  const TableSearch offsets = FindTrackTable(file, track, FCC_ctts, tables);
  if (offsets == TABLE_FAILED) return 0;
  if (offsets == TABLE_FOUND && !ReadTableHead(file, track, FCC_ctts, 2 * TABLE_ENTRY, &tables->compositionCount,
                                               &tables->compositionPosition))
    return 0;
  return FileSeek(file, saved, FILE_SEEK_SET) >= 0;
}

// The times of one entry of a movie in fragments as a time-to-sample entry:
// its samples, the duration of each (a sound entry's frames share the
// entry's evenly) and the composition offset.
static int EntryTimes(const TrackTables* tables, uint32_t index, uint32_t* count, uint32_t* duration,
                      uint32_t* offset) {
  ChunkEntry entry = {};
  if (!ReadChunkEntry(tables, index, &entry)) return 0;
  *count = entry.samples;
  *duration = entry.samples ? entry.duration / entry.samples : 0;
  *offset = entry.composition;
  return 1;
}

void StartSampleTimes(const TrackTables* tables, SampleTimeCursor* cursor) {
  *cursor = SampleTimeCursor{};
  if (!tables) return;
  if (tables->fromEntries) {
    cursor->entries = tables;
    cursor->timeEntriesLeft = tables->timeToSampleCount;
    return;
  }
  cursor->timeEntriesLeft = tables->timeToSampleCount;
  cursor->timePosition = tables->timeToSamplePosition;
  cursor->offsetEntriesLeft = tables->compositionCount;
  cursor->offsetPosition = tables->compositionPosition;
}

// Moves to an entry of count and value with a sample left, passing over
// entries of count 0: 1 when there is one, 0 when the table has ended, -1
// when it cannot be read.
static int NextRun(uint32_t* entriesLeft, uint64_t* position, uint32_t* runLeft, uint32_t* value, FileHandle file) {
  while (*runLeft == 0) {
    if (*entriesLeft == 0) return 0;
    uint32_t count = 0;
    if (!ReadEntryAt(file, *position, &count) || !ReadEntryAt(file, *position + TABLE_ENTRY, value))
      return -1;
    *position += 2 * TABLE_ENTRY;
    *entriesLeft -= 1;
    *runLeft = count;
  }
  return 1;
}

// The next sample of a movie in fragments: its entry holds its times.
static int NextEntryTime(SampleTimeCursor* cursor, int64_t* offset) {
  while (cursor->timeRunLeft == 0) {
    if (cursor->timeEntriesLeft == 0) return 0;
    if (!EntryTimes(cursor->entries, static_cast<uint32_t>(cursor->timePosition), &cursor->timeRunLeft, &cursor->timeDuration,
                    &cursor->offset))
      return 0;
    cursor->timePosition += 1;
    cursor->timeEntriesLeft -= 1;
  }
  cursor->timeRunLeft -= 1;
  *offset = static_cast<int32_t>(cursor->offset);
  return 1;
}

int NextSampleTime(SampleTimeCursor* cursor, FileHandle file, SampleTime* time) {
  int64_t offset = 0;
  if (cursor->entries) {
    if (!NextEntryTime(cursor, &offset)) return 0;
  } else {
    if (NextRun(&cursor->timeEntriesLeft, &cursor->timePosition, &cursor->timeRunLeft, &cursor->timeDuration,
                file) != 1)
      return 0;
    cursor->timeRunLeft -= 1;
    // Without offsets, or past their end, a sample is presented when decoded.
    const int offsets =
        NextRun(&cursor->offsetEntriesLeft, &cursor->offsetPosition, &cursor->offsetRunLeft, &cursor->offset, file);
    if (offsets < 0) return 0;
    if (offsets == 1) {
      cursor->offsetRunLeft -= 1;
      offset = static_cast<int32_t>(cursor->offset);  // signed, whatever the table's version
    }
  }
  // Times that would pass the 63 bits of a time stop there.
  time->decodeTime = cursor->decodeTime;
  time->presentationTime = offset > MEDIA_END - cursor->decodeTime ? MEDIA_END : cursor->decodeTime + offset;
  time->duration = cursor->timeDuration;
  const int64_t room = MEDIA_END - cursor->decodeTime;
  cursor->decodeTime = cursor->timeDuration > room ? MEDIA_END : cursor->decodeTime + cursor->timeDuration;
  return 1;
}

int SampleAtTime(const TrackTables* tables, uint32_t samples, int64_t time, FileHandle file, uint32_t* index,
                 int64_t* at) {
  if (!tables) return 0;
  // Entries of a movie in fragments are numbered, table entries placed.
  uint64_t position = tables->fromEntries ? 0 : tables->timeToSamplePosition;
  uint32_t entriesLeft = tables->timeToSampleCount;
  uint32_t done = 0;
  int64_t decodeTime = 0;
  while (done < samples) {
    if (entriesLeft == 0) return 0;
    uint32_t count = 0;
    uint32_t duration = 0;
    if (tables->fromEntries) {
      uint32_t offset = 0;
      if (!EntryTimes(tables, static_cast<uint32_t>(position), &count, &duration, &offset)) return 0;
      position += 1;
    } else {
      if (!ReadEntryAt(file, position, &count) || !ReadEntryAt(file, position + TABLE_ENTRY, &duration)) return 0;
      position += 2 * TABLE_ENTRY;
    }
    entriesLeft -= 1;
    if (count > samples - done) count = samples - done;
    uint64_t product = uint64_t{count} * duration;
    if (product > static_cast<uint64_t>(MEDIA_END - decodeTime)) product = static_cast<uint64_t>(MEDIA_END - decodeTime);
    const int64_t length = static_cast<int64_t>(product);
    if (decodeTime + length > time || (decodeTime >= time && count != 0)) {
      // Inside this entry: the first sample at or after the time.
      uint32_t skip = 0;
      if (time > decodeTime && duration != 0) {
        const int64_t wanted = (time - decodeTime + duration - 1) / duration;
        skip = wanted > count ? count : static_cast<uint32_t>(wanted);
      }
      *index = done + skip;
      *at = decodeTime + static_cast<int64_t>(skip) * duration;
      return 1;
    }
    decodeTime += length;
    done += count;
  }
  *index = samples;
  *at = decodeTime;
  return 1;
}

uint32_t KeyFrameAtOrBefore(const TrackTables* tables, uint32_t number, FileHandle file) {
  if (!tables) return 0;
  if (tables->allKeyFrames) return number;
  if (tables->fromEntries) {
    if (tables->fromEntries == ENTRY_PER_CHUNK) return number;
    for (uint32_t n = number; n > 1; --n) {
      ChunkEntry entry = {};
      if (!ReadChunkEntry(tables, n - 1, &entry)) return 0;
      if (entry.flags & CHUNK_KEY_FRAME) return n;
    }
    return 1;
  }
  // Before the first key frame nothing decodes; the first sample is all
  // there is to start from.
  uint32_t found = 1;
  for (uint32_t i = 0; i < tables->syncSampleCount; ++i) {
    uint32_t entry = 0;
    if (!ReadEntryAt(file, tables->syncSamplePosition + uint64_t{TABLE_ENTRY} * i, &entry)) return 0;
    if (entry > number) break;
    if (entry != 0) found = entry;
  }
  return found;
}

// The table is ascending, so a scan for a larger number can go on from where
// the last one stopped; a smaller number starts again from the first entry.
int16_t IsSyncSample(TrackTables* tables, uint32_t number, FileHandle file) {
  if (!tables) return 0;
  if (tables->allKeyFrames) return 1;
  if (tables->fromEntries) {
    if (tables->fromEntries == ENTRY_PER_CHUNK) return 1;
    ChunkEntry entry = {};
    if (number == 0 || !ReadChunkEntry(tables, number - 1, &entry)) return -1;
    return (entry.flags & CHUNK_KEY_FRAME) ? 1 : 0;
  }

  const int32_t wanted = static_cast<int32_t>(number);
  if (tables->syncRead == 0 || wanted < static_cast<int32_t>(tables->syncAsked)) {
    tables->syncRead = 0;
    tables->syncLast = -1;
  }
  while (tables->syncLast < wanted && tables->syncRead < tables->syncSampleCount) {
    uint32_t entry = 0;
    if (!RunEntryAt(tables, RUN_STSS, file, tables->syncSamplePosition + uint64_t{TABLE_ENTRY} * tables->syncRead,
                    &entry)) {
      tables->syncRead = 0;
      return -1;
    }
    tables->syncLast = static_cast<int32_t>(entry);
    ++tables->syncRead;
  }
  tables->syncAsked = number;
  return tables->syncLast == wanted ? 1 : 0;
}

// A cursor over the sample-to-chunk entries: the front entry is consumed
// once the chunk number reaches the entry after it.
uint32_t SamplesInChunk(TrackTables* tables, uint32_t chunkNumber, FileHandle file) {
  if (!tables || chunkNumber > tables->chunkCount || tables->sampleToChunkCount == 0) return 0;
  if (tables->fromEntries) {
    ChunkEntry entry = {};
    return chunkNumber != 0 && ReadChunkEntry(tables, chunkNumber - 1, &entry) ? entry.samples : 0;
  }

  // This entry, and the next when there is one.
  const uint32_t entries = tables->sampleToChunkCount > 1 ? 2 : 1;
  const unsigned char* bytes = RunBytes(tables, RUN_STSC, file, tables->sampleToChunkPosition, entries * STSC_ENTRY);
  if (!bytes) return 0;
  const uint32_t firstChunk = LoadBE32(bytes);
  if (firstChunk > chunkNumber) return 0;
  uint32_t result = LoadBE32(bytes + 4);
  if (entries > 1 && LoadBE32(bytes + STSC_ENTRY) <= chunkNumber) {
    tables->sampleToChunkPosition += STSC_ENTRY;
    --tables->sampleToChunkCount;
    result = LoadBE32(bytes + STSC_ENTRY + 4);
  }
  return result;
}

int LimitToPlacedSamples(TrackTables* tables, FileHandle file, int video) {
  if (!tables || !tables->constantSize || tables->fromEntries) return 1;
  const int64_t saved = FileTell(file);
  if (saved < 0 || FileSeek(file, static_cast<int64_t>(tables->sampleToChunkPosition), FILE_SEEK_SET) < 0) return 0;
  if (video) {
    uint32_t size = 0;
    const int64_t length = FileLength(file);
    if (length < 0 || !ReadEntryAt(file, tables->sampleSizePosition, &size)) return 0;
    const uint64_t room = size ? static_cast<uint64_t>(length) / size : 0;
    if (room < tables->sampleCount) tables->sampleCount = static_cast<uint32_t>(room);
  }
  // Each entry's samples a chunk, for its chunks up to the next entry's.
  const uint64_t chunkEnd = uint64_t{tables->chunkCount} + 1;
  uint64_t placed = 0;
  uint32_t firstChunk = 0, samplesPerChunk = 0, descriptionId = 0;
  for (uint32_t i = 0; i < tables->sampleToChunkCount && placed < tables->sampleCount; ++i) {
    uint32_t nextFirst = 0, nextSamples = 0;
    if (i == 0 && (!ReadBE32(file, &firstChunk) || !ReadBE32(file, &samplesPerChunk) || !ReadBE32(file, &descriptionId)))
      return 0;
    const bool last = i + 1 == tables->sampleToChunkCount;
    if (!last && (!ReadBE32(file, &nextFirst) || !ReadBE32(file, &nextSamples) || !ReadBE32(file, &descriptionId)))
      return 0;
    const uint64_t from = firstChunk < chunkEnd ? firstChunk : chunkEnd;
    const uint64_t to = last || nextFirst > chunkEnd ? chunkEnd : nextFirst;
    if (to > from) placed += (to - from) * samplesPerChunk;
    firstChunk = nextFirst;
    samplesPerChunk = nextSamples;
  }
  if (placed < tables->sampleCount) tables->sampleCount = static_cast<uint32_t>(placed);
  return FileSeek(file, saved, FILE_SEEK_SET) >= 0;
}

uint32_t SampleCount(const TrackTables* tables) {
  return tables ? tables->sampleCount : 0;
}

uint32_t SampleSize(const TrackTables* tables, uint32_t index, FileHandle file) {
  if (!tables || index >= tables->sampleCount) return 0;
  if (tables->fromEntries) {
    if (tables->fromEntries == ENTRY_PER_CHUNK) return tables->frameBytes;
    ChunkEntry entry = {};
    return ReadChunkEntry(tables, index, &entry) ? entry.bytes : 0;
  }
  uint64_t position = tables->sampleSizePosition;
  if (!tables->constantSize) position += uint64_t{TABLE_ENTRY} * index;
  uint32_t size = 0;
  return RunEntryAt(tables, RUN_STSZ, file, position, &size) ? size : 0;
}

uint32_t ChunkCount(const TrackTables* tables) {
  return tables ? tables->chunkCount : 0;
}

uint64_t ChunkOffset(const TrackTables* tables, uint32_t index, FileHandle file) {
  if (!tables || index >= tables->chunkCount) return 0;
  if (tables->fromEntries) {
    ChunkEntry entry = {};
    return ReadChunkEntry(tables, index, &entry) ? entry.offset : 0;
  }
  if (tables->wideOffsets) {
    const unsigned char* bytes = RunBytes(tables, RUN_STCO, file,
                                          tables->chunkOffsetPosition + uint64_t{WIDE_TABLE_ENTRY} * index,
                                          WIDE_TABLE_ENTRY);
    return bytes ? LoadBE64(bytes) : 0;
  }
  uint32_t offset = 0;
  return RunEntryAt(tables, RUN_STCO, file, tables->chunkOffsetPosition + uint64_t{TABLE_ENTRY} * index, &offset)
             ? offset
             : 0;
}

int ReadChunkEntry(const TrackTables* tables, uint32_t index, ChunkEntry* entry) {
  if (!tables || !tables->fromEntries || index >= tables->chunkCount) return 0;
  unsigned char bytes[CHUNK_ENTRY_BYTES];
  const int64_t at = static_cast<int64_t>(index) * CHUNK_ENTRY_BYTES;
  if (FileSeek(tables->entryFile, at, FILE_SEEK_SET) != at || !ReadBytes(tables->entryFile, bytes, sizeof bytes))
    return 0;
  entry->offset = LoadLE64(bytes);
  entry->samples = LoadLE32(bytes + 8);
  entry->bytes = LoadLE32(bytes + 12);
  entry->flags = LoadLE32(bytes + 16);
  entry->duration = LoadLE32(bytes + 20);
  entry->composition = LoadLE32(bytes + 24);
  return 1;
}

int WriteChunkEntry(FileHandle file, const ChunkEntry& entry) {
  unsigned char bytes[CHUNK_ENTRY_BYTES];
  StoreLE64(bytes, entry.offset);
  StoreLE32(bytes + 8, entry.samples);
  StoreLE32(bytes + 12, entry.bytes);
  StoreLE32(bytes + 16, entry.flags);
  StoreLE32(bytes + 20, entry.duration);
  StoreLE32(bytes + 24, entry.composition);
  return WriteBytes(file, bytes, sizeof bytes);
}
