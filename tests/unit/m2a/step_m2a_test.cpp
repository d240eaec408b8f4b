#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "avi/avi_format.h"
#include "core/job.h"
#include "core/work_files.h"
#include "tests/support/job_fixture.h"
#include "tests/support/mov_builder.h"
#include "tests/unit/m2a/m2a_support.h"

namespace {

class StepM2ATest : public JobTest {
 protected:
  // Opens the movie as the source and starts a conversion into out.avi.
  void Begin(const MovRecipe& recipe) {
    sourcePath_ = WriteTempFile(BuildMovie(recipe), "source.mov");
    ASSERT_FALSE(sourcePath_.empty());
    ASSERT_TRUE(OpenSource(sourcePath_.c_str(), "source.mov"));
    ASSERT_EQ(gJob.conversionType, CONV_MOV_TO_AVI);
    outPath_ = Path("out.avi");
    ASSERT_TRUE(BeginConversion(outPath_.c_str()));
    ASSERT_EQ(gJob.state, STEP_M2A_TABLES);
  }

  // The data chunks of the written file, with the movi list type's offset.
  std::vector<AviNode> DataChunks(const Bytes& out, size_t* moviType = nullptr) {
    const AviNode riff = WalkAvi(out);
    const AviNode* movi = riff.Child(FCC_movi);
    if (!movi) return {};
    if (moviType) *moviType = movi->at + 8;
    return movi->children;
  }

  std::string sourcePath_;
  std::string outPath_;
};

TEST_F(StepM2ATest, StatesRunInOrderWithTheirStatusTexts) {
  ASSERT_NO_FATAL_FAILURE(Begin(SimpleMovieRecipe(3, true)));
  struct Expect {
    int state;
    const char* status;
  };
  const Expect after[] = {
      {STEP_M2A_PLAN, "Creating Index"},   {STEP_M2A_HEADERS, "Writing AVI Header"},
      {STEP_M2A_COPY, "Copying MOV Data"}, {STEP_M2A_COPY, "Copying MOV Data"},
      {STEP_M2A_COPY, "Copying MOV Data"}, {STEP_M2A_COPY, "Copying MOV Data"},
      {STEP_M2A_COPY, "Copying MOV Data"}, {STEP_M2A_COPY, "Copying MOV Data"},
      {STEP_M2A_COPY, "Copying MOV Data"}, {STEP_M2A_INDEX, "Writing AVI Index"},
      {STEP_IDLE, "Conversion Complete - Re-interleave for best performance"},
  };
  for (const Expect& e : after) {
    ASSERT_TRUE(StepConversion(&fake_.display));
    EXPECT_EQ(gJob.state, e.state);
    EXPECT_STREQ(gJob.statusText, e.status);
  }
  // The plan fills the bar as it goes (here in one step); then six chunks:
  // progress is set before each is counted; the bar shows full while the
  // index is written. EndConversion empties it at the end.
  const std::vector<double> fills = {1.0, 0.0, 1.0 / 6, 2.0 / 6, 3.0 / 6, 4.0 / 6, 5.0 / 6, 1.0, 0.0};
  ASSERT_EQ(fake_.fills.size(), fills.size());
  for (size_t i = 0; i < fills.size(); ++i) EXPECT_NEAR(fake_.fills[i], fills[i], 1e-6) << i;
  EXPECT_EQ(fake_.busyCursor, 0);
  EXPECT_EQ(fake_.busyCursorOnCount, 1);
  EXPECT_EQ(WorkFilesLeft(), 0);
  EXPECT_TRUE(fake_.Texts().empty());
}

TEST_F(StepM2ATest, EmptyPlanGivesAnEmptyMoviList) {
  const std::string outPath = Path("empty.avi");
  ASSERT_EQ(OpenTempFiles(1), 1u);
  gJob.planFile = TempFileHandle(0);
  ASSERT_TRUE(SetDestination(outPath.c_str(), "empty.avi"));
  ASSERT_TRUE(CreateDestination(outPath.c_str()));
  // What state 6 leaves: RIFF size AVI LIST size movi.
  for (uint32_t v : {FCC_RIFF, 0u, FCC_AVI, FCC_LIST, 0u, FCC_movi}) ASSERT_TRUE(WriteLE32(gJob.destinationFile, v));
  gJob.aviFile.riff.sizeAt = 4;
  gJob.aviFile.movi.sizeAt = 16;
  gJob.aviFile.moviStart = 20;
  gJob.planCount = 0;
  gJob.planDone = 0;
  gJob.state = STEP_M2A_COPY;

  ASSERT_TRUE(StepMovToAvi());
  EXPECT_EQ(gJob.state, STEP_M2A_INDEX);
  EXPECT_STREQ(gJob.statusText, "Writing AVI Index");
  ASSERT_FALSE(fake_.fills.empty());
  EXPECT_EQ(fake_.fills.back(), 1.0);
  ASSERT_TRUE(StepMovToAvi());
  EXPECT_EQ(gJob.state, STEP_IDLE);

  const Bytes out = ReadWholeFile(outPath);
  ASSERT_EQ(out.size(), 32u);
  EXPECT_EQ(GetLE32(out, 4), 24u);   // the file's length - 8
  EXPECT_EQ(GetLE32(out, 16), 4u);   // movi holds only its list type
  EXPECT_EQ(ChunkIdText(GetLE32(out, 24)), "idx1");
  EXPECT_EQ(GetLE32(out, 28), 0u);
}

// Sound is converted by its own track's format: 16-bit is swapped, 8-bit
// twos made unsigned, 8-bit raw left alone; chunk ids name the track even
// past ten tracks.
TEST_F(StepM2ATest, SoundIsConvertedByItsTrack) {
  struct Case {
    const char* name;
    uint32_t format;
    uint16_t bits;
    uint8_t first[2];  // the first two data bytes written for 0x01 0x82
  };
  const Case cases[] = {
      {"8-bit raw", FCC_raw, 8, {0x01, 0x82}},
      {"8-bit twos", FCC_twos, 8, {0x81, 0x02}},
      {"16-bit twos", FCC_twos, 16, {0x82, 0x01}},
      {"16-bit raw", FCC_raw, 16, {0x82, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTest(&fake_);
    MovRecipe recipe;
    recipe.duration = 40;
    // Eleven video tracks, then the sound as track 11.
    for (int t = 0; t < 11; ++t) recipe.tracks.push_back(VideoTrackRecipe(FCC_cvid, 8, 8, 24, {PatternBytes(30, t)}));
    Bytes sound = PatternBytes(44, 9);
    sound[0] = 0x01;
    sound[1] = 0x82;
    recipe.tracks.push_back(SoundTrackRecipe(c.format, 1, c.bits, 11025, {sound}));
    ASSERT_NO_FATAL_FAILURE(Begin(recipe));
    ASSERT_TRUE(RunConversion());
    const Bytes out = ReadWholeFile(outPath_);
    const std::vector<AviNode> chunks = DataChunks(out);
    ASSERT_EQ(chunks.size(), 12u);
    const AviNode& last = chunks.back();
    EXPECT_EQ(ChunkIdText(last.id), "11wb");
    ASSERT_EQ(last.size, 44u);
    EXPECT_EQ(out[last.Data()], c.first[0]);
    EXPECT_EQ(out[last.Data() + 1], c.first[1]);
    CloseSource();
  }
}

// The movie's, tracks' and media's durations only announce a length: the
// AVI's frame rate and counts come from the sample tables, which time and
// hold what is copied. Without sample times the movie's duration is all
// there is.
TEST_F(StepM2ATest, DurationsThatLieDoNotTimeTheAvi) {
  struct Case {
    const char* name;
    uint32_t movie = 120;                     // mvhd, 1/600 s: 3 frames of 40
    uint32_t track = 0;                       // tkhd of both tracks; 0: as built
    uint32_t videoMedia = 0, soundMedia = 0;  // mdhd; 0: as built
    bool videoTimes = true;                   // false: the video has no stts
    uint32_t microSecPerFrame = 66666;        // 15 frames a second
  };
  const Case cases[] = {
      {"durations that agree"},
      {"a movie five times as long", 600},
      {"a movie half as long", 60},
      {"tracks five times as long", 120, 600},
      {"media five times as long", 120, 0, 600, 5 * 2205},
      {"media far too short", 120, 0, 1, 1},
      {"all of them wrong", 7, 9, 11, 13},
      {"no video times: the movie's duration", 240, 0, 0, 0, false, 133333},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTest(&fake_);
    MovRecipe recipe = SimpleMovieRecipe(3, true);
    recipe.duration = c.movie;
    for (MovTrackRecipe& t : recipe.tracks) {
      // No edit list, which would rightly cut the tracks to what it plays.
      t.edts = false;
      if (c.track) t.duration = c.track;
    }
    if (c.videoMedia) recipe.tracks[0].mediaDuration = c.videoMedia;
    if (c.soundMedia) recipe.tracks[1].mediaDuration = c.soundMedia;
    if (!c.videoTimes) recipe.tracks[0].stts.clear();
    ASSERT_NO_FATAL_FAILURE(Begin(recipe));
    ASSERT_TRUE(RunConversion()) << (fake_.boxes.empty() ? "" : fake_.boxes.back().text);
    const Bytes out = ReadWholeFile(outPath_);
    const AviNode riff = WalkAvi(out);
    const AviNode* hdrl = riff.Child(FCC_hdrl);
    ASSERT_NE(hdrl, nullptr);
    const AviNode* avih = hdrl->Child(FCC_avih);
    ASSERT_NE(avih, nullptr);
    EXPECT_EQ(GetLE32(out, avih->Data()), c.microSecPerFrame);  // dwMicroSecPerFrame
    EXPECT_EQ(GetLE32(out, avih->Data() + 16), 3u);             // dwTotalFrames
    const AviNode* videoStrl = hdrl->Child(FCC_strl, 0);
    const AviNode* soundStrl = hdrl->Child(FCC_strl, 1);
    ASSERT_TRUE(videoStrl && soundStrl);
    const AviNode* video = videoStrl->Child(FCC_strh);
    const AviNode* sound = soundStrl->Child(FCC_strh);
    ASSERT_TRUE(video && sound);
    EXPECT_EQ(GetLE32(out, video->Data() + 20), c.microSecPerFrame);  // dwScale
    EXPECT_EQ(GetLE32(out, video->Data() + 24), 1000000u);            // dwRate
    EXPECT_EQ(GetLE32(out, video->Data() + 32), 3u);                  // dwLength
    EXPECT_EQ(GetLE32(out, sound->Data() + 24) / GetLE32(out, sound->Data() + 20), 11025u);
    EXPECT_EQ(GetLE32(out, sound->Data() + 32), 3u * 735);
    EXPECT_EQ(DataChunks(out).size(), 6u);
    CloseSource();
  }
}

// A stop keeps what was copied as a whole AVI: movi closed, the headers
// counting only the chunks copied, their index, the RIFF size.
TEST_F(StepM2ATest, StopKeepsTheChunksCopiedAsACompleteFile) {
  ASSERT_NO_FATAL_FAILURE(Begin(SimpleMovieRecipe(3, true)));
  gJob.outcome = CONVERSION_RUNNING;  // as StartConversion leaves it
  // Tables, plan, headers, then three of the six chunks.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(StepConversion(&fake_.display));
  ASSERT_EQ(gJob.state, STEP_M2A_COPY);
  ASSERT_EQ(gJob.planDone, 3u);
  StopConversion();
  EXPECT_TRUE(fake_.Texts().empty()) << fake_.Texts()[0];
  EXPECT_EQ(ConversionOutcome(), CONVERSION_STOPPED);
  EXPECT_EQ(WorkFilesLeft(), 0);
  const Bytes out = ReadWholeFile(outPath_);
  ASSERT_GT(out.size(), 12u);
  EXPECT_EQ(GetLE32(out, 4), out.size() - 8);
  size_t moviType = 0;
  const std::vector<AviNode> chunks = DataChunks(out, &moviType);
  ASSERT_EQ(chunks.size(), 3u);
  const AviNode riff = WalkAvi(out);
  const AviNode* index = riff.Child(FCC_idx1);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->size, 3u * 16);
  // Each entry points at its chunk, from the movi list type.
  for (size_t i = 0; i < chunks.size() && (i + 1) * 16 <= index->size; ++i) {
    const size_t entry = index->Data() + i * 16;
    EXPECT_EQ(GetLE32(out, entry), chunks[i].id) << i;
    EXPECT_EQ(GetLE32(out, entry + 8), chunks[i].at - moviType) << i;
  }
  // Frames: the video chunks among the three; the sound's length its bytes.
  uint32_t frames = 0, soundBytes = 0;
  for (const AviNode& chunk : chunks) {
    if (ChunkIdText(chunk.id).substr(2) == "wb")
      soundBytes += chunk.size;
    else
      frames++;
  }
  EXPECT_EQ(GetLE32(out, 32 + 16), frames);  // avih dwTotalFrames
  const AviNode* hdrl = riff.Child(FCC_hdrl);
  ASSERT_NE(hdrl, nullptr);
  std::vector<uint32_t> lengths;
  for (const AviNode& list : hdrl->children)
    for (const AviNode& chunk : list.children)
      if (ChunkIdText(chunk.id) == "strh") lengths.push_back(GetLE32(out, chunk.Data() + 32));
  EXPECT_EQ(lengths, (std::vector<uint32_t>{frames, soundBytes}));
}

TEST_F(StepM2ATest, UnwritableIndexEndsTheConversion) {
  ASSERT_NO_FATAL_FAILURE(Begin(SimpleMovieRecipe(2, false)));
  for (int i = 0; i < 100 && gJob.state != STEP_M2A_INDEX && gJob.state != STEP_IDLE; ++i)
    ASSERT_TRUE(StepConversion(&fake_.display));
  ASSERT_EQ(gJob.state, STEP_M2A_INDEX);
  CloseTempFiles();
  EXPECT_FALSE(StepConversion(&fake_.display));
  EXPECT_EQ(fake_.Texts(), std::vector<std::string>{"Could not write AVI Index"});
  FailConversion();
  // No half-written destination is left, and no work file.
  EXPECT_FALSE(std::filesystem::exists(outPath_));
  EXPECT_EQ(WorkFilesLeft(), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find("out.avi"), std::string::npos) << entry.path();
}

TEST_F(StepM2ATest, ADiskThatRefusesTheLastBytesFailsTheIndex) {
  ASSERT_NO_FATAL_FAILURE(Begin(SimpleMovieRecipe(2, false)));
  for (int i = 0; i < 100 && gJob.state != STEP_M2A_INDEX && gJob.state != STEP_IDLE; ++i)
    ASSERT_TRUE(StepConversion(&fake_.display));
  ASSERT_EQ(gJob.state, STEP_M2A_INDEX);
  FileFailWriteAfter(1);  // the small file is still cached: the flush is the first write to the disk
  EXPECT_FALSE(StepConversion(&fake_.display));
  FileFailWriteAfter(0);
  EXPECT_EQ(fake_.Texts(), std::vector<std::string>{"Could not write AVI Index\nDisk full"});
  EXPECT_NE(gJob.statusText, std::string("Conversion Complete - Re-interleave for best performance"));
  FailConversion();
  EXPECT_EQ(WorkFilesLeft(), 0);
  EXPECT_FALSE(std::filesystem::exists(outPath_));
}

TEST_F(StepM2ATest, DamagedMovieFailsWithItsMessage) {
  MovRecipe recipe = SimpleMovieRecipe(2, false);
  recipe.tracks[0].sampleSizes[1] = 100000;  // past the end of the file
  ASSERT_NO_FATAL_FAILURE(Begin(recipe));
  EXPECT_FALSE(RunConversion());
  EXPECT_EQ(fake_.Texts(), (std::vector<std::string>{"The MOV file's sample tables point past the end of the file",
                                                     "Conversion Failed"}));
  EXPECT_EQ(WorkFilesLeft(), 0);
}

}  // namespace
