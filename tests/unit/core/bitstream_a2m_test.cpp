// H.264, HEVC and MPEG-4 Visual AVI files converted into movies: reframed
// frames, the configuration record, the composition offsets of B-frames,
// and the streams refused before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/job.h"
#include "tests/support/atom_walk.h"
#include "tests/support/avi_builder.h"
#include "tests/support/job_fixture.h"
#include "tests/unit/media/streams.h"
#include "tests/unit/media/vop_streams.h"

namespace {

constexpr uint32_t kFrameTime = 400;  // 1/15 s in 1/6000 s

constexpr size_t kNone = SIZE_MAX;

// The header offset of the atom at the end of `path`, each step the first
// child of its type; kNone when there is none.
size_t FindPath(const Bytes& movie, const std::vector<uint32_t>& path) {
  size_t begin = 0, end = movie.size(), found = kNone;
  for (uint32_t type : path) {
    found = kNone;
    for (const FoundAtom& atom : ChildAtoms(movie, begin, end))
      if (atom.type == type) {
        found = atom.offset;
        break;
      }
    if (found == kNone) return kNone;
    begin = found + 8;
    end = found + GetBE32(movie, found);
  }
  return found;
}

Bytes Slice(const Bytes& bytes, size_t at, size_t size) {
  return Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + size));
}

std::vector<uint32_t> TableWords(const Bytes& movie, size_t atom, size_t skip) {
  std::vector<uint32_t> words;
  const uint32_t size = GetBE32(movie, atom);
  for (size_t at = atom + skip; at + 4 <= atom + size; at += 4) words.push_back(GetBE32(movie, at));
  return words;
}

Bytes Prefixed(const Bytes& annexB, uint32_t lengthSize) {
  Bytes out;
  size_t position = 0;
  NalUnit unit;
  while (NextAnnexBUnit(annexB.data(), annexB.size(), &position, &unit)) {
    for (uint32_t i = lengthSize; i-- > 0;) out.push_back(static_cast<uint8_t>(unit.size >> (8 * i)));
    out.insert(out.end(), unit.data, unit.data + unit.size);
  }
  return out;
}

class BitstreamToMovie : public JobTest {
 protected:
  // An AVI of `frames` under `code`, every third frame marked key, with
  // strf's extra bytes `extra`.
  std::string MakeAvi(const std::vector<Bytes>& frames, uint32_t code, const Bytes& extra = {}) {
    AviRecipe recipe;
    AviStreamRecipe video = VideoStreamRecipe(code, 24, 32, 32, static_cast<uint32_t>(frames.size()));
    video.fccHandler = code;
    video.palette = extra;
    video.biSize = 40 + static_cast<uint32_t>(extra.size());
    recipe.streams.push_back(video);
    recipe.dwWidth = recipe.dwHeight = 32;
    recipe.dwTotalFrames = static_cast<uint32_t>(frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
      recipe.chunks.push_back({MakeChunkId(0, 'd', 'c'), frames[i], i % 6 == 0 ? AVIIF_KEYFRAME : 0u, true, -1});
    const std::string path = Path("h26x.avi");
    FILE* f = std::fopen(path.c_str(), "wb");
    const Bytes bytes = BuildAvi(recipe);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }

  Bytes Convert(const std::string& avi) {
    const std::string mov = Path("h26x.mov");
    EXPECT_EQ(OpenSource(avi.c_str(), "h26x.avi"), 1) << testing::PrintToString(fake_.Texts());
    EXPECT_EQ(BeginConversion(mov.c_str()), 1) << testing::PrintToString(fake_.Texts());
    EXPECT_EQ(RunConversion(), 1) << testing::PrintToString(fake_.Texts());
    EXPECT_TRUE(fake_.Texts().empty()) << testing::PrintToString(fake_.Texts());
    EXPECT_EQ(WorkFilesLeft(), 0);
    return ReadWholeFile(mov);
  }
};

const std::vector<uint32_t> kVideoPath = {FCC_moov, FCC_trak, FCC_mdia, FCC_minf, FCC_stbl};

std::vector<uint32_t> VideoTable(uint32_t type) {
  std::vector<uint32_t> path = kVideoPath;
  path.push_back(type);
  return path;
}

TEST_F(BitstreamToMovie, StartCodesBecomeLengthsUnderAnAvcCAndBFramesKeepTheirOrder) {
  const auto frames = AccessUnits(NAL_H264, kH264BFrames, sizeof kH264BFrames);
  const Bytes movie = Convert(MakeAvi(frames, FourCC("H264")));
  ASSERT_FALSE(movie.empty());
  const size_t stbl = FindPath(movie, kVideoPath);
  ASSERT_NE(stbl, kNone);
  const size_t entry = stbl + 8 + 16;
  EXPECT_EQ(Slice(movie, entry + 4, 4), (Bytes{'a', 'v', 'c', '1'}));

  // The record lists the first frame's SPS and PPS.
  auto sets = std::make_unique<ParameterSets>();
  size_t position = 0;
  NalUnit unit;
  while (NextAnnexBUnit(frames[0].data(), frames[0].size(), &position, &unit)) AddParameterSet(NAL_H264, unit, sets.get());
  unsigned char record[256];
  const size_t recordSize = BuildAvcC(*sets, record, sizeof record);
  const size_t avcC = entry + 86;
  ASSERT_EQ(Slice(movie, avcC + 4, 4), (Bytes{'a', 'v', 'c', 'C'}));
  EXPECT_EQ(GetBE32(movie, avcC), 8 + recordSize);
  EXPECT_EQ(Slice(movie, avcC + 8, recordSize), Bytes(record, record + recordSize));

  // Each sample is its frame behind 4-byte lengths, of the size written.
  const size_t stsz = FindPath(movie, VideoTable(FCC_stsz));
  ASSERT_NE(stsz, kNone);
  const std::vector<uint32_t> sizes = TableWords(movie, stsz, 20);
  ASSERT_EQ(sizes.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(sizes[i], Prefixed(frames[i], 4).size()) << "frame " << i;
  const size_t stco = FindPath(movie, VideoTable(FCC_stco));
  ASSERT_NE(stco, kNone);
  const Bytes second = Prefixed(frames[1], 4);
  EXPECT_EQ(Slice(movie, GetBE32(movie, stco + 20), second.size()), second);

  // Shown 0 3 1 2 5 4 6 9 7 8: offsets of shown less decoded plus one frame.
  const size_t ctts = FindPath(movie, VideoTable(FCC_ctts));
  ASSERT_NE(ctts, kNone);
  const std::vector<uint32_t> runs = {8,          1, kFrameTime, 1, 3 * kFrameTime, 2, 0, 1, 2 * kFrameTime,
                                      1,          0, 1,          kFrameTime, 1, 3 * kFrameTime, 2, 0};
  EXPECT_EQ(TableWords(movie, ctts, 12), runs);
  // The edit starts at the first frame shown.
  const size_t elst = FindPath(movie, {FCC_moov, FCC_trak, FCC_edts, FCC_elst});
  ASSERT_NE(elst, kNone);
  EXPECT_EQ(TableWords(movie, elst, 16), (std::vector<uint32_t>{10 * kFrameTime, kFrameTime, 0x00010000}));
}

// The units of a frame behind start codes of the sizes given in turn (3 or
// 4 bytes; 0 for a start code with no unit behind it), each followed by
// `zeros` zero bytes.
Bytes Reframed(const Bytes& frame, const std::vector<int>& codes, size_t zeros = 0) {
  Bytes out;
  size_t position = 0, k = 0;
  NalUnit unit;
  while (NextAnnexBUnit(frame.data(), frame.size(), &position, &unit)) {
    int code = codes[k++ % codes.size()];
    if (code == 0) {
      out.insert(out.end(), {0, 0, 1});
      code = codes[k++ % codes.size()];
    }
    if (code == 4) out.push_back(0);
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), unit.data, unit.data + unit.size);
    out.insert(out.end(), zeros, 0);
  }
  return out;
}

// A filler unit: bytes no decoder or order reads, making a frame large.
Bytes WithFiller(Bytes frame, size_t bytes, int code) {
  if (code == 4) frame.push_back(0);
  frame.insert(frame.end(), {0, 0, 1, 0x0C});
  frame.insert(frame.end(), bytes, 0xFF);
  return frame;
}

// However the start codes frame the units, each sample is the frame behind
// 4-byte lengths, also where frames outgrow the file layer's blocks and go
// straight to the kernel.
TEST_F(BitstreamToMovie, EveryFramingOfStartCodesGivesTheSameLengthPrefixedFrames) {
  auto frames = AccessUnits(NAL_H264, kH264BFrames, sizeof kH264BFrames);
  ASSERT_GE(frames.size(), 8u);
  frames[1] = Reframed(frames[1], {3}, 2);
  frames[2] = Reframed(frames[2], {4, 3});
  frames[3] = Reframed(frames[3], {0, 4, 3}, 1);
  frames[4] = WithFiller(Reframed(frames[4], {4}), 200000, 4);
  frames[5] = WithFiller(Reframed(frames[5], {3}), 300000, 3);
  frames[6] = WithFiller(Reframed(frames[6], {4, 3}, 3), 20000, 4);
  const Bytes movie = Convert(MakeAvi(frames, FourCC("H264")));
  ASSERT_FALSE(movie.empty());
  const size_t stsz = FindPath(movie, VideoTable(FCC_stsz));
  const size_t stco = FindPath(movie, VideoTable(FCC_stco));
  ASSERT_NE(stsz, kNone);
  ASSERT_NE(stco, kNone);
  const std::vector<uint32_t> sizes = TableWords(movie, stsz, 20);
  const std::vector<uint32_t> offsets = TableWords(movie, stco, 16);
  ASSERT_EQ(sizes.size(), frames.size());
  ASSERT_EQ(offsets.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    Bytes expected(PrefixedBound(frames[i].size()));
    expected.resize(AnnexBToPrefixed(frames[i].data(), frames[i].size(), expected.data(), expected.size()));
    EXPECT_EQ(sizes[i], expected.size()) << "frame " << i;
    EXPECT_TRUE(Slice(movie, offsets[i], expected.size()) == expected) << "frame " << i;
  }
}

TEST_F(BitstreamToMovie, FramesBehindLengthsKeepTheirRecordAndBytes) {
  const auto annexB = AccessUnits(NAL_H264, kH264BFrames, sizeof kH264BFrames);
  // 2-byte lengths, as the record says.
  auto sets = std::make_unique<ParameterSets>();
  size_t position = 0;
  NalUnit unit;
  while (NextAnnexBUnit(annexB[0].data(), annexB[0].size(), &position, &unit)) AddParameterSet(NAL_H264, unit, sets.get());
  unsigned char record[256];
  const size_t recordSize = BuildAvcC(*sets, record, sizeof record);
  record[4] = 0xFC | 1;
  std::vector<Bytes> frames;
  for (const Bytes& frame : annexB) frames.push_back(Prefixed(frame, 2));
  const Bytes config(record, record + recordSize);
  const Bytes movie = Convert(MakeAvi(frames, FourCC("avc1"), config));
  const size_t stbl = FindPath(movie, kVideoPath);
  ASSERT_NE(stbl, kNone);
  const size_t avcC = stbl + 8 + 16 + 86;
  EXPECT_EQ(Slice(movie, avcC + 4, 4), (Bytes{'a', 'v', 'c', 'C'}));
  EXPECT_EQ(Slice(movie, avcC + 8, recordSize), config);
  EXPECT_EQ(GetBE32(movie, avcC), 8 + recordSize);
  const size_t stsz = FindPath(movie, VideoTable(FCC_stsz));
  ASSERT_NE(stsz, kNone);
  const std::vector<uint32_t> sizes = TableWords(movie, stsz, 20);
  ASSERT_EQ(sizes.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(sizes[i], frames[i].size());
  EXPECT_NE(FindPath(movie, VideoTable(FCC_ctts)), kNone);
  EXPECT_EQ(FindPath(movie, {FCC_moov, FCC_ctab}), kNone) << "no palette taken from the record's bytes";
}

// fccHandler and biCompression both 0 (as ffmpeg writes HEVC into AVI), or
// a name no table knows (MEncoder names libx265's output 'libx'): the frames
// tell H.264 and HEVC from bitmaps and from other codings, and the warning
// names what is copied. Known names are taken at their word.
TEST_F(BitstreamToMovie, StreamsNamingNoKnownCodecAreCopiedAsTheBitstreamTheirFramesHold) {
  const auto h264 = AccessUnits(NAL_H264, kH264BFrames, sizeof kH264BFrames);
  const auto hevc = AccessUnits(NAL_HEVC, kHevcBFrames, sizeof kHevcBFrames);
  // Whole 32x32 bitmaps, the first opening as an HEVC VPS would.
  std::vector<Bytes> bitmaps(3, PatternBytes(32 * 32 * 3, 7));
  bitmaps[0][0] = bitmaps[0][1] = bitmaps[0][2] = 0;
  bitmaps[0][3] = 1;
  bitmaps[0][4] = 0x40;
  bitmaps[0][5] = 0x01;
  struct Case {
    const char* name;
    std::vector<Bytes> frames;
    uint32_t code;        // fccHandler and biCompression
    const char* entry;    // the movie's sample description
    const char* warning;  // the one about the codec
  } cases[] = {
      {"H.264, no name", h264, 0, "avc1", "Stream 0 names no video codec but holds H.264 video; it is copied as H.264"},
      {"HEVC, no name", hevc, 0, "hvc1", "Stream 0 names no video codec but holds HEVC video; it is copied as HEVC"},
      {"bitmaps, no name", bitmaps, 0, "DIB ", "Video codec may not be supported in MOV format"},
      {"HEVC named 'libx'", hevc, FourCC("libx"), "hvc1",
       "Stream 0 names its video codec 'libx' but holds HEVC video; it is copied as HEVC"},
      {"H.264 under an unknown name", h264, FourCC("ab\x01z"), "avc1",
       "Stream 0 names its video codec 'ab?z' but holds H.264 video; it is copied as H.264"},
      {"other frames under an unknown name", bitmaps, FourCC("libx"), "libx", "Video codec may not be supported in MOV format"},
      // Bytes shaped like HEVC under MJPEG's name stay MJPEG, under its movie name.
      {"a known name", hevc, FourCC("MJPG"), "jpeg", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetWarnings(1);
    ClearWarningLog();
    const std::string avi = MakeAvi(c.frames, c.code);
    ASSERT_EQ(OpenSource(avi.c_str(), "h26x.avi"), 1) << testing::PrintToString(fake_.Texts());
    // Lines of 80 characters, joined again.
    std::string log;
    for (int i = 0; i < WarningLineCount(); ++i) log += WarningLine(i);
    EXPECT_EQ(log, c.warning) << "only the warning that names what is copied";
    const std::string mov = Path("h26x.mov");
    ASSERT_EQ(BeginConversion(mov.c_str()), 1);
    ASSERT_EQ(RunConversion(), 1) << testing::PrintToString(fake_.Texts());
    CloseSource();
    const Bytes movie = ReadWholeFile(mov);
    const size_t stbl = FindPath(movie, kVideoPath);
    ASSERT_NE(stbl, kNone);
    EXPECT_EQ(Slice(movie, stbl + 8 + 16 + 4, 4), Bytes(c.entry, c.entry + 4));
    std::filesystem::remove(mov);
  }
}

// OpenDML files whose video begins in an AVIX segment: the parameter sets
// come from the first frame there.
TEST_F(BitstreamToMovie, AStreamBeginningInALaterSegmentIsFoundThere) {
  const auto frames = AccessUnits(NAL_H264, kH264BFrames, sizeof kH264BFrames);
  struct Case {
    const char* name;
    uint32_t emptyFirst;  // empty video chunks in the first segment
  } cases[] = {
      {"sound only before", 0},
      {"empty frames before", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AviRecipe recipe;
    AviStreamRecipe video = VideoStreamRecipe(FourCC("H264"), 24, 32, 32, static_cast<uint32_t>(frames.size()));
    video.fccHandler = FourCC("H264");
    recipe.streams.push_back(video);
    recipe.streams.push_back(AudioStreamRecipe(1, 8, 11025, 4 * 735));
    recipe.dwWidth = recipe.dwHeight = 32;
    const uint32_t video0 = MakeChunkId(0, 'd', 'c'), sound = MakeChunkId(1, 'w', 'b');
    for (uint32_t i = 0; i < c.emptyFirst; ++i) recipe.chunks.push_back({video0, {}, 0});
    for (uint32_t i = 0; i < 4; ++i) recipe.chunks.push_back({sound, PatternBytes(735, i), 0});
    recipe.appendAvix = true;
    for (size_t i = 0; i < frames.size(); ++i)
      recipe.avixChunks.push_back({video0, frames[i], i % 6 == 0 ? AVIIF_KEYFRAME : 0u});
    recipe.streams[0].dwLength = c.emptyFirst + static_cast<uint32_t>(frames.size());
    recipe.openDmlIndex = true;
    recipe.odmlTotalFrames = recipe.streams[0].dwLength;
    const std::string avi = Path("late.avi");
    const Bytes bytes = BuildAvi(recipe);
    FILE* f = std::fopen(avi.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const std::string mov = Path("late.mov");
    ASSERT_EQ(OpenSource(avi.c_str(), "late.avi"), 1) << testing::PrintToString(fake_.Texts());
    ASSERT_EQ(BeginConversion(mov.c_str()), 1);
    ASSERT_EQ(RunConversion(), 1) << testing::PrintToString(fake_.Texts());
    CloseSource();
    const Bytes movie = ReadWholeFile(mov);
    const size_t stbl = FindPath(movie, kVideoPath);
    ASSERT_NE(stbl, kNone);
    const size_t entry = stbl + 8 + 16;
    EXPECT_EQ(Slice(movie, entry + 4, 4), (Bytes{'a', 'v', 'c', '1'}));
    EXPECT_EQ(Slice(movie, entry + 86 + 4, 4), (Bytes{'a', 'v', 'c', 'C'}));
    const size_t stsz = FindPath(movie, VideoTable(FCC_stsz));
    ASSERT_NE(stsz, kNone);
    EXPECT_EQ(TableWords(movie, stsz, 20).size(), c.emptyFirst + frames.size());
    std::filesystem::remove(mov);
  }
}

TEST_F(BitstreamToMovie, StreamsWithoutTheirParameterSetsAreRefusedBeforeAnythingIsWritten) {
  const auto h264 = AccessUnits(NAL_H264, kH264BFrames, sizeof kH264BFrames);
  const auto hevc = AccessUnits(NAL_HEVC, kHevcBFrames, sizeof kHevcBFrames);
  // The first frame's units without some of them, or in another order.
  auto Rebuilt = [](NalCodec codec, const Bytes& frame, const std::vector<uint8_t>& drop, bool slicesFirst) {
    Bytes sets, slices;
    size_t position = 0;
    NalUnit unit;
    while (NextAnnexBUnit(frame.data(), frame.size(), &position, &unit)) {
      const uint8_t type = NalType(codec, unit);
      bool dropped = false;
      for (uint8_t d : drop) dropped = dropped || d == type;
      if (dropped) continue;
      const bool slice = codec == NAL_H264 ? type <= 5 : IsHevcSlice(type);
      Bytes& into = slice ? slices : sets;
      into.insert(into.end(), {0, 0, 0, 1});
      into.insert(into.end(), unit.data, unit.data + unit.size);
    }
    Bytes out = slicesFirst ? slices : sets;
    const Bytes& rest = slicesFirst ? sets : slices;
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  };
  struct Case {
    const char* name;
    NalCodec codec;
    uint32_t code;
    std::vector<uint8_t> drop;
    bool slicesFirst;
    const char* message;
  } cases[] = {
      {"no SPS or PPS", NAL_H264, FourCC("H264"), {7, 8}, false,
       "H.264 video without its parameter sets (SPS and PPS) cannot be stored in a movie"},
      {"no PPS", NAL_H264, FourCC("X264"), {8}, false,
       "H.264 video without its parameter sets (SPS and PPS) cannot be stored in a movie"},
      {"the slice first", NAL_H264, FourCC("h264"), {}, true,
       "The first H.264 frame comes before the parameter sets it needs, so the video cannot be stored in a movie"},
      {"no VPS", NAL_HEVC, FourCC("HEVC"), {32}, false,
       "HEVC video without its parameter sets (VPS, SPS and PPS) cannot be stored in a movie"},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> frames = c.codec == NAL_H264 ? h264 : hevc;
    frames[0] = Rebuilt(c.codec, frames[0], c.drop, c.slicesFirst);
    const std::string avi = MakeAvi(frames, c.code);
    fake_.Clear();
    EXPECT_EQ(OpenSource(avi.c_str(), "h26x.avi"), 0) << c.name;
    const auto texts = fake_.Texts();
    ASSERT_FALSE(texts.empty()) << c.name;
    EXPECT_NE(texts[0].find(c.message), std::string::npos) << c.name << ": " << testing::PrintToString(texts);
    EXPECT_FALSE(std::filesystem::exists(Path("h26x.mov"))) << c.name;
  }
}

TEST_F(BitstreamToMovie, AFrameNamingAnUnknownParameterSetFailsTheConversion) {
  auto frames = AccessUnits(NAL_H264, kH264BFrames, sizeof kH264BFrames);
  // The second frame: a slice naming PPS 1, which no frame gave (first_mb
  // 0 '1', I slice '011', PPS 1 '010', then a stop bit).
  frames[1] = {0, 0, 0, 1, 0x41, 0xB5};
  const std::string avi = MakeAvi(frames, FourCC("H264"));
  ASSERT_EQ(OpenSource(avi.c_str(), "h26x.avi"), 1) << testing::PrintToString(fake_.Texts());
  const std::string mov = Path("h26x.mov");
  ASSERT_EQ(BeginConversion(mov.c_str()), 1);
  EXPECT_EQ(RunConversion(), 0);
  const auto texts = fake_.Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts[0].find("Frame 2 of the H.264 video needs parameter sets the stream has not given"), std::string::npos)
      << testing::PrintToString(texts);
  EXPECT_FALSE(std::filesystem::exists(mov));
  EXPECT_EQ(WorkFilesLeft(), 0);
}

// MPEG-4 Visual keeps its bytes; its B-frames are shown by the times of
// their picture headers. A stream without B-frames, a DivX packed bitstream
// (its chunks in the order shown) and one whose headers cannot be read get
// no offsets, the last with a warning; none of them fails.
TEST_F(BitstreamToMovie, Mpeg4BFramesAreShownByTheirPictureTimes) {
  const auto bFrames = Mpeg4Frames(kMpeg4BFrames, kMpeg4BFramesSizes, std::size(kMpeg4BFramesSizes));
  std::vector<Bytes> cut = bFrames;
  cut[5].resize(5);
  std::vector<Bytes> packed = bFrames;
  const unsigned char kPacked[] = {0, 0, 1, 0xB2, 'D', 'i', 'v', 'X', '5', '0', '3', 'b', '1', '3', '9', '3', 'p'};
  // Behind the layer header, before ffmpeg's own user data.
  const auto user = std::search(packed[0].begin(), packed[0].end(), kPacked, kPacked + 4);
  ASSERT_NE(user, packed[0].end());
  packed[0].insert(user, std::begin(kPacked), std::end(kPacked));
  struct Case {
    const char* name;
    std::vector<Bytes> frames;
    std::vector<uint32_t> ctts;  // empty: none
    const char* warning;         // null: none at all
  } cases[] = {
      // Shown 0 3 1 2 6 4 5 9 7 8 11 10, the first of them one frame in.
      {"B-frames", bFrames,
       {9, 1, kFrameTime, 1, 3 * kFrameTime, 2, 0, 1, 3 * kFrameTime, 2, 0, 1, 3 * kFrameTime, 2, 0, 1,
        2 * kFrameTime, 1, 0},
       nullptr},
      {"N-VOPs", Mpeg4Frames(kMpeg4NVops, kMpeg4NVopsSizes, std::size(kMpeg4NVopsSizes)), {}, nullptr},
      {"a picture header cut short", cut, {}, "Frame 6 of the MPEG-4 video has a picture header"},
      {"a DivX packed bitstream", packed, {}, "DivX packed bitstream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetWarnings(1);
    ClearWarningLog();
    const std::string avi = MakeAvi(c.frames, FourCC("XVID"));
    const std::string mov = Path("h26x.mov");
    ASSERT_EQ(OpenSource(avi.c_str(), "h26x.avi"), 1) << testing::PrintToString(fake_.Texts());
    ASSERT_EQ(BeginConversion(mov.c_str()), 1);
    ASSERT_EQ(RunConversion(), 1) << testing::PrintToString(fake_.Texts());
    CloseSource();
    std::string log;
    for (int i = 0; i < WarningLineCount(); ++i) log += std::string(WarningLine(i)) + "\n";
    if (c.warning)
      EXPECT_NE(log.find(c.warning), std::string::npos) << log;
    else
      EXPECT_EQ(log, "");
    const Bytes movie = ReadWholeFile(mov);
    const size_t stbl = FindPath(movie, kVideoPath);
    ASSERT_NE(stbl, kNone);
    EXPECT_EQ(Slice(movie, stbl + 8 + 16 + 4, 4), (Bytes{'m', 'p', '4', 'v'}));
    // Every frame as it was.
    const std::vector<uint32_t> sizes = TableWords(movie, FindPath(movie, VideoTable(FCC_stsz)), 20);
    const std::vector<uint32_t> offsets = TableWords(movie, FindPath(movie, VideoTable(FCC_stco)), 16);
    ASSERT_EQ(sizes.size(), c.frames.size());
    ASSERT_EQ(offsets.size(), c.frames.size());
    for (size_t i = 0; i < c.frames.size(); ++i)
      EXPECT_EQ(Slice(movie, offsets[i], sizes[i]), c.frames[i]) << "frame " << i;
    const size_t ctts = FindPath(movie, VideoTable(FCC_ctts));
    const size_t elst = FindPath(movie, {FCC_moov, FCC_trak, FCC_edts, FCC_elst});
    ASSERT_NE(elst, kNone);
    const uint32_t length = static_cast<uint32_t>(c.frames.size()) * kFrameTime;
    if (c.ctts.empty()) {
      EXPECT_EQ(ctts, kNone);
      EXPECT_EQ(TableWords(movie, elst, 16), (std::vector<uint32_t>{length, 0, 0x00010000}));
    } else {
      ASSERT_NE(ctts, kNone);
      EXPECT_EQ(TableWords(movie, ctts, 12), c.ctts);
      EXPECT_EQ(TableWords(movie, elst, 16), (std::vector<uint32_t>{length, kFrameTime, 0x00010000}));
    }
    std::filesystem::remove(mov);
  }
}

}  // namespace
