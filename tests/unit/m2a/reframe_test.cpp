// H.264 and HEVC movies converted to AVI: every length prefix becomes a
// start code, the configuration's parameter sets go in front of each key
// frame that lacks them, and the indexes give the lengths as written.
// Broken configurations and frames are refused before a file is left.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "avi/avi_format.h"
#include "avi/reframe_copy.h"
#include "core/job.h"
#include "platform/messages.h"
#include "tests/support/job_fixture.h"
#include "tests/support/mov_builder.h"
#include "tests/support/riff_walk.h"

namespace {

using Units = std::vector<Bytes>;

// In H.264 the type is the low five bits of a unit's first byte: 0x67 & 0x1F is 7 (sequence set),
// 0x68 gives 8 (picture set), 0x65 gives 5 (key slice), 0x41 gives 1 and 0x09 gives 9. Change the
// payload freely, but a different first byte turns the unit into another kind.
const Bytes kSps = {0x67, 0x42, 0xC0, 0x0B, 0xAA};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x21};
const Bytes kSlice = {0x41, 0x9A, 0x02, 0x7F};
const Bytes kDelimiter = {0x09, 0xF0};
// HEVC: the type is in bits 1 to 6 of the first byte.
const Bytes kVps = {0x40, 0x01, 0x0C};
// By the same shift, 0x42 >> 1 is 33 here, 0x44 gives 34 and 0x4E gives 39. HevcConfiguration
// derives its array types from these bytes, so they decide more than the frames.
const Bytes kHevcSps = {0x42, 0x01, 0x01, 0x60};
const Bytes kHevcPps = {0x44, 0x01, 0xC1};
const Bytes kSei = {0x4E, 0x01, 0x05, 0x10};
const Bytes kHevcIdr = {0x26, 0x01, 0xAF, 0x09};
const Bytes kHevcSlice = {0x02, 0x01, 0xD0};

// Builds the 'avcC' payload by hand. The length size is stored less one in the low two bits of
// byte 4 (4 becomes 0xFF, 2 becomes 0xFD), and the sequence set count shares byte 5 with three set
// bits, so at most 31 sets fit. Tests patch bytes 0 and 4 by position; keep the head's layout.
Bytes AvcConfiguration(uint8_t lengthSize, const Units& sps, const Units& pps) {
  Bytes b = {1, 0x42, 0xC0, 0x0B, static_cast<uint8_t>(0xFC | (lengthSize - 1)),
             static_cast<uint8_t>(0xE0 | sps.size())};
  for (const Bytes& unit : sps) {
    AppendBE16(b, static_cast<uint16_t>(unit.size()));
    AppendBytes(b, unit);
  }
  // The picture set count has the whole byte to itself, unlike the sequence set count in the head.
  b.push_back(static_cast<uint8_t>(pps.size()));
  for (const Bytes& unit : pps) {
    AppendBE16(b, static_cast<uint16_t>(unit.size()));
    AppendBytes(b, unit);
  }
  return b;
}

// Arrays of one unit each, the array's type taken from its unit.
Bytes HevcConfiguration(uint8_t lengthSize, const Units& arrays) {
  // The head is 23 bytes, of which the version, the length size and the array count are filled in;
  // the rest stays zero.
  Bytes b(23, 0);
  b[0] = 1;
  b[21] = static_cast<uint8_t>(0xFC | (lengthSize - 1));
  b[22] = static_cast<uint8_t>(arrays.size());
  for (const Bytes& unit : arrays) {
    // The top bit marks the array as complete and the low six hold the type: a unit starting with
    // 0x40 has type 32, which gives 0xA0. The unit must not be empty, since its first byte is read
    // here.
    b.push_back(static_cast<uint8_t>(0x80 | (unit[0] >> 1 & 0x3F)));
    AppendBE16(b, 1);
    AppendBE16(b, static_cast<uint16_t>(unit.size()));
    AppendBytes(b, unit);
  }
  return b;
}

// Lays out a sample as the movie stores it: big-endian length, then the unit. Five bytes behind a
// two-byte length start with 00 05. An empty unit leaves a bare zero length, and a unit too long
// for the prefix would have its length truncated, so one-byte cases need units under 256 bytes.
Bytes Prefixed(uint8_t lengthSize, const Units& units) {
  Bytes b;
  for (const Bytes& unit : units) {
    for (int i = lengthSize - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(unit.size() >> (8 * i)));
    AppendBytes(b, unit);
  }
  return b;
}

// The expected form of a frame. Start codes take four bytes whatever the prefix was, so a frame
// with four-byte lengths keeps its size unless parameter sets are added, while one-byte lengths
// grow it by three bytes a unit.
Bytes StartCoded(const Units& units) {
  Bytes b;
  for (const Bytes& unit : units) {
    AppendBytes(b, {0, 0, 0, 1});
    AppendBytes(b, unit);
  }
  return b;
}

// A video track of the format, its configuration in the description, and
// 8-bit sound beside it so that the interleave is a real one.
MovRecipe NalMovie(uint32_t format, uint32_t configurationAtom, const Bytes& configuration,
                   const std::vector<Bytes>& frames, const std::vector<uint32_t>& keyFrames) {
  MovRecipe recipe;
  recipe.duration = static_cast<uint32_t>(frames.size()) * 40;
  recipe.tracks.push_back(VideoTrackRecipe(format, 16, 16, 24, frames, 40, 600, keyFrames));
  // Passing 0 leaves the description without the atom, which is how the "no configuration" case is
  // made.
  if (configurationAtom) recipe.tracks[0].descs[0].extra = Atom(configurationAtom, configuration);
  std::vector<Bytes> sound;
  // Seeding the pattern with the index makes the sound chunks differ from one another. 441 bytes
  // last 0.04 s at 11025 Hz.
  for (size_t i = 0; i < frames.size(); ++i) sound.push_back(PatternBytes(441, static_cast<uint32_t>(i)));
  recipe.tracks.push_back(SoundTrackRecipe(FCC_raw, 1, 8, 11025, sound));
  return recipe;
}

struct Written {
  AVIStreamHeader video;
  BITMAPINFOHEADER format;
  std::vector<Bytes> frames;
  std::vector<AVIINDEXENTRY> index;  // of the video chunks
};

// Picks the video stream's headers, chunks and idx1 entries out of the file. It relies on NalMovie
// adding the video track first, so that the first strl and the "00dc" chunks are the video's. If
// one of the main lists is missing, the result stays zeroed and empty, and the caller's
// comparisons fail.
Written Look(const Bytes& avi) {
  Written seen{};
  const AviNode riff = WalkAvi(avi);
  const AviNode* hdrl = riff.Child(FCC_hdrl);
  const AviNode* movi = riff.Child(FCC_movi);
  const AviNode* idx1 = riff.Child(FCC_idx1);
  if (!hdrl || !movi || !idx1) return seen;
  const AviNode* strl = hdrl->Child(FCC_strl, 0);
  // The header and the format are taken by position, as the first and second child of strl. They
  // are copied out because their offsets in the byte vector need not suit the alignment of the
  // structs.
  std::memcpy(&seen.video, avi.data() + strl->children[0].Data(), sizeof seen.video);
  std::memcpy(&seen.format, avi.data() + strl->children[1].Data(), sizeof seen.format);
  for (const AviNode& chunk : movi->children)
    if (chunk.id == FourCC("00dc"))
      seen.frames.push_back(Bytes(avi.begin() + chunk.Data(), avi.begin() + chunk.Data() + chunk.size));
  // The bound requires a whole entry to be left, so a partial one at the end of idx1 is not read
  // past.
  for (size_t at = idx1->Data(); at + sizeof(AVIINDEXENTRY) <= idx1->Data() + idx1->size; at += sizeof(AVIINDEXENTRY)) {
    AVIINDEXENTRY entry;
    std::memcpy(&entry, avi.data() + at, sizeof entry);
    if (entry.ckid == FourCC("00dc")) seen.index.push_back(entry);
  }
  return seen;
}

class ReframeTest : public JobTest {
 protected:
  // Converts the movie; the AVI's bytes, empty when the conversion failed
  // (and then no destination may exist).
  Bytes Convert(const MovRecipe& recipe, const std::string& name) {
    const std::string source = WriteTempFile(BuildMovie(recipe), name + ".mov");
    const std::string out = Path(name + ".avi");
    // Cases in a loop share one name. A file left by the previous case would break the check that
    // a refused movie leaves none.
    std::filesystem::remove(out);
    SetWarnings(1);
    // The steps stop at the first that fails, and the source is closed either way before the
    // result is looked at.
    const int ok = OpenSource(source.c_str(), (name + ".mov").c_str()) && BeginConversion(out.c_str()) &&
                   RunConversion();
    CloseSource();
    if (!ok) {
      EXPECT_FALSE(std::filesystem::exists(out)) << name;
      return {};
    }
    return ReadWholeFile(out);
  }

  // Joins the message texts the fake has recorded since it was last cleared. A loop that looks for
  // a message must clear it per case, or an earlier case's text could satisfy a later one.
  std::string Errors() const {
    std::string all;
    for (const std::string& text : fake_.Texts()) all += text + "\n";
    return all;
  }
  std::string Warnings() const {
    std::string all;
    for (int i = 0; i < WarningLineCount(); ++i) all += std::string(WarningLine(i)) + "\n";
    return all;
  }
};

struct FramingCase {
  const char* name;
  uint32_t format;
  uint32_t configurationAtom;
  Bytes configuration;
  // Must agree with the length size inside the configuration: the test frames the units with this
  // one, while the converter has just the configuration to go by.
  uint8_t lengthSize;
  std::vector<Units> frames;
  // Counted from 1, hence the i + 1 in the key frame check.
  std::vector<uint32_t> keyFrames;
  uint32_t aviName;
  std::vector<Units> expected;  // each frame's units as written
};

TEST_F(ReframeTest, FramesAreWrittenBehindStartCodesWithTheirParameterSets) {
  const uint32_t avc1 = FourCC("avc1"), avcC = FourCC("avcC"), H264 = FourCC("H264");
  const Bytes avc4 = AvcConfiguration(4, {kSps}, {kPps});
  const std::vector<FramingCase> cases = {
      {"four-byte lengths", avc1, avcC, avc4, 4,
       {{kIdr}, {kSlice}, {kSlice, kSlice}, {kIdr}}, {1, 4}, H264,
       {{kSps, kPps, kIdr}, {kSlice}, {kSlice, kSlice}, {kSps, kPps, kIdr}}},
      {"two-byte lengths", avc1, avcC, AvcConfiguration(2, {kSps}, {kPps}), 2,
       {{kIdr}, {kSlice}}, {1}, H264, {{kSps, kPps, kIdr}, {kSlice}}},
      {"one-byte lengths", FourCC("avc3"), avcC, AvcConfiguration(1, {kSps}, {kPps}), 1,
       {{kIdr}, {kSlice}}, {1}, H264, {{kSps, kPps, kIdr}, {kSlice}}},
      {"a key frame with its own parameter sets", avc1, avcC, avc4, 4,
       {{kSps, kPps, kIdr}, {kSlice}}, {1}, H264, {{kSps, kPps, kIdr}, {kSlice}}},
      // The delimiter must stay the first unit of the frame.
      {"an access unit delimiter first", avc1, avcC, avc4, 4,
       {{kDelimiter, kIdr}, {kDelimiter, kSlice}}, {1}, H264, {{kDelimiter, kSps, kPps, kIdr}, {kDelimiter, kSlice}}},
      {"empty units are dropped", avc1, avcC, avc4, 4,
       {{kIdr, {}}, {{}, kSlice}}, {1}, H264, {{kSps, kPps, kIdr}, {kSlice}}},
      // avc3 keeps its parameter sets in the frames; so does the copy.
      {"no parameter sets in the configuration", FourCC("avc3"), avcC, AvcConfiguration(4, {}, {}), 4,
       {{kSps, kPps, kIdr}, {kSlice}}, {1}, H264, {{kSps, kPps, kIdr}, {kSlice}}},
      // An informative SEI of the configuration is no parameter set.
      {"HEVC", FourCC("hvc1"), FourCC("hvcC"), HevcConfiguration(4, {kVps, kHevcSps, kHevcPps, kSei}), 4,
       {{kHevcIdr}, {kHevcSlice}}, {1}, FourCC("H265"), {{kVps, kHevcSps, kHevcPps, kHevcIdr}, {kHevcSlice}}},
      {"HEVC with two-byte lengths", FourCC("hev1"), FourCC("hvcC"), HevcConfiguration(2, {kVps, kHevcSps, kHevcPps}),
       2, {{kHevcIdr}, {kHevcSlice}}, {1}, FourCC("H265"), {{kVps, kHevcSps, kHevcPps, kHevcIdr}, {kHevcSlice}}},
  };
  for (const FramingCase& c : cases) {
    std::vector<Bytes> frames;
    for (const Units& units : c.frames) frames.push_back(Prefixed(c.lengthSize, units));
    const Bytes avi = Convert(NalMovie(c.format, c.configurationAtom, c.configuration, frames, c.keyFrames), "nal");
    // Stops here on failure because Look needs real bytes to walk; the messages show why the
    // conversion was refused.
    ASSERT_FALSE(avi.empty()) << c.name << ": " << Errors();
    const Written seen = Look(avi);
    EXPECT_EQ(seen.video.fccHandler, c.aviName) << c.name;
    EXPECT_EQ(seen.format.biCompression, c.aviName) << c.name;
    // Both counts are asserted before the loop, which indexes the two vectors by the expected
    // frame number.
    ASSERT_EQ(seen.frames.size(), c.expected.size()) << c.name;
    ASSERT_EQ(seen.index.size(), c.expected.size()) << c.name;
    uint32_t largest = 0;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(seen.frames[i], StartCoded(c.expected[i])) << c.name << ", frame " << i + 1;
      // The index must give the length after reframing. In the first case the key frame is stored
      // as 4 + 5 = 9 bytes but written as 9 + 8 + 9 = 26, with the two parameter sets in front.
      EXPECT_EQ(seen.index[i].dwChunkLength, seen.frames[i].size()) << c.name << ", frame " << i + 1;
      const bool key = std::find(c.keyFrames.begin(), c.keyFrames.end(), i + 1) != c.keyFrames.end();
      EXPECT_EQ((seen.index[i].dwFlags & AVIIF_KEYFRAME) != 0, key) << c.name << ", frame " << i + 1;
      largest = std::max(largest, static_cast<uint32_t>(seen.frames[i].size()));
    }
    EXPECT_EQ(seen.video.dwLength, c.expected.size()) << c.name;
    // Frames of 40/600 s: exactly 15 a second, not 40,000 microseconds.
    EXPECT_EQ(seen.video.dwScale, 1u) << c.name;
    // 600 / 40 reduces to 15 / 1.
    EXPECT_EQ(seen.video.dwRate, 15u) << c.name;
    EXPECT_EQ(Warnings().find("may not be supported"), std::string::npos) << c.name;
    EXPECT_EQ(WorkFilesLeft(), 0) << c.name;
  }
}

struct RefusalCase {
  const char* name;
  uint32_t configurationAtom;  // 0: none
  Bytes configuration;
  std::vector<Bytes> frames;  // as stored
  const char* message;
};

// Each case starts from a sound movie and spoils one thing, so that the message found belongs to
// that fault. The message is matched as a part of the text, and the missing file is checked inside
// Convert.
TEST_F(ReframeTest, BrokenConfigurationsAndFramesAreRefusedWithoutAFile) {
  const uint32_t avcC = FourCC("avcC");
  const Bytes good = AvcConfiguration(4, {kSps}, {kPps});
  const std::vector<Bytes> frames = {Prefixed(4, {kIdr}), Prefixed(4, {kSlice})};
  Bytes pastItsEnd = good;
  // The last picture set still claims 4 bytes, but 3 are left.
  pastItsEnd.pop_back();
  Bytes threeBytes = good;
  // The low two bits of 0xFE are 2, which stands for a length of 3 bytes.
  threeBytes[4] = 0xFE;
  Bytes version0 = good;
  version0[0] = 0;
  // The second frame's unit claims a byte more than the frame holds.
  Bytes longUnit = Prefixed(4, {kSlice});
  // Byte 3 is the low byte of the four-byte length: it now says 5 with 4 bytes behind it.
  longUnit[3] += 1;
  Bytes cutPrefix = Prefixed(4, {kSlice});
  // The slice itself is whole; the two bytes after it are too few for another four-byte length.
  AppendBytes(cutPrefix, {0, 0});
  const std::vector<RefusalCase> cases = {
      {"no configuration", 0, {}, frames, "The H.264 video ('avc1') has no configuration ('avcC') and cannot be converted"},
      {"a configuration cut short", avcC, {1, 0x42, 0xC0}, frames, "The H.264 video's configuration ('avcC') is cut short"},
      {"a parameter set past its end", avcC, pastItsEnd, frames,
       "The H.264 video's configuration ('avcC') is broken: its parameter sets run past its end"},
      {"three-byte lengths", avcC, threeBytes, frames,
       "The H.264 video's configuration ('avcC') gives NAL units a length of 3 bytes"},
      {"another version", avcC, version0, frames, "The H.264 video's configuration is of version 0"},
      {"a unit past the end of its frame", avcC, good, {frames[0], longUnit},
       "Frame 2 of trak #0 is broken: a NAL unit runs past the end of its sample"},
      {"a frame ending inside a length", avcC, good, {frames[0], cutPrefix},
       "Frame 2 of trak #0 is broken: a NAL unit runs past the end of its sample"},
  };
  for (const RefusalCase& c : cases) {
    fake_.Clear();
    const Bytes avi = Convert(NalMovie(FourCC("avc1"), c.configurationAtom, c.configuration, c.frames, {1}), "broken");
    EXPECT_TRUE(avi.empty()) << c.name;
    EXPECT_NE(Errors().find(c.message), std::string::npos) << c.name << ": " << Errors();
    EXPECT_EQ(WorkFilesLeft(), 0) << c.name;
  }
}

// The frame brings its own parameter sets, so the movie still converts and the lack in the
// configuration is reported as a warning, not as an error.
TEST_F(ReframeTest, AConfigurationWithoutParameterSetsIsWarnedAbout) {
  const std::vector<Bytes> frames = {Prefixed(4, {kSps, kPps, kIdr})};
  const Bytes avi = Convert(NalMovie(FourCC("avc1"), FourCC("avcC"), AvcConfiguration(4, {}, {}), frames, {1}), "bare");
  ASSERT_FALSE(avi.empty()) << Errors();
  EXPECT_NE(Warnings().find("The H.264 video's configuration ('avcC') lacks parameter sets"), std::string::npos)
      << Warnings();
}

// A frame that no longer reads as planned (the source changed, or the plan
// and the frame disagree) fails its copy with a message.
TEST_F(ReframeTest, AFrameFoundBrokenDuringTheCopyFailsIt) {
  const Bytes configuration = AvcConfiguration(4, {kSps}, {kPps});
  NalFraming framing;
  // Calls the parser directly to get the framing that CopyReframedChunk needs, since this test
  // skips the conversion and its planning. The codec entry chosen has to be the one that reads an
  // 'avcC' payload.
  ASSERT_TRUE(ParseNalConfiguration(&kLengthPrefixedCodecs[0], configuration.data(),
                                    static_cast<uint32_t>(configuration.size()), &framing));
  Bytes broken = Prefixed(4, {kSlice});
  broken[3] += 1;
  const Bytes good = Prefixed(4, {kSlice});
  struct Case {
    const char* name;
    Bytes frame;
    // The length the frame should have once written, not as stored. The good slice is 8 bytes both
    // ways, 4 + 4, so planning 10 makes an intact frame disagree with its plan.
    uint32_t planned;  // dwChunkLength
    uint32_t flags;
  };
  const std::vector<Case> cases = {
      {"a unit past its end", broken, static_cast<uint32_t>(broken.size()), 0},
      {"a key frame past its end", broken, static_cast<uint32_t>(broken.size()) + 20, AVIIF_KEYFRAME},
      {"other than planned", good, static_cast<uint32_t>(good.size()) + 2, 0},
  };
  for (const Case& c : cases) {
    fake_.Clear();
    const std::string sourcePath = WriteTempFile(c.frame, "frame");
    FileHandle source = FileOpenRead(sourcePath.c_str());
    FileHandle destination = FileCreate(Path("frame.avi").c_str());
    // A plan entry made by hand: the frame sits at byte 0 of its source, which is the offset the
    // message quotes. It gives the stored length first and the planned one after it.
    const PlannedChunk record = {FourCC("00dc"), c.flags, 0, static_cast<uint32_t>(c.frame.size()), c.planned, 4, 0};
    RiffWriter writer = {destination, 0};
    // A result of 0 means failure; the message is checked separately so that a silent failure does
    // not pass.
    EXPECT_EQ(CopyReframedChunk(&writer, record, source, &framing), 0u) << c.name;
    EXPECT_NE(Errors().find("The video frame at byte 0 of the MOV file is broken"), std::string::npos) << c.name;
    FileClose(source);
    FileClose(destination);
  }
}

}  // namespace
