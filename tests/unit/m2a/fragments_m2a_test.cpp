// A movie in fragments converts to the very AVI file that the same samples
// give from flat sample tables: planning, headers and index see no
// difference.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/job.h"
#include "tests/support/avi_builder.h"
#include "tests/support/fragment_builder.h"
#include "tests/support/job_fixture.h"
#include "tests/support/riff_walk.h"

namespace {

// Six 'cvid' frames (key frames 1 and 4) in two chunks of three, and two
// chunks of 2,205 frames of 16-bit mono sound, each after its video.
std::vector<Bytes> Frames() {
  std::vector<Bytes> frames;
  const size_t sizes[] = {301, 120, 77, 410, 96, 55};
  for (size_t i = 0; i < 6; ++i) frames.push_back(PatternBytes(sizes[i], static_cast<uint32_t>(10 + i)));
  return frames;
}

std::vector<Bytes> SoundChunks() { return {PatternBytes(4410, 40), PatternBytes(4410, 41)}; }

// The edit lists of the video and the sound track; none when empty.
struct Edits {
  std::vector<MovEditRecipe> video, sound;
};

void SetEdits(MovRecipe* recipe, const Edits& edits) {
  if (edits.video.empty()) return;
  recipe->tracks[0].edts = recipe->tracks[1].edts = true;
  recipe->tracks[0].edits = edits.video;
  recipe->tracks[1].edits = edits.sound;
}

Bytes FlatMovie(const Edits& edits = {}) {
  MovRecipe recipe;
  recipe.timeScale = 600;
  recipe.duration = 240;
  const std::vector<Bytes> frames = Frames();
  MovTrackRecipe video = VideoTrackRecipe(FCC_cvid, 16, 16, 24, frames, 40, 600, {1, 4});
  video.stsc = {{1, 3, 1}};
  video.chunks = {Bytes(), Bytes()};
  for (size_t i = 0; i < 6; ++i) AppendBytes(video.chunks[i / 3], frames[i]);
  recipe.tracks.push_back(video);
  recipe.tracks.push_back(SoundTrackRecipe(FCC_twos, 1, 16, 22050, SoundChunks()));
  recipe.order = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  SetEdits(&recipe, edits);
  return BuildMovie(recipe);
}

Bytes FragmentedMovie(const Edits& edits = {}) {
  MovRecipe recipe = EmptyMovieRecipe({FragVideoTrack(FCC_cvid, 16, 16, 600), FragSoundTrack(FCC_twos, 1, 16, 22050)});
  recipe.timeScale = 600;
  SetEdits(&recipe, edits);
  recipe.moovExtra.push_back(MovieExtends({{1, 1, 40, 0, SAMPLE_NOT_KEY}, {2, 1, 1, 0, 0}}));
  Bytes file = BuildMovie(recipe);
  const std::vector<Bytes> frames = Frames();
  const std::vector<Bytes> sound = SoundChunks();
  for (size_t f = 0; f < 2; ++f) {
    TrafRecipe video;
    video.trackId = 1;
    video.runs.push_back(RunOf({frames[3 * f], frames[3 * f + 1], frames[3 * f + 2]}));
    video.runs[0].firstFlags = SAMPLE_KEY;
    TrafRecipe audio;
    audio.trackId = 2;
    audio.runs.push_back(RunOf({sound[f]}, 2205));
    AppendFragment(file, {{video, audio}});
  }
  return file;
}

class FragmentsM2ATest : public JobTest {
 protected:
  Bytes Convert(const Bytes& movie, const std::string& name) {
    const std::string source = WriteTempFile(movie, name + ".mov");
    EXPECT_TRUE(OpenSource(source.c_str(), (name + ".MOV").c_str()));
    const std::string out = Path(name + ".avi");
    EXPECT_TRUE(BeginConversion(out.c_str()));
    EXPECT_TRUE(RunConversion()) << ::testing::PrintToString(fake_.Texts());
    EXPECT_STREQ(gJob.statusText, "Conversion Complete - Re-interleave for best performance");
    CloseSource();
    EXPECT_EQ(WorkFilesLeft(), 0);
    return ReadWholeFile(out);
  }
};

TEST_F(FragmentsM2ATest, FragmentsGiveTheAviOfTheFlatTables) {
  const Bytes flat = Convert(FlatMovie(), "flat");
  const Bytes fragmented = Convert(FragmentedMovie(), "fragmented");
  ASSERT_GT(flat.size(), 6000u);
  EXPECT_TRUE(fake_.Texts().empty()) << ::testing::PrintToString(fake_.Texts());
  EXPECT_EQ(fragmented, flat);
}

// A movie in fragments plays what its edit lists say, as any movie does:
// the AVI is the one the same edits give over flat tables.
TEST_F(FragmentsM2ATest, EditListsApplyToFragmentsAsToFlatTables) {
  struct Case {
    const char* name;
    Edits edits;
    uint32_t frames;  // what plays, from the key frame before
  };
  // Six frames of 40/600 s, key frames 1 and 4; 0.2 s of sound at 22050 Hz.
  const Case cases[] = {
      {"the first four frames", {{{160, 0}}, {{60, 0}}}, 4},
      {"a delay, then from the second key frame", {{{60, -1}, {120, 120}}, {{60, -1}, {60, 2205}}}, 3},
      {"from between key frames", {{{60, 170}}, {{60, 3000}}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTest(&fake_);
    const Bytes flat = Convert(FlatMovie(c.edits), "flat");
    const Bytes fragmented = Convert(FragmentedMovie(c.edits), "fragmented");
    const AviNode riff = WalkAvi(flat);
    const AviNode* hdrl = riff.Child(FCC_hdrl);
    ASSERT_TRUE(hdrl && hdrl->Child(FCC_avih));
    EXPECT_EQ(GetLE32(flat, hdrl->Child(FCC_avih)->Data() + 16), c.frames);  // dwTotalFrames
    EXPECT_EQ(fragmented, flat);
  }
}

TEST_F(FragmentsM2ATest, ABadFragmentFailsTheConversionAndLeavesNoWorkFiles) {
  Bytes movie = FragmentedMovie();
  movie.resize(movie.size() - 100);  // the last sound run is cut
  const std::string source = WriteTempFile(movie, "cut.mov");
  ASSERT_TRUE(OpenSource(source.c_str(), "cut.MOV"));
  // The source is checked, fragments and all, before anything is created.
  EXPECT_FALSE(BeginConversion(Path("cut.avi").c_str()));
  EXPECT_EQ(fake_.Texts(), (std::vector<std::string>{"A fragment of trak #1 has samples past the end of the file",
                                                     "Conversion Failed"}));
  EXPECT_EQ(WorkFilesLeft(), 0);
  EXPECT_FALSE(std::filesystem::exists(Path("cut.avi")));
}

}  // namespace
