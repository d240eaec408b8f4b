// A chunk larger than a step may copy is copied over several steps, in
// both directions: the file comes out as it does in one step per chunk,
// and a stop between two of its pieces keeps what a stop before it keeps.
// The same for the plan, the tables and the indexes written a few entries
// a step, and a stop between any two steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>

#include "core/conversion.h"
#include "core/job.h"
#include "tests/support/avi_builder.h"
#include "tests/support/job_fixture.h"
#include "tests/support/mov_builder.h"

namespace {

// 40 x 30 frames of 3,600 bytes and 16-bit stereo sound chunks of 2,940.
Bytes ClipAvi() {
  AviRecipe recipe = SimpleAviRecipe(3, true, 40, 30);
  recipe.streams[1] = AudioStreamRecipe(2, 16, 11025, 3 * 735);
  for (AviChunkRecipe& chunk : recipe.chunks)
    if (chunk.ckid == MakeChunkId(1, 'w', 'b')) chunk.data = PatternBytes(2940, chunk.data[0]);
  return BuildAvi(recipe);
}

Bytes ClipMovie() {
  MovRecipe recipe;
  std::vector<Bytes> pictures, sound;
  for (uint32_t i = 0; i < 3; ++i) {
    pictures.push_back(PatternBytes(40 * 30 * 3, i));
    sound.push_back(PatternBytes(2941, 1000 + i));  // odd: the last byte stays
  }
  recipe.tracks.push_back(VideoTrackRecipe(FCC_raw, 40, 30, 24, pictures, 40, 600));
  recipe.tracks.push_back(SoundTrackRecipe(FCC_twos, 2, 16, 11025, sound));
  recipe.duration = 120;
  return BuildMovie(recipe);
}

// The movie's creation and modification times differ from run to run.
Bytes WithoutTimes(Bytes bytes) {
  for (const char* atom : {"mvhd", "tkhd", "mdhd"})
    for (size_t at = 0; at + 16 <= bytes.size(); at++)
      if (std::equal(atom, atom + 4, bytes.begin() + at)) std::fill(bytes.begin() + at + 8, bytes.begin() + at + 16, 0);
  return bytes;
}

class ChunkStepsTest : public JobTest {
 protected:
  void TearDown() override {
    SetStepCopyBytes(0);
    SetStepWorkUnits(0);
    SetAviSegmentLimit(0);
    JobTest::TearDown();
  }

  struct Run {
    Bytes output;
    int steps = 0;
    int copySteps = 0;
    bool stopped = false;
    int stoppedIn = STEP_IDLE;
  };

  // Converts, stopping before the first step at which stopWhen holds.
  Run Convert(const Bytes& source, const char* sourceTitle, const char* destinationTitle,
              const std::function<bool()>& stopWhen = nullptr) {
    Run run;
    const std::string path = Path(sourceTitle);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(source.data()),
                                                static_cast<std::streamsize>(source.size()));
    const std::string destination = Path(destinationTitle);
    std::filesystem::remove(destination);
    EXPECT_TRUE(SetSource(path.c_str(), sourceTitle));
    EXPECT_TRUE(SetDestination(destination.c_str(), destinationTitle));
    EXPECT_TRUE(StartConversion());
    for (int i = 0; i < 10000 && ConversionRunning(); i++) {
      if (stopWhen && stopWhen()) {
        run.stoppedIn = gJob.state;
        StopConversion();
        run.stopped = true;
        break;
      }
      run.steps += 1;
      run.copySteps += gJob.state == STEP_A2M_COPY || gJob.state == STEP_M2A_COPY;
      if (!StepConversion(&fake_.display)) {
        ADD_FAILURE() << testing::PrintToString(fake_.Texts());
        FailConversion();
      }
    }
    EXPECT_EQ(ConversionOutcome(), run.stopped ? CONVERSION_STOPPED : CONVERSION_COMPLETE)
        << testing::PrintToString(fake_.Texts());
    EXPECT_EQ(WorkFilesLeft(), 0);
    CloseSource();
    run.output = WithoutTimes(ReadWholeFile(destination));
    return run;
  }
};

struct Direction {
  const char* name;
  Bytes (*source)();
  const char* sourceTitle;
  const char* destinationTitle;
  // The walk has passed the first video frame and sound chunk.
  bool (*pastFirstTwo)();
  uint64_t segmentLimit;  // of an AVI written; 0: the usual
};

const Direction kDirections[] = {
    {"AVI to movie", ClipAvi, "clip.AVI", "out.MOV",
     [] { return gJob.tables.sampleCounts && gJob.tables.sampleCounts[0] == 1 && gJob.tables.sampleCounts[1] == 1; }, 0},
    {"movie to AVI", ClipMovie, "clip.MOV", "out.AVI", [] { return gJob.state == STEP_M2A_COPY && gJob.planDone == 2; }},
    // Two segments of three chunks: an ix## per stream in each, and super indexes.
    {"movie to AVI in segments", ClipMovie, "clip.MOV", "out.AVI",
     [] { return gJob.state == STEP_M2A_COPY && gJob.planDone == 2; }, 12000},
};

TEST_F(ChunkStepsTest, ChunksCopiedInPiecesComeOutAsWhole) {
  for (const Direction& d : kDirections) {
    SCOPED_TRACE(d.name);
    SetAviSegmentLimit(d.segmentLimit);
    const Run whole = Convert(d.source(), d.sourceTitle, d.destinationTitle);
    // Pieces of 1,000 bytes (999 for sound with 3-byte samples would be
    // the same): a frame takes four steps, a sound chunk three.
    SetStepCopyBytes(1000);
    const Run pieces = Convert(d.source(), d.sourceTitle, d.destinationTitle);
    SetStepCopyBytes(0);
    ASSERT_FALSE(whole.output.empty());
    EXPECT_TRUE(pieces.output == whole.output);
    EXPECT_EQ(pieces.copySteps - whole.copySteps, 3 * (4 - 1) + 3 * (3 - 1));
  }
}

TEST_F(ChunkStepsTest, AStopBetweenPiecesKeepsWhatAStopBeforeTheChunkKeeps) {
  for (const Direction& d : kDirections) {
    SCOPED_TRACE(d.name);
    SetAviSegmentLimit(d.segmentLimit);
    SetStepCopyBytes(1000);
    const Run before = Convert(d.source(), d.sourceTitle, d.destinationTitle,
                               [&] { return d.pastFirstTwo() && gJob.chunkLeft == 0; });
    const Run between = Convert(d.source(), d.sourceTitle, d.destinationTitle,
                                [&] { return d.pastFirstTwo() && gJob.chunkLeft != 0; });
    ASSERT_TRUE(before.stopped);
    ASSERT_TRUE(between.stopped);
    ASSERT_FALSE(before.output.empty());
    EXPECT_TRUE(between.output == before.output);
  }
}

// Whether a file is whole as its containers say: a movie whose last atom
// (moov) ends the file, an AVI whose RIFF segments follow each other to
// its end.
bool WholeFile(const Bytes& file, bool movie) {
  size_t at = 0;
  std::string last;
  while (at + 8 <= file.size()) {
    const uint32_t size = movie ? GetBE32(file, at) : GetLE32(file, at + 4) + 8;
    if (size < 8 || at + size > file.size()) return false;
    last.assign(file.begin() + static_cast<long>(at) + (movie ? 4 : 0),
                file.begin() + static_cast<long>(at) + (movie ? 8 : 4));
    at += size + (movie ? 0 : size & 1);
  }
  return at == file.size() && last == (movie ? "moov" : "RIFF");
}

TEST_F(ChunkStepsTest, TablesAndIndexesInSlicesComeOutAsWhole) {
  for (const Direction& d : kDirections) {
    SCOPED_TRACE(d.name);
    SetAviSegmentLimit(d.segmentLimit);
    const Run whole = Convert(d.source(), d.sourceTitle, d.destinationTitle);
    SetStepWorkUnits(1);
    const Run sliced = Convert(d.source(), d.sourceTitle, d.destinationTitle);
    SetStepWorkUnits(0);
    ASSERT_FALSE(whole.output.empty());
    EXPECT_TRUE(sliced.output == whole.output);
    if (d.segmentLimit) {
      const std::string avix = "AVIX";
      EXPECT_NE(std::search(whole.output.begin(), whole.output.end(), avix.begin(), avix.end()), whole.output.end());
    }
    EXPECT_GT(sliced.steps, whole.steps);
  }
}

// A stop before every step of a conversion made in small slices: no work
// file is left (Convert checks), nothing is kept before the first chunk
// is copied, and what is kept is a whole file; once everything is copied,
// it is the file a complete conversion makes.
TEST_F(ChunkStepsTest, AStopBetweenAnyTwoStepsKeepsAWholeFileOrNone) {
  for (const Direction& d : kDirections) {
    SCOPED_TRACE(d.name);
    SetAviSegmentLimit(d.segmentLimit);
    const bool movie = std::string(d.destinationTitle) == "out.MOV";
    SetStepWorkUnits(1);
    SetStepCopyBytes(1000);
    const Run whole = Convert(d.source(), d.sourceTitle, d.destinationTitle);
    ASSERT_GT(whole.steps, 20);
    const int lastState = movie ? STEP_A2M_HEADERS : STEP_M2A_INDEX;
    for (int k = 1; k < whole.steps; ++k) {
      SCOPED_TRACE(k);
      int steps = 0;
      const Run stopped = Convert(d.source(), d.sourceTitle, d.destinationTitle, [&] { return steps++ == k; });
      ASSERT_TRUE(stopped.stopped);
      const bool before = stopped.stoppedIn == STEP_A2M_BEGIN || stopped.stoppedIn == STEP_M2A_TABLES ||
                          stopped.stoppedIn == STEP_M2A_PLAN || stopped.stoppedIn == STEP_M2A_HEADERS;
      if (before) {
        EXPECT_TRUE(stopped.output.empty());
        continue;
      }
      if (stopped.output.empty()) continue;  // stopped before the first chunk was whole
      EXPECT_TRUE(WholeFile(stopped.output, movie));
      if (stopped.stoppedIn == lastState) {
        EXPECT_TRUE(stopped.output == whole.output);
      }
    }
  }
}

}  // namespace
