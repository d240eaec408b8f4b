// Empty video chunks (frames a capture tool or ffmpeg dropped to keep time)
// through both conversions: an empty sample in the movie, an empty chunk
// again in the AVI, at the start, in the middle and at the end.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/conversion.h"
#include "core/job.h"
#include "tests/support/atom_walk.h"
#include "tests/support/avi_builder.h"
#include "tests/support/job_fixture.h"
#include "tests/support/riff_walk.h"
#include "tests/unit/media/streams.h"

namespace {

// One video chunk as put in or read back: its bytes, none for a dropped frame, and its idx1 flags.
// The tests compare both fields, so a flag other than AVIIF_KEYFRAME would not match what
// AviFrames returns.
struct Frame {
  Bytes data;
  uint32_t flags;
};

// The frames with empty ones put in before the given positions (the count
// of frames: at the end).
std::vector<Frame> WithEmpty(const std::vector<Frame>& frames, const std::vector<size_t>& before) {
  std::vector<Frame> out;
  // Runs one step past the last frame, so a position equal to the count still gets its empty
  // frame.
  for (size_t i = 0; i <= frames.size(); ++i) {
    // A position listed twice puts in two empties: six frames with {0, 0, 2, 6} give ten, empty at
    // indexes 0, 1, 4 and 9.
    for (size_t at : before)
      if (at == i) out.push_back({{}, 0});
    if (i < frames.size()) out.push_back(frames[i]);
  }
  return out;
}

std::vector<Frame> Pattern(uint32_t count, uint32_t bytes) {
  std::vector<Frame> frames;
  for (uint32_t i = 0; i < count; ++i) frames.push_back({PatternBytes(bytes, i), AVIIF_KEYFRAME});
  return frames;
}

std::vector<Frame> H264Frames() {
  std::vector<Frame> frames;
  const auto units = AccessUnits(NAL_H264, kH264BFrames, sizeof kH264BFrames);
  for (size_t i = 0; i < units.size(); ++i)
    frames.push_back({Bytes(units[i].begin(), units[i].end()), i % 6 == 0 ? AVIIF_KEYFRAME : 0u});
  return frames;
}

struct Codec {
  const char* name;
  uint32_t compression;
  uint16_t bits;
  // Width and height both. Raw frames must fill it exactly: 8 by 8 at 24 bits is the 192 bytes
  // given to Pattern.
  int32_t side;
  std::vector<Frame> frames;
};

class EmptyFrames : public JobTest {
 protected:
  // Takes the format from the codec but the chunks from `frames`, so codec.frames is not looked
  // at. The stream length and the header's frame count include the empty frames, since each still
  // takes up its time.
  Bytes Build(const Codec& codec, const std::vector<Frame>& frames) {
    AviRecipe recipe;
    AviStreamRecipe video =
        VideoStreamRecipe(codec.compression, codec.bits, codec.side, codec.side, static_cast<uint32_t>(frames.size()));
    video.fccHandler = codec.compression;
    recipe.streams.push_back(video);
    recipe.dwWidth = recipe.dwHeight = static_cast<uint32_t>(codec.side);
    recipe.dwTotalFrames = static_cast<uint32_t>(frames.size());
    // AVI names uncompressed video chunks 00db and compressed ones 00dc.
    const char kind = codec.compression == BI_RGB ? 'b' : 'c';
    for (const Frame& f : frames) recipe.chunks.push_back({MakeChunkId(0, 'd', kind), f.data, f.flags, true, -1});
    return BuildAvi(recipe);
  }

  // Converts `from` (written as `name`) into `to`; the result's bytes.
  Bytes Convert(const Bytes& from, const std::string& name, const std::string& to) {
    const std::string path = Path(name);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(from.data(), 1, from.size(), f);
    std::fclose(f);
    // EXPECT, since gtest's ASSERT needs a function that returns void; a failed step is reported
    // and the later ones still run.
    EXPECT_EQ(OpenSource(path.c_str(), name.c_str()), 1) << testing::PrintToString(fake_.Texts());
    EXPECT_EQ(BeginConversion(Path(to).c_str()), 1) << testing::PrintToString(fake_.Texts());
    EXPECT_EQ(RunConversion(), 1) << testing::PrintToString(fake_.Texts());
    EXPECT_TRUE(fake_.Texts().empty()) << testing::PrintToString(fake_.Texts());
    EXPECT_EQ(WorkFilesLeft(), 0);
    CloseSource();
    return ReadWholeFile(Path(to));
  }
};

// The sizes listed by the video track's stsz.
std::vector<uint32_t> SampleSizes(const Bytes& movie) {
  // Searches the bytes for the type code rather than walking the atoms, and takes the first match.
  // From the type code, the sample count is at 12 and the size table at 16, after version, flags
  // and the common sample size.
  for (size_t at = 4; at + 20 <= movie.size(); ++at)
    if (std::memcmp(movie.data() + at, "stsz", 4) == 0) {
      std::vector<uint32_t> sizes;
      const uint32_t count = GetBE32(movie, at + 12);
      for (uint32_t i = 0; i < count; ++i) sizes.push_back(GetBE32(movie, at + 16 + 4 * i));
      return sizes;
    }
  return {};
}

// The data and idx1 flags of the AVI's video chunks, in file order.
std::vector<Frame> AviFrames(const Bytes& avi) {
  std::vector<Frame> frames;
  const AviNode riff = WalkAvi(avi);
  const AviNode* movi = riff.Child(FCC_movi);
  const AviNode* idx1 = riff.Child(FCC_idx1);
  if (!movi || !idx1) return frames;
  for (const AviNode& c : movi->children)
    if (ChunkStreamNumber(c.id) == 0) frames.push_back({Bytes(avi.begin() + c.Data(), avi.begin() + c.Data() + c.size), 0});
  // The nth idx1 entry of stream 0 gives its flags to the nth chunk of stream 0; offsets are not
  // compared. Entries are 16 bytes, id first and flags at 4. Chunks without an entry keep flags 0,
  // and surplus entries are ignored.
  size_t n = 0;
  for (size_t at = idx1->Data(); at + 16 <= idx1->Data() + idx1->size && n < frames.size(); at += 16)
    if (ChunkStreamNumber(GetLE32(avi, at)) == 0) frames[n++].flags = GetLE32(avi, at + 4) & AVIIF_KEYFRAME;
  return frames;
}

TEST_F(EmptyFrames, StayEmptySamplesAndComeBackAsEmptyChunks) {
  const Codec codecs[] = {
      {"MJPG", FourCC("MJPG"), 24, 8, Pattern(6, 100)},
      {"raw", BI_RGB, 24, 8, Pattern(6, 8 * 8 * 3)},
      {"H264", FourCC("H264"), 24, 32, H264Frames()},
  };
  // For the six-frame patterns these are the start, the middle, the end, and a mix with two
  // empties in a row.
  const std::vector<std::vector<size_t>> places = {{0}, {3}, {6}, {0, 0, 2, 6}};
  for (const Codec& codec : codecs) {
    for (const auto& before : places) {
      const std::vector<Frame> frames = WithEmpty(codec.frames, before);
      SCOPED_TRACE(std::string(codec.name) + " empty before " + testing::PrintToString(before));
      const Bytes movie = Convert(Build(codec, frames), "dropped.avi", "dropped.mov");
      const std::vector<uint32_t> sizes = SampleSizes(movie);
      ASSERT_EQ(sizes.size(), frames.size());
      for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(sizes[i] == 0, frames[i].data.empty()) << "sample " << i;

      const std::vector<Frame> back = AviFrames(Convert(movie, "dropped.mov", "back.avi"));
      ASSERT_EQ(back.size(), frames.size());
      for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(back[i].data, frames[i].data) << "frame " << i;
        // An empty frame went in with flags 0, so it must not come back marked as a key frame.
        EXPECT_EQ(back[i].flags, frames[i].flags) << "frame " << i;
      }
    }
  }
}

// A movie whose video samples are all empty has nothing to show: refused
// with its cause, no file left.
TEST_F(EmptyFrames, AMovieOfOnlyEmptyFramesIsRefusedWithItsCause) {
  const Codec mjpg = {"MJPG", FourCC("MJPG"), 24, 8, Pattern(2, 100)};
  // WithEmpty on no frames gives three empties. This direction succeeds; the refusal is for the
  // way back.
  const Bytes movie = Convert(Build(mjpg, WithEmpty({}, {0, 0, 0})), "dropped.avi", "empty.mov");
  ASSERT_FALSE(movie.empty());
  const std::string path = Path("empty.mov");
  ASSERT_EQ(OpenSource(path.c_str(), "empty.mov"), 1) << testing::PrintToString(fake_.Texts());
  ASSERT_EQ(BeginConversion(Path("empty.avi").c_str()), 1) << testing::PrintToString(fake_.Texts());
  // Opening and beginning succeed, so the refusal comes while the conversion runs.
  EXPECT_EQ(RunConversion(), 0);
  EXPECT_EQ(fake_.Texts().front(), "Every video frame of the movie is empty") << testing::PrintToString(fake_.Texts());
  EXPECT_FALSE(std::filesystem::exists(Path("empty.avi")));
  EXPECT_EQ(WorkFilesLeft(), 0);
}

}  // namespace
