// The track checks over hand-made records, and what LoadTrackTables refuses.
#include "tests/support/mov_builder.h"
#include "tests/unit/qt_read/qt_read_fixture.h"

namespace {

// The tail that the video and the sound warning share. Each element is one line of the log.
const char* const kMoreThanOne[] = {"  -This feature is not supported in the AVI format so only the first",
                                    "  -sample description will be used", ""};

// A movie's records built by hand: tracks are added in file order.
struct Records {
  MovieHeader movie{};
  std::vector<TrackHeader> headers;
  std::vector<SoundDescription> sounds;
  std::vector<VideoDescription> videos;
  std::vector<MovTrack> tracks;
  std::vector<MovTrack*> list;
  // An index into `tracks`, or -1 while there is no track of that kind. Sound and Video overwrite
  // theirs on each call.
  int32_t video = -1;  // the chosen tracks: the last of each kind added
  int32_t sound = -1;

  // Tracks point into `headers`, `sounds` and `videos`, and `list` points into `tracks`. Growth
  // past the reserved room would move the elements and leave those pointers dangling, so a case
  // may add at most eight tracks. Copying a Records would leave the copy pointing into the
  // original.
  Records() {
    headers.reserve(8);
    sounds.reserve(8);
    videos.reserve(8);
    tracks.reserve(8);
  }
  void Sound(uint32_t format, uint16_t bits = 16, uint32_t entries = 1) {
    sounds.push_back({});
    sounds.back().dataFormat = format;
    sounds.back().sampleSize = bits;
    sounds.back().numberOfEntries = entries;
    // Add appends the track, so it has to run before tracks.back() is given its description.
    Add(FCC_soun);
    tracks.back().soundDescription = &sounds.back();
    sound = static_cast<int32_t>(tracks.size() - 1);
  }
  void Video(uint32_t format, uint32_t width = 160, uint32_t height = 120, uint32_t entries = 1) {
    videos.push_back({});
    videos.back().dataFormat = format;
    videos.back().numberOfEntries = entries;
    Add(FCC_vide);
    // Track sizes are 16.16 fixed point, so 160 is stored as 160 << 16. The default 160 x 120 is a
    // multiple of 4 both ways and draws no size warning.
    headers.back().trackWidth = width << 16;
    headers.back().trackHeight = height << 16;
    tracks.back().videoDescription = &videos.back();
    video = static_cast<int32_t>(tracks.size() - 1);
  }
  // Header and track are appended together, so the back() of each belongs to the same track. The
  // count in the movie header is kept equal to the entries that Check will list.
  void Add(uint32_t type) {
    headers.push_back({});
    tracks.push_back({});
    tracks.back().mediaType = type;
    tracks.back().trackHeader = &headers.back();
    movie.trackCount = static_cast<uint32_t>(tracks.size());
  }
  int Check() {
    // Built anew on each call, so tracks may be added between two checks. CheckTracks gets the
    // records themselves, and what it rewrites in them is still there at the next call.
    list.clear();
    for (MovTrack& t : tracks) list.push_back(&t);
    return CheckTracks(&movie, list.data(), video, sound);
  }
};

// `build` is a plain function pointer, so the lambdas in the table cannot capture anything. The
// expected lines are compared whole and in order: one line too many fails a case as much as a
// missing one.
struct CheckCase {
  const char* name;
  void (*build)(Records&);
  int result;
  std::vector<std::string> warnings;  // log lines
  std::vector<std::string> errors;
};

// Joins blocks of warnings in the order given, which has to be the order in which the check logs
// them.
std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const std::vector<std::string> kCodecWarning = {"Video codec may not be supported in AVI format", ""};
const std::vector<std::string> kSizeWarning = {"Video height and width are not a multiple of 4",
                                               "The file will not play under Video for Windows", ""};
const std::vector<std::string> kVideoExtra = {"The video trak for this file has more than one sample description",
                                              kMoreThanOne[0], kMoreThanOne[1], kMoreThanOne[2]};
const std::vector<std::string> kSoundExtra = {"The sound trak for this file has more than one sample description",
                                              kMoreThanOne[0], kMoreThanOne[1], kMoreThanOne[2]};

TEST_F(MovieReaderTest, CheckTracksWarningsAndRefusals) {
  const std::vector<CheckCase> cases = {
      {"twos 16-bit and cvid pass quietly",
       [](Records& r) {
         // 162 is no multiple of 4, yet no size warning is expected: that rule applies to the
         // Veraz codecs, and 'cvid' is not one.
         r.Video(FourCC("cvid"), 162, 120);
         r.Sound(FCC_twos);
       },
       1, {}, {}},
      {"raw 8-bit passes", [](Records& r) { r.Sound(FCC_raw, 8); }, 1, {}, {}},
      {"compressed sound stops before later tracks",
       [](Records& r) {
         // The sound track comes first and ends the check, so the codec warning that 'rle ' would
         // draw is never logged.
         r.Sound(FourCC("ima4"));
         r.Video(FourCC("rle "));
       },
       0, {}, {"IMA ADPCM sound cannot be stored in an AVI file without recompression"}},
      {"video warnings come before a later sound error",
       [](Records& r) {
         // The same kinds of track the other way round: the video is examined first, and its
         // warning stays in the log although the sound is then refused.
         r.Video(FourCC("rle "));
         r.Sound(FourCC("MAC6"));
       },
       0, kCodecWarning, {"MACE 6:1 sound cannot be stored in an AVI file without recompression"}},
      {"a sound format not known by name", [](Records& r) { r.Sound(FourCC("xyzw")); }, 0, {},
       {"Compressed Audio is not supported"}},
      {"16-bit sowt passes", [](Records& r) { r.Sound(FCC_sowt, 16); }, 1, {}, {}},
      {"8-bit sowt passes", [](Records& r) { r.Sound(FCC_sowt, 8); }, 1, {}, {}},
      {"24-bit twos passes", [](Records& r) { r.Sound(FCC_twos, 24); }, 1, {}, {}},
      {"32-bit twos is refused", [](Records& r) { r.Sound(FCC_twos, 32); }, 0, {},
       {"Only 8-bit, 16-bit and 24-bit sound can be converted"}},
      {"0-bit raw is refused", [](Records& r) { r.Sound(FCC_raw, 0); }, 0, {},
       {"Only 8-bit, 16-bit and 24-bit sound can be converted"}},
      {"two sound descriptions", [](Records& r) { r.Sound(FCC_twos, 16, 2); }, 1, kSoundExtra, {}},
      {"qx32 is rewritten without a codec warning", [](Records& r) { r.Video(FourCC("qx32")); }, 1,
       {"Converting lowercase 'qx32' to uppercase 'QX32'", ""}, {}},
      {"qx31 at 162 wide", [](Records& r) { r.Video(FourCC("qx31"), 162, 120); }, 1,
       Lines({{"Converting lowercase 'qx31' to uppercase 'QX31'", ""}, kSizeWarning}), {}},
      {"QX32 at 162 x 120", [](Records& r) { r.Video(FourCC("QX32"), 162, 120); }, 1, kSizeWarning, {}},
      {"QZ21 at 160 x 122", [](Records& r) { r.Video(FourCC("QZ21"), 160, 122); }, 1, kSizeWarning, {}},
      {"QX32 at 160 x 120", [](Records& r) { r.Video(FourCC("QX32"), 160, 120); }, 1, {}, {}},
      {"unknown codec", [](Records& r) { r.Video(FourCC("png ")); }, 1, kCodecWarning, {}},
      {"two video descriptions, then the codec warning", [](Records& r) { r.Video(FourCC("QWKX"), 161, 120, 2); },
       1, Lines({kVideoExtra, kCodecWarning}), {}},
      {"two video descriptions of a Veraz codec", [](Records& r) { r.Video(FourCC("QWK9"), 161, 120, 2); }, 1,
       Lines({kVideoExtra, kSizeWarning}), {}},
      {"an earlier track of a kind seen twice is not examined",
       [](Records& r) {
         // Alone, 'rle ' would draw the codec warning. The second Video call moves the chosen
         // index to 'cvid', so the first track is passed over.
         r.Video(FourCC("rle "));
         r.Video(FourCC("cvid"));
       },
       1, {}, {}},
      {"an earlier compressed sound track is refused too, without the chosen track's warnings",
       [](Records& r) {
         // Being passed over does not cover compression: 'ima4' is refused although the second
         // sound track is the chosen one. Its two descriptions draw no warning, as that is said of
         // the chosen track only.
         r.Sound(FourCC("ima4"), 16, 2);
         r.Sound(FCC_twos);
       },
       0, {}, {"IMA ADPCM sound cannot be stored in an AVI file without recompression"}},
      {"no tracks", [](Records&) {}, 1, {}, {}},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty log and no texts, otherwise the whole comparisons below would
    // see lines of the case before. Warnings are switched on after the reset.
    ResetForTest(&fake_);
    SetWarnings(1);
    Records records;
    c.build(records);
    EXPECT_EQ(records.Check(), c.result);
    EXPECT_EQ(WarningLines(), c.warnings);
    EXPECT_EQ(fake_.Texts(), c.errors);
  }
}

TEST_F(MovieReaderTest, CheckTracksRewriteLastsAndWarnsOnce) {
  Records records;
  records.Video(FourCC("qx31"));
  EXPECT_EQ(records.Check(), 1);
  EXPECT_EQ(records.videos[0].dataFormat, FourCC("QX31"));
  // Empties the log of the first check, so that the line expected to be absent can only come from
  // the second. That one finds 'QX31' already in the record and has nothing to convert.
  ClearWarningLog();
  EXPECT_EQ(records.Check(), 1);
  EXPECT_TRUE(WarningLines().empty());

  // A single byte has no byte order, so 8-bit 'sowt' and 'twos' hold the same samples, and the
  // check settles on one name for both.
  records.Sound(FCC_sowt, 8);
  EXPECT_EQ(records.Check(), 1);
  EXPECT_EQ(records.sounds[0].dataFormat, FCC_twos);  // converted as signed 8-bit
}

TEST(VerazCodecs, TheFiveFormats) {
  for (const char* code : {"QZ21", "QX31", "QX32", "QWK9", "QWK2"}) {
    EXPECT_EQ(IsVerazCodec(MakeFourCC(code[0], code[1], code[2], code[3])), 1) << code;
  }
  // Near misses: lower case, another digit and a trailing space. The comparison is exact, which is
  // why 'qx31' counts as a Veraz codec only after CheckTracks has rewritten it.
  for (const char* code : {"qx31", "cvid", "DIB ", "QWK1", "QX3 "}) {
    EXPECT_EQ(IsVerazCodec(MakeFourCC(code[0], code[1], code[2], code[3])), 0) << code;
  }
}

// What the conversion and the File Statistics would divide by or walk over.
TEST_F(MovieReaderTest, LoadTrackTablesRefusesMoviesWithoutTimeOrFrames) {
  struct Case {
    const char* name;
    void (*change)(MovRecipe&);
    std::string message;
  };
  const Case cases[] = {
      {"no time scale", [](MovRecipe& s) { s.timeScale = 0; }, "The movie has no time scale"},
      {"no duration", [](MovRecipe& s) { s.duration = 0; }, "The movie has no duration"},
      {"no video frames",
       [](MovRecipe& s) {
         // Takes away chunks and samples alike. The next case keeps the chunks and must end in the
         // same message, so chunks alone do not count as frames.
         s.tracks[0].chunks.clear();
         s.tracks[0].sampleSizes.clear();
       },
       "The video trak has no frames"},
      {"video chunks without samples", [](MovRecipe& s) { s.tracks[0].sampleSizes.clear(); },
       "The video trak has no frames"},
      {"sound track without chunks", [](MovRecipe& s) { s.tracks[1].chunks.clear(); }, "Trak #1 has no chunks"},
      {"empty sample-to-chunk table", [](MovRecipe& s) { s.tracks[1].stsc.clear(); },
       "Trak #1 has no sample-to-chunk entries"},
      {"12-bit sound", [](MovRecipe& s) { s.tracks[1].descs[0].sampleSize = 12; },
       "Only 8-bit, 16-bit and 24-bit sound can be converted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTest(&fake_);
    // A new recipe for each case, because `change` alters it in place.
    MovRecipe recipe = SimpleMovieRecipe(2, true);
    c.change(recipe);
    OpenBytes(BuildMovie(recipe), "refused.mov");
    // The records themselves must load, so that the refusal below surely comes from
    // LoadTrackTables.
    ASSERT_EQ(LoadMovie(gJob.sourceFile, &gJob.movie), 1);
    EXPECT_EQ(LoadTrackTables(), 0);
    EXPECT_EQ(fake_.Texts(), std::vector<std::string>{c.message});
    // Cleans up by hand because the next case loads into the same gJob. Tables may have been
    // loaded before the refusal, so they are freed in any case, and the handle is reset so that
    // gJob does not keep a closed file.
    FreeTrackTables(&gJob.movie.tables);
    ReleaseMovieRecords();
    FileClose(gJob.sourceFile);
    gJob.sourceFile = NO_FILE;
  }
}

TEST_F(MovieReaderTest, LoadTrackTablesTakesTheLastTrackOfEachKind) {
  MovRecipe recipe = SimpleMovieRecipe(2, true);
  // The copies make the order video, sound, sound, video, so the last sound is track 2 and the
  // last video track 3. Appending an element of the vector to itself is allowed, even if it has to
  // grow.
  recipe.tracks.push_back(recipe.tracks[1]);
  recipe.tracks.push_back(recipe.tracks[0]);
  OpenBytes(BuildMovie(recipe), "four.mov");
  ASSERT_EQ(LoadMovie(gJob.sourceFile, &gJob.movie), 1);
  // Clears any earlier choice, so the indices checked below are those LoadTrackTables sets.
  gJob.movie.videoTrack = gJob.movie.soundTrack = -1;
  ASSERT_EQ(LoadTrackTables(), 1) << ::testing::PrintToString(fake_.Texts());
  EXPECT_EQ(gJob.movie.videoTrack, 3);
  EXPECT_EQ(gJob.movie.soundTrack, 2);
  // All four tracks get their tables, not just the two chosen ones, and the copies have the two
  // chunks of their originals.
  for (uint32_t t = 0; t < 4; ++t) EXPECT_EQ(ChunkCount(Tables(t)), 2u) << t;
}

}  // namespace
