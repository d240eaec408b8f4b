// The fixture builders must make files that an independent reader accepts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/avi_builder.h"
#include "tests/support/mov_builder.h"
#include "tests/support/tools.h"

namespace {

bool HaveFfprobe() { return std::system("ffprobe -version >/dev/null 2>&1") == 0; }

// Each stream comes back as one CSV line of type, frame count from the header and packets counted
// by reading, such as "video,5,7". Errors are merged into the same text by 2>&1, so one string
// serves both the checks for streams and the checks for complaints.
std::string Probe(const std::string& path) {
  return Capture("ffprobe -v error -show_entries stream=codec_type,nb_frames,nb_read_packets -count_packets -of csv=p=0 '" +
             path + "' 2>&1");
}

TEST(Builders, AviWithVideoAndSoundIsReadByFfprobe) {
  if (!HaveFfprobe()) GTEST_SKIP() << "ffprobe not installed";
  AviRecipe recipe = SimpleAviRecipe(5, true);
  // Chunks 2 and 3 share group 1, and the JUNK goes in at index 4, directly after them. Its 3
  // bytes are odd, so without a pad byte every later chunk would start one byte early.
  recipe.chunks[2].recGroup = 1;   // a rec list and an odd-sized JUNK must not disturb a reader
  recipe.chunks[3].recGroup = 1;
  recipe.chunks.insert(recipe.chunks.begin() + 4, AviChunkRecipe{FCC_JUNK, Bytes(3, 0)});
  std::string path = WriteTempFile(BuildAvi(recipe), "builder.avi");
  ASSERT_FALSE(path.empty());
  std::string probe = Probe(path);
  EXPECT_NE(probe.find("video,5"), std::string::npos) << probe;
  EXPECT_NE(probe.find("audio"), std::string::npos) << probe;
  // Leaving off the first letter matches both "Error" and "error".
  EXPECT_EQ(probe.find("rror"), std::string::npos) << probe;
  std::remove(path.c_str());
}

TEST(Builders, AviExtrasStayReadable) {
  if (!HaveFfprobe()) GTEST_SKIP() << "ffprobe not installed";
  AviRecipe recipe = SimpleAviRecipe(5, false);
  recipe.streams[0].strd = Bytes(5, 1);
  recipe.streams[0].strn = "video";
  recipe.streams[0].junkInStrl = recipe.junkInHdrl = recipe.junkBeforeMovi = true;
  recipe.chunks.push_back({FourCC("ix00"), Bytes(24, 0), 0, false});
  recipe.appendAvix = true;   // two more frames in a second RIFF
  for (uint32_t i = 0; i < 2; ++i) recipe.avixChunks.push_back({MakeChunkId(0, 'd', 'b'), PatternBytes(192, 50 + i)});
  std::string path = WriteTempFile(BuildAvi(recipe), "builder-extras.avi");
  std::string probe = Probe(path);
  // The header still declares 5 frames, while the packet count of 7 proves that the 2 frames of
  // the second RIFF were reached.
  EXPECT_NE(probe.find("video,5,7"), std::string::npos) << probe;
  std::remove(path.c_str());
}

TEST(Builders, AviLayoutMatchesTheBytes) {
  AviLayout lay;
  AviRecipe recipe = SimpleAviRecipe(2, true);
  recipe.chunks[1].data.resize(7);   // odd: padded, index keeps 7
  Bytes file = BuildAvi(recipe, &lay);
  // The RIFF size field leaves out its own 8-byte header.
  EXPECT_EQ(GetLE32(file, 4) + 8, file.size());
  ASSERT_EQ(lay.chunkHeaders.size(), 4u);
  EXPECT_EQ(GetLE32(file, lay.chunkHeaders[1] + 4), 7u);
  // 8 bytes of header, then 7 of data and 1 of padding.
  EXPECT_EQ(lay.chunkHeaders[2], lay.chunkHeaders[1] + 8 + 8);
  // Offset 0 holds the RIFF header, so it can never be a real index position.
  ASSERT_NE(lay.idx1, 0u);
  EXPECT_EQ(GetLE32(file, lay.idx1 + 4), 4u * 16);
  // Skips the 8-byte idx1 header and the 16-byte entry 0, then the id and flags of entry 1. The
  // offset stored there counts from the "movi" type code, not from the start of the file.
  EXPECT_EQ(GetLE32(file, lay.idx1 + 8 + 16 + 8), lay.chunkHeaders[1] - lay.moviType);
  EXPECT_EQ(GetLE32(file, lay.idx1 + 8 + 16 + 12), 7u);
}

TEST(Builders, MoviesAreReadByFfprobe) {
  if (!HaveFfprobe()) GTEST_SKIP() << "ffprobe not installed";
  struct Case {
    const char* name;
    bool moovFirst, largeMdat, prefix;
  } cases[] = {{"plain", false, false, false}, {"faststart", true, false, true}, {"large-mdat", false, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovRecipe recipe = SimpleMovieRecipe(4, true);
    recipe.moovFirst = c.moovFirst;
    recipe.mdatLargeSize = c.largeMdat;
    recipe.ftyp = recipe.wide = recipe.freeBeforeMdat = c.prefix;
    std::string path = WriteTempFile(BuildMovie(recipe), std::string("builder-") + c.name + ".mov");
    ASSERT_FALSE(path.empty());
    std::string probe = Probe(path);
    EXPECT_NE(probe.find("video,4,4"), std::string::npos) << probe;
    EXPECT_NE(probe.find("audio"), std::string::npos) << probe;
    EXPECT_EQ(probe.find("rror"), std::string::npos) << probe;
    // The sound is read back byte for byte.
    std::string md5 = Capture("ffmpeg -v error -i '" + path + "' -map 0:a -f u8 - | md5sum");
    std::string expected;
    {
      Bytes all;
      for (const Bytes& b : recipe.tracks[1].chunks) AppendBytes(all, b);
      std::string raw = WriteTempFile(all, "builder-sound.raw");
      // Fed through stdin so that md5sum prints "-" as the name, as it does at the end of the
      // ffmpeg pipe; with a file name the two lines could never be equal.
      expected = Capture("md5sum < '" + raw + "'");
      std::remove(raw.c_str());
    }
    EXPECT_EQ(md5, expected);
    std::remove(path.c_str());
  }
}

TEST(Builders, MovieLayoutPointsAtAtomsAndChunks) {
  MovLayout lay;
  MovRecipe recipe = SimpleMovieRecipe(3, true);
  recipe.moovFirst = true;
  Bytes file = BuildMovie(recipe, &lay);
  EXPECT_EQ(lay.moov, 0u);
  // With moov at 0, its size is also the offset where mdat must begin.
  EXPECT_EQ(GetBE32(file, 0) + lay.moov, lay.mdat);
  EXPECT_EQ(GetLE32(file, lay.Offset("moov/trak1/mdia/minf/stbl/stsz") + 4), FCC_stsz);
  EXPECT_EQ(GetLE32(file, lay.Offset("moov/trak0/tkhd") + 4), FCC_tkhd);
  ASSERT_EQ(lay.chunkOffsets.size(), 2u);
  EXPECT_EQ(lay.chunkOffsets[0][0], lay.mdat + 8);
  // The first sound chunk follows the 8-byte mdat header and the first video chunk of 192 bytes.
  EXPECT_EQ(lay.chunkOffsets[1][0], lay.mdat + 8 + 192);
  EXPECT_EQ(file[lay.chunkOffsets[1][2]], recipe.tracks[1].chunks[2][0]);
  // An absent atom must throw, since a returned 0 would pass for the offset of moov in this file.
  EXPECT_THROW(lay.Offset("moov/trak0/stss"), std::out_of_range);
}

}  // namespace
