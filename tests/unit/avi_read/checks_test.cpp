/*
 * Tests how CheckStreams reconciles the headers of an AVI and which audio formats it refuses. The
 * fixture links its own members into a consistent two-stream AviFile; a test bends a few fields,
 * calls Check and reads the records back. Corrections land in those same records, so a second call
 * within one test starts from what the first left. Messages are seen through the fake display's
 * boxes, with queued answers, or through the warning log.
 */
#include <gtest/gtest.h>

#include "avi/avi_read.h"
#include "core/job.h"
#include "platform/messages.h"
#include "tests/support/fake_display.h"

namespace {

// Records of a two-stream file held in the test, as the reader leaves them.
class ChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTest(&fake_);
    header_ = {};
    header_.dwMicroSecPerFrame = 100000;  // 100 frames: 10.0 s
    header_.dwTotalFrames = 100;
    header_.dwStreams = 2;
    header_.dwWidth = 320;
    header_.dwHeight = 240;
    videoHeader_ = {};
    videoHeader_.fccType = FCC_vids;
    videoHeader_.fccHandler = FCC_cvid;
    videoHeader_.dwScale = 1;
    videoHeader_.dwRate = 10;
    // 100 units at 10 / 1 per second last 10.0 s, the same as the file header.
    videoHeader_.dwLength = 100;
    video_ = {};
    video_.bmi.biWidth = 320;
    video_.bmi.biHeight = 240;
    video_.bmi.biBitCount = 24;
    video_.bmi.biCompression = FCC_cvid;
    audioHeader_ = {};
    audioHeader_.fccType = FCC_auds;
    audioHeader_.dwScale = 1;
    audioHeader_.dwRate = 22050;
    // 220500 / 22050 is also 10.0 s, so a test that leaves the timing alone gets no length
    // question.
    audioHeader_.dwLength = 220500;
    audio_ = {WAVE_FORMAT_PCM, 1, 22050, 22050, 1, 8};
    streams_[0] = {&videoHeader_, nullptr, &video_};
    streams_[1] = {&audioHeader_, &audio_, nullptr};
    list_[0] = &streams_[0];
    list_[1] = &streams_[1];
    avi_ = {&header_, list_, 0, 1, -1, -1};
  }
  // The fake display is a member and dies with the fixture, so the job must let go of it first.
  void TearDown() override { SetJobDisplay(nullptr); }

  int Check() { return CheckStreams(&avi_); }

  FakeDisplay fake_;
  MainAVIHeader header_;
  AVIStreamHeader videoHeader_, audioHeader_;
  AviVideoFormat video_;
  PCMWAVEFORMAT audio_;
  AviStream streams_[2];
  AviStream* list_[2];
  AviFile avi_;
};

TEST_F(ChecksTest, AgreeingFileShowsNothingAndChangesNothing) {
  EXPECT_TRUE(Check());
  EXPECT_TRUE(fake_.boxes.empty());
  EXPECT_EQ(videoHeader_.dwRate, 10u);
  EXPECT_EQ(audioHeader_.dwRate, 22050u);
  // -1 stands for a frame size that was not replaced.
  EXPECT_EQ(avi_.savedFrameWidth, -1);
}

TEST_F(ChecksTest, VideoLengthWithinAMillisecondIsLeftAndBeyondIsReplacedSilently) {
  videoHeader_.dwRate = 2000;
  // Half a millisecond away from the file's 10.0 s, so within the tolerance.
  videoHeader_.dwLength = 20001;  // 10.0005 s
  SetWarnings(1);
  EXPECT_TRUE(Check());
  EXPECT_EQ(videoHeader_.dwLength, 20001u);
  EXPECT_TRUE(fake_.boxes.empty());

  SetWarnings(0);
  videoHeader_.dwLength = 20004;  // 10.002 s
  EXPECT_TRUE(Check());
  // The stream takes over the file's timing: 100 frames of 100000 / 1000000 s make 10.0 s again.
  EXPECT_EQ(videoHeader_.dwScale, 100000u);
  EXPECT_EQ(videoHeader_.dwRate, 1000000u);
  EXPECT_EQ(videoHeader_.dwLength, 100u);
  EXPECT_TRUE(fake_.boxes.empty());
}

// With no answer queued the question counts as No, and the rate becomes 242550 samples / 10.0 s =
// 24255. With Yes the 11.0 s stand.
TEST_F(ChecksTest, AudioLengthQuestionDecidesTheRate) {
  audioHeader_.dwLength = 242550;  // 11.0 s
  SetWarnings(1);
  // No: the rate is made to fit the file.
  EXPECT_TRUE(Check());
  EXPECT_EQ(audioHeader_.dwRate, 24255u);
  EXPECT_EQ(audioHeader_.dwLength, 242550u);
  ASSERT_EQ(fake_.boxes.size(), 1u);
  EXPECT_EQ(fake_.boxes[0].text, "Use stream length?");
  ASSERT_GE(WarningLineCount(), 2);
  EXPECT_STREQ(WarningLine(0), "Stream 1 length = 11.000000");
  EXPECT_STREQ(WarningLine(1), "File Length = 10.000000");

  // Yes: nothing changes, and the audio checks still run.
  audioHeader_.dwRate = 22050;
  // Four channels are refused, which shows that the checks after the question are reached.
  audio_.nChannels = 4;
  fake_.boxes.clear();
  fake_.answers.push_back(ANSWER_YES);
  EXPECT_FALSE(Check());
  EXPECT_EQ(audioHeader_.dwRate, 22050u);
  EXPECT_EQ(fake_.Texts().back(), "The audio trak contains 4 channels");
}

TEST_F(ChecksTest, AudioFormatsThatCannotBeCopiedAreRefused) {
  struct Case {
    uint16_t tag, channels, bits, blockAlign;
    const char* message;  // nullptr: accepted
  };
  // Rows meant to fail on one rule satisfy others where possible: 3 channels of 16 bits have the
  // right block of 6 bytes, and 2 channels of 32 bits the right block of 8. For 2 channels of 24
  // bits the block must be 2 * 3 = 6, so 8 is refused.
  const Case cases[] = {
      {WAVE_FORMAT_PCM, 1, 8, 1, nullptr},
      {WAVE_FORMAT_PCM, 2, 16, 4, nullptr},
      {WAVE_FORMAT_PCM, 2, 24, 6, nullptr},
      {WAVE_FORMAT_PCM, 0, 8, 0, "The audio trak contains 0 channels"},
      {WAVE_FORMAT_PCM, 3, 16, 6, "The audio trak contains 3 channels"},
      // Codings of their own are named, before their channels are judged.
      {2, 2, 4, 4, "MS ADPCM sound cannot be stored in a movie without recompression"},
      {0x0161, 6, 16, 12, "WMA sound cannot be stored in a movie without recompression"},
      {0x1234, 1, 16, 2, "Compressed Audio is not supported\n"},
      // Codings a movie carries as they are, with as many channels as they hold.
      {WAVE_FORMAT_MPEGLAYER3, 2, 0, 1, nullptr},
      {WAVE_FORMAT_AC3, 6, 16, 3840, nullptr},
      {WAVE_FORMAT_MULAW, 1, 8, 1, nullptr},
      {WAVE_FORMAT_AC3, 9, 16, 3840, "The audio trak contains 9 channels"},
      {WAVE_FORMAT_MPEGLAYER3, 0, 0, 1, "The audio trak contains 0 channels"},
      {WAVE_FORMAT_AAC, 2, 16, 768, "The AAC sound has no decoder configuration behind its format"},
      {WAVE_FORMAT_PCM, 2, 24, 8, "The audio's blocks of 8 bytes do not hold 2 channels of 24 bits"},
      {WAVE_FORMAT_PCM, 2, 32, 8, "Only 8-bit, 16-bit and 24-bit PCM audio can be converted"},
      {WAVE_FORMAT_PCM, 1, 12, 2, "Only 8-bit, 16-bit and 24-bit PCM audio can be converted"},
  };
  for (const Case& c : cases) {
    // Boxes pile up across calls, so each row starts with none. The timing agrees throughout,
    // which leaves the refusal as the only box.
    fake_.boxes.clear();
    audio_.wFormatTag = c.tag;
    audio_.nChannels = c.channels;
    audio_.wBitsPerSample = c.bits;
    audio_.nBlockAlign = c.blockAlign;
    EXPECT_EQ(Check(), c.message ? 0 : 1) << c.bits;
    if (c.message) {
      ASSERT_EQ(fake_.boxes.size(), 1u);
      EXPECT_EQ(fake_.boxes[0].text, c.message);
    } else {
      EXPECT_TRUE(fake_.boxes.empty());
    }
  }
}

// Zero codes become FCC_DIB in both places. The bitmap's 320x240 wins over the file header's
// 160x120, and the replaced size is kept in the saved fields.
TEST_F(ChecksTest, VideoCodesAndFrameSizeAreFilledIn) {
  videoHeader_.fccHandler = 0;
  video_.bmi.biCompression = 0;
  header_.dwWidth = 160;
  header_.dwHeight = 120;
  SetWarnings(1);
  EXPECT_TRUE(Check());
  EXPECT_EQ(videoHeader_.fccHandler, FCC_DIB);
  EXPECT_EQ(video_.bmi.biCompression, FCC_DIB);
  EXPECT_EQ(header_.dwWidth, 320u);
  EXPECT_EQ(header_.dwHeight, 240u);
  EXPECT_EQ(avi_.savedFrameWidth, 160);
  EXPECT_EQ(avi_.savedFrameHeight, 120);
  ASSERT_EQ(WarningLineCount(), 2);
  EXPECT_STREQ(WarningLine(0), "Video codec may not be supported in MOV format");
}

TEST_F(ChecksTest, TopDownBitmapsKeepTheirHeightsMagnitude) {
  // A negative height marks a bitmap stored from the top row down; only its magnitude is compared
  // with the file header.
  video_.bmi.biHeight = -240;
  EXPECT_TRUE(Check());
  EXPECT_EQ(header_.dwHeight, 240u);
  EXPECT_EQ(avi_.savedFrameHeight, -1);  // nothing was replaced
  header_.dwHeight = 120;
  EXPECT_TRUE(Check());
  EXPECT_EQ(header_.dwHeight, 240u);
  EXPECT_EQ(avi_.savedFrameHeight, 120);
}

TEST_F(ChecksTest, CodecAndPaletteWarnings) {
  struct Case {
    uint32_t handler;
    uint16_t bits;
    bool codecWarning, paletteWarning;
  };
  // The palette warning follows the depth: 8 and 4 bits raise it, 24 does not. Codes are matched
  // with their case, so "CVID" draws the codec warning that FCC_cvid does not.
  const Case cases[] = {
      {FCC_cvid, 24, false, false}, {FCC_QX31, 8, false, true}, {FCC_qx32, 24, false, false},
      {FCC_QWK9, 24, false, false}, {FourCC("CVID"), 24, true, false}, {FCC_msvc, 4, true, true},
  };
  SetWarnings(1);
  for (const Case& c : cases) {
    // Both the open state and the log are reset, so that the lines counted below belong to this
    // row alone.
    fake_.warningsOpen = 0;
    ClearWarningLog();
    videoHeader_.fccHandler = c.handler;
    video_.bmi.biBitCount = c.bits;
    EXPECT_TRUE(Check());
    int lines = WarningLineCount();
    // The palette line must come first when there is one, while the codec line may stand anywhere.
    // Wrapping in std::string compares the text, not the pointers.
    bool palette = lines > 0 && std::string(WarningLine(0)) == "AVI file contains palette information.";
    bool codec = false;
    for (int i = 0; i < lines; i++)
      codec = codec || std::string(WarningLine(i)) == "Video codec may not be supported in MOV format";
    EXPECT_EQ(palette, c.paletteWarning) << c.handler;
    EXPECT_EQ(codec, c.codecWarning) << c.handler;
  }
}

TEST_F(ChecksTest, ZeroRatesAndLengthsNeverDivide) {
  // A file without frames (sound only) adjusts no stream.
  header_.dwTotalFrames = 0;
  audioHeader_.dwLength = 1;
  EXPECT_TRUE(Check());
  EXPECT_EQ(audioHeader_.dwRate, 22050u);
  EXPECT_EQ(videoHeader_.dwLength, 100u);

  // A stream without a rate in a timed file takes the file's timing.
  header_.dwTotalFrames = 100;
  videoHeader_.dwRate = 0;
  audioHeader_.dwRate = 0;
  audioHeader_.dwLength = 220500;
  EXPECT_TRUE(Check());
  EXPECT_EQ(videoHeader_.dwRate, 1000000u);
  // The missing rate is worked out from the file's length: 220500 samples / 10.0 s = 22050.
  EXPECT_EQ(audioHeader_.dwRate, 22050u);

  // Without a rate and without a file length there is no timing at all.
  header_.dwTotalFrames = 0;
  // The call before filled this rate in, so it is cleared again. The video keeps its new rate,
  // which is why the message names stream 1.
  audioHeader_.dwRate = 0;
  EXPECT_FALSE(Check());
  EXPECT_EQ(fake_.Texts().back(), "Stream 1 has no rate, so its timing cannot be converted");
}

TEST_F(ChecksTest, NoStreamsIsAccepted) {
  // Only the count changes; the list still points to both streams.
  header_.dwStreams = 0;
  EXPECT_TRUE(Check());
}

}  // namespace
