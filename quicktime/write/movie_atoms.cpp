/*
 * Appends the moov atom to the movie file, either in one go or in steps that a caller can spread
 * out. BeginMovieHeaders writes what comes before the tracks, then ContinueMovieHeaders takes each
 * track through its head, its sample tables and its end before it closes the movie. The progress
 * structure carries the writer, the open atoms' positions and the place reached, so the movie and
 * its tracks must not change between calls. Most results of the atom writers are ignored on the
 * way, because a failure stays in the writer and surfaces at a later check.
 */
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "platform/messages.h"
#include "quicktime/write/atom_writer.h"
#include "quicktime/write/movie_atoms.h"
#include "quicktime/write/movie_write.h"
#include "quicktime/write/sample_tables_write.h"

namespace {

// 66 years with 17 leap days are 24107 days of 86400 seconds.
constexpr uint32_t SECONDS_1904_TO_1970 = 2082844800u;
constexpr uint32_t COLOUR_TABLE_SEED = 3957;

constexpr uint32_t TKHD_FLAGS_ENABLED = 0x00000F;
constexpr uint32_t TKHD_FLAGS_DISABLED = 0x00000E;

// Handler names: a length byte and the characters.
constexpr unsigned char kVideoHandlerName[] = "\x19" "Apple Video Media Handler";
// The literal is split because the A of Apple is a hex digit and would be read as part of the
// escape. 0x19 is 25, the number of characters that follow.
constexpr unsigned char kSoundHandlerName[] = "\x19" "Apple Sound Media Handler";
constexpr unsigned char kDataHandlerName[] = "\x18" "Apple Alias Data Handler";

bool IsSound(const MovieTrack* track) { return track->mediaType == FCC_soun; }

// SOURCE_DATE_EPOCH as whole seconds modulo 2^32; false when unset or not decimal.
bool SourceDateEpoch(uint32_t* seconds) {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  // An empty value counts as unset, so the clock is used rather than second zero.
  if (!text || !*text) return false;
  uint32_t value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10u + static_cast<uint32_t>(*p - '0');
  }
  *seconds = value;
  return true;
}

}  // namespace

uint32_t TrackMovieTime(const MovieTrack* track) {
  const uint32_t t = ToMovieTime(track->length, track->scale, track->rate);
  // At UINT32_MAX one more would wrap to 0, so that value is returned as it is.
  if (!IsSound(track) || track->rate == 0 || t == UINT32_MAX) return t;
  // A sample lasts less than 1/6000 s: an edit rounded down ends inside the
  // last samples, and readers that follow the edit drop them. t reaches the
  // end when t * rate / 6000 >= length * scale, in whole numbers.
  const uint64_t reached = static_cast<uint64_t>(t) * track->rate / MOVIE_TIME_SCALE;
  // For 100 sample frames at 44100 a second, a t of 13 reaches frame 95 and becomes 14, while 14
  // reaches 102 and stays. Dropping the fraction in the division cannot change the result, since
  // the other side is a whole number.
  return reached < static_cast<uint64_t>(track->length) * track->scale ? t + 1 : t;
}

uint32_t MovieTimestamp() {
  // A fixed SOURCE_DATE_EPOCH makes the output byte-reproducible.
  uint32_t unixSeconds = 0;
  if (!SourceDateEpoch(&unixSeconds)) unixSeconds = static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)));
  return unixSeconds + SECONDS_1904_TO_1970;
}

namespace {

// The parts run in this order, and the first three repeat for each track.
enum MovieAtomsPart : uint8_t { PART_TRACK_HEAD, PART_TRACK_TABLES, PART_TRACK_END, PART_MOVIE_END, PART_DONE };

}  // namespace

int BeginMovieHeaders(const MovieWrite* movie, FileHandle movieFile, MovieAtomsProgress* progress) {
  *progress = MovieAtomsProgress{};
  if (!movie || (movie->trackCount > 0 && !movie->tracks)) return 0;
  // The headers go behind everything already in the file, so the media data must be complete by
  // now.
  if (FileSeek(movieFile, 0, FILE_SEEK_END) < 0) return 0;
  AtomWriter* writer = &progress->writer;
  if (!StartAtomWriter(writer, movieFile)) return 0;
  progress->moov = BeginAtom(writer, FCC_moov);
  WriteMovieHeaderAtom(writer, movie);
  for (uint32_t i = 0; i < movie->trackCount && !writer->failed; ++i) {
    const MovieTrack* track = &movie->tracks[i];
    if (track->palette && track->paletteEntries > 0) WriteColourTableAtom(writer, track);
  }
  // A movie without tracks has only its moov left to end.
  progress->part = movie->trackCount > 0 ? PART_TRACK_HEAD : PART_MOVIE_END;
  // A write that failed above still gives 1 here. The writer remembers it, and the next
  // ContinueMovieHeaders returns 0.
  return 1;
}

// Returns 1 both when the units run out and when the movie is complete, so the caller asks
// MovieHeadersWritten which it was. After a 0 the headers cannot be continued.
int ContinueMovieHeaders(const MovieWrite* movie, MovieAtomsProgress* progress, uint32_t units) {
  AtomWriter* writer = &progress->writer;
  // A call with no units would make no progress, and a caller looping until the end would never
  // get there.
  if (units == 0) units = 1;
  while (progress->part != PART_DONE) {
    // What failed inside has failed quietly; only the movie atom's own end says so.
    if (writer->failed) return 0;
    if (units == 0) return 1;
    // At the movie's end the index is one past the last track, so no track may be looked up.
    const MovieTrack* track = progress->part == PART_MOVIE_END ? nullptr : &movie->tracks[progress->track];
    switch (progress->part) {
      case PART_TRACK_HEAD:
        BeginTrackAtoms(writer, track, progress->track + 1, &progress->marks);
        progress->table = 0;
        progress->slices = TableSlices{};
        progress->part = PART_TRACK_TABLES;
        --units;
        break;
      case PART_TRACK_TABLES: {
        SampleTableKind kinds[MAX_TRACK_TABLES];
        // The list of tables is worked out anew on each pass, since the progress keeps only an
        // index into it.
        if (progress->table >= TrackTableKinds(track, kinds)) {
          progress->part = PART_TRACK_END;
          break;
        }
        // The slices remember the place within one table, so a long table can stop when the units
        // run out and go on in the next call. They are cleared only once the table is finished.
        if (!ContinueSampleTable(writer, track, kinds[progress->table], &progress->slices, &units)) return 0;
        if (progress->slices.finished) {
          progress->table += 1;
          progress->slices = TableSlices{};
        }
        break;
      }
      case PART_TRACK_END:
        EndTrackAtoms(writer, &progress->marks);
        progress->track += 1;
        progress->part = progress->track < movie->trackCount ? PART_TRACK_HEAD : PART_MOVIE_END;
        --units;
        break;
      default:
        // Ending moov brings the writer's depth to 0, which also sends the last held bytes to the
        // file. A failure in that flush is reported here too.
        if (!EndAtom(writer, progress->moov)) {
          DisplayMessage(MSG_ERROR, "Could not write MOV file");
          return 0;
        }
        progress->part = PART_DONE;
        break;
    }
  }
  return 1;
}

int MovieHeadersWritten(const MovieAtomsProgress* progress) { return progress->part == PART_DONE; }

int WriteMovieHeaders(const MovieWrite* movie, FileHandle movieFile) {
  // The progress holds a writer and its bytes: too large for the stack of some callers.
  MovieAtomsProgress* progress = static_cast<MovieAtomsProgress*>(std::malloc(sizeof(MovieAtomsProgress)));
  if (!progress) return 0;
  // If the start fails, the loop is skipped and the memory is still freed below.
  int written = BeginMovieHeaders(movie, movieFile, progress);
  while (written && !MovieHeadersWritten(progress)) written = ContinueMovieHeaders(movie, progress, UINT32_MAX);
  std::free(progress);
  return written;
}

uint32_t WriteMovieHeaderAtom(AtomWriter* writer, const MovieWrite* movie) {
  const uint32_t now = MovieTimestamp();
  const int64_t start = BeginAtom(writer, FCC_mvhd);
  // Version and flags, creation and modification time, time scale, duration, and a rate of 1.0 in
  // 16.16 fixed point.
  PutBE32List(writer, {0, now, now, MOVIE_TIME_SCALE, movie->duration, 0x00010000});
  PutBE16(writer, 0x00FF);
  PutZeros(writer, 10);
  PutIdentityMatrix(writer);
  // The last value is the next free track ID: tracks are numbered from 1, so three tracks give 4.
  PutBE32List(writer, {0, 0, 0, 0, 0, 0, movie->trackCount + 1});
  return EndAtom(writer, start);
}

uint32_t WriteColourTableAtom(AtomWriter* writer, const MovieTrack* track) {
  if (writer->failed) return 0;
  const int64_t start = BeginAtom(writer, FCC_ctab);
  if (!PutColourTable(writer, track, COLOUR_TABLE_SEED)) return 0;
  return EndAtom(writer, start);
}

// Leaves trak, mdia, minf and stbl open and stores their starts in the marks, so the sample tables
// written next land inside stbl. Each call needs a matching EndTrackAtoms.
void BeginTrackAtoms(AtomWriter* writer, const MovieTrack* track, uint32_t trackId, TrackAtomMarks* marks) {
  const bool sound = IsSound(track);
  marks->trak = BeginAtom(writer, FCC_trak);
  WriteTrackHeaderAtom(writer, track, trackId);
  if (!sound && track->clip) WriteClipAtom(writer, track->clipWidth, track->clipHeight);
  WriteEditAtom(writer, track);
  marks->mdia = BeginAtom(writer, FCC_mdia);
  WriteMediaHeaderAtom(writer, track);
  // The first handler names the kind of media, the second, inside minf, says how its data is
  // reached.
  WriteHandlerAtom(writer, FCC_mhlr, sound ? FCC_soun : FCC_vide, sound ? kSoundHandlerName : kVideoHandlerName);
  marks->minf = BeginAtom(writer, FCC_minf);
  if (sound)
    WriteSoundMediaHeaderAtom(writer);
  else
    WriteVideoMediaHeaderAtom(writer);
  WriteHandlerAtom(writer, FCC_dhlr, FCC_alis, kDataHandlerName);
  WriteDataInfoAtom(writer);
  marks->stbl = BeginSampleTableAtom(writer, track);
}

// All four atoms end at the same byte, and they are closed from the innermost outwards. The result
// is the size of the whole trak, or 0 if anything in it failed.
uint32_t EndTrackAtoms(AtomWriter* writer, const TrackAtomMarks* marks) {
  EndAtom(writer, marks->stbl);
  EndAtom(writer, marks->minf);
  EndAtom(writer, marks->mdia);
  return EndAtom(writer, marks->trak);
}

// Does for one track in a single call what ContinueMovieHeaders does in steps. The units are
// refilled after each slice, so they cannot stop a table halfway.
uint32_t WriteTrackAtom(AtomWriter* writer, const MovieTrack* track, uint32_t trackId) {
  TrackAtomMarks marks;
  BeginTrackAtoms(writer, track, trackId, &marks);
  SampleTableKind kinds[MAX_TRACK_TABLES];
  const uint32_t count = TrackTableKinds(track, kinds);
  for (uint32_t i = 0; i < count; ++i) {
    TableSlices slices = {};
    uint32_t units = UINT32_MAX;
    while (!slices.finished && ContinueSampleTable(writer, track, kinds[i], &slices, &units)) units = UINT32_MAX;
  }
  return EndTrackAtoms(writer, &marks);
}

uint32_t WriteTrackHeaderAtom(AtomWriter* writer, const MovieTrack* track, uint32_t trackId) {
  const bool sound = IsSound(track);
  const uint32_t flags = track->enabled ? TKHD_FLAGS_ENABLED : TKHD_FLAGS_DISABLED;
  const uint32_t now = MovieTimestamp();
  // Sound has no picture area, so its size is 0 whatever the track holds.
  const uint32_t width = sound ? 0 : WholeToFixed(track->width);
  const uint32_t height = sound ? 0 : WholeToFixed(track->height);
  const int64_t start = BeginAtom(writer, FCC_tkhd);
  // The duration is in movie time, even for sound, whose media header counts sample frames.
  PutBE32List(writer, {flags, now, now, trackId, MOVIE_TIME_SCALE, TrackMovieTime(track), 0, 0});
  PutBE16List(writer, {static_cast<uint16_t>(sound ? 0xFFFF : 0), 0, static_cast<uint16_t>(sound ? 0x00FF : 0), 0});
  PutIdentityMatrix(writer);
  PutBE32List(writer, {width, height});
  return EndAtom(writer, start);
}

uint32_t WriteClipAtom(AtomWriter* writer, int32_t width, int32_t height) {
  const int64_t start = BeginAtom(writer, FCC_clip);
  const int64_t region = BeginAtom(writer, FCC_crgn);
  // A region of 10 bytes, the size itself included: top and left are 0, then bottom before right,
  // so height comes before width.
  PutBE16List(writer, {10, 0, 0, static_cast<uint16_t>(height & 0xFFFF), static_cast<uint16_t>(width & 0xFFFF)});
  EndAtom(writer, region);
  return EndAtom(writer, start);
}

uint32_t WriteEditAtom(AtomWriter* writer, const MovieTrack* track) {
  const int64_t start = BeginAtom(writer, FCC_edts);
  const int64_t list = BeginAtom(writer, FCC_elst);
  // A reordered track starts where its first shown frame is.
  PutBE32List(writer, {0, 1, TrackMovieTime(track), CompositionStart(track), 0x00010000});
  EndAtom(writer, list);
  return EndAtom(writer, start);
}

uint32_t WriteMediaHeaderAtom(AtomWriter* writer, const MovieTrack* track) {
  // Sound is timed in its own sample rate, one unit a sample frame.
  const bool sound = IsSound(track);
  // One second of sound at 44100 has time scale 44100 and duration 44100. Video uses the movie's
  // time scale for both values.
  const uint32_t timeScale = sound ? track->sampleRate : MOVIE_TIME_SCALE;
  const uint32_t duration = sound ? track->length : TrackMovieTime(track);
  const uint32_t now = MovieTimestamp();
  const int64_t start = BeginAtom(writer, FCC_mdhd);
  PutBE32List(writer, {0, now, now, timeScale, duration});
  PutBE16List(writer, {0, 0});
  return EndAtom(writer, start);
}

uint32_t WriteHandlerAtom(AtomWriter* writer, uint32_t componentType, uint32_t componentSubtype,
                          const unsigned char* name) {
  const int64_t start = BeginAtom(writer, FCC_hdlr);
  PutBE32(writer, 0);
  PutFourCC(writer, componentType);
  PutFourCC(writer, componentSubtype);
  PutFourCC(writer, FCC_appl);
  PutBE32List(writer, {0, 0});
  // The length byte is written along with the characters it counts, 26 bytes for a count of 0x19.
  // The zero that ends the C string stays out.
  PutBytes(writer, name, 1 + static_cast<size_t>(name[0]));
  return EndAtom(writer, start);
}

uint32_t WriteSoundMediaHeaderAtom(AtomWriter* writer) {
  const int64_t start = BeginAtom(writer, FCC_smhd);
  PutBE32(writer, 0);
  PutBE16List(writer, {0, 0});
  return EndAtom(writer, start);
}

uint32_t WriteVideoMediaHeaderAtom(AtomWriter* writer) {
  const int64_t start = BeginAtom(writer, FCC_vmhd);
  PutBE32(writer, 0x000001);
  // The graphics mode comes first, then three zeros for the red, green and blue of its colour.
  PutBE16List(writer, {0x0040, 0, 0, 0});
  return EndAtom(writer, start);
}

uint32_t WriteDataInfoAtom(AtomWriter* writer) {
  // One alis entry with flag 1: the media data is in this same file.
  const int64_t start = BeginAtom(writer, FCC_dinf);
  const int64_t references = BeginAtom(writer, FCC_dref);
  // The 1 counts the entries and must match the alis atoms written below. That entry holds nothing
  // beyond its flags, so it takes 12 bytes, dref 28 and dinf 36.
  PutBE32List(writer, {0, 1});
  const int64_t alias = BeginAtom(writer, FCC_alis);
  PutBE32(writer, 0x000001);
  EndAtom(writer, alias);
  EndAtom(writer, references);
  return EndAtom(writer, start);
}
