// Movies in fragments: the samples of moof/traf/trun atoms, read in file
// order into the track's tables, with the defaults of tfhd and trex, every
// way of placing the data, and clear refusals of fragments that cannot be
// right.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/job.h"
#include "tests/support/fragment_builder.h"
#include "tests/support/job_fixture.h"

namespace {

// Seeds of the pattern bytes: one per sample, so that a sample read from
// the wrong place shows.
Bytes Sample(size_t size, uint32_t seed) { return PatternBytes(size, 1000 + seed); }

struct ExpectedSample {
  Bytes data;
  bool key;
};

// One way of laying out fragments, with the samples the reader must find. An empty sound list
// skips the checks of track 1. The duration is in the movie's units, 5/3 of the video track's:
// five samples of 40 make 200 media units, and 200 * 5 / 3 rounds down to 333.
struct FragCase {
  const char* name;
  std::function<Bytes()> build;
  std::vector<ExpectedSample> video;  // track 0
  std::vector<Bytes> sound;           // chunks of track 1, when there is one
  uint32_t duration;                  // movie time
};

void PrintTo(const FragCase& c, std::ostream* os) { *os << c.name; }

MovRecipe VideoOnly(const TrexRecipe& trex) {
  MovRecipe movie = EmptyMovieRecipe({FragVideoTrack(FCC_cvid)});
  movie.moovExtra.push_back(MovieExtends({trex}));
  return movie;
}

// Video has track ID 1 and index 0, sound has ID 2 and index 1: a traf names the ID, while
// TrackTablesFor takes the index.
MovRecipe VideoAndSound(const TrexRecipe& video, const TrexRecipe& sound) {
  MovRecipe movie = EmptyMovieRecipe({FragVideoTrack(FCC_cvid), FragSoundTrack(FCC_twos, 1, 16, 22050)});
  movie.moovExtra.push_back(MovieExtends({video, sound}));
  return movie;
}

TrafRecipe Traf(uint32_t trackId, FragBase base, std::vector<TrunRecipe> runs) {
  TrafRecipe traf;
  traf.trackId = trackId;
  traf.base = base;
  traf.runs = std::move(runs);
  return traf;
}

// Marks the run's first sample as a key frame. These flags hold for that one sample only; the
// others take the default from tfhd or trex, so a default of SAMPLE_NOT_KEY gives one key frame
// and its followers.
TrunRecipe KeyFirst(TrunRecipe run) {
  run.firstFlags = SAMPLE_KEY;
  return run;
}

// In order: track ID, sample description, default duration, default size, default flags. With the
// default size of 0, a run without its own sizes has empty samples unless tfhd gives a size.
const TrexRecipe kNotKeyVideo = {1, 1, 40, 0, SAMPLE_NOT_KEY};

const FragCase kCases[] = {
    // ffmpeg's way: sizes per sample, key frames by the first sample's flags.
    {"base_is_moof_first_sample_flags",
     [] {
       Bytes file = BuildMovie(VideoOnly(kNotKeyVideo));
       AppendFragment(file, {{Traf(1, BASE_MOOF, {KeyFirst(RunOf({Sample(300, 1), Sample(90, 2), Sample(91, 3)}))})}});
       // The second fragment has a moof of its own, and its offsets count from there; a reader
       // that kept the first moof as the base would read the wrong bytes for these samples.
       AppendFragment(file, {{Traf(1, BASE_MOOF, {KeyFirst(RunOf({Sample(200, 4), Sample(7, 5)}))})}});
       return file;
     },
     {{Sample(300, 1), true}, {Sample(90, 2), false}, {Sample(91, 3), false}, {Sample(200, 4), true},
      {Sample(7, 5), false}},
     {},
     333},
    // An explicit base (the mdat's data), flags per sample.
    {"explicit_base_flags_per_sample",
     [] {
       Bytes file = BuildMovie(VideoOnly(kNotKeyVideo));
       TrunRecipe run = RunOf({Sample(50, 1), Sample(51, 2), Sample(52, 3)});
       run.flags = true;
       run.samples[0].flags = SAMPLE_KEY;
       run.samples[1].flags = SAMPLE_NOT_KEY;
       // Zero flags lack the not-key mark, so the third sample must come out as a key frame
       // although trex's default is SAMPLE_NOT_KEY.
       run.samples[2].flags = 0;
       // The 13 filler bytes put the run's data behind the base, so a reader that ignored the
       // run's data offset would start in the filler.
       run.gapBefore = Bytes(13, 0xEE);
       AppendFragment(file, {{Traf(1, BASE_EXPLICIT, {run})}});
       return file;
     },
     {{Sample(50, 1), true}, {Sample(51, 2), false}, {Sample(52, 3), true}},
     {},
     200},
    // Neither flag: the first traf's base is the moof, the second's the end
    // of the first's data, where its run without a data offset starts.
    {"implied_base_follows_the_traf_before",
     [] {
       Bytes file = BuildMovie(VideoAndSound(kNotKeyVideo, {2, 1, 1, 0, 0}));
       // One entry of 4410 bytes: at 2 bytes a frame, the reader must turn it into one chunk of
       // 2205 frames. That lasts 0.1 s, less than the video's two samples of 40 units, so the
       // video sets the duration of 133.
       TrunRecipe sound = RunOf({Sample(4410, 9)}, 2205);
       sound.dataOffset = false;
       AppendFragment(file, {{Traf(1, BASE_IMPLIED, {KeyFirst(RunOf({Sample(120, 1), Sample(60, 2)}))}),
                              Traf(2, BASE_IMPLIED, {sound})}});
       return file;
     },
     {{Sample(120, 1), true}, {Sample(60, 2), false}},
     {Sample(4410, 9)},
     133},
    // Several runs in a traf: the second without a data offset follows the first.
    {"run_without_data_offset_follows_the_run_before",
     [] {
       Bytes file = BuildMovie(VideoOnly(kNotKeyVideo));
       TrunRecipe first = KeyFirst(RunOf({Sample(33, 1), Sample(34, 2)}));
       first.gapBefore = Bytes(5, 0xAA);
       TrunRecipe second = KeyFirst(RunOf({Sample(35, 3)}));
       // With no offset of its own, this run starts where the first one ends, 5 + 33 + 34 = 72
       // bytes into the data.
       second.dataOffset = false;
       AppendFragment(file, {{Traf(1, BASE_MOOF, {first, second})}});
       return file;
     },
     {{Sample(33, 1), true}, {Sample(34, 2), false}, {Sample(35, 3), true}},
     {},
     200},
    // Sizes, durations and flags all from trex.
    {"sizes_from_trex",
     [] {
       Bytes file = BuildMovie(VideoOnly({1, 1, 40, 64, SAMPLE_NOT_KEY}));
       TrunRecipe run = KeyFirst(RunOf({Sample(64, 1), Sample(64, 2), Sample(64, 3)}));
       run.sizes = false;
       run.durations = false;
       AppendFragment(file, {{Traf(1, BASE_MOOF, {run})}});
       return file;
     },
     {{Sample(64, 1), true}, {Sample(64, 2), false}, {Sample(64, 3), false}},
     {},
     200},
    // tfhd's defaults win over trex's.
    {"tfhd_defaults_over_trex",
     [] {
       // Each trex default here differs from the one in tfhd, so using the wrong one shows: 40
       // units a sample would give a duration of 133 instead of 1000, 64 bytes would run into the
       // next sample, and SAMPLE_KEY would make the second sample a key frame.
       Bytes file = BuildMovie(VideoOnly({1, 1, 40, 64, SAMPLE_KEY}));
       TrafRecipe traf = Traf(1, BASE_MOOF, {KeyFirst(RunOf({Sample(32, 1), Sample(32, 2)}))});
       traf.runs[0].sizes = false;
       traf.runs[0].durations = false;
       traf.defaultSize = 32;
       traf.defaultDuration = 300;
       traf.defaultFlags = SAMPLE_NOT_KEY;
       AppendFragment(file, {{traf}});
       return file;
     },
     {{Sample(32, 1), true}, {Sample(32, 2), false}},
     {},
     1000},
    // Samples in the moov tables come first, those of the fragments after.
    {"moov_tables_then_fragments",
     [] {
       MovRecipe movie = VideoOnly(kNotKeyVideo);
       movie.moovFirst = false;
       // Two samples are in the moov tables, and the sync list {1}, which counts from 1, makes the
       // first a key frame. Their 80 units count towards the duration with the 80 of the fragment:
       // 160 * 5 / 3 rounds down to 266.
       movie.tracks[0] = VideoTrackRecipe(FCC_cvid, 16, 16, 24, {Sample(70, 1), Sample(71, 2)}, 40, 600, {1});
       Bytes file = BuildMovie(movie);
       AppendFragment(file, {{Traf(1, BASE_MOOF, {KeyFirst(RunOf({Sample(72, 3), Sample(73, 4)}))})}});
       return file;
     },
     {{Sample(70, 1), true}, {Sample(71, 2), false}, {Sample(72, 3), true}, {Sample(73, 4), false}},
     {},
     266},
};

class FragmentFixture : public JobTest {
 protected:
  // A failed assertion only returns from this function, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void Load(const Bytes& file) {
    const std::string path = WriteTempFile(file, "fragments.mov");
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(OpenSource(path.c_str(), "fragments.MOV")) << ::testing::PrintToString(fake_.Texts());
  }
  // The bytes of the file at [offset, offset + size).
  static Bytes SourceBytes(uint32_t offset, uint32_t size) {
    Bytes bytes(size);
    const int64_t saved = FileTell(gJob.sourceFile);
    EXPECT_EQ(FileSeek(gJob.sourceFile, offset, FILE_SEEK_SET), offset);
    EXPECT_EQ(FileRead(gJob.sourceFile, bytes.data(), size), static_cast<long>(size));
    FileSeek(gJob.sourceFile, saved, FILE_SEEK_SET);
    return bytes;
  }
};

class FragmentReaderTest : public FragmentFixture, public ::testing::WithParamInterface<FragCase> {};

TEST_P(FragmentReaderTest, SamplesComeInFileOrderWithTheirKeyFrames) {
  const FragCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Load(c.build()));
  ASSERT_EQ(LoadTrackTables(), 1) << ::testing::PrintToString(fake_.Texts());
  EXPECT_TRUE(fake_.Texts().empty()) << ::testing::PrintToString(fake_.Texts());
  const uint32_t tracks = gJob.movie.header->trackCount;
  EXPECT_EQ(WorkFilesLeft(), static_cast<int>(tracks));  // one table file per track

  const FileHandle file = gJob.sourceFile;
  TrackTables* video = TrackTablesFor(&gJob.movie.tables, 0);
  // Every video sample of these movies has a chunk of its own, whether it comes from the moov
  // tables or from a fragment, so the loop can use i for both the chunk and the sample.
  ASSERT_EQ(ChunkCount(video), c.video.size());
  ASSERT_EQ(SampleCount(video), c.video.size());
  for (uint32_t i = 0; i < c.video.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(SamplesInChunk(video, i + 1, file), 1u);
    EXPECT_EQ(SourceBytes(ChunkOffset(video, i, file), SampleSize(video, i, file)), c.video[i].data);
    EXPECT_EQ(IsSyncSample(video, i + 1, file), c.video[i].key ? 1 : 0);
  }
  if (!c.sound.empty()) {
    TrackTables* sound = TrackTablesFor(&gJob.movie.tables, 1);
    ASSERT_EQ(ChunkCount(sound), c.sound.size());
    uint32_t frames = 0;
    for (uint32_t i = 0; i < c.sound.size(); ++i) {
      const uint32_t samples = SamplesInChunk(sound, i + 1, file);
      EXPECT_EQ(SourceBytes(ChunkOffset(sound, i, file), samples * 2), c.sound[i]) << i;
      frames += samples;
    }
    EXPECT_EQ(SampleCount(sound), frames);
  }
  EXPECT_EQ(gJob.movie.header->duration, c.duration);

  ReleaseTrackTables();
  EXPECT_EQ(WorkFilesLeft(), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FragmentReaderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FragCase>& param) { return param.param.name; });

// Fragments that cannot be right are refused with the cause, and the table
// files go.
struct BadCase {
  const char* name;
  // Builds the file and gives the message it must be refused with.
  std::function<Bytes(std::string*)> build;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// Appends the traf as the only fragment of a video movie. The layout, when asked for, tells where
// the parts landed, for messages that name an offset.
Bytes OneFragment(const TrafRecipe& traf, FragmentLayout* layout = nullptr) {
  Bytes file = BuildMovie(VideoOnly(kNotKeyVideo));
  const FragmentLayout placed = AppendFragment(file, {{traf}});
  if (layout) *layout = placed;
  return file;
}

// A traf in good order, with 81 bytes of data. The cases that start from it spoil one thing, so
// that the refusal can only come from that.
TrafRecipe GoodTraf() { return Traf(1, BASE_MOOF, {KeyFirst(RunOf({Sample(40, 1), Sample(41, 2)}))}); }

const BadCase kBadCases[] = {
    {"run_past_the_end",
     [](std::string* message) {
       TrafRecipe traf = GoodTraf();
       traf.runs[0].offsetShift = 1000;
       *message = "A fragment of trak #0 has samples past the end of the file";
       return OneFragment(traf);
     }},
    {"run_before_the_start",
     [](std::string* message) {
       TrafRecipe traf = GoodTraf();
       // The shift is larger than the whole file, so the start would be negative; in unsigned
       // arithmetic it would wrap to a huge offset and be reported with the wrong cause.
       traf.runs[0].offsetShift = -100000;
       *message = "A fragment of trak #0 has samples before the start of the file";
       return OneFragment(traf);
     }},
    {"base_far_beyond_the_file",
     [](std::string* message) {
       TrafRecipe traf = GoodTraf();
       traf.base = BASE_EXPLICIT;
       // Adding the run's data offset to this base in 64 bits would wrap to a small number that
       // could lie within the file, so the reader has to notice the overflow to report the end of
       // the file.
       traf.baseWritten = UINT64_MAX;
       *message = "A fragment of trak #0 has samples past the end of the file";
       return OneFragment(traf);
     }},
    {"cut_in_the_data",
     [](std::string* message) {
       Bytes file = OneFragment(GoodTraf());
       file.resize(file.size() - 10);
       *message = "A fragment of trak #0 has samples past the end of the file";
       return file;
     }},
    {"default_sizes_past_the_end",
     [](std::string* message) {
       TrafRecipe traf = GoodTraf();
       traf.runs[0].sizes = false;
       traf.defaultSize = 0x10000000;
       *message = "A fragment of trak #0 has samples past the end of the file";
       return OneFragment(traf);
     }},
    {"unknown_track",
     [](std::string* message) {
       TrafRecipe traf = GoodTraf();
       traf.trackId = 9;
       *message = "A movie fragment names trak ID 9, which the movie does not have";
       return OneFragment(traf);
     }},
    {"description_past_the_last",
     [](std::string* message) {
       TrafRecipe traf = GoodTraf();
       traf.descriptionIndex = 2;
       *message = "A fragment of trak #0 names sample description 2, which the trak does not have";
       return OneFragment(traf);
     }},
    {"description_zero_from_trex",
     [](std::string* message) {
       // Descriptions count from 1, so 0 names none. The traf gives no index, which leaves the one
       // from trex.
       Bytes file = BuildMovie(VideoOnly({1, 0, 40, 0, 0}));
       AppendFragment(file, {{GoodTraf()}});
       *message = "A fragment of trak #0 names sample description 0, which the trak does not have";
       return file;
     }},
    {"count_beyond_the_run",
     [](std::string* message) {
       TrafRecipe traf = GoodTraf();
       // The run carries entries for two samples only, so the count has to be held against the
       // room in the atom.
       traf.runs[0].countWritten = 1000;
       *message = "A fragment of trak #0 lists more samples than its 'trun' atom holds";
       return OneFragment(traf);
     }},
    {"endless_empty_samples",
     [](std::string* message) {
       TrafRecipe traf = Traf(1, BASE_MOOF, {TrunRecipe{}});
       traf.runs[0].sizes = false;
       traf.runs[0].durations = false;
       // With neither sizes nor durations per sample, the run needs no room in the atom for its
       // entries, and the default size of 0 keeps the data inside the file. Only a limit on the
       // number of samples stops the reader from listing 4294967295 of them.
       traf.runs[0].countWritten = 0xFFFFFFFF;
       *message = "The fragments of trak #0 list more samples than the file can hold";
       return OneFragment(traf);
     }},
    {"moof_cut_short",
     [](std::string* message) {
       FragmentLayout layout;
       Bytes file = OneFragment(GoodTraf(), &layout);
       file.resize(layout.moof + 40);
       *message = "The movie fragment at offset " + std::to_string(layout.moof) + " runs past the end of the file";
       return file;
     }},
    {"fragment_before_the_movie",
     [](std::string* message) {
       MovRecipe movie = VideoOnly(kNotKeyVideo);
       Bytes fragment;
       AppendFragment(fragment, {{GoodTraf()}});
       // The fragment's offsets are its own; it is refused before they matter.
       movie.moovFirst = false;
       Bytes file = fragment;
       const Bytes rest = BuildMovie(movie);
       file.insert(file.end(), rest.begin(), rest.end());
       *message = "The movie fragment at offset 0 comes before the 'moov' atom";
       return file;
     }},
};

class BadFragmentTest : public FragmentFixture, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadFragmentTest, IsRefusedWithItsCause) {
  const BadCase& c = GetParam();
  std::string message;
  // Building the file also sets the message, so it has to happen before the comparison below.
  ASSERT_NO_FATAL_FAILURE(Load(c.build(&message)));
  EXPECT_EQ(LoadTrackTables(), 0);
  ASSERT_FALSE(fake_.Texts().empty());
  EXPECT_EQ(fake_.Texts()[0], message);
  ReleaseTrackTables();
  EXPECT_EQ(WorkFilesLeft(), 0);
}

INSTANTIATE_TEST_SUITE_P(Fragments, BadFragmentTest, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& param) { return param.param.name; });

// A movie without fragments reads as before: no table files.
TEST_F(FragmentFixture, MovieWithoutFragmentsKeepsItsTablesInTheSource) {
  ASSERT_NO_FATAL_FAILURE(Load(BuildMovie(SimpleMovieRecipe(3, true))));
  ASSERT_EQ(LoadTrackTables(), 1);
  // The tables are still loaded here, so the zero means that no table file was written, not that
  // one was released.
  EXPECT_EQ(WorkFilesLeft(), 0);
  EXPECT_EQ(TrackTablesFor(&gJob.movie.tables, 0)->fromEntries, ENTRIES_NONE);
  EXPECT_EQ(ChunkCount(TrackTablesFor(&gJob.movie.tables, 0)), 3u);
}

}  // namespace
