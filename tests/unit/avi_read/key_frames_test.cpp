/*
 * Runs CollectKeyFrames over small AVI files whose index entries each test spells out, and checks
 * the frame numbers it writes to the work file. Collect does the whole round trip: it builds the
 * file, runs the collection and reads the numbers back. The return value and the totals of the
 * latest run stay in result_ and found_, so a test must check them before it calls Collect again.
 */
#include <gtest/gtest.h>

#include "avi/avi_read.h"
#include "core/work_files.h"
#include "tests/support/avi_builder.h"
#include "tests/support/job_fixture.h"

namespace {

class KeyFramesTest : public JobTest {
 protected:
  // Builds a file with the given idx1 entries (ckid, flags), runs the key
  // frame collection from the file's start, and returns the numbers written.
  std::vector<uint32_t> Collect(const std::vector<std::pair<const char*, uint32_t>>& entries, uint32_t stream,
                                size_t cutIndexBytes = 0, bool withIndex = true) {
    AviRecipe recipe = SimpleAviRecipe(1, true);
    recipe.writeIndex = withIndex;
    recipe.givenIndex = true;
    // FourCC takes an array of five chars by reference, so an id must be exactly four characters
    // and its terminator; the cast restores the array type the pointer lost.
    for (const auto& e : entries) recipe.index.push_back({FourCC(*reinterpret_cast<const char(*)[5]>(e.first)), e.second, 4, 0});
    AviLayout layout;
    Bytes bytes = BuildAvi(recipe, &layout);
    // The index ends the file, so bytes cut here come off its last entry.
    if (cutIndexBytes) bytes.resize(bytes.size() - cutIndexBytes);
    std::string path = Path("index.avi");
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    FileHandle source = FileOpenRead(path.c_str());
    EXPECT_NE(source, NO_FILE);
    // The collection writes into the work file, so it must be open before its handle is passed on,
    // and stay open until the numbers are read back.
    EXPECT_EQ(OpenTempFiles(0), 0u);
    found_ = {};
    result_ = CollectKeyFrames(stream, 150, source, WorkFileHandle(), &found_);
    FileClose(source);
    std::vector<uint32_t> numbers;
    FileHandle work = WorkFileHandle();
    // The collection leaves the position behind what it wrote; without the rewind the loop would
    // read nothing.
    FileSeek(work, 0, FILE_SEEK_SET);
    uint32_t n;
    while (ReadLE32(work, &n)) numbers.push_back(n);
    CloseTempFiles();
    return numbers;
  }
  int result_ = 0;
  AviKeyFrames found_ = {};
};

TEST_F(KeyFramesTest, NumbersCountTheStreamsOwnEntries) {
  struct Case {
    uint32_t stream;
    uint32_t wbFlags;
    std::vector<uint32_t> numbers;
  };
  // Stream 0 owns the first, third and fourth entries. Its key frames are therefore 1 and 3: the
  // sound entry between them takes no number.
  const Case cases[] = {
      {0, 0, {1, 3}},
      {1, 0, {}},
      {1, AVIIF_KEYFRAME, {1}},
      {0xFFFFFFFFu, AVIIF_KEYFRAME, {}},  // no video stream
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> got =
        Collect({{"00dc", AVIIF_KEYFRAME}, {"01wb", c.wbFlags}, {"00dc", 0}, {"00dc", AVIIF_KEYFRAME}}, c.stream);
    EXPECT_TRUE(result_);
    EXPECT_EQ(got, c.numbers) << c.stream;
    EXPECT_EQ(found_.keyFrameCount, c.numbers.size()) << c.stream;
  }
}

TEST_F(KeyFramesTest, PaletteChangesCountAsFramesAndStrayIdsDoNot) {
  std::vector<uint32_t> got =
      Collect({{"00pc", 0}, {"ix00", AVIIF_KEYFRAME}, {"00dc", AVIIF_KEYFRAME}, {"00db", AVIIF_KEYFRAME}}, 0);
  // The palette change is frame 1 but no key frame, ix00 takes no number despite its flag, and the
  // last two entries become 2 and 3.
  EXPECT_EQ(got, (std::vector<uint32_t>{2, 3}));
}

TEST_F(KeyFramesTest, WithoutAnIndexEveryFrameIsAKeyFrame) {
  std::vector<uint32_t> got = Collect({}, 0, 0, false);
  EXPECT_TRUE(result_);
  EXPECT_TRUE(got.empty());
  // A zero keyFrameCount alone would not tell this case from an index that marks no key frame.
  EXPECT_EQ(found_.indexSize, 0u);
  EXPECT_EQ(found_.keyFrameCount, 0u);
}

TEST_F(KeyFramesTest, OnlyTheFramesCopiedAreNumbered) {
  // Collect numbers among the first 150 frames; an index listing more key
  // frames than were copied names only those that were.
  std::vector<std::pair<const char*, uint32_t>> entries;
  for (int i = 0; i < 160; ++i) entries.push_back({"00dc", AVIIF_KEYFRAME});
  std::vector<uint32_t> got = Collect(entries, 0);
  EXPECT_TRUE(result_);
  // Fatal on a mismatch, because back() on an empty vector is undefined.
  ASSERT_EQ(got.size(), 150u);
  EXPECT_EQ(got.back(), 150u);
  EXPECT_EQ(found_.keyFrameCount, 150u);
}

TEST_F(KeyFramesTest, AnIndexCutShortStopsAtTheEndOfTheFile) {
  // The last entry loses 6 bytes: it is not read, and the one before is not
  // counted twice.
  std::vector<uint32_t> got = Collect({{"00dc", AVIIF_KEYFRAME}, {"00dc", AVIIF_KEYFRAME}, {"00dc", AVIIF_KEYFRAME}},
                                      0, 6);
  EXPECT_TRUE(result_);
  // An idx1 entry takes 16 bytes, so the third has only 10 left.
  EXPECT_EQ(got, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(found_.keyFrameCount, 2u);
}

}  // namespace
