// A synthetic movie converted to AVI: the chunk tree and every field are
// checked against the movie they came from, then the whole file against a
// recorded MD5, so a change in the output shows as one changed line.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "avi/avi_format.h"
#include "core/job.h"
#include "tests/support/job_fixture.h"
#include "tests/support/md5.h"
#include "tests/support/mov_builder.h"
#include "tests/unit/m2a/m2a_support.h"

namespace {

// The reference: the MD5 of the whole AVI the case writes.
constexpr GoldenDigest kGolden = {"movie to avi, three tracks interleaved", "e5446d14ea1f431bbcd3c13af01e6e91"};

// Video 'cvid' 32 x 24 in chunks of two, one and three frames (key frames 1
// and 4, odd sizes among them), 16-bit stereo twos at 22,050 Hz and 8-bit
// mono twos at 11,025 Hz, stored interleaved with the sound ahead.
MovRecipe GoldenMovie() {
  MovRecipe recipe;
  recipe.ftyp = true;
  recipe.wide = true;
  recipe.timeScale = 600;
  recipe.duration = 240;
  std::vector<Bytes> frames;
  const size_t frameSizes[] = {301, 120, 77, 410, 96, 55};
  for (size_t i = 0; i < 6; ++i) frames.push_back(PatternBytes(frameSizes[i], static_cast<uint32_t>(10 + i)));
  MovTrackRecipe video = VideoTrackRecipe(FCC_cvid, 32, 24, 24, frames, 40, 600, {1, 4});
  // Chunks: frames 1-2, 3, 4-6.
  video.stsc = {{1, 2, 1}, {2, 1, 1}, {3, 3, 1}};
  video.chunks = {Bytes(), Bytes(), Bytes()};
  for (size_t i = 0; i < 6; ++i) AppendBytes(video.chunks[i < 2 ? 0 : i < 3 ? 1 : 2], frames[i]);
  recipe.tracks.push_back(video);

  Bytes stereo0 = PatternBytes(4 * 441, 40);
  stereo0[0] = 0x12;
  stereo0[1] = 0x34;
  recipe.tracks.push_back(SoundTrackRecipe(FCC_twos, 2, 16, 22050, {stereo0, PatternBytes(4 * 882, 41),
                                                               PatternBytes(4 * 3969, 42)}));
  Bytes mono0 = PatternBytes(441, 50);
  mono0[0] = 0x00;
  mono0[1] = 0x7F;
  recipe.tracks.push_back(SoundTrackRecipe(FCC_twos, 1, 8, 11025, {mono0, PatternBytes(2205, 51)}));
  // mdat: sound 1/0, sound 2/0, video 0, sound 1/1, video 1, sound 2/1, video 2, sound 1/2.
  recipe.order = {{1, 0}, {2, 0}, {0, 0}, {1, 1}, {0, 1}, {2, 1}, {0, 2}, {1, 2}};
  return recipe;
}

struct ExpectedChunk {
  std::string id;
  uint32_t flags;
  Bytes data;
};

Bytes Unsigned(Bytes b) {
  for (uint8_t& v : b) v = static_cast<uint8_t>(v + 0x80);
  return b;
}

class GoldenM2ATest : public JobTest {};

TEST_F(GoldenM2ATest, MovieBecomesTheAviLaidOutExactly) {
  const MovRecipe recipe = GoldenMovie();
  const std::string source = WriteTempFile(BuildMovie(recipe), "golden.mov");
  ASSERT_FALSE(source.empty());
  ASSERT_TRUE(OpenSource(source.c_str(), "golden.mov"));
  const std::string out = Path("golden.avi");
  ASSERT_TRUE(BeginConversion(out.c_str()));
  ASSERT_TRUE(RunConversion());
  EXPECT_STREQ(gJob.statusText, "Conversion Complete - Re-interleave for best performance");
  const Bytes avi = ReadWholeFile(out);

  // What the plan must produce, in mdat order: one chunk per video frame.
  const MovTrackRecipe& video = recipe.tracks[0];
  std::vector<ExpectedChunk> expected;
  size_t frame = 0;
  const size_t framesInChunk[] = {2, 1, 3};
  for (auto [t, c] : recipe.order) {
    const Bytes& data = recipe.tracks[t].chunks[c];
    if (t == 0) {
      size_t at = 0;
      for (size_t i = 0; i < framesInChunk[c]; ++i, ++frame) {
        const uint32_t size = video.sampleSizes[frame];
        const bool key = frame == 0 || frame == 3;
        expected.push_back({"00dc", key ? AVIIF_KEYFRAME : 0u, Bytes(data.begin() + at, data.begin() + at + size)});
        at += size;
      }
    } else if (t == 1) {
      expected.push_back({"01wb", 0, Swapped(data)});
    } else {
      expected.push_back({"02wb", 0, Unsigned(data)});
    }
  }

  // RIFF 'AVI ' holding hdrl, movi and idx1, nothing else.
  const AviNode riff = WalkAvi(avi);
  ASSERT_EQ(riff.id, FCC_RIFF);
  EXPECT_EQ(riff.size, avi.size() - 8);
  EXPECT_EQ(riff.listType, FCC_AVI);
  ASSERT_EQ(riff.children.size(), 3u);
  const AviNode& hdrl = riff.children[0];
  const AviNode& movi = riff.children[1];
  const AviNode& idx1 = riff.children[2];
  ASSERT_EQ(hdrl.listType, FCC_hdrl);
  ASSERT_EQ(movi.listType, FCC_movi);
  ASSERT_EQ(idx1.id, FCC_idx1);
  EXPECT_EQ(hdrl.at, 12u);

  // hdrl: avih, then one strl per track with strh and strf.
  ASSERT_EQ(hdrl.children.size(), 4u);
  ASSERT_EQ(hdrl.children[0].id, FCC_avih);
  ASSERT_EQ(hdrl.children[0].size, 56u);
  MainAVIHeader avih;
  std::memcpy(&avih, avi.data() + hdrl.children[0].Data(), sizeof avih);
  // 240 / (600 x 6) s per frame; the largest frame, 410 bytes, 25 times a
  // second, plus the 11,025 bytes a second of the job's (last) sound track.
  EXPECT_EQ(avih.dwMicroSecPerFrame, 66666u);
  EXPECT_EQ(avih.dwMaxBytesPerSec, static_cast<uint32_t>(11025.0 + 6.0 / 240 * 600 * 410));
  EXPECT_EQ(avih.dwPaddingGranularity, 0u);
  EXPECT_EQ(avih.dwFlags, 0x410u);
  EXPECT_EQ(avih.dwTotalFrames, 6u);
  EXPECT_EQ(avih.dwInitialFrames, 1u);  // one chunk of track 2 ahead of the first frame
  EXPECT_EQ(avih.dwStreams, 3u);
  EXPECT_EQ(avih.dwSuggestedBufferSize, 0u);
  EXPECT_EQ(avih.dwWidth, 32u);
  EXPECT_EQ(avih.dwHeight, 24u);
  for (uint32_t reserved : avih.dwReserved) EXPECT_EQ(reserved, 0u);

  struct StreamExpect {
    uint32_t fccType, fccHandler, dwInitialFrames, dwScale, dwRate, dwLength, dwSampleSize, strfSize;
  };
  const StreamExpect streams[] = {
      {FCC_vids, FCC_cvid, 0, 66666, 1000000, 6, 0, 40},
      {FCC_auds, 0, 1, 600, 22050 * 600, 441 + 882 + 3969, 4, 16},
      {FCC_auds, 0, 1, 600, 11025 * 600, 441 + 2205, 1, 16},
  };
  for (int t = 0; t < 3; ++t) {
    SCOPED_TRACE(t);
    const AviNode& strl = hdrl.children[1 + t];
    ASSERT_EQ(strl.listType, FCC_strl);
    ASSERT_EQ(strl.children.size(), 2u);
    ASSERT_EQ(strl.children[0].id, FCC_strh);
    ASSERT_EQ(strl.children[0].size, 56u);
    ASSERT_EQ(strl.children[1].id, FCC_strf);
    EXPECT_EQ(strl.size, 4 + 64 + 8 + streams[t].strfSize);
    AVIStreamHeader strh;
    std::memcpy(&strh, avi.data() + strl.children[0].Data(), sizeof strh);
    EXPECT_EQ(strh.fccType, streams[t].fccType);
    EXPECT_EQ(strh.fccHandler, streams[t].fccHandler);
    EXPECT_EQ(strh.dwFlags, 0u);
    EXPECT_EQ(strh.wPriority, 0);
    EXPECT_EQ(strh.wLanguage, 0);
    EXPECT_EQ(strh.dwInitialFrames, streams[t].dwInitialFrames);
    EXPECT_EQ(strh.dwScale, streams[t].dwScale);
    EXPECT_EQ(strh.dwRate, streams[t].dwRate);
    EXPECT_EQ(strh.dwStart, 0u);
    EXPECT_EQ(strh.dwLength, streams[t].dwLength);
    EXPECT_EQ(strh.dwSuggestedBufferSize, 0u);
    EXPECT_EQ(strh.dwQuality, -1);
    EXPECT_EQ(strh.dwSampleSize, streams[t].dwSampleSize);
    EXPECT_EQ(strh.rcFrame.left | strh.rcFrame.top | strh.rcFrame.right | strh.rcFrame.bottom, 0);
    EXPECT_EQ(strl.children[1].size, streams[t].strfSize);
  }
  BITMAPINFOHEADER bmi;
  std::memcpy(&bmi, avi.data() + hdrl.children[1].children[1].Data(), sizeof bmi);
  EXPECT_EQ(bmi.biSize, 40u);
  EXPECT_EQ(bmi.biWidth, 32);
  EXPECT_EQ(bmi.biHeight, 24);
  EXPECT_EQ(bmi.biPlanes, 1);
  EXPECT_EQ(bmi.biBitCount, 24);
  EXPECT_EQ(bmi.biCompression, FCC_cvid);
  EXPECT_EQ(bmi.biSizeImage | bmi.biClrUsed | bmi.biClrImportant, 0u);
  EXPECT_EQ(bmi.biXPelsPerMeter | bmi.biYPelsPerMeter, 0);
  const uint16_t channels[] = {2, 1}, bits[] = {16, 8};
  const uint32_t rates[] = {22050, 11025};
  for (int s = 0; s < 2; ++s) {
    PCMWAVEFORMAT wf;
    std::memcpy(&wf, avi.data() + hdrl.children[2 + s].children[1].Data(), sizeof wf);
    EXPECT_EQ(wf.wFormatTag, 1);
    EXPECT_EQ(wf.nChannels, channels[s]);
    EXPECT_EQ(wf.nSamplesPerSec, rates[s]);
    EXPECT_EQ(wf.nAvgBytesPerSec, rates[s] * channels[s] * bits[s] / 8);
    EXPECT_EQ(wf.nBlockAlign, channels[s] * bits[s] / 8);
    EXPECT_EQ(wf.wBitsPerSample, bits[s]);
  }

  // movi: the data chunks straight after the list type, in plan order.
  const size_t moviStart = movi.at + 8;
  ASSERT_EQ(movi.children.size(), expected.size());
  EXPECT_EQ(movi.children[0].at, moviStart + 4);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const AviNode& chunk = movi.children[i];
    EXPECT_EQ(ChunkIdText(chunk.id), expected[i].id);
    ASSERT_EQ(chunk.size, expected[i].data.size());
    EXPECT_TRUE(std::equal(expected[i].data.begin(), expected[i].data.end(), avi.begin() + chunk.Data()));
  }

  // idx1: one entry per chunk, offsets from the movi list type.
  ASSERT_EQ(idx1.size, 16 * expected.size());
  const std::vector<AVIINDEXENTRY> index = ParseEntries(avi, idx1.Data(), expected.size());
  ASSERT_EQ(index.size(), expected.size());
  for (size_t i = 0; i < index.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(index[i].ckid, movi.children[i].id);
    EXPECT_EQ(index[i].dwFlags, expected[i].flags);
    EXPECT_EQ(index[i].dwChunkOffset, movi.children[i].at - moviStart);
    EXPECT_EQ(index[i].dwChunkLength, movi.children[i].size);
  }
  EXPECT_EQ(index[0].dwChunkOffset, 4u);

  EXPECT_PRED_FORMAT2(OutputHasDigest, kGolden, avi);
}

}  // namespace
