#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "tests/support/atom_walk.h"
#include "tests/support/avi_builder.h"
#include "tests/support/job_fixture.h"

namespace {

class StepTest : public JobTest {
 protected:
  void OpenAndBegin(const Bytes& bytes) {
    std::string path = Path("clip.AVI");
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    ASSERT_TRUE(OpenSource(path.c_str(), "clip.AVI")) << (fake_.boxes.empty() ? "" : fake_.boxes[0].text);
    ASSERT_TRUE(BeginConversion(Path("out.MOV").c_str()));
  }
  int Step() { return StepConversion(&fake_.display); }
  // The destination, under its work name while the conversion runs.
  Bytes Output() {
    return ReadWholeFile(gJob.destinationWorkPath[0] ? std::string(gJob.destinationWorkPath) : Path("out.MOV"));
  }
};

TEST_F(StepTest, IdleAndUnknownStates) {
  EXPECT_EQ(Step(), 1);
  EXPECT_TRUE(fake_.boxes.empty());
  gJob.state = 9;
  EXPECT_EQ(Step(), 0);
  EXPECT_EQ(fake_.Texts(), std::vector<std::string>{"Invalid Status"});
  EXPECT_EQ(gJob.state, STEP_IDLE);
}

TEST_F(StepTest, WalkAccountsForEveryKindOfChunk) {
  AviRecipe recipe = SimpleAviRecipe(0, true);
  recipe.streams[1] = AudioStreamRecipe(1, 16, 11025, 0);
  recipe.dwTotalFrames = 0;
  recipe.chunks = {
      {FCC_JUNK, Bytes(7, 0)},
      {MakeChunkId(0, 'd', 'b'), PatternBytes(101, 1), AVIIF_KEYFRAME, true, 1},
      {MakeChunkId(1, 'w', 'b'), Bytes{1, 2, 3, 4, 5, 6}, 0, true, 1},
      {FourCC("ix00"), Bytes(24, 0), 0, false},
      {MakeChunkId(7, 'd', 'c'), Bytes(3, 0), 0, false},  // no stream 7
      {MakeChunkId(1, 'w', 'b'), Bytes{1, 2, 3, 4, 5}, 0},
  };
  OpenAndBegin(BuildAvi(recipe));

  ASSERT_EQ(Step(), 1);  // state 1: set up
  EXPECT_EQ(gJob.state, STEP_A2M_COPY);
  EXPECT_STREQ(gJob.statusText, "Copying AVI Data");
  EXPECT_EQ(FileLength(gJob.destinationFile), 8);
  EXPECT_EQ(TempFileCount(), 2u);

  struct Expect {
    uint32_t walked;
    uint32_t mediaDataSize;
  };
  const Expect walk[] = {
      {16, 8},             // JUNK 7 + pad + header
      {28, 8},             // LIST rec: only its type
      {138, 109},          // 101 bytes + pad + header
      {152, 115},          // 6 bytes of sound
      {184, 115},          // ix00 passed over
      {196, 115},          // stream 7 does not exist: passed over
      {210, 120},          // 5 bytes + pad
  };
  for (const Expect& e : walk) {
    ASSERT_EQ(Step(), 1) << (fake_.boxes.empty() ? "" : fake_.boxes.back().text);
    EXPECT_EQ(gJob.movi.moviWalked, e.walked);
    EXPECT_EQ(FileLength(gJob.destinationFile), static_cast<int64_t>(e.mediaDataSize));
    EXPECT_EQ(gJob.audio16, 0);
    EXPECT_FLOAT_EQ(gJob.progress, static_cast<float>(e.walked) / gJob.movi.moviLength);
  }
  EXPECT_EQ(gJob.movi.moviWalked, gJob.movi.moviLength);
  EXPECT_EQ(fake_.fills.size(), 7u);
  EXPECT_EQ(fake_.repaintProgressCount, 7);

  ASSERT_EQ(Step(), 1);  // end of the list
  EXPECT_EQ(gJob.state, STEP_A2M_HEADERS);
  EXPECT_STREQ(gJob.statusText, "Writing MOV Headers");
  EXPECT_FLOAT_EQ(gJob.progress, 1.0f);
  EXPECT_EQ(gJob.tables.sampleCounts[0], 1u);
  EXPECT_EQ(gJob.tables.sampleCounts[1], 2u);
  EXPECT_EQ(gJob.keyFrames.keyFrameCount, 1u);

  ASSERT_TRUE(FileFlush(gJob.destinationFile));
  Bytes out = Output();
  ASSERT_GE(out.size(), 120u);
  EXPECT_EQ(GetBE32(out, 0), 120u);
  EXPECT_EQ(std::string(out.begin() + 4, out.begin() + 8), "mdat");
  EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 109), PatternBytes(101, 1));
  // 16-bit sound changes byte order; an odd last byte stays.
  EXPECT_EQ(Bytes(out.begin() + 109, out.begin() + 115), (Bytes{2, 1, 4, 3, 6, 5}));
  EXPECT_EQ(Bytes(out.begin() + 115, out.begin() + 120), (Bytes{2, 1, 4, 3, 5}));

  ASSERT_EQ(Step(), 1) << (fake_.boxes.empty() ? "" : fake_.boxes.back().text);
  EXPECT_EQ(gJob.state, STEP_IDLE);
  EXPECT_STREQ(gJob.statusText, "Conversion Complete - Re-interleave for best performance");
  EXPECT_EQ(fake_.busyCursorOnCount, 1);
  EXPECT_EQ(fake_.busyCursor, 0);
  EXPECT_EQ(WorkFilesLeft(), 0);
  EXPECT_EQ(gJob.destinationFile, NO_FILE);
  EXPECT_EQ(fake_.Enabled(CMD_START), 1);
  EXPECT_EQ(fake_.Enabled(CMD_STOP), 0);
  Bytes done = Output();
  ASSERT_GE(done.size(), 128u);
  EXPECT_EQ(std::string(done.begin() + 124, done.begin() + 128), "moov");
  EXPECT_TRUE(fake_.boxes.empty());
}

TEST_F(StepTest, MoviFailuresNameTheirReason) {
  struct Case {
    const char* what;
    std::function<void(AviRecipe&, Bytes&, const AviLayout&)> change;
    int stepsOk;  // steps that succeed before the failing one; -1: Start refuses
    std::string message;
  };
  const Case cases[] = {
      {"no movi list",
       [](AviRecipe&, Bytes& b, const AviLayout& l) { b[l.moviType] = 'X'; }, -1, "Could not read AVI data"},
      {"empty movi list", [](AviRecipe& s, Bytes&, const AviLayout&) { s.chunks.clear(); }, -1,
       "Could not read AVI data"},
      {"chunk head cut off",
       [](AviRecipe&, Bytes& b, const AviLayout& l) { b.resize(l.chunkHeaders[1] + 6); }, 2,
       "Could not read AVI data\n"},
      // A size beyond what the file holds is damage, named before the copy
      // starts (and before it could be taken for a movie past 4 GB).
      {"chunk larger than the file holds",
       [](AviRecipe&, Bytes& b, const AviLayout& l) { PutLE32(b, l.chunkHeaders[0] + 4, 0xFFFFFFF9u); }, 1,
       "Could not read AVI data"},
  };
  for (const Case& c : cases) {
    fake_.boxes.clear();
    AviRecipe recipe = SimpleAviRecipe(2, false);
    AviLayout layout;
    Bytes bytes = BuildAvi(recipe, &layout);
    c.change(recipe, bytes, layout);
    if (recipe.chunks.empty()) bytes = BuildAvi(recipe, &layout);
    if (c.stepsOk < 0) {
      // Found before anything exists: no destination, no work file.
      std::string path = Path("clip.AVI");
      FILE* f = fopen(path.c_str(), "wb");
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
      ASSERT_TRUE(OpenSource(path.c_str(), "clip.AVI"));
      EXPECT_FALSE(BeginConversion(Path("out.MOV").c_str()));
      EXPECT_EQ(fake_.Texts(), (std::vector<std::string>{c.message, "Conversion Failed"})) << c.what;
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1) << c.what;
      CloseSource();
      continue;
    }
    OpenAndBegin(bytes);
    for (int i = 0; i < c.stepsOk; i++) ASSERT_EQ(Step(), 1) << c.what << " step " << i;
    EXPECT_EQ(Step(), 0) << c.what;
    ASSERT_FALSE(fake_.boxes.empty()) << c.what;
    EXPECT_EQ(fake_.boxes.back().text, c.message) << c.what;
    EXPECT_EQ(gJob.state, STEP_A2M_COPY) << c.what;  // left for the caller to end
    FailConversion();
    EXPECT_FALSE(std::filesystem::exists(Path("out.MOV"))) << c.what;
    EXPECT_EQ(WorkFilesLeft(), 0) << c.what;
    CloseSource();
  }
}

// A stop keeps what was copied as a whole movie: the media data so far,
// then the movie atoms of those samples. Stopped before any chunk was
// copied, it keeps nothing.
TEST_F(StepTest, StopKeepsWhatWasCopiedAsACompleteMovie) {
  struct Case {
    int steps;               // before the stop
    int64_t mediaData;       // size of the mdat atom kept; 0: no file
    uint32_t samples[2];     // per track
  };
  const Case cases[] = {
      {1, 0, {0, 0}},                     // set-up only
      {3, 8 + 192 + 735, {1, 735}},       // a frame and a sound chunk of 735 samples
      {4, 8 + 2 * 192 + 735, {2, 735}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    fake_.Clear();
    OpenAndBegin(BuildAvi(SimpleAviRecipe(4, true)));
    gJob.outcome = CONVERSION_RUNNING;  // as StartConversion leaves it
    for (int i = 0; i < c.steps; i++) ASSERT_EQ(Step(), 1);
    ASSERT_GT(WorkFilesLeft(), 0);
    StopConversion();
    EXPECT_EQ(gJob.state, STEP_IDLE);
    EXPECT_EQ(ConversionOutcome(), CONVERSION_STOPPED);
    EXPECT_EQ(WorkFilesLeft(), 0);
    EXPECT_TRUE(fake_.Texts().empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), c.mediaData ? 2 : 1);
    if (c.mediaData) {
      const Bytes out = ReadWholeFile(Path("out.MOV"));
      ASSERT_GT(out.size(), static_cast<size_t>(c.mediaData) + 8);
      EXPECT_EQ(GetBE32(out, 0), static_cast<uint32_t>(c.mediaData));
      EXPECT_EQ(std::string(out.begin() + c.mediaData + 4, out.begin() + c.mediaData + 8), "moov");
      EXPECT_EQ(GetBE32(out, c.mediaData), out.size() - c.mediaData);
      // Each track's sample sizes (stsz) count only the samples copied.
      std::vector<uint32_t> counts;
      for (size_t at = c.mediaData; at + 20 <= out.size(); at++)
        if (std::string(out.begin() + at + 4, out.begin() + at + 8) == "stsz") counts.push_back(GetBE32(out, at + 16));
      EXPECT_EQ(counts, (std::vector<uint32_t>{c.samples[0], c.samples[1]}));
    }
    EXPECT_EQ(Step(), 1);  // nothing runs any more
    CloseSource();
    std::filesystem::remove(Path("out.MOV"));
  }
}

TEST_F(StepTest, TheSameSourceConvertsTwiceAlike) {
  OpenAndBegin(BuildAvi(SimpleAviRecipe(3, true)));
  ASSERT_TRUE(RunConversion()) << (fake_.boxes.empty() ? "" : fake_.boxes.back().text);
  Bytes first = Output();
  std::filesystem::rename(Path("out.MOV"), Path("first.MOV"));
  ASSERT_TRUE(BeginConversion(Path("out.MOV").c_str()));
  ASSERT_TRUE(RunConversion()) << (fake_.boxes.empty() ? "" : fake_.boxes.back().text);
  Bytes second = Output();
  ASSERT_EQ(first.size(), second.size());
  // The movie carries its creation time; compare everything else by tables.
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 8 + 3 * (192 + 735)),
            Bytes(second.begin(), second.begin() + 8 + 3 * (192 + 735)));
  EXPECT_EQ(gJob.tables.sampleCounts[0], 0u);
  EXPECT_EQ(WorkFilesLeft(), 0);
  EXPECT_TRUE(fake_.boxes.empty());
}

TEST_F(StepTest, ADiskThatRefusesTheDataFailsTheConversion) {
  OpenAndBegin(BuildAvi(SimpleAviRecipe(3, true)));
  FileFailWriteAfter(1);  // the first write that reaches the disk
  int failedIn = -1;
  for (int i = 0; i < 20 && gJob.state; i++) {
    int state = gJob.state;
    if (!Step()) {
      failedIn = state;
      break;
    }
  }
  FileFailWriteAfter(0);
  EXPECT_EQ(failedIn, STEP_A2M_HEADERS);
  EXPECT_EQ(fake_.Texts(), std::vector<std::string>{"Could not write MOV headers\nDisk full"});
  EXPECT_NE(gJob.statusText, std::string("Conversion Complete - Re-interleave for best performance"));
  FailConversion();
  EXPECT_EQ(WorkFilesLeft(), 0);
  EXPECT_FALSE(std::filesystem::exists(Path("out.MOV")));
}

TEST_F(StepTest, EachVideoStreamKeepsItsOwnKeyFrames) {
  // Two video streams whose index marks different frames: frames 1 and 3 of
  // stream 0, frames 1 and 2 of stream 1 (the one whose key frames are collected).
  AviRecipe recipe = SimpleAviRecipe(3, false);
  recipe.streams.push_back(recipe.streams[0]);
  recipe.chunks.clear();
  const uint32_t keys[2][3] = {{AVIIF_KEYFRAME, 0, AVIIF_KEYFRAME}, {AVIIF_KEYFRAME, AVIIF_KEYFRAME, 0}};
  for (uint32_t f = 0; f < 3; f++)
    for (uint32_t s = 0; s < 2; s++)
      recipe.chunks.push_back({MakeChunkId(s, 'd', 'b'), PatternBytes(recipe.streams[0].biSizeImage, f * 2 + s), keys[s][f]});
  OpenAndBegin(BuildAvi(recipe));
  ASSERT_EQ(RunConversion(), 1) << (fake_.boxes.empty() ? "" : fake_.boxes.back().text);

  EXPECT_EQ(SyncTables(Output()), (std::vector<std::vector<uint32_t>>{{1, 3}, {1, 2}}));
}

TEST_F(StepTest, KeyFramesComeFromWhatTheIndexAndTheChunksHold) {
  struct Case {
    const char* name;
    std::vector<uint32_t> keyFlags;  // idx1 flags of the frames; empty: no idx1
    uint32_t totalFrames;            // the main header's dwTotalFrames
    std::vector<std::vector<uint32_t>> tables;
    bool warned;
  };
  const Case cases[] = {
      {"the index marks no key frame", {0, 0, 0}, 3, {}, true},
      {"no index and no frame count", {}, 0, {}, false},
      {"no index, a frame count that lies", {}, 7, {}, false},
      {"the index marks some", {AVIIF_KEYFRAME, 0, AVIIF_KEYFRAME}, 3, {{1, 3}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseSource();
    ResetForTest(&fake_);
    SetWarnings(1);
    AviRecipe recipe = SimpleAviRecipe(3, false);
    recipe.dwTotalFrames = c.totalFrames;
    recipe.writeIndex = !c.keyFlags.empty();
    for (size_t f = 0; f < recipe.chunks.size() && f < c.keyFlags.size(); f++) recipe.chunks[f].indexFlags = c.keyFlags[f];
    OpenAndBegin(BuildAvi(recipe));
    ASSERT_EQ(RunConversion(), 1) << (fake_.boxes.empty() ? "" : fake_.boxes.back().text);
    EXPECT_STREQ(gJob.statusText, "Conversion Complete - Re-interleave for best performance");
    EXPECT_EQ(SyncTables(Output()), c.tables);
    bool warned = false;
    for (int i = 0; i < WarningLineCount(); i++)
      if (std::string(WarningLine(i)).find("marks no frame of stream 0 as a key frame") != std::string::npos) warned = true;
    EXPECT_EQ(warned, c.warned);
  }
}

// Where each atom of a type stands in a movie: the offsets of its type code.
std::vector<size_t> AtomsOfType(const Bytes& out, const char* type) {
  std::vector<size_t> at;
  for (size_t i = 4; i + 4 <= out.size(); i++)
    if (std::memcmp(out.data() + i, type, 4) == 0) at.push_back(i);
  return at;
}

TEST_F(StepTest, CountsComeFromWhatIsStoredNotFromTheHeaders) {
  struct Case {
    const char* name;
    uint32_t totalFrames;   // the main header's
    uint32_t soundLength;   // the sound stream header's dwLength
    uint32_t videoLength = 3;              // the video stream header's dwLength
    uint32_t suggestedBuffer = 0;          // dwSuggestedBufferSize, main header and both streams
    uint32_t soundScale = 1, soundRate = 11025;   // the sound stream header's
    uint32_t avgBytesPerSec = 11025;       // the sound format's
  };
  // Three frames of 192 bytes and 735 sound samples each are stored in every case.
  const Case cases[] = {
      {"headers that agree", 3, 3 * 735},
      {"sound one sample short", 3, 3 * 735 - 1},
      {"sound far too long", 3, 100000},
      {"a frame count of all ones", 0xFFFFFFFF, 3 * 735},
      {"video length too long", 3, 3 * 735, 100},
      {"video length short, sound length long", 3, 100000, 1},
      {"suggested buffers smaller than any chunk", 3, 3 * 735, 3, 16},
      {"sound stream rate in bytes per block", 3, 3 * 735, 3, 0, 1, 11025, 11025},
      {"sound stream rate twice the format's", 3, 3 * 735, 3, 0, 1, 22050},
      {"sound stream scale and rate of another rate", 3, 3 * 735, 3, 0, 4, 11025},
      {"average bytes per second that lie", 3, 3 * 735, 3, 0, 1, 11025, 44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseSource();
    ResetForTest(&fake_);
    AviRecipe recipe = SimpleAviRecipe(3, true);
    recipe.dwTotalFrames = c.totalFrames;
    recipe.dwSuggestedBufferSize = c.suggestedBuffer;
    recipe.streams[0].dwLength = c.videoLength;
    recipe.streams[0].dwSuggestedBufferSize = c.suggestedBuffer;
    recipe.streams[1].dwLength = c.soundLength;
    recipe.streams[1].dwSuggestedBufferSize = c.suggestedBuffer;
    recipe.streams[1].dwScale = c.soundScale;
    recipe.streams[1].dwRate = c.soundRate;
    recipe.streams[1].nAvgBytesPerSec = c.avgBytesPerSec;
    OpenAndBegin(BuildAvi(recipe));
    ASSERT_EQ(RunConversion(), 1) << (fake_.boxes.empty() ? "" : fake_.boxes.back().text);
    const Bytes out = Output();
    const std::vector<size_t> stts = AtomsOfType(out, "stts");
    const std::vector<size_t> stsz = AtomsOfType(out, "stsz");
    const std::vector<size_t> mvhd = AtomsOfType(out, "mvhd");
    const std::vector<size_t> tkhd = AtomsOfType(out, "tkhd");
    const std::vector<size_t> elst = AtomsOfType(out, "elst");
    const std::vector<size_t> mdhd = AtomsOfType(out, "mdhd");
    const std::vector<size_t> stsd = AtomsOfType(out, "stsd");
    ASSERT_EQ(stts.size(), 2u);
    ASSERT_EQ(tkhd.size(), 2u);
    ASSERT_EQ(elst.size(), 2u);
    ASSERT_EQ(stsz.size(), 2u);
    ASSERT_EQ(mdhd.size(), 2u);
    ASSERT_EQ(stsd.size(), 2u);
    ASSERT_EQ(mvhd.size(), 1u);
    // Every byte stored is in the media data, whatever buffer size the headers suggest.
    EXPECT_EQ(GetBE32(out, 0), 8u + 3 * 192 + 3 * 735);
    EXPECT_EQ(GetBE32(out, stsz[0] + 12), 3u);
    for (uint32_t f = 0; f < 3; f++) EXPECT_EQ(GetBE32(out, stsz[0] + 16 + 4 * f), 192u);
    EXPECT_EQ(GetBE32(out, stts[0] + 12) + GetBE32(out, stts[0] + 20), 3u);     // video frames
    EXPECT_EQ(GetBE32(out, stsz[1] + 12), 3u * 735);                             // sound sample frames
    EXPECT_EQ(GetBE32(out, stts[1] + 12) + GetBE32(out, stts[1] + 20), 3u * 735);
    EXPECT_EQ(GetBE32(out, mvhd[0] + 20), 1200u);  // 3 frames at 15 per second, in 1/6000 s
    EXPECT_EQ(GetBE32(out, tkhd[0] + 24), 1200u);
    EXPECT_EQ(GetBE32(out, elst[0] + 12), 1200u);
    // 2205 sample frames at 11025 Hz play as long as the video, whatever
    // the headers announce: the sound's format times it.
    EXPECT_EQ(GetBE32(out, tkhd[1] + 24), 1200u);
    EXPECT_EQ(GetBE32(out, elst[1] + 12), 1200u);
    EXPECT_EQ(GetBE32(out, mdhd[1] + 16), 11025u);   // time scale
    EXPECT_EQ(GetBE32(out, mdhd[1] + 20), 3u * 735);  // duration
    EXPECT_EQ(GetBE32(out, stsd[1] + 4 + 4 + 4 + 4 + 4 + 6 + 2 + 2 + 2 + 4 + 2 + 2 + 2 + 2), 11025u << 16);
  }
}

}  // namespace
