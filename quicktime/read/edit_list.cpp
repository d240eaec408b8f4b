// A track's edit list, summed up as the one span of its media it plays.
// The entries are read one at a time, so a long list costs no memory.
#include "quicktime/read/movie_read.h"

namespace {

constexpr int64_t kEmptyEdit = -1;

// value × to / from, rounded to the nearest; what does not fit is MEDIA_END.
int64_t Rescale(uint64_t value, uint32_t to, uint32_t from) {
  const uint64_t whole = value / from;
  const uint64_t rest = value % from;
  if (to != 0 && whole > static_cast<uint64_t>(MEDIA_END) / to) return MEDIA_END;
  // rest × to < from × to, which fits in 64 bits.
  const uint64_t result = whole * to + (rest * to + from / 2) / from;
  return result >= static_cast<uint64_t>(MEDIA_END) ? MEDIA_END : static_cast<int64_t>(result);
}

int64_t AddTime(int64_t time, int64_t length) {
  if (time == MEDIA_END || length == MEDIA_END || time > MEDIA_END - length) return MEDIA_END;
  return time + length;
}

// The media time scale of mdhd, of either version.
int ReadMediaTimeScale(FileHandle file, uint32_t track, uint32_t* timeScale) {
  *timeScale = 0;
  uint64_t size = 0;
  const TrackAtomSearch search = FindTrackAtom(file, track, FCC_mdhd, &size);
  if (search == TRACK_ATOM_FAILED) return 0;
  if (search == TRACK_ATOM_MISSING) return 1;
  uint32_t versionFlags = 0;
  if (!ReadBE32(file, &versionFlags)) return 0;
  // Creation and modification times: 64-bit in version 1.
  const int64_t times = (versionFlags >> 24) == 1 ? 16 : 8;
  return FileSeek(file, times, FILE_SEEK_CUR) >= 0 && ReadBE32(file, timeScale);
}

struct EditEntry {
  uint64_t duration;  // movie time
  int64_t mediaTime;
  int32_t rate;
};

int ReadEditEntry(FileHandle file, int wide, EditEntry* entry) {
  uint32_t rate = 0;
  if (wide) {
    uint64_t time = 0;
    if (!ReadBE64(file, &entry->duration) || !ReadBE64(file, &time)) return 0;
    entry->mediaTime = static_cast<int64_t>(time);
  } else {
    uint32_t duration = 0;
    uint32_t time = 0;
    if (!ReadBE32(file, &duration) || !ReadBE32(file, &time)) return 0;
    entry->duration = duration;
    entry->mediaTime = static_cast<int32_t>(time);
  }
  if (!ReadBE32(file, &rate)) return 0;
  entry->rate = static_cast<int32_t>(rate);
  return 1;
}

// Adds one entry to the span. Edits that follow on in the media (within one
// tick of the movie's time scale, all it can say) make one piece; any other
// second piece widens the span to hold both.
void AddEdit(TrackEdits* edits, const EditEntry& entry, int last, uint32_t movieTimeScale, int* gap) {
  if (entry.mediaTime == kEmptyEdit) {
    if (edits->pieces == 0)
      edits->delay = edits->delay > UINT64_MAX - entry.duration ? UINT64_MAX : edits->delay + entry.duration;
    else
      *gap = 1;
    return;
  }
  if (entry.mediaTime < 0) {
    edits->changes |= EDITS_UNUSABLE;
    return;
  }
  // A last edit of no duration plays the media to its end (a writer that
  // did not know the length); any other plays nothing.
  if (entry.duration == 0 && !last) return;
  const int64_t end = entry.duration == 0
                          ? MEDIA_END
                          : AddTime(entry.mediaTime, Rescale(entry.duration, edits->mediaTimeScale, movieTimeScale));
  if (entry.rate != EDIT_NORMAL_RATE) {
    if (!(edits->changes & EDITS_RATE)) edits->rate = entry.rate;
    edits->changes |= EDITS_RATE;
  }
  if (edits->pieces == 0) {
    edits->mediaStart = entry.mediaTime;
    edits->mediaEnd = end;
  } else {
    const int64_t tick = (static_cast<int64_t>(edits->mediaTimeScale) + movieTimeScale - 1) / movieTimeScale;
    const int64_t previousEnd = edits->mediaEnd;
    const int followsOn = !*gap && previousEnd != MEDIA_END && entry.mediaTime >= edits->mediaStart &&
                          entry.mediaTime >= previousEnd - tick && entry.mediaTime <= AddTime(previousEnd, tick);
    if (!followsOn) edits->changes |= EDITS_PIECES;
    if (entry.mediaTime < edits->mediaStart) edits->mediaStart = entry.mediaTime;
    if (end > edits->mediaEnd) edits->mediaEnd = end;
  }
  edits->pieces += 1;
  *gap = 0;
}

}  // namespace

int ReadTrackEdits(FileHandle file, uint32_t track, uint32_t movieTimeScale, TrackTables* tables) {
  if (!tables) return 0;
  TrackEdits* edits = &tables->edits;
  *edits = TrackEdits{};
  edits->mediaEnd = MEDIA_END;
  edits->rate = EDIT_NORMAL_RATE;
  const int64_t saved = FileTell(file);
  if (saved < 0) return 0;

  uint64_t size = 0;
  const TrackAtomSearch search = FindTrackAtom(file, track, FCC_elst, &size);
  if (search == TRACK_ATOM_FAILED) return 0;
  uint32_t versionFlags = 0;
  uint32_t count = 0;
  if (search == TRACK_ATOM_FOUND && (!ReadBE32(file, &versionFlags) || !ReadBE32(file, &count))) return 0;
  if (search == TRACK_ATOM_MISSING || count == 0) {
    // The whole media plays; its times still give the track's length,
    // which the movie's duration only announces.
    if (!ReadMediaTimeScale(file, track, &edits->mediaTimeScale) || !ReadSampleTimeTables(file, track, tables))
      return 0;
    return FileSeek(file, saved, FILE_SEEK_SET) >= 0;
  }

  edits->editCount = count;
  const uint32_t version = versionFlags >> 24;
  const uint32_t entryBytes = version == 1 ? 20 : 12;
  const int64_t entries = FileTell(file);
  uint32_t mediaTimeScale = 0;
  // The entries must lie inside the atom: 8 bytes of head, version and count.
  if (version > 1 || size < 16 || count > (size - 16) / entryBytes || entries < 0 ||
      !ReadMediaTimeScale(file, track, &mediaTimeScale)) {
    edits->changes |= EDITS_UNUSABLE;
    return FileSeek(file, saved, FILE_SEEK_SET) >= 0;
  }
  edits->mediaTimeScale = mediaTimeScale;
  if (mediaTimeScale == 0 || movieTimeScale == 0) {
    edits->changes |= EDITS_UNUSABLE;
    return FileSeek(file, saved, FILE_SEEK_SET) >= 0;
  }

  if (FileSeek(file, entries, FILE_SEEK_SET) < 0) return 0;
  int gap = 0;
  for (uint32_t i = 0; i < count && !(edits->changes & EDITS_UNUSABLE); ++i) {
    EditEntry entry = {};
    if (!ReadEditEntry(file, version == 1, &entry)) return 0;
    AddEdit(edits, entry, i + 1 == count, movieTimeScale, &gap);
  }
  if (!(edits->changes & EDITS_UNUSABLE) && !ReadSampleTimeTables(file, track, tables)) return 0;
  return FileSeek(file, saved, FILE_SEEK_SET) >= 0;
}
