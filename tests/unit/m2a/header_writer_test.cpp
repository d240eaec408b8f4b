/*
 * Checks the AVI header list worked out from movies laid out by hand. A test builds a HandMovie,
 * and Write plans it, turns movie and plan into header records, writes those to a file and parses
 * the file back into a Headers, whose fields are compared with figures worked out beforehand.
 * Planning has to come first, because frame counts and stream lengths are taken from the plan.
 * Refused movies go the same way and show as a result of 0 plus the texts held by fake_. One test
 * skips the writing and asks MaxSampleSize directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "avi/avi_format.h"
#include "core/job.h"
#include "platform/messages.h"
#include "core/convert_m2a.h"
#include "tests/support/job_fixture.h"
#include "tests/unit/m2a/m2a_support.h"

namespace {

// Copies the bytes instead of casting a pointer, so the data may start at any alignment. A null
// node, or a record that would run past the end of the bytes, gives a record of zeros rather than
// a read out of bounds.
template <typename Record>
Record RecordAt(const Bytes& bytes, const AviNode* node) {
  Record r{};
  if (node && node->Data() + sizeof r <= bytes.size()) std::memcpy(&r, bytes.data() + node->Data(), sizeof r);
  return r;
}

// What the header writer wrote from the records worked out, taken apart.
struct Headers {
  // Bytes written for the list, or 0 on failure. After a failure hdrl, strh and strf stay empty,
  // so a test must check this before it indexes them.
  uint32_t result = 0;
  Bytes bytes;
  AviNode hdrl;
  MainAVIHeader avih{};
  std::vector<AVIStreamHeader> strh;
  // These point at nodes inside hdrl, so they hold only while this object lives and hdrl is
  // unchanged; a copy of a Headers would still point into the first one.
  std::vector<const AviNode*> strf;

  const AviNode* Strl(int i) const { return hdrl.Child(FCC_strl, i); }
};

// A fatal check inside Write returns from Write alone and the calling test runs on, which is one
// more reason for the tests to look at the result before the vectors.
class HeaderTest : public JobTest {
 protected:
  // Plans the movie (the headers take their counts from the plan), works
  // out the records and writes the hdrl list into a file of its own.
  void Write(HandMovie& movie, Headers* out) {
    const std::string planPath = Path("plan");
    FileHandle planFile = FileCreate(planPath.c_str());
    InterleavePlan plan{};
    ASSERT_TRUE(PlanInterleave(&movie.file, &plan, planFile, movie.source));
    FileClose(planFile);
    // Drops whatever planning reported, so that the texts a test compares come from the header
    // step only.
    fake_.Clear();
    const std::string outPath = Path("headers.avi");
    FileHandle destination = FileCreate(outPath.c_str());
    AviHeaderRecords records{};
    RiffWriter writer = {destination, 0};
    // When the records cannot be worked out nothing is written and the result stays 0. The records
    // are released on both paths.
    if (AviHeadersFromMovie(&movie.file, &plan, movie.source, &records))
      out->result = WriteHeaderList(&writer, &records);
    ReleaseAviHeaders(&records);
    // The writer has to end at the end of the file, even if it went back to fill in sizes, so that
    // more can be written straight after the list.
    EXPECT_EQ(FileTell(destination), FileLength(destination));
    FileClose(destination);
    out->bytes = ReadWholeFile(outPath);
    if (out->result == 0) return;
    // The result counts the whole list including its own 8-byte head, and since the list is alone
    // in the file it equals the file length.
    EXPECT_EQ(out->result, out->bytes.size());
    std::vector<AviNode> top;
    WalkChunks(out->bytes, 0, out->bytes.size(), &top);
    ASSERT_EQ(top.size(), 1u);
    out->hdrl = top[0];
    ASSERT_EQ(out->hdrl.id, FCC_LIST);
    ASSERT_EQ(out->hdrl.listType, FCC_hdrl);
    // One avih, then one strl for each track in track order, so strh[t] and strf[t] belong to
    // track t.
    ASSERT_EQ(out->hdrl.children.size(), 1 + movie.movie.trackCount);
    const AviNode& avih = out->hdrl.children[0];
    ASSERT_EQ(avih.id, FCC_avih);
    ASSERT_EQ(avih.size, 56u);
    out->avih = RecordAt<MainAVIHeader>(out->bytes, &avih);
    for (uint32_t t = 0; t < movie.movie.trackCount; ++t) {
      const AviNode* strl = out->Strl(static_cast<int>(t));
      ASSERT_NE(strl, nullptr);
      ASSERT_EQ(strl->children.size(), 2u);
      ASSERT_EQ(strl->children[0].id, FCC_strh);
      ASSERT_EQ(strl->children[0].size, 56u);
      ASSERT_EQ(strl->children[1].id, FCC_strf);
      out->strh.push_back(RecordAt<AVIStreamHeader>(out->bytes, &strl->children[0]));
      out->strf.push_back(&strl->children[1]);
    }
  }

  // Blank lines are skipped, so an empty vector means that no warning text was given.
  std::vector<std::string> Warnings() const {
    std::vector<std::string> lines;
    for (int i = 0; i < WarningLineCount(); ++i)
      if (*WarningLine(i)) lines.push_back(WarningLine(i));
    return lines;
  }
};

// Spaced(100, 10, 150) gives 100, 110 and so on up to 1590: chunks of 10 bytes laid end to end.
std::vector<uint32_t> Spaced(uint32_t first, uint32_t step, uint32_t count) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(first + step * i);
  return out;
}

TEST_F(HeaderTest, VideoFrameRateComesFromTheMovieAndThePlan) {
  // 10 s at time scale 600 with 150 frames.
  HandMovie movie({HandVideo(Spaced(100, 10, 150), std::vector<uint32_t>(150, 10))}, 2000, 600, 6000);
  Headers h;
  Write(movie, &h);
  // The 12-byte list head, avih with 8 + 56, the strl head with 12, strh with 8 + 56 and strf with
  // 8 + 40 make 200 bytes.
  ASSERT_EQ(h.result, 12u + 64 + 12 + 64 + 48);
  // 10,000,000 microseconds over 150 frames is 66,666.67, and the fraction is cut off.
  EXPECT_EQ(h.avih.dwMicroSecPerFrame, 66666u);
  EXPECT_EQ(h.avih.dwTotalFrames, 150u);
  EXPECT_EQ(h.avih.dwMaxBytesPerSec, 150u);  // 15 frames a second of at most 10 bytes
  EXPECT_EQ(h.avih.dwFlags, 0x410u);
  EXPECT_EQ(h.avih.dwInitialFrames, 0u);
  EXPECT_EQ(h.avih.dwStreams, 1u);
  EXPECT_EQ(h.avih.dwWidth, 160u);
  EXPECT_EQ(h.avih.dwHeight, 120u);
  EXPECT_EQ(h.avih.dwPaddingGranularity, 0u);
  EXPECT_EQ(h.avih.dwSuggestedBufferSize, 0u);
  const AVIStreamHeader& s = h.strh[0];
  EXPECT_EQ(s.fccType, FCC_vids);
  EXPECT_EQ(s.fccHandler, FCC_cvid);
  // Rate over scale is the frame rate: 1,000,000 / 66,666 is just above 15, the same rounded frame
  // time as in the main header.
  EXPECT_EQ(s.dwScale, 66666u);
  EXPECT_EQ(s.dwRate, 1000000u);
  EXPECT_EQ(s.dwLength, 150u);
  EXPECT_EQ(s.dwQuality, -1);
  EXPECT_EQ(s.dwSampleSize, 0u);
  EXPECT_EQ(s.dwInitialFrames, 0u);
  // A 'cvid' track without colour table: a bare bitmap header.
  EXPECT_EQ(h.strf[0]->size, 40u);
  const BITMAPINFOHEADER bmi = RecordAt<BITMAPINFOHEADER>(h.bytes, h.strf[0]);
  EXPECT_EQ(bmi.biSize, 40u);
  EXPECT_EQ(bmi.biWidth, 160);
  EXPECT_EQ(bmi.biHeight, 120);
  EXPECT_EQ(bmi.biPlanes, 1);
  EXPECT_EQ(bmi.biBitCount, 24);
  EXPECT_EQ(bmi.biCompression, FCC_cvid);
  EXPECT_EQ(bmi.biSizeImage, 0u);
}

// The stream header keeps rate times 600 over a scale of 600, so part of a fraction survives:
// 22,254.545 x 600 gives 13,352,727. The wave format holds whole hertz only, so there the fraction
// is lost, and that loss is what the warning tells.
TEST_F(HeaderTest, SoundRateIsKeptToASixHundredthOfAHertz) {
  struct Case {
    const char* name;
    uint32_t sampleRate;  // 16.16
    uint32_t dwRate;
    uint32_t nSamplesPerSec;
    bool warned;
  };
  const Case cases[] = {
      {"22,050 Hz exactly", 22050u << 16, 13230000, 22050, false},
      {"about 22,254.545 Hz", (22254u << 16) | 35747u, 13352727, 22254, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetMessages();
    SetWarnings(1);
    HandTrack sound = HandSound({1000}, 100);
    sound.sampleRate = c.sampleRate;
    HandMovie movie({HandVideo({100}, {10}), sound}, 2000);
    Headers h;
    Write(movie, &h);
    ASSERT_NE(h.result, 0u);
    const AVIStreamHeader& s = h.strh[1];
    EXPECT_EQ(s.fccType, FCC_auds);
    EXPECT_EQ(s.fccHandler, 0u);
    EXPECT_EQ(s.dwScale, 600u);
    EXPECT_EQ(s.dwRate, c.dwRate);
    EXPECT_EQ(s.dwSampleSize, 1u);
    EXPECT_EQ(s.dwLength, 100u);
    EXPECT_EQ(s.dwQuality, -1);
    ASSERT_EQ(h.strf[1]->size, 16u);
    const PCMWAVEFORMAT wf = RecordAt<PCMWAVEFORMAT>(h.bytes, h.strf[1]);
    EXPECT_EQ(wf.wFormatTag, 1);
    EXPECT_EQ(wf.nChannels, 1);
    EXPECT_EQ(wf.nSamplesPerSec, c.nSamplesPerSec);
    EXPECT_EQ(wf.nAvgBytesPerSec, c.nSamplesPerSec);
    EXPECT_EQ(wf.nBlockAlign, 1);
    EXPECT_EQ(wf.wBitsPerSample, 8);
    if (c.warned)
      EXPECT_EQ(Warnings(), std::vector<std::string>{"The MOV file contains a fractional audio sampling rate"});
    else
      EXPECT_TRUE(Warnings().empty());
  }
}

// The count is of sound chunks stored before the first video chunk, and it goes into the main
// header and the sound stream but not the video stream. When all the sound lies ahead of the
// video, as in the last case, it is 0 and not 2.
TEST_F(HeaderTest, InitialFramesCountSoundStoredAheadOfTheVideo) {
  struct Case {
    const char* name;
    std::vector<uint32_t> sound, video;
    uint32_t initialFrames;
  };
  const std::vector<Case> cases = {
      {"one sound chunk ahead", {1000, 50000}, {20000, 30000}, 1},
      {"two sound chunks ahead", {1000, 2000, 50000}, {20000}, 2},
      {"video first", {1000, 50000}, {100, 200}, 0},
      {"all sound before the video", {1000, 2000}, {20000}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandMovie movie({HandVideo(c.video, std::vector<uint32_t>(c.video.size(), 10)), HandSound(c.sound, 10)},
                    60000);
    Headers h;
    Write(movie, &h);
    ASSERT_NE(h.result, 0u);
    EXPECT_EQ(h.avih.dwInitialFrames, c.initialFrames);
    EXPECT_EQ(h.strh[1].dwInitialFrames, c.initialFrames);
    EXPECT_EQ(h.strh[0].dwInitialFrames, 0u);
  }
}

// Without video the three sound chunks stand in for frames: 10 s / 3 gives 3,333,333 microseconds
// each. Stereo at 16 bits makes 4 bytes a sample frame, so 44,100 Hz needs 176,400 bytes a second.
TEST_F(HeaderTest, SoundOnlyMovieCountsSoundChunksAsFrames) {
  HandTrack sound = HandSound({100, 20000, 40000}, 4410, 2, 16, FCC_twos);
  sound.sampleRate = 44100u << 16;
  HandMovie movie({sound}, 60000, 600, 6000);
  Headers h;
  Write(movie, &h);
  ASSERT_NE(h.result, 0u);
  EXPECT_EQ(h.avih.dwMaxBytesPerSec, 176400u);
  EXPECT_EQ(h.avih.dwTotalFrames, 3u);
  EXPECT_EQ(h.avih.dwMicroSecPerFrame, 3333333u);
  EXPECT_EQ(h.strh[0].dwSampleSize, 4u);
  EXPECT_EQ(h.strh[0].dwLength, 3u * 4410);
  const PCMWAVEFORMAT wf = RecordAt<PCMWAVEFORMAT>(h.bytes, h.strf[0]);
  EXPECT_EQ(wf.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(wf.nBlockAlign, 4);
  EXPECT_EQ(wf.wBitsPerSample, 16);
}

TEST_F(HeaderTest, LargestSampleOfAConstantSizeTableIsThatSize) {
  // A count the file cannot back: one lookup answers, no walk of ~4 billion.
  HandTrack video = HandVideo({100}, {}, {{1, 1, 1}});
  video.constantSize = 900;
  video.constantCount = 0xFFFFFFF0u;
  HandMovie movie({video}, 2000);
  // A span marked whole covers the entire track, so the lookup is not limited to a range of
  // samples.
  TrackSpan whole{};
  whole.whole = 1;
  EXPECT_EQ(MaxSampleSize(TrackTablesFor(&movie.file.tables, 0), &whole, movie.source), 900u);
}

TEST_F(HeaderTest, ColourTableBecomesThePalette) {
  // A ctab body: seed, flags, size, then 256 entries of value, red, green, blue.
  Bytes ctab;
  // The body is 4 + 2 + 2 bytes of head and 256 entries of 8 bytes, 2,056 in all. The size field
  // holds the last index, 255, not the count.
  AppendBE32(ctab, 0);
  AppendBE16(ctab, 0x8000);
  AppendBE16(ctab, 255);
  for (uint32_t i = 0; i < 256; ++i) {
    AppendBE16(ctab, static_cast<uint16_t>(i));
    // Each component has 16 bits and the palette keeps the high byte. The low bytes 0x11, 0x22 and
    // 0x33 are fixed, so a reader that took the wrong half would be found out.
    AppendBE16(ctab, static_cast<uint16_t>(i << 8 | 0x11));
    AppendBE16(ctab, static_cast<uint16_t>((255 - i) << 8 | 0x22));
    AppendBE16(ctab, static_cast<uint16_t>((i ^ 0x5A) << 8 | 0x33));
  }
  ASSERT_EQ(ctab.size(), 2056u);
  HandTrack video = HandVideo({100}, {10});
  video.format = FCC_DIB;
  video.depth = 8;
  video.colourTable = ctab;
  HandMovie movie({video}, 1000);
  Headers h;
  Write(movie, &h);
  ASSERT_NE(h.result, 0u);
  EXPECT_EQ(h.strh[0].fccHandler, FCC_DIB);
  // 40 bytes of bitmap header and 256 palette entries of 4 bytes. A biClrUsed of 0 means the full
  // 256 colours at 8 bits.
  ASSERT_EQ(h.strf[0]->size, 1064u);
  const BITMAPINFOHEADER bmi = RecordAt<BITMAPINFOHEADER>(h.bytes, h.strf[0]);
  EXPECT_EQ(bmi.biCompression, BI_RGB);
  EXPECT_EQ(bmi.biClrUsed, 0u);
  EXPECT_EQ(bmi.biBitCount, 8);
  const size_t quads = h.strf[0]->Data() + 40;
  for (uint32_t i = 0; i < 256; ++i) {
    // Palette entries run blue, green, red, zero, the reverse of the red, green, blue order in the
    // ctab.
    const uint8_t expected[4] = {static_cast<uint8_t>(i ^ 0x5A), static_cast<uint8_t>(255 - i),
                                 static_cast<uint8_t>(i), 0};
    ASSERT_EQ(std::memcmp(h.bytes.data() + quads + 4 * i, expected, 4), 0) << i;
  }
}

// A second video or sound track carries its own counts; the main header's
// frame figures are those of the job's video track.
TEST_F(HeaderTest, EveryStreamHeaderCountsItsOwnTrack) {
  HandTrack other = HandVideo({200, 400}, {50, 50});
  HandMovie movie({other, HandSound({300}, 700), HandVideo({100, 500, 600}, {10, 10, 10}), HandSound({700}, 90)},
                  1000);
  // HandMovie lets the last track of a kind win, so the job's video track is the one with three
  // frames.
  ASSERT_EQ(movie.file.videoTrack, 2);
  Headers h;
  Write(movie, &h);
  ASSERT_NE(h.result, 0u);
  EXPECT_EQ(h.avih.dwTotalFrames, 3u);
  EXPECT_EQ(h.avih.dwStreams, 4u);
  // One sound track's 22,050 bytes a second plus the job's video: 3 frames in 10 s of at most 10
  // bytes is 3 bytes a second, 22,053 together. The other sound track and the 50-byte frames add
  // nothing.
  EXPECT_EQ(h.avih.dwMaxBytesPerSec, static_cast<uint32_t>(22050 + 3.0 / 6000 * 600 * 10));
  EXPECT_EQ(h.strh[0].dwLength, 2u);
  EXPECT_EQ(h.strh[1].dwLength, 700u);
  EXPECT_EQ(h.strh[2].dwLength, 3u);
  EXPECT_EQ(h.strh[3].dwLength, 90u);
}

// Planning accepts both movies, since Write insists on it; the refusal comes from the header step,
// with exactly one message.
TEST_F(HeaderTest, MoviesThatWouldDivideByZeroAreRefused) {
  struct Case {
    const char* name;
    uint32_t timeScale, duration;
    const char* message;
  };
  const Case cases[] = {
      {"no time scale", 0, 6000, "The movie has no time scale"},
      {"no duration", 600, 0, "The movie has no duration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandMovie movie({HandVideo({100}, {10}), HandSound({200}, 10)}, 1000, c.timeScale, c.duration);
    Headers h;
    Write(movie, &h);
    EXPECT_EQ(h.result, 0u);
    EXPECT_EQ(fake_.Texts(), std::vector<std::string>{c.message});
  }
}

TEST_F(HeaderTest, UnwritableTracksFailTheHeaders) {
  // A track that is neither sound nor video, named by its index in hex.
  std::vector<HandTrack> tracks(10, HandVideo({100}, {10}));
  tracks.push_back(HandVideo({200}, {10}));
  HandMovie movie(tracks, 1000);
  // Changed after the movie is built, so the track keeps its video description and only the media
  // type is wrong. Index 10 is the first that differs in hex, hence the "a" in the message.
  movie.tracks()[10]->mediaType = FourCC("text");
  Headers h;
  Write(movie, &h);
  EXPECT_EQ(h.result, 0u);
  EXPECT_EQ(fake_.Texts(), std::vector<std::string>{"Trak a is neither an audio or video trak\n"});

  // Video samples of size 0 (frames dropped to keep time) are passed over
  // in the rate; a movie of nothing else fails with its cause.
  fake_.Clear();
  HandMovie dropped({HandVideo({100, 200}, {10, 0})}, 1000);
  Headers d;
  Write(dropped, &d);
  EXPECT_NE(d.result, 0u);
  EXPECT_TRUE(fake_.Texts().empty()) << testing::PrintToString(fake_.Texts());
  HandMovie empty({HandVideo({100, 200}, {0, 0})}, 1000);
  Headers e;
  Write(empty, &e);
  EXPECT_EQ(e.result, 0u);
  EXPECT_EQ(fake_.Texts(), std::vector<std::string>{"Every video frame of the movie is empty"});
}

}  // namespace
