// DV and MPEG-4 Visual: the names and configuration each format gives them,
// through whole conversions of small hand-built files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/file_stats.h"
#include "media/codecs.h"
#include "tests/support/avi_builder.h"
#include "tests/support/job_fixture.h"
#include "tests/unit/media/streams.h"
#include "tests/support/mov_builder.h"

namespace {

// Appends the parts in the order given. An empty part adds nothing, which lets a case leave out
// its configuration.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
// Builds one start-code unit: the prefix 00 00 01, the code, then the body. Passing {} gives the
// bare four bytes, while leaving the argument out adds two.
Bytes Start(uint8_t code, Bytes body = {0x12, 0x34}) { return Join({Bytes{0, 0, 1, code}, body}); }
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The lengths matter below: kVos has 5 bytes, kVo 6 and kVol 8, so the three joined make 19, an
// odd number that one conversion test relies on.
const Bytes kVos = Start(MPEG4_VOS, {0x01});
const Bytes kVo = Start(MPEG4_VISUAL_OBJECT, {0x89, 0x13});
const Bytes kVol = Start(0x20, {0x00, 0xC4, 0x8D, 0x88});
const Bytes kVop = Start(MPEG4_VOP, {0x10, 0x60, 0x91});
const Bytes kGov = Start(MPEG4_GOV, {0x00, 0x10});

// The expected result is the size of config, which is laid directly before rest. In the second
// case that is 8 bytes of layer and 8 of user data, so 16, ending where the group starts. An empty
// config expects 0: a start code at the very front, a layer, and a group or picture after it are
// all required.
TEST(Mpeg4Headers, ConfigurationIsWhatComesBeforeTheFirstGroupOrPicture) {
  struct Case {
    const char* name;
    Bytes config;  // empty: the frame holds none
    Bytes rest;
  };
  const Case cases[] = {
      {"sequence to picture", Join({kVos, kVo, Start(0x00, {}), kVol}), kVop},
      {"layer then group", Join({kVol, Start(MPEG4_USER_DATA, Text("Lavc"))}), Join({kGov, kVop})},
      {"picture only", {}, kVop},
      {"headers without a layer", {}, Join({kVos, kVo, kVop})},
      {"no start code first", {}, Join({Bytes{7}, kVol, kVop})},
      {"no picture in the bytes looked at", {}, Join({kVos, kVol})},
  };
  for (const Case& c : cases) {
    const Bytes frame = Join({c.config, c.rest});
    EXPECT_EQ(Mpeg4ConfigLength(frame.data(), static_cast<uint32_t>(frame.size())), c.config.size()) << c.name;
  }
  // Headers alone, as an AVI file keeps them behind its bitmap header.
  const Bytes headers = Join({kVos, kVo, kVol});
  // With the last argument true the end of the buffer may end the configuration too, so the 19
  // bytes count in full, whereas headers without a picture gave 0 above.
  EXPECT_EQ(Mpeg4ConfigLength(headers.data(), static_cast<uint32_t>(headers.size()), true), headers.size());
  // The layer is still required in this mode: these 11 bytes begin with a start code but give 0.
  const Bytes noLayer = Join({kVos, kVo});
  EXPECT_EQ(Mpeg4ConfigLength(noLayer.data(), static_cast<uint32_t>(noLayer.size()), true), 0u);
}

// The last case has two zero bytes after its 'p', 14 bytes in all, and still counts as packed, so
// trailing zeros do not hide the ending. Its explicit length keeps them in the string.
TEST(Mpeg4Headers, PackedBitstreamIsTheUserDataEndingInP) {
  struct Case {
    std::string userData;
    int packed;
  } cases[] = {{"DivX503b1393p", 1}, {"DivX503b1393", 0}, {"Lavc59.37.100", 0}, {std::string("DivX999b000p\0\0", 14), 1}};
  for (const Case& c : cases) {
    const Bytes frame = Join({kVol, Start(MPEG4_USER_DATA, Text(c.userData)), kVop});
    EXPECT_EQ(IsMpeg4PackedBitstream(frame.data(), static_cast<uint32_t>(frame.size())), c.packed) << c.userData;
  }
}

TEST(DvNames, TheFrameHeaderTellsTheSystem) {
  struct Case {
    // The first bytes of a frame. When they are empty only the size is left to decide: 144000
    // gives 'dvcp' above, 120000 gives 'dvc '.
    Bytes start;
    uint32_t frameBytes;
    uint32_t name;
  } cases[] = {
      {{0x1F, 0x07, 0x00, 0xBF}, 144000, FCC_dvcp},  // header block, DSF set: 625/50
      {{0x1F, 0x07, 0x00, 0x3F}, 144000, FCC_dvc},   // DSF clear: 525/60, whatever the size
      {{0x3F, 0x07, 0x00, 0xBF}, 144000, FCC_dvcp},  // no header block: the size
      {{0x3F, 0x07, 0x00, 0xBF}, 120000, FCC_dvc},
      {{}, 120000, FCC_dvc},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MovieDvName(c.start.data(), static_cast<uint32_t>(c.start.size()), c.frameBytes), c.name);
  // Both movie names become the same AVI name, so that name alone no longer tells the two systems
  // apart. The way back to a movie has to look at the frames again.
  EXPECT_EQ(AviVideoName(FCC_dvc), FCC_dvsd);
  EXPECT_EQ(AviVideoName(FCC_dvcp), FCC_dvsd);
  EXPECT_EQ(AviVideoName(FCC_mp4v), FCC_FMP4);
}

// Fixture for tests that run a whole conversion and then search the written bytes instead of
// parsing them. Messages shown on the way are collected in fake_, which the assertions print when
// a conversion fails.
class VideoCodecsTest : public JobTest {
 protected:
  // Writes source to a file named from, which also serves as its title, converts it and returns
  // the path of the output. An empty string means that opening, beginning or running failed, in
  // that order, with the later steps skipped. The source is then not closed here, so a test that
  // carries on after a refusal calls CloseSource itself.
  std::string Convert(const Bytes& source, const char* from, const char* to) {
    const std::string in = Path(from), out = Path(to);
    FILE* f = fopen(in.c_str(), "wb");
    fwrite(source.data(), 1, source.size(), f);
    fclose(f);
    if (!OpenSource(in.c_str(), from) || !BeginConversion(out.c_str()) || !RunConversion()) return "";
    CloseSource();
    return out;
  }
  // Looks for part as one unbroken run at any position. Four letters alone say little about where
  // they stand, so several checks join a name with the fields next to it.
  static bool Holds(const Bytes& bytes, const Bytes& part) {
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
  }
};

// One video stream of the given name whose frames are the given bytes.
AviRecipe VideoAvi(uint32_t handler, const std::vector<Bytes>& frames) {
  AviRecipe recipe;
  recipe.dwTotalFrames = static_cast<uint32_t>(frames.size());
  recipe.streams.push_back(VideoStreamRecipe(handler, 24, 8, 8, static_cast<uint32_t>(frames.size())));
  // The code is set as the stream header's handler in addition to being passed to the stream
  // recipe. Tests look for it both there and in the bitmap header.
  recipe.streams[0].fccHandler = handler;
  for (const Bytes& frame : frames) {
    AviChunkRecipe chunk;
    // The frames belong to stream 0 and share this id; the AAC test appends chunks with the id
    // 01wb for its second stream.
    chunk.ckid = FourCC("00dc");
    chunk.data = frame;
    chunk.indexFlags = AVIIF_KEYFRAME;
    recipe.chunks.push_back(chunk);
  }
  return recipe;
}

TEST_F(VideoCodecsTest, Mpeg4GoesBothWaysWithItsHeaders) {
  const Bytes headers = Join({kVos, kVo, kVol});
  // Only the first frame carries the headers: 19 bytes and a picture of 7 make 26. The two frames
  // after it are bare pictures.
  const Bytes first = Join({headers, kVop});
  const std::string movie = Convert(BuildAvi(VideoAvi(FourCC("XVID"), {first, kVop, kVop})), "x.avi", "x.mov");
  ASSERT_FALSE(movie.empty()) << (fake_.boxes.empty() ? "" : fake_.boxes.back().text);
  const Bytes out = ReadWholeFile(movie);
  EXPECT_TRUE(Holds(out, Join({Text("mp4v")})));
  EXPECT_FALSE(Holds(out, Text("XVID")));
  // esds: the decoder configuration descriptor names MPEG-4 Visual, and its
  // specific information is the headers, as they stand in the first frame.
  EXPECT_TRUE(Holds(out, Join({Text("esds"), Bytes{0, 0, 0, 0, 0x03}})));
  // The length counts 13 bytes of fixed fields and the two-byte tag and length of the nested
  // descriptor, 15 in all, plus the headers: 15 + 19 = 34. Lengths this small fit in one byte,
  // which the search depends on.
  EXPECT_TRUE(Holds(out, Bytes{0x04, static_cast<uint8_t>(15 + headers.size()), 0x20, 0x11}));
  // The nested descriptor has its own length byte, 19, followed by the headers unchanged.
  EXPECT_TRUE(Holds(out, Join({Bytes{0x05, static_cast<uint8_t>(headers.size())}, headers})));

  // Back into an AVI file: 'FMP4', the headers behind the bitmap header.
  const std::string avi = Convert(out, "x.mov", "back.avi");
  ASSERT_FALSE(avi.empty()) << (fake_.boxes.empty() ? "" : fake_.boxes.back().text);
  const Bytes back = ReadWholeFile(avi);
  const auto strf = std::search(back.begin(), back.end(), std::begin("strf"), std::end("strf") - 1);
  ASSERT_NE(strf, back.end());
  const size_t at = static_cast<size_t>(strf - back.begin());
  // The chunk size stands 4 bytes after the id and covers the 40-byte bitmap header and the 19
  // bytes behind it, so 59.
  EXPECT_EQ(GetLE32(back, at + 4), 40 + headers.size());
  // Skips the 8 bytes of chunk id and size, then 16 bytes of the bitmap header, to reach
  // biCompression.
  EXPECT_EQ(GetLE32(back, at + 8 + 16), FCC_FMP4);
  // 48 is the 8-byte chunk header plus the 40-byte bitmap header, so the range begins at the first
  // byte behind both.
  EXPECT_EQ(Bytes(back.begin() + static_cast<long>(at) + 48, back.begin() + static_cast<long>(at + 48 + headers.size())),
            headers);
  // The headers are of odd length: the strf's pad byte must not shift the frames.
  ASSERT_EQ(headers.size() % 2, 1u);
  // The first frame keeps its own copy of the headers as well, so its chunk size is still 26,
  // written as 1A 00 00 00.
  EXPECT_TRUE(Holds(back, Join({Text("00dc"), Bytes{static_cast<uint8_t>(first.size()), 0, 0, 0}, first})));
}

// Frames without the headers, which stand behind the bitmap header instead
// (ffmpeg's AVI files from MP4 sources; this program's from any 'mp4v'):
// the movie still gets 'mp4v' and an esds that holds them.
TEST_F(VideoCodecsTest, Mpeg4HeadersBehindTheBitmapHeaderGoIntoTheEsds) {
  const Bytes headers = Join({kVos, kVo, kVol});
  AviRecipe recipe = VideoAvi(FCC_FMP4, {kVop, kVop});
  // The recipe's palette bytes are placed right behind the bitmap header, so the headers travel
  // there while both frames stay bare pictures.
  recipe.streams[0].palette = headers;
  const std::string movie = Convert(BuildAvi(recipe), "f.avi", "f.mov");
  ASSERT_FALSE(movie.empty()) << (fake_.boxes.empty() ? "" : fake_.boxes.back().text);
  const Bytes out = ReadWholeFile(movie);
  EXPECT_TRUE(Holds(out, Text("mp4v")));
  EXPECT_FALSE(Holds(out, Text("FMP4")));
  EXPECT_TRUE(Holds(out, Join({Bytes{0x05, static_cast<uint8_t>(headers.size())}, headers})));
}

// Without the headers in its first frame the stream keeps its AVI name, under
// which readers find them in the frames.
TEST_F(VideoCodecsTest, Mpeg4WithoutHeadersKeepsItsName) {
  // Unlike the XVID source above, no frame here holds a layer and nothing follows the bitmap
  // header, so there is no configuration to put into an esds.
  const std::string movie = Convert(BuildAvi(VideoAvi(FourCC("DX50"), {kVop, kVop})), "d.avi", "d.mov");
  ASSERT_FALSE(movie.empty());
  const Bytes out = ReadWholeFile(movie);
  EXPECT_TRUE(Holds(out, Text("DX50")));
  EXPECT_FALSE(Holds(out, Text("esds")));
}

TEST_F(VideoCodecsTest, DvTakesTheMovieNameOfItsSystem) {
  struct Case {
    uint32_t avi;
    uint8_t dsf;
    const char* movie;
  } cases[] = {{FCC_dvsd, 0x80, "dvcp"}, {FourCC("dv25"), 0x00, "dvc "}, {FCC_dvc, 0x80, "dvcp"}};
  for (const Case& c : cases) {
    // The frames have the same 480 bytes in each case, so the size cannot be what leads to
    // different names; the two bytes set next are.
    Bytes frame = PatternBytes(480, 3);
    frame[0] = 0x1F;
    // 0x3F | 0x80 gives 0xBF, with DSF set for 625/50, while 0x3F | 0x00 stays 0x3F for 525/60.
    frame[3] = static_cast<uint8_t>(0x3F | c.dsf);
    const std::string movie = Convert(BuildAvi(VideoAvi(c.avi, {frame, frame})), "dv.avi", "dv.mov");
    ASSERT_FALSE(movie.empty()) << c.movie;
    const Bytes out = ReadWholeFile(movie);
    // In a movie's sample description the format code is followed by six reserved zero bytes and
    // the data reference index 1. Searching for the whole run keeps a stray occurrence of the
    // letters from passing.
    EXPECT_TRUE(Holds(out, Join({Text(c.movie), Bytes(6, 0), Bytes{0, 1}}))) << c.movie;
    const std::string avi = Convert(out, "dv.mov", "dv-back.avi");
    ASSERT_FALSE(avi.empty()) << c.movie;
    const Bytes back = ReadWholeFile(avi);
    // Type and handler stand side by side in the AVI stream header, so one search checks both.
    // Whichever movie name was used on the way, the AVI file ends up with 'dvsd'.
    EXPECT_TRUE(Holds(back, Join({Text("vidsdvsd")}))) << c.movie;
    EXPECT_FALSE(Holds(back, Text(c.movie))) << c.movie;
  }
}

// Motion JPEG is 'MJPG' to AVI readers and 'jpeg' to movie readers; the
// names of other bitstreams or of frames decoders treat apart stay, and
// keep their warnings.
TEST_F(VideoCodecsTest, MotionJpegTakesEachFormatsName) {
  const std::string toMovie = "Video codec may not be supported in MOV format";
  const std::string toAvi = "Video codec may not be supported in AVI format";
  struct Case {
    const char* avi;
    const char* movie;
    // The name after the return trip. It differs from the source name only for 'mjpg', which comes
    // back in capitals.
    const char* back;
    bool warned;
  } cases[] = {
      {"MJPG", "jpeg", "MJPG", false}, {"mjpg", "jpeg", "MJPG", false}, {"mjpa", "mjpa", "mjpa", true},
      {"mjpb", "mjpb", "mjpb", true},  {"AVRn", "AVRn", "AVRn", true},  {"dmb1", "dmb1", "dmb1", true},
  };
  // Joins the warning lines into one string, so that a check can search for a text without knowing
  // which line holds it.
  const auto log = [] {
    std::string text;
    for (int i = 0; i < WarningLineCount(); ++i) text += std::string(WarningLine(i)) + "|";
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.avi);
    SetWarnings(1);
    // The log is emptied here and again before the way back, so a warning from an earlier
    // conversion cannot satisfy the check of a later one.
    ClearWarningLog();
    const uint32_t code = MakeFourCC(c.avi[0], c.avi[1], c.avi[2], c.avi[3]);
    const std::string movie = Convert(BuildAvi(VideoAvi(code, {PatternBytes(90, 1), PatternBytes(90, 2)})),
                                      "j.avi", "j.mov");
    ASSERT_FALSE(movie.empty());
    // Compares two truth values, so an unexpected warning fails the test just as a missing one
    // does.
    EXPECT_EQ(log().find(toMovie) != std::string::npos, c.warned) << log();
    const Bytes out = ReadWholeFile(movie);
    EXPECT_TRUE(Holds(out, Join({Text(c.movie), Bytes(6, 0), Bytes{0, 1}})));
    ClearWarningLog();
    const std::string avi = Convert(out, "j.mov", "j-back.avi");
    ASSERT_FALSE(avi.empty());
    EXPECT_EQ(log().find(toAvi) != std::string::npos, c.warned) << log();
    const Bytes back = ReadWholeFile(avi);
    EXPECT_TRUE(Holds(back, Join({Text("vids"), Text(c.back)})));
    EXPECT_TRUE(Holds(back, Join({Bytes{24, 0}, Text(c.back)})));  // biBitCount, biCompression
  }
}

TEST_F(VideoCodecsTest, TypeOneDvIsRefusedByName) {
  AviRecipe recipe = VideoAvi(FCC_dvsd, {PatternBytes(480, 1)});
  // The recipe is otherwise an ordinary 'dvsd' video stream; changing the stream type is what
  // makes OpenSource refuse it.
  recipe.streams[0].fccType = FCC_iavs;
  const std::string path = Path("iavs.avi");
  const Bytes bytes = BuildAvi(recipe);
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  EXPECT_FALSE(OpenSource(path.c_str(), "iavs.avi"));
  // The specific reason comes first and the general failure second. Comparing the whole list also
  // catches an extra message or a changed order.
  EXPECT_EQ(fake_.Texts(), (std::vector<std::string>{
                               "Stream 0 is type-1 DV ('iavs', picture and sound in one stream), which cannot be "
                               "converted without splitting it",
                               "Could not read video file headers"}));
}

// A movie of two frames of `format` whose description holds `extra` atoms.
MovRecipe VideoMovie(uint32_t format, const Bytes& extra) {
  MovRecipe recipe;
  recipe.tracks.push_back(VideoTrackRecipe(format, 8, 8, 24, {PatternBytes(64, 1), PatternBytes(64, 2)}));
  recipe.tracks[0].descs[0].extra = extra;
  recipe.duration = 80;
  return recipe;
}

// The size counts the 8 bytes of size and type too, so the 7 content bytes of the avcC atom below
// give 15. Only the lowest size byte is filled in, which limits the contents to 247 bytes.
Bytes Atom(const char* type, const Bytes& contents) {
  return Join({Bytes{0, 0, 0, static_cast<uint8_t>(8 + contents.size())}, Text(type), contents});
}

// What the other format cannot carry is refused when the source is opened
// or the conversion starts, naming the coding, and nothing is written.
TEST_F(VideoCodecsTest, CodingsWithoutAPlaceForTheirConfigurationAreRefusedByName) {
  struct Case {
    const char* name;
    Bytes source;
    const char* from;
    // The exact text expected among the messages. For a movie it names both the format code and
    // the configuration atom; for the AVI file there is only the code to name.
    std::string message;
  };
  const Case cases[] = {
      {"AV1 in an AVI file", BuildAvi(VideoAvi(FourCC("AV01"), {PatternBytes(64, 1)})), "av1.avi",
       "AV1 video ('AV01') cannot be stored in a movie: it needs a configuration record that the AVI file does "
       "not hold"},
      {"AV1 in a movie", BuildMovie(VideoMovie(FourCC("av01"), Atom("av1C", {0x81, 0, 0, 0}))), "av1.mov",
       "AV1 video ('av01' with 'av1C') cannot be stored in an AVI file without recompression"},
      {"VP9 in a movie", BuildMovie(VideoMovie(FourCC("vp09"), Atom("vpcC", Bytes(12, 1)))), "vp9.mp4",
       "VP9 video ('vp09' with 'vpcC') cannot be stored in an AVI file without recompression"},
      {"an unknown coding", BuildMovie(VideoMovie(FourCC("xyz1"), Atom("dvvC", Bytes(24, 0)))), "x.mov",
       "The video ('xyz1' with 'dvvC') cannot be stored in an AVI file without recompression"},
  };
  for (const Case& c : cases) {
    // Drops the messages of the case before, so that the text found below must come from this one.
    fake_.boxes.clear();
    EXPECT_EQ(Convert(c.source, c.from, "out.any"), "") << c.name;
    const std::vector<std::string> texts = fake_.Texts();
    // The text only has to be among the messages, because a refusal can bring a second, more
    // general one, as in the type-1 DV test.
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.message), texts.end())
        << c.name << ": " << testing::PrintToString(texts);
    EXPECT_TRUE(ReadWholeFile(Path("out.any")).empty()) << c.name;
    // Convert returns early on a refusal without closing the source, so it is closed here before
    // the next case opens another.
    CloseSource();
  }
}

// The File Statistics and info name compressed codings, with the profile of
// H.264 and HEVC.
TEST_F(VideoCodecsTest, StatisticsNameTheCodings) {
  const auto h264 = AccessUnits(NAL_H264, kH264BFrames, sizeof kH264BFrames);
  const auto hevc = AccessUnits(NAL_HEVC, kHevcBFrames, sizeof kHevcBFrames);
  struct Case {
    const char* name;
    Bytes source;
    const char* title;
    const char* video;
    const char* profile;
  };
  AviRecipe mp3 = VideoAvi(FourCC("XVID"), {Join({kVol, kVop})});
  mp3.streams.push_back(AudioStreamRecipe(1, 16, 22050, 1));
  // This tag is what makes the stream MP3. No sound chunks are added, so the name has to come from
  // the stream's format and not from its data.
  mp3.streams[1].wFormatTag = 0x0055;
  // The H.264 and HEVC streams in AVI files come without a configuration record, so their profile
  // has to be read from the frames. In the movie it comes from the avcC atom: 66 is the Baseline
  // profile, and the bit 0x40 within 0xC0 narrows it to Constrained Baseline.
  const Case cases[] = {
      {"H.264 Main in an AVI file", BuildAvi(VideoAvi(FourCC("H264"), {h264[0], h264[1]})), "h.avi",
       "H264 (H.264 Main), 15.000 fps", "Main"},
      {"HEVC Main in an AVI file", BuildAvi(VideoAvi(FourCC("HEVC"), {hevc[0], hevc[1]})), "h.avi",
       "HEVC (HEVC Main), 15.000 fps", "Main"},
      {"H.264 Constrained Baseline in a movie",
       BuildMovie(VideoMovie(FourCC("avc1"), Atom("avcC", {1, 66, 0xC0, 30, 0xFF, 0xE0, 0}))), "h.mp4",
       "avc1 (H.264 Constrained Baseline), 15.000 fps", "Constrained Baseline"},
      {"MPEG-4 Visual", BuildAvi(mp3), "x.avi", "XVID (MPEG-4 Visual), 15.000 fps", nullptr},
      {"DV in a movie", BuildMovie(VideoMovie(FCC_dvcp, {})), "dv.mov", "dvcp (DV), 15.000 fps", nullptr},
  };
  for (const Case& c : cases) {
    const std::string path = Path(c.title);
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(c.source.data(), 1, c.source.size(), f);
    fclose(f);
    // The file is only opened for a look and no conversion is begun, so the names must be known
    // from describing the source alone.
    ASSERT_TRUE(SetSourceToLookAt(path.c_str(), c.title)) << c.name << testing::PrintToString(fake_.Texts());
    FileStats stats;
    ASSERT_TRUE(DescribeSource(&stats)) << c.name;
    EXPECT_STREQ(stats.videoFormat, c.video) << c.name;
    // Collects what the callback reports. The lambda captures nothing and reaches this object
    // through the context pointer.
    struct Seen {
      std::string video, profile, audio;
    } seen;
    FormatFacts format;
    DescribeStreams(
        &format,
        [](void* context, const StreamFacts* facts) {
          Seen* s = static_cast<Seen*>(context);
          if (facts->kind == STREAM_VIDEO) {
            // A missing name arrives as a null pointer, from which a std::string must not be
            // built, so it is stored as empty text.
            s->video = facts->codecName ? facts->codecName : "";
            s->profile = facts->profile ? facts->profile : "";
          } else if (facts->kind == STREAM_AUDIO) {
            s->audio = facts->codecName ? facts->codecName : "";
          }
        },
        &seen);
    // A null profile in the case stands for none reported, which the callback has stored as empty
    // text.
    EXPECT_EQ(seen.profile, c.profile ? c.profile : "") << c.name;
    // The one case with a sound stream. The facts carry the plain coding name, while the
    // statistics text puts the file's four-character code in front of it.
    if (std::string(c.name) == "MPEG-4 Visual") {
      EXPECT_STREQ(stats.audioFormat, "MP3, 22050 Hz, Mono");
      EXPECT_EQ(seen.audio, "MP3");
      EXPECT_EQ(seen.video, "MPEG-4 Visual");
    }
    CloseSource();
  }
}

// AAC is named by the audio object type of its AudioSpecificConfig, in the
// AVI file (behind the WAVEFORMATEX) and in the movie made of it (esds).
TEST_F(VideoCodecsTest, AacIsNamedByItsProfileOnBothSides) {
  struct Case {
    // The top five bits are the object type and the next four the sampling rate index. 0x12 is
    // 00010 010, so type 2; 0x2B is 00101 011, so type 5, and with the next bit 0 the index is
    // 0110, or 6, for 24 kHz.
    Bytes config;
    const char* name;
  } cases[] = {
      {{0x0A, 0x10}, "AAC Main"},  // object type 1, 44.1 kHz, stereo
      {{0x12, 0x10}, "AAC LC"},
      {{0x2B, 0x10}, "HE-AAC"},     // 5 at 24 kHz
      {{0xEB, 0x08}, "HE-AAC v2"},  // 29, one channel
      {{0x22, 0x10}, "AAC"},        // LTP: no name of its own
  };
  for (const Case& c : cases) {
    AviRecipe recipe = VideoAvi(FourCC("MJPG"), {PatternBytes(64, 1), PatternBytes(64, 2)});
    recipe.streams.push_back(AudioStreamRecipe(2, 16, 44100, 2048));
    AviStreamRecipe& sound = recipe.streams[1];
    sound.wFormatTag = WAVE_FORMAT_AAC;
    // The bytes behind the format begin with their own count as a 16-bit little-endian number,
    // here 02 00, followed by the two configuration bytes.
    sound.audioExtra = Join({Bytes{static_cast<uint8_t>(c.config.size()), 0}, c.config});
    for (int i = 0; i < 2; ++i) {
      AviChunkRecipe chunk;
      chunk.ckid = FourCC("01wb");
      // The sound data is a mere pattern, so the profile can only be learned from the
      // configuration.
      chunk.data = PatternBytes(200, i);
      chunk.indexFlags = AVIIF_KEYFRAME;
      recipe.chunks.push_back(chunk);
    }
    const std::string avi = Path("aac.avi");
    const Bytes bytes = BuildAvi(recipe);
    FILE* f = fopen(avi.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    const std::string movie = Convert(bytes, "aac.avi", "aac.mov");
    ASSERT_FALSE(movie.empty()) << c.name << testing::PrintToString(fake_.Texts());
    // The same name is expected from the source and from the movie made of it, which shows that
    // the configuration survived the conversion.
    for (const std::string& path : {avi, movie}) {
      ASSERT_TRUE(SetSourceToLookAt(path.c_str(), path.c_str())) << c.name << testing::PrintToString(fake_.Texts());
      FileStats stats;
      ASSERT_TRUE(DescribeSource(&stats));
      // Only the text before the first comma is compared; the rate and channels follow it, as in
      // "MP3, 22050 Hz, Mono".
      EXPECT_EQ(std::string(stats.audioFormat).substr(0, std::string(stats.audioFormat).find(',')), c.name)
          << path << ": " << stats.audioFormat;
      std::string codec;
      FormatFacts format;
      DescribeStreams(
          &format,
          [](void* context, const StreamFacts* facts) {
            // Other streams are passed over, so codec stays empty and the comparison fails if no
            // sound stream is reported.
            if (facts->kind == STREAM_AUDIO) *static_cast<std::string*>(context) = facts->codecName ? facts->codecName : "";
          },
          &codec);
      EXPECT_EQ(codec, c.name) << path;
      CloseSource();
    }
  }
}

}  // namespace
