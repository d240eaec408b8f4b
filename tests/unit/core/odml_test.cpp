// AVI files past their first RIFF segment: every AVIX segment is copied, and
// key frames come from the OpenDML index when it holds.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/conversion.h"
#include "core/file_stats.h"
#include "tests/support/atom_walk.h"
#include "tests/support/avi_builder.h"
#include "tests/support/job_fixture.h"

namespace {

// Bytes of one 8 by 8 frame at 24 bits, 192, and of the sound that goes with it: 11025 one-byte
// samples a second at 15 frames a second are 735, so bytes and sound samples count alike below.
constexpr uint32_t kFrameBytes = 8 * 8 * 3;
constexpr uint32_t kSoundBytes = 735;

// Four frames and their sound in the first segment (key frames 1 and 3),
// three more in an AVIX segment (key frame 6), as ffmpeg lays them out:
// the main header counts the first segment, dmlh and the streams all.
AviRecipe TwoSegments() {
  AviRecipe recipe = SimpleAviRecipe(4, true);
  const uint32_t keys[7] = {AVIIF_KEYFRAME, 0, AVIIF_KEYFRAME, 0, 0, AVIIF_KEYFRAME, 0};
  // Video and sound chunks alternate, so frame f of the first segment is chunk 2 * f. The keys are
  // counted from 0: entries 0, 2 and 5 are the frames 1, 3 and 6 of the sync tables.
  for (uint32_t f = 0; f < 4; f++) recipe.chunks[2 * f].indexFlags = keys[f];
  recipe.appendAvix = true;
  for (uint32_t f = 4; f < 7; f++) {
    recipe.avixChunks.push_back({MakeChunkId(0, 'd', 'b'), PatternBytes(kFrameBytes, f), keys[f]});
    recipe.avixChunks.push_back({MakeChunkId(1, 'w', 'b'), PatternBytes(kSoundBytes, 1000 + f), 0});
  }
  recipe.streams[0].dwLength = 7;
  recipe.streams[1].dwLength = 7 * kSoundBytes;
  recipe.odmlTotalFrames = 7;
  recipe.openDmlIndex = true;
  return recipe;
}

AviRecipe OneSegment() {
  // Cuts the AVIX part off again and brings the lengths back to 4 frames; the OpenDML index stays
  // on, so both kinds of index are present.
  AviRecipe recipe = TwoSegments();
  recipe.appendAvix = false;
  recipe.avixChunks.clear();
  recipe.streams[0].dwLength = 4;
  recipe.streams[1].dwLength = 4 * kSoundBytes;
  recipe.odmlTotalFrames = 4;
  return recipe;
}

// The data of every chunk, in file order: what the mdat must hold.
Bytes MediaData(const AviRecipe& recipe) {
  Bytes data;
  for (const auto* chunks : {&recipe.chunks, &recipe.avixChunks})
    for (const AviChunkRecipe& c : *chunks) AppendBytes(data, c.data);
  return data;
}

std::vector<uint32_t> AtomCounts(const Bytes& out, const char* type, size_t countAt) {
  std::vector<uint32_t> counts;
  // `countAt` is counted from the type code, 12 for the sample count of an stsz. Gives one count
  // for each match in file order, so video comes before sound here.
  for (size_t at = 4; at + countAt + 4 <= out.size(); at++)
    if (std::memcmp(out.data() + at, type, 4) == 0) counts.push_back(GetBE32(out, at + countAt));
  return counts;
}

std::vector<std::string> Warnings() {
  std::vector<std::string> lines;
  // Leaves out empty lines, since a message ending in a newline adds one to the log.
  for (int i = 0; i < WarningLineCount(); i++)
    if (*WarningLine(i)) lines.push_back(WarningLine(i));
  return lines;
}

class OpenDmlTest : public JobTest {
 protected:
  // Opens the file as a source (its open-time warnings cleared) and begins
  // its conversion.
  void OpenAndBegin(const Bytes& avi) {
    const std::string path = Path("large.AVI");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(avi.data(), 1, avi.size(), f);
    fclose(f);
    ASSERT_TRUE(OpenSource(path.c_str(), "large.AVI")) << ::testing::PrintToString(fake_.Texts());
    ClearWarningLog();
    ASSERT_TRUE(BeginConversion(Path("out.MOV").c_str()));
  }
  // Leaves the source open, as the caller still reads gJob.mainHeader; the caller closes it before
  // the next file.
  Bytes Convert(const Bytes& avi) {
    OpenAndBegin(avi);
    EXPECT_EQ(RunConversion(), 1) << ::testing::PrintToString(fake_.Texts());
    return ReadWholeFile(Path("out.MOV"));
  }
};

// Offsets in the builder's OpenDML chunks, from their chunk heads.
constexpr size_t kIndexType = 11;        // bIndexType, both kinds
constexpr size_t kEntriesInUse = 12;
// An indx entry takes 16 bytes and an ix## entry 8, so the second ones begin at 32 + 16 = 48 and
// 32 + 8 = 40.
constexpr size_t kSuperEntries = 32;     // indx: qwOffset, dwSize, dwDuration each
constexpr size_t kStdEntries = 32;       // ix##: dwOffset, dwSize each

TEST_F(OpenDmlTest, EverySegmentIsCopiedAndKeyFramesComeFromTheIndexThatHolds) {
  using Change = std::function<void(AviRecipe&)>;
  using Patch = std::function<void(Bytes&, const AviLayout&)>;
  const std::string damaged = "The OpenDML index of stream 0 is damaged";
  const std::string noIndex = "Stream 0 has no index of the segments past the first";
  const std::string allKeys = "  -Assuming all the frames are key frames";
  const std::string fromIdx1 = "  -Reading the key frames from idx1";
  struct Case {
    const char* name;
    std::function<AviRecipe()> recipe;
    // `change` edits the recipe before the file is built, `patch` the finished bytes. The patches
    // touch index data alone, so MediaData(recipe) still tells what must be copied.
    Change change;
    Patch patch;
    // One list for each sync table in the movie. Empty means no table at all, which in a movie
    // makes each sample a key frame.
    std::vector<std::vector<uint32_t>> sync;
    std::vector<std::string> warnings;
  };
  const Change none = [](AviRecipe&) {};
  const Patch intact = [](Bytes&, const AviLayout&) {};
  // Among the damaged counts, 3 entries are one more than the two segments need, and 2 frames are
  // one fewer than the AVIX segment has. With an AVIX segment a damaged index falls back to all
  // key frames even where idx1 is present, since idx1 covers only the first segment; with one
  // segment, idx1 takes over.
  const Case cases[] = {
      {"frame form", TwoSegments, none, intact, {{1, 3, 6}}, {}},
      {"field form", TwoSegments, [](AviRecipe& r) { r.fieldIndex = true; }, intact, {{1, 3, 6}}, {}},
      {"no idx1", TwoSegments, [](AviRecipe& r) { r.writeIndex = false; }, intact, {{1, 3, 6}}, {}},
      {"indx of another type", TwoSegments, none,
       [](Bytes& b, const AviLayout& l) { b[l.indx[0] + kIndexType] = AVI_INDEX_OF_CHUNKS; }, {}, {damaged, allKeys}},
      {"indx entry past the file", TwoSegments, none,
       [](Bytes& b, const AviLayout& l) { PutLE32(b, l.indx[0] + kSuperEntries + 16, 0xFFFFFF00u); }, {},
       {damaged, allKeys}},
      {"indx with more entries than it holds", TwoSegments, none,
       [](Bytes& b, const AviLayout& l) { PutLE32(b, l.indx[0] + kEntriesInUse, 3); }, {}, {damaged, allKeys}},
      {"ix## of another type", TwoSegments, none,
       [](Bytes& b, const AviLayout& l) { b[l.ixChunks[2] + kIndexType] = AVI_INDEX_OF_INDEXES; }, {},
       {damaged, allKeys}},
      {"ix## entry past the file", TwoSegments, none,
       [](Bytes& b, const AviLayout& l) { PutLE32(b, l.ixChunks[2] + kStdEntries + 8, 0x7FFFFFF0u); }, {},
       {damaged, allKeys}},
      {"ix## listing fewer frames than were copied", TwoSegments, none,
       [](Bytes& b, const AviLayout& l) { PutLE32(b, l.ixChunks[2] + kEntriesInUse, 2); }, {}, {damaged, allKeys}},
      {"AVIX with idx1 only", TwoSegments, [](AviRecipe& r) { r.openDmlIndex = false; }, intact, {},
       {noIndex, allKeys}},
      {"AVIX without any index", TwoSegments,
       [](AviRecipe& r) {
         r.openDmlIndex = false;
         r.writeIndex = false;
       },
       intact, {}, {noIndex, allKeys}},
      // idx1 marks every frame: the OpenDML index wins while it holds.
      {"one segment, both indexes", OneSegment, none,
       [](Bytes& b, const AviLayout& l) {
         // Past the 8-byte chunk head, idx1 entries are 16 bytes with the flags at 4. The 8
         // entries are 4 frames and 4 sounds; were idx1 read, frames 2 and 4 would be key frames
         // too.
         for (size_t k = 0; k < 8; k++) PutLE32(b, l.idx1 + 8 + 16 * k + 4, AVIIF_KEYFRAME);
       },
       {{1, 3}}, {}},
      {"one segment, damaged indx", OneSegment, none,
       [](Bytes& b, const AviLayout& l) { b[l.indx[0] + kIndexType] = AVI_INDEX_OF_CHUNKS; }, {{1, 3}},
       {damaged, fromIdx1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: the reset turns warnings off, so they are switched on after it.
    CloseSource();
    ResetForTest(&fake_);
    SetWarnings(1);
    AviRecipe recipe = c.recipe();
    c.change(recipe);
    AviLayout layout;
    Bytes avi = BuildAvi(recipe, &layout);
    c.patch(avi, layout);
    const Bytes out = Convert(avi);
    EXPECT_TRUE(fake_.boxes.empty()) << ::testing::PrintToString(fake_.Texts());
    const uint32_t frames = recipe.appendAvix ? 7 : 4;
    // The main header in the job now holds the count of all segments, 7, where the file's own
    // counts just the first.
    EXPECT_EQ(gJob.mainHeader->dwTotalFrames, frames);
    const Bytes media = MediaData(recipe);
    ASSERT_GE(out.size(), 8 + media.size());
    // Atom head and media: 8 + 7 * (192 + 735) = 6497 for two segments, 3716 for one. The check
    // before keeps std::equal inside `out`.
    EXPECT_EQ(GetBE32(out, 0), 8 + media.size());
    EXPECT_TRUE(std::equal(media.begin(), media.end(), out.begin() + 8));
    EXPECT_EQ(AtomCounts(out, "stsz", 12), (std::vector<uint32_t>{frames, frames * kSoundBytes}));
    EXPECT_EQ(SyncTables(out), c.sync);
    EXPECT_EQ(Warnings(), c.warnings);
  }
}

TEST_F(OpenDmlTest, AStopInALaterSegmentKeepsTheKeyFramesOfWhatWasCopied) {
  OpenAndBegin(BuildAvi(TwoSegments()));
  gJob.outcome = CONVERSION_RUNNING;
  float progress = 0;
  // The counts are looked at only after the set-up step. The loop ends as soon as frame 6 is
  // copied, ahead of its sound, hence 6 frames with 5 * 735 = 3675 sound samples, and the key
  // frame in the AVIX segment is among them.
  while (gJob.state == STEP_A2M_BEGIN || gJob.tables.sampleCounts[0] < 6) {
    ASSERT_EQ(StepConversion(&fake_.display), 1) << ::testing::PrintToString(fake_.Texts());
    EXPECT_GE(gJob.progress, progress);  // one bar over both segments
    EXPECT_LT(gJob.progress, 1.0f);
    progress = gJob.progress;
  }
  EXPECT_EQ(gJob.movi.segments, 2u);
  StopConversion();
  EXPECT_EQ(ConversionOutcome(), CONVERSION_STOPPED);
  const Bytes out = ReadWholeFile(Path("out.MOV"));
  EXPECT_EQ(AtomCounts(out, "stsz", 12), (std::vector<uint32_t>{6, 5 * kSoundBytes}));
  EXPECT_EQ(SyncTables(out), (std::vector<std::vector<uint32_t>>{{1, 3, 6}}));
  EXPECT_TRUE(fake_.Texts().empty());
}

}  // namespace

namespace {

// What info reports counts every segment's key frames, as the copy does.
TEST_F(OpenDmlTest, InfoCountsTheKeyFramesOfEverySegment) {
  const std::string path = Path("large.AVI");
  const Bytes avi = BuildAvi(TwoSegments());
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(avi.data(), 1, avi.size(), f);
  fclose(f);
  ASSERT_TRUE(SetSourceToLookAt(path.c_str(), "large.AVI")) << ::testing::PrintToString(fake_.Texts());
  FormatFacts format = {};
  std::vector<StreamFacts> streams;
  // Captures nothing, so the vector comes in through the context pointer; the facts themselves are
  // copied, not the pointer to them.
  auto keep = [](void* context, const StreamFacts* stream) {
    static_cast<std::vector<StreamFacts>*>(context)->push_back(*stream);
  };
  ASSERT_EQ(DescribeStreams(&format, keep, &streams), 1);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].frames, 7);
  EXPECT_EQ(streams[0].keyFrames, 3);  // 1 and 3 in the first segment, 6 in the AVIX
  // File Statistics counts the frames of every segment too.
  FileStats stats;
  ASSERT_EQ(DescribeSource(&stats), 1);
  EXPECT_STREQ(stats.videoLength, "7 frames");
  CloseSource();
}

}  // namespace
