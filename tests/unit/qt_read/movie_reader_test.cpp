// Loading the movie and track records from built movies.
#include <cstring>

#include "tests/support/mov_builder.h"
#include "tests/unit/qt_read/qt_read_fixture.h"

namespace {

// Each test turns a recipe into movie bytes, loads them through LoadMovie and checks the records
// hung on gJob.movie. Load leaves the file open and the records attached. A test that loads once
// may leave the clean-up to the base TearDown, while one that loads several movies calls Close
// between them, so that nothing of one case is seen by the next.
class LoadMovieTest : public MovieReaderTest {
 protected:
  // The answer is LoadMovie's own, 1 or 0. The ASSERT inside Open returns from Open alone, so
  // after a failed open LoadMovie is still called, with NO_FILE.
  int Load(const Bytes& file) {
    OpenBytes(file, "load.mov");
    return LoadMovie(gJob.sourceFile, &gJob.movie);
  }
  // Puts gJob back to having no movie. With sourceFile at NO_FILE the base TearDown does not close
  // the handle a second time, and with the track numbers at -1 and the boxes emptied a later check
  // cannot pass on what an earlier case left. The sample tables are not named here, so a test that
  // loaded them frees them first.
  void Close() {
    ReleaseMovieRecords();
    if (gJob.sourceFile != NO_FILE) FileClose(gJob.sourceFile);
    gJob.sourceFile = NO_FILE;
    gJob.movie.videoTrack = gJob.movie.soundTrack = -1;
    fake_.boxes.clear();
  }
};

// Video then sound, with fields set to recognisable values.
MovRecipe RichMovie() {
  // The second argument asks for a sound track: with true the recipe has a tracks[1], which is
  // filled in below, and with false the video track stands alone.
  MovRecipe recipe = SimpleMovieRecipe(3, true);
  recipe.timeScale = 600;
  recipe.duration = 120;
  MovTrackRecipe& video = recipe.tracks[0];
  video.descs[0].format = FourCC("cvid");
  video.descs[0].vendor = FourCC("appl");
  video.descs[0].compressorName = "Cinepak";
  video.descs[0].depth = 24;
  // Track header sizes are 16.16 fixed point, so 160 pixels become 0x00A00000. The sample
  // description further down takes the same size in whole pixels.
  video.width = 160u << 16;
  video.height = 120u << 16;
  video.descs[0].width = 160;
  video.descs[0].height = 120;
  MovSampleDescRecipe& sound = recipe.tracks[1].descs[0];
  sound.format = FCC_twos;
  sound.channels = 2;
  sound.sampleSize = 16;
  // Sample rates are 16.16 fixed point as well; 22050 is 0x5622 and is stored as 0x56220000.
  sound.sampleRate = 22050u << 16;
  return recipe;
}

TEST_F(LoadMovieTest, LayoutsRealToolsWriteLoadAlike) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(MovRecipe&);
  };
  const Case cases[] = {
      {"moov last", [](MovRecipe&) {}},
      {"moov first", [](MovRecipe& s) { s.moovFirst = true; }},
      {"ftyp and wide", [](MovRecipe& s) { s.ftyp = s.wide = true; }},
      {"free before mdat", [](MovRecipe& s) { s.freeBeforeMdat = true; }},
      {"64-bit mdat", [](MovRecipe& s) { s.mdatLargeSize = true; }},
      {"udta everywhere",
       [](MovRecipe& s) {
         // An octal escape ends after three digits, so this is the byte 0xA9 followed by "swr",
         // the four characters an atom type needs.
         s.udta = Atom(FourCC("\251swr"), Bytes(9, 'x'));
         s.tracks[0].udta = Atom(FourCC("name"), Bytes(4, 'v'));
         s.trailing.push_back(Atom(FourCC("free"), Bytes(4, 0)));
       }},
      {"no edts", [](MovRecipe& s) { s.tracks[0].edts = s.tracks[1].edts = false; }},
      {"extras in descriptions",
       [](MovRecipe& s) {
         // Extension atoms sit behind the fixed fields of a description and make it longer, and
         // the fixed fields must still read the same.
         s.tracks[0].descs[0].extra = Atom(FourCC("fiel"), Bytes{1, 0});
         s.tracks[1].descs[0].extra = Atom(FourCC("chan"), Bytes(12, 0));
       }},
      {"sound description version 1",
       [](MovRecipe& s) {
         // Version 1 puts further fields between the version 0 ones and the extension atoms. The
         // channels, sample size and rate checked below belong to the version 0 part and keep
         // their places.
         s.tracks[1].descs[0].version = 1;
         s.tracks[1].descs[0].extra = Atom(FourCC("wave"), Atom(FourCC("frma"), Bytes{'t', 'w', 'o', 's'}));
       }},
      {"two sample descriptions", [](MovRecipe& s) { s.tracks[0].descs.push_back(MovSampleDescRecipe{}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so the changes do not add up.
    MovRecipe recipe = RichMovie();
    c.change(recipe);
    ASSERT_EQ(Load(BuildMovie(recipe)), 1) << ::testing::PrintToString(fake_.Texts());
    const MovieHeader* movie = gJob.movie.header;
    EXPECT_EQ(movie->atomType, FCC_mvhd);
    // A version 0 mvhd has 8 bytes of head and 100 bytes of fields.
    EXPECT_EQ(movie->atomSize, 108u);
    EXPECT_EQ(movie->timeScale, 600u);
    EXPECT_EQ(movie->duration, 120u);
    // This is 1.0 in 16.16 fixed point; the volume on the next line is 1.0 in 8.8.
    EXPECT_EQ(movie->preferredRate, 0x00010000u);
    EXPECT_EQ(movie->preferredVolume, 0x0100);
    // The last matrix element is 2.30 fixed point, unlike the 16.16 ones, so 1.0 is 0x40000000
    // here.
    EXPECT_EQ(movie->matrix[8], 0x40000000u);
    EXPECT_EQ(movie->trackCount, 2u);
    EXPECT_EQ(gJob.movie.videoTrack, 0);
    EXPECT_EQ(gJob.movie.soundTrack, 1);

    const MovTrack* video = gJob.movie.tracks[0];
    EXPECT_EQ(video->mediaType, FCC_vide);
    EXPECT_EQ(video->trackHeader->atomType, FCC_tkhd);
    EXPECT_EQ(video->trackHeader->trackId, 1u);
    EXPECT_EQ(video->trackHeader->trackWidth, 160u << 16);
    EXPECT_EQ(video->trackHeader->trackHeight, 120u << 16);
    const VideoDescription* vd = video->videoDescription;
    ASSERT_NE(vd, nullptr);
    // Two in the case that adds a second description, otherwise one. The fields checked after it
    // are those of the first description in either case.
    EXPECT_EQ(vd->numberOfEntries, static_cast<uint32_t>(recipe.tracks[0].descs.size()));
    EXPECT_EQ(vd->dataFormat, FourCC("cvid"));
    EXPECT_EQ(std::memcmp(vd->vendor, "appl", 4), 0);
    EXPECT_EQ(vd->width, 160);
    EXPECT_EQ(vd->height, 120);
    // 72 dots per inch in 16.16 fixed point, 72 being 0x48.
    EXPECT_EQ(vd->horizontalResolution, 0x00480000u);
    // The name is a Pascal string: a length byte, 7 for "Cinepak", then the text without a
    // terminator.
    EXPECT_EQ(vd->compressorName[0], 7);
    EXPECT_EQ(std::memcmp(vd->compressorName + 1, "Cinepak", 7), 0);
    EXPECT_EQ(vd->depth, 24);
    // The id -1 seen as an unsigned 16-bit value. It can name a standard table at palette depths,
    // but this description has 24 bits and the movie has no ctab, so the track's table stays
    // empty.
    EXPECT_EQ(vd->colourTableId, 0xFFFF);
    EXPECT_EQ(video->soundDescription, nullptr);
    EXPECT_EQ(video->colourTableLength, 0u);
    EXPECT_EQ(video->colourTable, nullptr);

    const MovTrack* sound = gJob.movie.tracks[1];
    EXPECT_EQ(sound->mediaType, FCC_soun);
    EXPECT_EQ(sound->trackHeader->trackId, 2u);
    const SoundDescription* sd = sound->soundDescription;
    ASSERT_NE(sd, nullptr);
    EXPECT_EQ(sd->numberOfEntries, 1u);
    EXPECT_EQ(sd->dataFormat, FCC_twos);
    EXPECT_EQ(sd->numberOfChannels, 2);
    EXPECT_EQ(sd->sampleSize, 16);
    EXPECT_EQ(sd->sampleRate, 22050u << 16);
    EXPECT_EQ(sound->videoDescription, nullptr);

    // The tables of the same movie read as well.
    EXPECT_EQ(LoadTrackTables(), 1) << ::testing::PrintToString(fake_.Texts());
    EXPECT_EQ(ChunkCount(Tables(0)), 3u);
    EXPECT_EQ(SampleCount(Tables(0)), 3u);
    // Freed by hand because another case follows and Close has no call for the tables.
    FreeTrackTables(&gJob.movie.tables);
    Close();
  }
}

TEST_F(LoadMovieTest, ColourTableIsTheMoviesFirstAndEveryVideoTrackGetsACopy) {
  MovRecipe recipe = SimpleMovieRecipe(2, false);
  recipe.ctabColours = {{255, 0, 0}, {0, 255, 0}};
  // The copy becomes track 1 and the sound pushed next becomes track 2.
  recipe.tracks.push_back(recipe.tracks[0]);
  recipe.tracks.push_back(SoundTrackRecipe(FCC_raw, 1, 8, 11025, {Bytes(10, 0x80)}));
  MovLayout layout;
  const Bytes file = BuildMovie(recipe, &layout);
  ASSERT_EQ(Load(file), 1) << ::testing::PrintToString(fake_.Texts());
  // With two video tracks the later one is taken, so 1 and not 0.
  EXPECT_EQ(gJob.movie.videoTrack, 1);
  EXPECT_EQ(gJob.movie.soundTrack, 2);
  const size_t ctab = layout.Offset("moov/ctab");
  // The payload starts after the 8-byte atom head and is 24 bytes long: 8 bytes of table header
  // and two colours of 8 bytes each.
  const Bytes contents(file.begin() + static_cast<long>(ctab) + 8, file.begin() + static_cast<long>(ctab) + 8 + 24);
  for (int i = 0; i < 2; ++i) {
    const MovTrack* track = gJob.movie.tracks[i];
    ASSERT_EQ(track->colourTableLength, 24u);
    ASSERT_NE(track->colourTable, nullptr);
    EXPECT_EQ(Bytes(track->colourTable, track->colourTable + 24), contents);
  }
  // Equal bytes at different addresses: the two tracks do not share one buffer.
  EXPECT_NE(gJob.movie.tracks[0]->colourTable, gJob.movie.tracks[1]->colourTable);
  EXPECT_EQ(gJob.movie.tracks[2]->colourTable, nullptr);
}

// The limit is 32767 bytes of payload. One byte more refuses the whole movie, not just its table,
// and does so without a message.
TEST_F(LoadMovieTest, ColourTableSizes) {
  struct Case {
    const char* name;
    uint32_t payload;
    int loads;
    uint32_t length;
  };
  const Case cases[] = {
      {"empty ctab", 0, 1, 0},
      {"largest table", 32767, 1, 32767},
      {"32768 bytes", 32768, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovRecipe recipe = SimpleMovieRecipe(1, false);
    // The payload is filler and no proper colour table, so this case is about lengths alone.
    recipe.moovExtra.push_back(Atom(FCC_ctab, Bytes(c.payload, 0x11)));
    EXPECT_EQ(Load(BuildMovie(recipe)), c.loads);
    EXPECT_TRUE(fake_.Texts().empty());
    if (c.loads) {
      EXPECT_EQ(gJob.movie.tracks[0]->colourTableLength, c.length);
      // Length and pointer agree: a ctab without payload leaves a null pointer, not an empty
      // buffer.
      EXPECT_EQ(gJob.movie.tracks[0]->colourTable != nullptr, c.length != 0);
    }
    Close();
  }
  // A ctab whose size field is below 8 carries no table; the movie loads.
  MovRecipe recipe = SimpleMovieRecipe(1, false);
  // An atom's size counts its own 8-byte head, so a size of 4 cannot even cover the size and type
  // written here.
  Bytes tiny;
  AppendBE32(tiny, 4);
  AppendFourCC(tiny, FCC_ctab);
  recipe.trailing.push_back(tiny);
  EXPECT_EQ(Load(BuildMovie(recipe)), 1);
  EXPECT_EQ(gJob.movie.tracks[0]->colourTableLength, 0u);
}

// The colour table after a description of colour table id 0, as ffmpeg,
// GStreamer and most writers store a palette.
Bytes InlineTable(uint16_t entries) {
  // The result is 8 bytes of header and 8 for each entry, so four entries make the 40 bytes the
  // cases below expect.
  Bytes table;
  AppendBE32(table, 0);
  AppendBE16(table, 0x8000);
  // The field holds the number of the last entry, 3 for four entries. Zero entries would wrap to
  // 0xFFFF.
  AppendBE16(table, static_cast<uint16_t>(entries - 1));
  for (uint16_t i = 0; i < entries; ++i)
    for (uint16_t v : {i, static_cast<uint16_t>(0x1100 * (i + 1)), static_cast<uint16_t>(0x2200), uint16_t{0x3300}})
      AppendBE16(table, v);
  return table;
}

// The inline table goes before the movie's ctab, but it counts just when the id is 0, the depth is
// one with a palette and the table is complete. Otherwise the track falls back to the movie's
// table, or to none. The lengths tell the two apart: 40 bytes inline, 24 from the movie.
TEST_F(LoadMovieTest, AnInlineColourTableIsTheTracksOwn) {
  struct Case {
    const char* name;
    int16_t colourTableId;
    uint16_t depth;
    Bytes extra;           // what follows the description's fields
    bool movieTable;       // a movie-wide ctab of 2 entries as well
    uint32_t length;       // the track's table length read
    bool inlineRead;       // the table read is the inline one
  };
  const Bytes four = InlineTable(4);
  Bytes cut = four;
  // Leaves 37 of 40 bytes while the header still announces four entries, so the last one is
  // incomplete.
  cut.resize(cut.size() - 3);
  const Case cases[] = {
      {"id 0, 8-bit", 0, 8, four, false, 40, true},
      {"id 0 wins over the movie's", 0, 8, four, true, 40, true},
      {"id 0 at 24 bits has none", 0, 24, four, false, 0, false},
      {"id -1 keeps the movie's", -1, 8, four, true, 24, false},
      {"a table cut short keeps the movie's", 0, 8, cut, true, 24, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovRecipe recipe = SimpleMovieRecipe(2, false);
    recipe.tracks[0].descs[0].colourTableId = c.colourTableId;
    recipe.tracks[0].descs[0].depth = c.depth;
    recipe.tracks[0].descs[0].extra = c.extra;
    if (c.movieTable) recipe.ctabColours = {{255, 0, 0}, {0, 255, 0}};
    ASSERT_EQ(Load(BuildMovie(recipe)), 1) << ::testing::PrintToString(fake_.Texts());
    const MovTrack* track = gJob.movie.tracks[0];
    // Fatal on a mismatch, because the comparison below reads this many bytes from the table.
    ASSERT_EQ(track->colourTableLength, c.length);
    if (c.inlineRead) {
      EXPECT_EQ(Bytes(track->colourTable, track->colourTable + c.length), four);
    }
    Close();
  }
}

// The expected lengths follow from the depth: 8 + 8 * 256 = 2056 bytes at 8 bits, 136 at 4 bits
// and 24 at 1 bit. The movie's two-colour table is 24 bytes too, and it is tried at 8 bits, where
// it cannot be mistaken for the standard one.
TEST_F(LoadMovieTest, ColourTableIdMinusOneNamesTheStandardTable) {
  struct Case {
    const char* name;
    uint16_t depth;
    bool movieTable;
    uint32_t length;
    // The 8-bit entries are picked at the seams: 214 is the last of the colour cube, 215 starts
    // the reds, 225 the greens, 244 is the last blue, 245 the first grey and 255 black.
    std::vector<std::pair<uint32_t, uint32_t>> colours;  // (entry, 0xRRGGBB) of a standard table
  };
  const Case cases[] = {
      {"8-bit", 8, false, 8 + 8 * 256, {{0, 0xFFFFFF}, {1, 0xFFFFCC}, {214, 0x000033}, {215, 0xEE0000},
                                          {225, 0x00EE00}, {244, 0x000011}, {245, 0xEEEEEE}, {255, 0x000000}}},
      {"4-bit", 4, false, 8 + 8 * 16, {{0, 0xFFFFFF}, {15, 0x000000}}},
      {"1-bit", 1, false, 8 + 8 * 2, {{0, 0xFFFFFF}, {1, 0x000000}}},
      {"the movie's own table comes first", 8, true, 24, {}},
      {"24-bit has none", 24, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovRecipe recipe = SimpleMovieRecipe(2, false);
    recipe.tracks[0].descs[0].depth = c.depth;
    recipe.tracks[0].descs[0].colourTableId = -1;
    if (c.movieTable) recipe.ctabColours = {{255, 0, 0}, {0, 255, 0}};
    ASSERT_EQ(Load(BuildMovie(recipe)), 1) << ::testing::PrintToString(fake_.Texts());
    const MovTrack* track = gJob.movie.tracks[0];
    ASSERT_EQ(track->colourTableLength, c.length);
    for (auto [entry, rgb] : c.colours) {
      // An entry is four 16-bit values: its number, red, green and blue. Bytes 2, 4 and 6 are the
      // high halves of the colours, so entry 215, at offset 8 + 1720 = 1728, gives 0xEE, 0 and 0.
      const unsigned char* e = track->colourTable + 8 + 8 * entry;
      EXPECT_EQ(LoadBE16(e), entry);
      EXPECT_EQ(static_cast<uint32_t>(e[2] << 16 | e[4] << 8 | e[6]), rgb) << entry;
    }
    Close();
  }
}

TEST_F(LoadMovieTest, VersionOneHeadersReadLikeVersionZero) {
  // 64-bit times and durations in mvhd and tkhd (what writers use once a
  // time no longer fits 32 bits): every field after them lands the same.
  std::vector<std::vector<uint32_t>> seen;
  for (uint8_t version : {0, 1}) {
    // Cast because a uint8_t would be streamed as a character.
    SCOPED_TRACE(static_cast<int>(version));
    MovRecipe recipe = SimpleMovieRecipe(3, true);
    recipe.headerVersion = version;
    // The movie's duration differs from the track's, so that one read in place of the other would
    // show.
    recipe.duration = 1234;
    recipe.tracks[0].duration = 1200;
    ASSERT_EQ(Load(BuildMovie(recipe)), 1) << ::testing::PrintToString(fake_.Texts());
    const MovieHeader* movie = gJob.movie.header;
    const TrackHeader* track = gJob.movie.tracks[0]->trackHeader;
    // Copied as plain values because Close releases the records they come from. Index 1 is the
    // movie's duration and index 5 the track's.
    seen.push_back({movie->timeScale, movie->duration, movie->preferredRate, movie->trackCount, track->trackId,
                    track->duration, track->trackWidth, track->trackHeight, track->matrix[8]});
    Close();
  }
  // Equality alone would also hold if both versions were misread alike, so the two durations are
  // checked against the recipe as well.
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[1][1], 1234u);
  EXPECT_EQ(seen[1][5], 1200u);
}

// A missing atom is refused without a message, while a handler that is neither sound nor video is
// reported with the trak's number, counted from 0.
TEST_F(LoadMovieTest, RefusedMovies) {
  struct Case {
    const char* name;
    MovRecipe recipe;
    std::vector<std::string> messages;
  };
  MovRecipe noMvhd = SimpleMovieRecipe(1, true);
  noMvhd.omit = {FCC_mvhd};
  MovRecipe noStsd = SimpleMovieRecipe(1, true);
  noStsd.omit = {FCC_stsd};
  MovRecipe text = SimpleMovieRecipe(1, true);
  // A copy of the video track behind video and sound, so it is trak #2 once its handler is
  // changed.
  text.tracks.push_back(text.tracks[0]);
  text.tracks[2].handler = FourCC("text");
  MovRecipe textFirst = SimpleMovieRecipe(1, true);
  textFirst.tracks[0].handler = FourCC("tmcd");
  std::vector<Case> cases = {
      {"no mvhd", noMvhd, {}},
      {"no stsd", noStsd, {}},
      {"text track third", text, {"Trak #2 is not an audio or video trak"}},
      {"timecode track first", textFirst, {"Trak #0 is not an audio or video trak"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load(BuildMovie(c.recipe)), 0);
    EXPECT_EQ(fake_.Texts(), c.messages);
    Close();  // whatever was attached is released
  }
}

TEST_F(LoadMovieTest, SoundOnlyAndEmptyMovies) {
  MovRecipe sound;
  sound.duration = 600;
  sound.tracks.push_back(SoundTrackRecipe(FCC_raw, 1, 8, 11025, {Bytes(100, 0x80)}));
  ASSERT_EQ(Load(BuildMovie(sound)), 1);
  // -1 stands for no such track, and the load still succeeds.
  EXPECT_EQ(gJob.movie.videoTrack, -1);
  EXPECT_EQ(gJob.movie.soundTrack, 0);
  Close();

  // A movie with no tracks at all loads too, so a result of 1 does not promise a track to play;
  // the two track numbers have to be asked.
  MovRecipe empty;
  empty.duration = 600;
  ASSERT_EQ(Load(BuildMovie(empty)), 1);
  EXPECT_EQ(gJob.movie.header->trackCount, 0u);
  EXPECT_EQ(gJob.movie.videoTrack, -1);
  EXPECT_EQ(gJob.movie.soundTrack, -1);
}

// A track whose mdia is missing takes the handler of the next mdia the walk
// reaches, in a later track, and still reads its own sample description.
TEST_F(LoadMovieTest, ATrackWithoutAnMdiaTakesTheNextHandlerTheWalkReaches) {
  MovRecipe recipe;
  recipe.duration = 600;
  recipe.tracks.push_back(VideoTrackRecipe(FourCC("cvid"), 8, 8, 24, {Bytes(10, 1)}));
  recipe.tracks.push_back(SoundTrackRecipe(FCC_twos, 1, 16, 8000, {Bytes(64, 0)}));
  recipe.tracks.push_back(VideoTrackRecipe(FourCC("rle "), 8, 8, 24, {Bytes(10, 2)}));
  recipe.tracks.push_back(VideoTrackRecipe(FourCC("jpeg"), 8, 8, 24, {Bytes(10, 3)}));
  MovLayout layout;
  Bytes file = BuildMovie(recipe, &layout);
  // Entered like mdia, but not found as one.
  for (const char* path : {"moov/trak0/mdia", "moov/trak2/mdia"})
    std::memcpy(&file[layout.Offset(path) + 4], "minf", 4);
  ASSERT_EQ(Load(file), 1) << ::testing::PrintToString(fake_.Texts());
  // Track 0 finds the mdia of track 1 and becomes sound, and track 2 finds that of track 3 and
  // becomes video. Tracks 1 and 3 read their own.
  const std::vector<uint32_t> types = {FCC_soun, FCC_soun, FCC_vide, FCC_vide};
  for (uint32_t i = 0; i < types.size(); ++i) EXPECT_EQ(gJob.movie.tracks[i]->mediaType, types[i]) << i;
  ASSERT_NE(gJob.movie.tracks[0]->soundDescription, nullptr);
  // The borrowed handler decides which kind of description record is filled, but the data is the
  // track's own: a cvid format inside a sound description.
  EXPECT_EQ(gJob.movie.tracks[0]->soundDescription->dataFormat, FourCC("cvid"));
  ASSERT_NE(gJob.movie.tracks[2]->videoDescription, nullptr);
  EXPECT_EQ(gJob.movie.tracks[2]->videoDescription->dataFormat, FourCC("rle "));
  // The last track of a kind is taken: 1 over 0 for sound, and 3 over 2 for video.
  EXPECT_EQ(gJob.movie.soundTrack, 1);
  EXPECT_EQ(gJob.movie.videoTrack, 3);
}

TEST_F(LoadMovieTest, MoreTraksThanTheListHoldsAreRefused) {
  MovRecipe recipe = SimpleMovieRecipe(1, false);
  // Together with the recipe's own track this makes 32768 traks, one more than allowed. They can
  // stay empty because the count alone brings the refusal.
  for (int i = 0; i < 32767; ++i) recipe.moovExtra.push_back(Atom(FCC_trak, {}));
  EXPECT_EQ(Load(BuildMovie(recipe)), 0);
  EXPECT_EQ(fake_.Texts(), std::vector<std::string>{"The movie has more than 32767 traks"});
  // Checked before any clean-up by the test, so it is the failed load itself that leaves no list
  // behind.
  EXPECT_EQ(gJob.movie.tracks, nullptr);
}

}  // namespace

namespace {

// Goes through OpenSource instead of the Load helper, so the clean-up checked here is the one
// OpenSource does on failure. It adds its own message after the one that names the trak, and
// returns false.
TEST_F(MovieReaderTest, OpeningARefusedMovieReleasesEverything) {
  MovRecipe recipe = SimpleMovieRecipe(1, true);
  recipe.tracks.push_back(recipe.tracks[0]);
  recipe.tracks[2].handler = FourCC("text");
  const std::string path = WriteTempFile(BuildMovie(recipe), "refused_text.mov");
  EXPECT_FALSE(OpenSource(path.c_str(), "refused_text.mov"));
  EXPECT_EQ(fake_.Texts(), (std::vector<std::string>{"Trak #2 is not an audio or video trak",
                                                     "Could not read video file headers"}));
  // No Close comes before these checks; the state is just as the failed open left it.
  EXPECT_EQ(gJob.movie.header, nullptr);
  EXPECT_EQ(gJob.movie.tracks, nullptr);
  EXPECT_EQ(gJob.movie.videoTrack, -1);
  EXPECT_EQ(gJob.movie.soundTrack, -1);
}

}  // namespace
