#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "platform/messages.h"
#include "tests/unit/qt_write/writer_fixture.h"

namespace {


// Sets SOURCE_DATE_EPOCH for one scope (null: unset) and puts back what was there.
class EpochScope {
 public:
  explicit EpochScope(const char* value) {
    const char* old = std::getenv("SOURCE_DATE_EPOCH");
    had_ = old != nullptr;
    if (old) old_ = old;
    if (value) setenv("SOURCE_DATE_EPOCH", value, 1);
    else unsetenv("SOURCE_DATE_EPOCH");
  }
  ~EpochScope() {
    if (had_) setenv("SOURCE_DATE_EPOCH", old_.c_str(), 1);
    else unsetenv("SOURCE_DATE_EPOCH");
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(MovieTimestamp, CountsSecondsSince1904) {
  {
    EpochScope epoch("0");
    EXPECT_EQ(MovieTimestamp(), 2082844800u);
  }
  {
    EpochScope epoch("1766361600");  // 2025-12-22: past 2^32 since 1904, wraps
    EXPECT_EQ(MovieTimestamp(), static_cast<uint32_t>(1766361600ull + 2082844800ull));
  }
  for (const char* value : {static_cast<const char*>(nullptr), "", "soon", "12x"}) {
    SCOPED_TRACE(value ? value : "(unset)");
    EpochScope epoch(value);
    const uint32_t before = static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)) + 2082844800ull);
    const uint32_t stamp = MovieTimestamp();
    EXPECT_LE(stamp - before, 2u);  // the current time, not the variable
  }
}

class MovieAtomsTest : public WriterTest {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    epoch_ = std::make_unique<EpochScope>("1000000000");
  }
  void TearDown() override {
    epoch_.reset();
    WriterTest::TearDown();
  }
  static constexpr uint32_t kStamp = 1000000000u + 2082844800u;

  // A small movie: one video stream of 4 frames and one 8-bit sound stream.
  void PrepareTwoStreams() {
    main_.dwTotalFrames = 4;
    main_.dwWidth = 8;
    main_.dwHeight = 6;
    AddVideo(FCC_cvid, 24, 4);
    AddSound(1, 8, 11025, 2940);
    Prepare();
    AddRecords(0, {10, 10, 10, 10}, {8, 1500, 3000, 4500});
    AddRecords(1, {735, 735, 735, 735}, {18, 1510, 3010, 4510});
    gJob.keyFrames.keyFrameCount = 4;
  }

  std::unique_ptr<EpochScope> epoch_;
};

// Only the media data's size grows past 32 bits; the atoms behind it may
// start and end past 4 GiB, their sizes still 32-bit.
TEST_F(MovieAtomsTest, AnAtomEndingPast4GiBIsWritten) {
  AtomWriter* w = Fresh();
  int64_t start = BeginAtom(w, FCC_trak);
  ASSERT_EQ(EndAtom(w, start), 8u);
  EXPECT_EQ(MovieBytes(), (Bytes{0, 0, 0, 8, 't', 'r', 'a', 'k'}));

  ASSERT_EQ(FileSeek(movie_, 0xFFFFFFFCll, FILE_SEEK_SET), 0xFFFFFFFCll);
  w = Fresh();
  start = BeginAtom(w, FCC_moov);
  EXPECT_EQ(EndAtom(w, start), 8u);
  EXPECT_EQ(FlushAtoms(w), 1);
  EXPECT_TRUE(fake_.Texts().empty());
  EXPECT_EQ(FileLength(movie_), 0xFFFFFFFCll + 8);
}

TEST_F(MovieAtomsTest, ColourTableFromTheFilesPaletteOrTheAttachedOne) {
  // RGBQUAD is blue, green, red, reserved; an attached palette red, green, blue, flags.
  TestStream* s = AddVideo(FCC_cvid, 8, 1);
  SetPalette(s, {0x10, 0x20, 0x30, 0x00, 0xFF, 0x00, 0x01, 0x04});
  for (int attached : {0, 1}) {
    SCOPED_TRACE(attached);
    gJob.paletteAttached = static_cast<uint8_t>(attached);
    const MovieTrack track = Track(0);
    ASSERT_EQ(WriteColourTableAtom(Rewound(), &track), 32u);
    Bytes expected = {0, 0, 0, 32, 'c', 't', 'a', 'b', 0, 0, 0x0F, 0x75, 0, 0, 0, 1};
    if (attached) {
      AppendBytes(expected, {0, 0, 0x10, 0, 0x20, 0, 0x30, 0, 0, 1, 0xFF, 0, 0x00, 0, 0x01, 0});
    } else {
      AppendBytes(expected, {0, 0, 0x30, 0, 0x20, 0, 0x10, 0, 0, 1, 0x01, 0, 0x00, 0, 0xFF, 0});
    }
    EXPECT_EQ(MovieBytes(), expected);
  }
}

TEST_F(MovieAtomsTest, ColourTableSizes) {
  TestStream* s = AddVideo(FCC_cvid, 8, 1);
  Bytes palette(256 * 4);
  for (size_t k = 0; k < 256; ++k) palette[4 * k + 2] = static_cast<uint8_t>(255 - k);
  SetPalette(s, palette);
  MovieTrack track = Track(0);
  ASSERT_EQ(WriteColourTableAtom(Fresh(), &track), 2064u);
  Bytes bytes = MovieBytes();
  EXPECT_EQ(GetBE16(bytes, 14), 255);
  EXPECT_EQ(GetBE16(bytes, 16 + 8 * 200), 200);      // value
  EXPECT_EQ(GetBE16(bytes, 16 + 8 * 200 + 2), 55 << 8);  // red, the third byte of the entry

  // The entry values and the size field are 16-bit: a longer palette cannot be described.
  SetPalette(s, Bytes(65537 * 4));
  track = Track(0);
  EXPECT_EQ(WriteColourTableAtom(Fresh(), &track), 0u);
  EXPECT_EQ(fake_.Texts().size(), 1u);
}

TEST_F(MovieAtomsTest, TrackHeaderFields) {
  struct Case {
    const char* name;
    bool sound;
    uint32_t dwFlags;
    uint32_t flags;
  } cases[] = {
      {"enabled video", false, 0, 0x0F},
      {"disabled video", false, 0x00000001, 0x0E},
      {"palette changes", false, 0x00010000, 0x0E},
      {"enabled sound", true, 0, 0x0F},
  };
  main_.dwWidth = 0x10140;  // only the low 16 bits count
  main_.dwHeight = 240;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    streams_.clear();
    TestStream* s = c.sound ? AddSound(1, 8, 22050, 44100) : AddVideo(FCC_cvid, 24, 30);
    s->header.dwFlags = c.dwFlags;
    if (c.sound) s->header.dwRate = 22050;
    MovieTrack track = Track(0);
    track.length = c.sound ? 44100 : 30;  // as copied
    ASSERT_EQ(WriteTrackHeaderAtom(Rewound(), &track, 3), 92u);
    Bytes b = MovieBytes();
    EXPECT_EQ(GetBE32(b, 0), 92u);
    EXPECT_EQ(GetLE32(b, 4), FCC_tkhd);
    EXPECT_EQ(GetBE32(b, 8), c.flags);
    EXPECT_EQ(GetBE32(b, 12), kStamp);
    EXPECT_EQ(GetBE32(b, 16), kStamp);
    EXPECT_EQ(GetBE32(b, 20), 3u);  // track ID
    EXPECT_EQ(GetBE32(b, 24), 6000u);
    EXPECT_EQ(GetBE32(b, 28), 12000u);
    EXPECT_EQ(GetBE32(b, 32), 0u);
    EXPECT_EQ(GetBE32(b, 36), 0u);
    EXPECT_EQ(GetBE16(b, 40), c.sound ? 0xFFFF : 0);
    EXPECT_EQ(GetBE16(b, 42), 0);
    EXPECT_EQ(GetBE16(b, 44), c.sound ? 0x00FF : 0);
    EXPECT_EQ(GetBE16(b, 46), 0);
    const uint32_t identity[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(GetBE32(b, 48 + 4 * i), identity[i]) << i;
    EXPECT_EQ(GetBE32(b, 84), c.sound ? 0u : 0x01400000u);
    EXPECT_EQ(GetBE32(b, 88), c.sound ? 0u : 240u << 16);
  }
}

TEST_F(MovieAtomsTest, ClipRegionOnlyWhenTheFrameSizeWasReplaced) {
  struct Case {
    const char* name;
    bool sound;
    int32_t savedWidth, savedHeight;
    bool clip;
  } cases[] = {
      {"nothing replaced", false, -1, -1, false},
      {"replaced", false, 160, 120, true},
      {"one dimension remembered", false, -1, 120, true},
      {"sound never", true, 160, 120, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    main_.dwTotalFrames = 2;
    c.sound ? AddSound(1, 8, 11025, 1470) : AddVideo(FCC_cvid, 24, 2);
    Prepare();
    AddRecords(0, {735, 735});
    gJob.keyFrames.keyFrameCount = 2;
    gJob.tables.savedFrameWidth = c.savedWidth;
    gJob.tables.savedFrameHeight = c.savedHeight;
    const MovieTrack track = Track(0);
    const uint32_t size = WriteTrackAtom(Fresh(), &track, 1);
    Bytes b = MovieBytes();
    ASSERT_EQ(size, b.size());
    std::vector<FoundAtom> children = ChildAtoms(b, 8, b.size());
    std::vector<uint32_t> expected = {FCC_tkhd, FCC_edts, FCC_mdia};
    if (c.clip) expected.insert(expected.begin() + 1, FCC_clip);
    ASSERT_EQ(Types(children), expected);
    if (c.clip) {
      const size_t at = children[1].offset;
      Bytes clip(b.begin() + at, b.begin() + at + 26);
      Bytes want = {0, 0, 0, 26, 'c', 'l', 'i', 'p', 0, 0, 0, 18, 'c', 'r', 'g', 'n', 0, 10, 0, 0, 0, 0};
      AppendBE16(want, static_cast<uint16_t>(c.savedHeight));
      AppendBE16(want, static_cast<uint16_t>(c.savedWidth));
      EXPECT_EQ(clip, want);
    }
  }
}

TEST_F(MovieAtomsTest, TracksAreNumberedInStreamOrder) {
  PrepareTwoStreams();
  SetPalette(streams_[0].get(), Bytes(16 * 4, 0x80));
  const MovieWrite movie = Movie();
  ASSERT_EQ(WriteMovieHeaders(&movie, movie_), 1);
  Bytes b = MovieBytes();
  std::vector<FoundAtom> top = ChildAtoms(b, 0, b.size());
  // The media data was not written here: moov starts at the end of the empty file.
  ASSERT_EQ(Types(top), std::vector<uint32_t>{FCC_moov});
  EXPECT_EQ(top[0].size, b.size());
  std::vector<FoundAtom> moov = ChildAtoms(b, 8, b.size());
  ASSERT_EQ(Types(moov), (std::vector<uint32_t>{FCC_mvhd, FCC_ctab, FCC_trak, FCC_trak}));
  EXPECT_EQ(GetBE32(b, moov[0].offset + 104), 3u);  // next track ID
  EXPECT_EQ(moov[1].size, 16u + 8 * 16);
  for (uint32_t t = 0; t < 2; ++t) {
    const FoundAtom& trak = moov[2 + t];
    std::vector<FoundAtom> children = ChildAtoms(b, trak.offset + 8, trak.offset + trak.size);
    ASSERT_FALSE(children.empty());
    EXPECT_EQ(GetBE32(b, children[0].offset + 20), t + 1);
  }
  EXPECT_TRUE(fake_.Texts().empty());
}

TEST_F(MovieAtomsTest, VerazVideoGetsItsOwnVendor) {
  struct Case {
    uint32_t code, vendor;
  } cases[] = {{FCC_QX32, FCC_vavi}, {FCC_QZ21, FCC_vavi}, {FCC_cvid, FCC_appl}, {FourCC("qx32"), FCC_appl}};
  for (const Case& c : cases) {
    SCOPED_TRACE(FourChars(c.code));
    streams_.clear();
    AddVideo(c.code, 24, 4);
    EXPECT_EQ(Track(0).vendor, c.vendor);
  }
  // Veraz video anywhere makes every video description Veraz's.
  AddVideo(FCC_QX32, 24, 4);
  EXPECT_EQ(Track(0).vendor, FCC_vavi);
}

TEST_F(MovieAtomsTest, MovieHeaderFields) {
  // The longest track times the movie, whatever its kind or place.
  AddSound(1, 8, 22050, 44100);
  AddVideo(FCC_cvid, 24, 30);
  AddVideo(FCC_cvid, 24, 45);
  Prepare();
  // Lengths are what the chunks hold: 44100 sound frames, 30 and 45 frames.
  AddRecords(0, {22050, 22050});
  AddRecords(1, std::vector<uint32_t>(30, 10));
  AddRecords(2, std::vector<uint32_t>(45, 10));
  const MovieWrite movie = Movie();
  ASSERT_EQ(WriteMovieHeaderAtom(Fresh(), &movie), 108u);
  Bytes expected = {0, 0, 0, 108, 'm', 'v', 'h', 'd'};
  for (uint32_t v : {0u, kStamp, kStamp, 6000u, 18000u, 0x10000u}) AppendBE32(expected, v);
  AppendBytes(expected, {0x00, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  for (uint32_t v : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) AppendBE32(expected, v);
  for (uint32_t v : {0u, 0u, 0u, 0u, 0u, 0u, 4u}) AppendBE32(expected, v);
  EXPECT_EQ(MovieBytes(), expected);

  // A sound alone times it.
  streams_.resize(1);
  const MovieWrite sound = Movie();
  ASSERT_EQ(WriteMovieHeaderAtom(Rewound(), &sound), 108u);
  EXPECT_EQ(GetBE32(MovieBytes(), 24), 12000u);
}

// Sound that outlasts the video (2.1 s against 30 frames at 15 fps) is not
// cut short by the movie's duration.
TEST_F(MovieAtomsTest, SoundLongerThanTheVideoTimesTheMovie) {
  AddVideo(FCC_cvid, 24, 30);
  AddSound(1, 8, 22050, 46305);
  Prepare();
  AddRecords(0, std::vector<uint32_t>(30, 10));
  AddRecords(1, {22050, 22050, 2205});
  const MovieWrite movie = Movie();
  ASSERT_EQ(WriteMovieHeaderAtom(Fresh(), &movie), 108u);
  EXPECT_EQ(GetBE32(MovieBytes(), 24), 12600u);
}

// The moov size is patched last, far behind the table it follows (the
// tables outgrow what the writer holds, so the patch goes to the file); a
// failure there is the only one reported by the writer itself. Failing the
// n-th seek of the file layer for growing n walks the failure through the
// whole writing until it succeeds; the last failure is the patch.
TEST_F(MovieAtomsTest, AFailedMoovPatchSaysTheFileCouldNotBeWritten) {
  constexpr uint32_t kFrames = 2500;
  main_.dwTotalFrames = kFrames;
  AddVideo(FCC_cvid, 8, kFrames);
  Prepare();
  AddRecords(0, std::vector<uint32_t>(kFrames, 10));
  gJob.keyFrames.keyFrameCount = kFrames;
  ASSERT_EQ(FileFlush(TempFileHandle(0)), 1);
  const MovieWrite movie = Movie();

  std::vector<std::vector<std::string>> failures;
  bool succeeded = false;
  for (long n = 1; n <= 50 && !succeeded; ++n) {
    FileClose(movie_);
    movie_ = FileCreate(moviePath_.c_str());
    MediaDataHead head = {};
    ASSERT_EQ(BeginMediaData(movie_, 1000, &head), 1);
    fake_.boxes.clear();
    // Each run fails one seek later: the inner atoms' patches fail quietly,
    // the last failing run is the moov's own patch.
    FileFailSeekAfter(n);
    succeeded = WriteMovieHeaders(&movie, movie_) == 1;
    FileFailSeekAfter(0);
    if (!succeeded) failures.push_back(fake_.Texts());
  }
  ASSERT_TRUE(succeeded);
  ASSERT_GE(failures.size(), 2u);
  // Only the moov's own patch (its seeks back and to the end) says so; every
  // earlier failure travels up quietly.
  size_t firstReported = 0;
  while (firstReported < failures.size() && failures[firstReported].empty()) ++firstReported;
  ASSERT_GT(firstReported, 0u);
  ASSERT_LT(firstReported, failures.size());
  for (size_t i = firstReported; i < failures.size(); ++i)
    EXPECT_EQ(failures[i], std::vector<std::string>{"Could not write MOV file"}) << i;
}

TEST_F(MovieAtomsTest, AFailingTrackFailsTheMovieWithoutAMessageOfItsOwn) {
  PrepareTwoStreams();
  // The video track cannot get its sync samples: the count promises more
  // numbers than the key-frame file holds.
  gJob.keyFrames.indexSize = 16;
  gJob.keyFrames.indexed = 1;
  gJob.keyFrames.keyFrameCount = 3;
  const MovieWrite movie = Movie();
  EXPECT_EQ(WriteMovieHeaders(&movie, movie_), 0);
  EXPECT_TRUE(fake_.Texts().empty());
}

}  // namespace

namespace {

// The movie atom written a few table rows a step must be the atom written
// at once, byte for byte, whatever the tables hold.
class SlicedMovieAtomsTest : public MovieAtomsTest {
 protected:
  // The movie file emptied for the next write.
  void Empty() {
    FileClose(movie_);
    movie_ = FileCreate(moviePath_.c_str());
    ASSERT_NE(movie_, NO_FILE);
  }
  // Writes the movie atom in slices of `units`; the number of slices.
  int WriteInSlices(const MovieWrite& movie, uint32_t units) {
    auto progress = std::make_unique<MovieAtomsProgress>();
    if (!BeginMovieHeaders(&movie, movie_, progress.get())) return 0;
    int slices = 0;
    while (!MovieHeadersWritten(progress.get())) {
      if (!ContinueMovieHeaders(&movie, progress.get(), units)) return 0;
      ++slices;
    }
    return slices;
  }
};

TEST_F(SlicedMovieAtomsTest, TheMovieAtomInSlicesIsTheAtomWrittenAtOnce) {
  enum Variant { PLAIN, REORDERED, WIDE };
  const Variant variants[] = {PLAIN, REORDERED, WIDE};
  for (Variant variant : variants) {
    SCOPED_TRACE(variant);
    Restart();
    main_.dwTotalFrames = 6;
    main_.dwWidth = 8;
    main_.dwHeight = 6;
    AddVideo(FCC_cvid, 24, 6);
    AddSound(2, 16, 11025, 4000);
    Prepare();
    AddRecords(0, {10, 20, 30, 40, 50, 60}, {8, 1500, 3000, 4500, 6000, 7500});
    // Runs of 735, 735, then 367 sample frames, and a chunk of less than one.
    AddRecords(1, {2940, 2940, 1470, 3, 2940}, {18, 1510, 3010, 4510, 6010});
    AddKeyFrames({1, 4, 6});
    MovieWrite movie = Movie();
    FileHandle composition = NO_FILE;
    if (variant == REORDERED) {
      // Shown in the order 1 3 2 4 6 5: offsets in frames, shifted by one.
      composition = FileCreate(Path("ctts").c_str());
      ASSERT_NE(composition, NO_FILE);
      for (int32_t offset : {0, 1, -1, 0, 1, -1}) ASSERT_EQ(WriteLE32(composition, static_cast<uint32_t>(offset)), 1);
      movie.tracks[0].reordered = 1;
      movie.tracks[0].compositionFile = composition;
      movie.tracks[0].compositionShift = 1;
    }
    if (variant == WIDE)
      for (uint32_t t = 0; t < movie.trackCount; ++t) movie.tracks[t].wideOffsets = 1;
    Empty();
    ASSERT_EQ(WriteMovieHeaders(&movie, movie_), 1);
    ASSERT_EQ(FileFlush(movie_), 1);
    const Bytes once = ReadWholeFile(moviePath_);
    ASSERT_GT(once.size(), 8u);
    // The tables that grow with the samples are all there.
    std::vector<std::string> names = {"stss", "stsz", "stsc", variant == WIDE ? "co64" : "stco"};
    if (variant == REORDERED) names.push_back("ctts");
    for (const std::string& name : names)
      EXPECT_NE(std::search(once.begin(), once.end(), name.begin(), name.end()), once.end()) << name;
    for (uint32_t units : {1u, 2u, 3u, 7u}) {
      SCOPED_TRACE(units);
      Empty();
      const int slices = WriteInSlices(movie, units);
      ASSERT_GT(slices, 0);
      if (units == 1) {
        EXPECT_GT(slices, 11);  // a row a slice: the six frames' stsz alone
      }
      ASSERT_EQ(FileFlush(movie_), 1);
      EXPECT_TRUE(ReadWholeFile(moviePath_) == once);
    }
    if (composition != NO_FILE) FileClose(composition);
    EXPECT_TRUE(fake_.Texts().empty());
  }
}

}  // namespace
