#include "core/file_stats.h"

#include <gtest/gtest.h>

#include <string>

#include "core/job.h"
#include "platform/messages.h"
#include "tests/support/avi_builder.h"
#include "tests/support/fake_display.h"
#include "tests/support/mov_builder.h"

namespace {

struct Expected {
  const char* videoFormat;
  const char* videoLength;
  const char* audioFormat;
  const char* audioLength;
};

void ExpectValues(const FileStats& stats, const Expected& expected) {
  EXPECT_STREQ(stats.videoFormat, expected.videoFormat);
  EXPECT_STREQ(stats.videoLength, expected.videoLength);
  EXPECT_STREQ(stats.audioFormat, expected.audioFormat);
  EXPECT_STREQ(stats.audioLength, expected.audioLength);
}

// AVI records as the header reader leaves them, held here instead of the heap.
struct AviRecords {
  MainAVIHeader main{};
  AVIStreamHeader headers[2]{};
  AviVideoFormat video{};
  PCMWAVEFORMAT audio{};
  AviStream streams[2]{};
  AviStream* list[2]{};

  void Install(bool withVideo, bool withAudio) {
    headers[0].fccType = FCC_vids;
    headers[1].fccType = FCC_auds;
    streams[0] = {&headers[0], nullptr, &video};
    streams[1] = {&headers[1], &audio, nullptr};
    list[0] = &streams[0];
    list[1] = &streams[1];
    main.dwStreams = 2;
    gJob.mainHeader = &main;
    gJob.streams = list;
    gJob.conversionType = CONV_AVI_TO_MOV;
    gJob.sourceOpen = 1;
    gJob.videoIndex = withVideo ? 0 : -1;
    gJob.audioIndex = withAudio ? 1 : -1;
  }
};

class FileStatsTest : public testing::Test {
 protected:
  void SetUp() override { ResetForTest(&fake_); }
  // The records are the test's own: drop the references without freeing.
  void TearDown() override {
    if (gJob.sourceFile != NO_FILE) CloseSource();
    ResetJob();
  }
  FakeDisplay fake_;
};

struct AviCase {
  const char* name;
  uint32_t compression;
  uint32_t microSecPerFrame;
  uint32_t totalFrames;
  bool withVideo;
  bool withAudio;
  uint16_t channels;
  uint16_t bits;
  uint32_t rate;
  Expected expected;
};

TEST_F(FileStatsTest, AviValuesComeFromTheHeadersInTheDialogFormats) {
  const AviCase cases[] = {
      {"cinepak stereo", FCC_cvid, 66667, 150, true, true, 2, 16, 22050,
       {"cvid, 15.000 fps", "150 frames", "16 Bit, 22050 Hz, Stereo", "10.00 sec"}},
      {"mono 8 bit", FCC_msvc, 100000, 25, true, true, 1, 8, 11025,
       {"msvc, 10.000 fps", "25 frames", "8 Bit, 11025 Hz, Mono", "2.50 sec"}},
      {"no audio", FCC_cvid, 66667, 150, true, false, 0, 0, 0, {"cvid, 15.000 fps", "150 frames", "none", ""}},
      {"audio only", FCC_cvid, 66667, 150, false, true, 1, 8, 8000, {"none", "", "8 Bit, 8000 Hz, Mono", "10.00 sec"}},
      {"any other channel count is stereo", FCC_cvid, 66667, 1, true, true, 4, 16, 44100,
       {"cvid, 15.000 fps", "1 frames", "16 Bit, 44100 Hz, Stereo", "0.07 sec"}},
      // The product of frames and microseconds passes 2^32: no wrap.
      {"long file", FCC_cvid, 66667, 100000, true, true, 1, 8, 11025,
       {"cvid, 15.000 fps", "100000 frames", "8 Bit, 11025 Hz, Mono", "6666.70 sec"}},
      // An uncompressed code is four zero bytes: printed as blanks.
      {"uncompressed", BI_RGB, 40000, 10, true, false, 0, 0, 0, {"    , 25.000 fps", "10 frames", "none", ""}},
      {"zero frame time", FCC_cvid, 0, 10, true, true, 1, 8, 11025,
       {"cvid, 0.000 fps", "10 frames", "8 Bit, 11025 Hz, Mono", "0.00 sec"}},
  };
  for (const AviCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTest(&fake_);
    AviRecords records;
    records.main.dwMicroSecPerFrame = c.microSecPerFrame;
    records.main.dwTotalFrames = c.totalFrames;
    records.video.bmi.biCompression = c.compression;
    records.audio = {WAVE_FORMAT_PCM, c.channels, c.rate, 0, 0, c.bits};
    records.Install(c.withVideo, c.withAudio);
    std::snprintf(gJob.sourcePath, sizeof gJob.sourcePath, "/videos/CLIP.AVI");
    FileStats stats;
    ASSERT_EQ(FillFileStats(&stats), 1);
    EXPECT_STREQ(stats.file, "/videos/CLIP.AVI");
    EXPECT_STREQ(stats.type, "AVI");
    ExpectValues(stats, c.expected);
    ResetJob();
  }
  EXPECT_TRUE(fake_.boxes.empty());
}

// The same values from a file read by the real header reader.
TEST_F(FileStatsTest, AviSourceOpenedFromAFile) {
  AviRecipe recipe = SimpleAviRecipe(6, true);
  recipe.dwMicroSecPerFrame = 66667;
  recipe.dwTotalFrames = 6;
  recipe.streams[0].biCompression = FCC_cvid;
  std::string path = WriteTempFile(BuildAvi(recipe), "STATS.AVI");
  ASSERT_EQ(OpenSource(path.c_str(), "STATS.AVI"), 1) << testing::PrintToString(fake_.Texts());
  std::snprintf(gJob.sourcePath, sizeof gJob.sourcePath, "%s", path.c_str());
  FileStats stats;
  ASSERT_EQ(FillFileStats(&stats), 1);
  EXPECT_EQ(std::string(stats.file), path);
  EXPECT_STREQ(stats.type, "AVI");
  ExpectValues(stats, {"cvid, 15.000 fps", "6 frames", "8 Bit, 11025 Hz, Mono", "0.40 sec"});
}

std::string OpenMovie(const MovRecipe& recipe, const char* name) {
  std::string path = WriteTempFile(BuildMovie(recipe), name);
  if (!OpenSource(path.c_str(), name)) return "";
  std::snprintf(gJob.sourcePath, sizeof gJob.sourcePath, "%s", path.c_str());
  return path;
}

TEST_F(FileStatsTest, MovieValuesComeFromTheSampleTablesAndAreFreedAfter) {
  // 150 frames of 40 at 600 per second: duration 6000, 15 per second.
  MovRecipe recipe = SimpleMovieRecipe(150, true);
  ASSERT_EQ(recipe.duration, 6000u);
  std::string path = OpenMovie(recipe, "STATS.MOV");
  ASSERT_FALSE(path.empty()) << testing::PrintToString(fake_.Texts());
  FileStats stats;
  ASSERT_EQ(FillFileStats(&stats), 1) << testing::PrintToString(fake_.Texts());
  EXPECT_EQ(std::string(stats.file), path);
  EXPECT_STREQ(stats.type, "MOV");
  ExpectValues(stats, {"raw , 15.000 fps", "150 frames", "8 Bit, 11025 Hz, Mono", "10.00 sec"});
  // Idle: the tables were loaded for the purpose only.
  EXPECT_EQ(ChunkCount(TrackTablesFor(&gJob.movie.tables, static_cast<uint32_t>(gJob.movie.videoTrack))), 0u);
  // A second look gives the same again.
  FileStats again;
  ASSERT_EQ(FillFileStats(&again), 1);
  EXPECT_STREQ(again.videoLength, "150 frames");
}

TEST_F(FileStatsTest, MovieWithoutSoundAndStereoSound) {
  struct Case {
    const char* name;
    bool withSound;
    uint16_t channels;
    uint16_t bits;
    Expected expected;
  } cases[] = {
      {"video only", false, 0, 0, {"raw , 15.000 fps", "30 frames", "none", ""}},
      {"stereo 16 bit", true, 2, 16, {"raw , 15.000 fps", "30 frames", "16 Bit, 22050 Hz, Stereo", "2.00 sec"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTest(&fake_);
    MovRecipe recipe = SimpleMovieRecipe(30, false);
    if (c.withSound) {
      std::vector<Bytes> chunks;
      for (int i = 0; i < 30; i++) chunks.push_back(PatternBytes(735 * c.channels * c.bits / 8, i));
      recipe.tracks.push_back(SoundTrackRecipe(FCC_twos, c.channels, c.bits, 22050, chunks));
    }
    ASSERT_FALSE(OpenMovie(recipe, "SOUND.MOV").empty()) << testing::PrintToString(fake_.Texts());
    FileStats stats;
    ASSERT_EQ(FillFileStats(&stats), 1) << testing::PrintToString(fake_.Texts());
    ExpectValues(stats, c.expected);
    CloseSource();
  }
}

TEST_F(FileStatsTest, MovieWhoseTablesCannotBeReadFailsAfterFillingFileAndType) {
  MovRecipe recipe = SimpleMovieRecipe(4, false);
  recipe.omit.push_back(FCC_stco);  // no chunk offsets at all
  std::string path = WriteTempFile(BuildMovie(recipe), "BROKEN.MOV");
  if (!OpenSource(path.c_str(), "BROKEN.MOV")) GTEST_SKIP() << "refused already when opened";
  FileStats stats;
  EXPECT_EQ(FillFileStats(&stats), 0);
  EXPECT_STREQ(stats.type, "MOV");
  EXPECT_STREQ(stats.videoFormat, "");
}

}  // namespace
