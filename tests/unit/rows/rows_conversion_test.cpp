// Whole conversions with the rows reordered: what the other format's file
// holds, and the frames that cannot be pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/conversion.h"
#include "core/job.h"
#include "tests/support/atom_walk.h"
#include "tests/support/avi_builder.h"
#include "tests/support/job_fixture.h"
#include "tests/support/mov_builder.h"
#include "tests/support/riff_walk.h"

namespace {

// The first atom along the path of types below [begin, end); null when absent.
const FoundAtom* FindAtomPath(const Bytes& file, std::vector<uint32_t> path, std::vector<FoundAtom>* keep) {
  size_t begin = 0, end = file.size();
  const FoundAtom* found = nullptr;
  for (uint32_t type : path) {
    found = nullptr;
    *keep = ChildAtoms(file, begin, end);
    for (const FoundAtom& atom : *keep)
      if (atom.type == type) {
        found = &atom;
        break;
      }
    if (!found) return nullptr;
    begin = found->offset + 8;
    end = found->offset + found->size;
  }
  return found;
}

class RowsConversionTest : public JobTest {
 protected:
  // Converts source into destination with the rows reordered; 1 when it completed.
  int Convert(const Bytes& source, const std::string& sourceName, const std::string& destinationName) {
    const std::string path = Path(sourceName);
    WriteFile(source, path);
    SetReorderRows(1);
    if (!OpenSource(path.c_str(), sourceName.c_str())) return 0;
    if (!SetDestination(Path(destinationName).c_str(), destinationName.c_str()) || !StartConversion()) return 0;
    return RunConversion();
  }
  static void WriteFile(const Bytes& bytes, const std::string& path) {
    FileHandle file = FileCreate(path.c_str());
    ASSERT_NE(file, NO_FILE);
    ASSERT_EQ(FileWrite(file, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
    FileClose(file);
  }
  bool Said(const std::string& part) const {
    for (const std::string& text : fake_.Texts())
      if (text.find(part) != std::string::npos) return true;
    return false;
  }
};

// An 8-bit DIB 5 pixels wide (rows of 5 padded to 8), 2 rows, bottom-up,
// with four colours: the movie's frames are top-down and keep the padding,
// the colours follow the description.
TEST_F(RowsConversionTest, PalettizedDibBecomesRawWithItsColoursInTheDescription) {
  AviRecipe recipe = SimpleAviRecipe(2, false, 5, 2);
  AviStreamRecipe& video = recipe.streams[0];
  video.biBitCount = 8;
  video.biSizeImage = 16;
  video.palette = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
  const Bytes frame = {1, 2, 3, 0, 1, 0xEE, 0xEE, 0xEE, 2, 3, 2, 1, 0, 0xEE, 0xEE, 0xEE};
  for (AviChunkRecipe& chunk : recipe.chunks) chunk.data = frame;
  ASSERT_EQ(Convert(BuildAvi(recipe), "clip.avi", "clip.mov"), 1) << testing::PrintToString(fake_.Texts());

  const Bytes movie = ReadWholeFile(Path("clip.mov"));
  std::vector<FoundAtom> keep;
  const std::vector<uint32_t> stbl = {FCC_moov, FCC_trak, FCC_mdia, FCC_minf, FCC_stbl};
  std::vector<uint32_t> stsdPath = stbl;
  stsdPath.push_back(FCC_stsd);
  const FoundAtom* stsd = FindAtomPath(movie, stsdPath, &keep);
  ASSERT_NE(stsd, nullptr);
  const size_t description = stsd->offset + 16;
  EXPECT_EQ(GetLE32(movie, description + 4), FCC_raw);
  EXPECT_EQ(GetBE16(movie, description + 82), 8u);       // depth
  EXPECT_EQ(GetBE16(movie, description + 84), 0u);       // colour table id: the table follows
  EXPECT_EQ(GetBE32(movie, description + 86), 0u);       // its seed, which readers take for the first entry
  EXPECT_EQ(GetBE16(movie, description + 92), 3u);       // the last entry's number
  EXPECT_EQ(GetBE16(movie, description + 94 + 8 + 2), 0x0600u);  // entry 1: red, green, blue
  EXPECT_EQ(GetBE16(movie, description + 94 + 8 + 6), 0x0400u);
  EXPECT_EQ(GetBE32(movie, description), 86u + 8 + 4 * 8);

  std::vector<uint32_t> stszPath = stbl;
  stszPath.push_back(FCC_stsz);
  const FoundAtom* stsz = FindAtomPath(movie, stszPath, &keep);
  ASSERT_NE(stsz, nullptr);
  EXPECT_EQ(GetBE32(movie, stsz->offset + 16), 2u);
  EXPECT_EQ(GetBE32(movie, stsz->offset + 20), 16u);
  const Bytes topDown = {2, 3, 2, 1, 0, 0, 0, 0, 1, 2, 3, 0, 1, 0, 0, 0};
  EXPECT_EQ(Bytes(movie.begin() + 8, movie.begin() + 24), topDown);
}

// Movie rows padded to two bytes (ffmpeg's): the AVI's are padded to four,
// bottom-up and blue first, and its index and chunks give the new length.
TEST_F(RowsConversionTest, RawFramesBecomeBottomUpDibFrames) {
  const Bytes frame = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0xEE};
  MovRecipe recipe;
  recipe.duration = 80;
  recipe.tracks.push_back(VideoTrackRecipe(FCC_raw, 3, 2, 24, {frame, frame}));
  ASSERT_EQ(Convert(BuildMovie(recipe), "clip.mov", "clip.avi"), 1) << testing::PrintToString(fake_.Texts());

  const Bytes avi = ReadWholeFile(Path("clip.avi"));
  const AviNode riff = WalkAvi(avi);
  const AviNode* strl = riff.Child(FCC_hdrl) ? riff.Child(FCC_hdrl)->Child(FCC_strl) : nullptr;
  ASSERT_NE(strl, nullptr);
  const AviNode* strh = strl->Child(FCC_strh);
  const AviNode* strf = strl->Child(FCC_strf);
  ASSERT_TRUE(strh && strf);
  EXPECT_EQ(GetLE32(avi, strh->Data() + 4), FCC_DIB);
  EXPECT_EQ(GetLE32(avi, strf->Data() + 4), 3u);
  EXPECT_EQ(GetLE32(avi, strf->Data() + 8), 2u);  // positive: bottom-up
  EXPECT_EQ(GetLE32(avi, strf->Data() + 16), BI_RGB);

  const AviNode* movi = riff.Child(FCC_movi);
  ASSERT_NE(movi, nullptr);
  ASSERT_EQ(movi->children.size(), 2u);
  const AviNode& first = movi->children[0];
  EXPECT_EQ(first.id, MakeChunkId(0, 'd', 'b'));
  ASSERT_EQ(first.size, 24u);
  // The bottom row first; pixels reverse whole: (11, 12, 13) becomes (13, 12, 11).
  const Bytes expected = {13, 12, 11, 16, 15, 14, 19, 18, 17, 0, 0, 0, 3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0};
  EXPECT_EQ(Bytes(avi.begin() + first.Data(), avi.begin() + first.Data() + 24), expected);
  const AviNode* idx1 = riff.Child(FCC_idx1);
  ASSERT_NE(idx1, nullptr);
  EXPECT_EQ(GetLE32(avi, idx1->Data() + 12), 24u);
  EXPECT_EQ(GetLE32(avi, idx1->Data() + 16 + 12), 24u);
}

// Frames that cannot hold the picture are refused with the reason; a movie's
// before anything is copied.
TEST_F(RowsConversionTest, FramesTooShortForThePictureAreRefused) {
  MovRecipe movie;
  movie.duration = 80;
  movie.tracks.push_back(VideoTrackRecipe(FCC_raw, 3, 2, 24, {Bytes(18, 1), Bytes(17, 1)}));
  EXPECT_EQ(Convert(BuildMovie(movie), "short.mov", "short.avi"), 0);
  EXPECT_TRUE(Said("Frame 2 of trak 0 holds 17 bytes")) << testing::PrintToString(fake_.Texts());
  const Bytes avi = ReadWholeFile(Path("short.avi"));
  EXPECT_EQ(WalkAvi(avi).Child(FCC_movi), nullptr);
  CloseSource();

  AviRecipe recipe = SimpleAviRecipe(2, false, 3, 2);
  recipe.chunks[0].data.resize(24);
  recipe.chunks[1].data.resize(20);
  EXPECT_EQ(Convert(BuildAvi(recipe), "short.avi", "back.mov"), 0);
  EXPECT_TRUE(Said("A frame of 20 bytes is no uncompressed 3x2 picture of 24 bits")) << testing::PrintToString(fake_.Texts());
}

// What is not uncompressed RGB of a depth the rows know passes as it is.
TEST_F(RowsConversionTest, OtherCodingsAreCopiedAsTheyAre) {
  AviRecipe recipe = SimpleAviRecipe(2, false, 4, 2);
  recipe.streams[0].biBitCount = 4;
  recipe.streams[0].biSizeImage = 4;
  for (AviChunkRecipe& chunk : recipe.chunks) chunk.data = {1, 2, 3, 4};
  ASSERT_EQ(Convert(BuildAvi(recipe), "four.avi", "four.mov"), 1) << testing::PrintToString(fake_.Texts());
  const Bytes movie = ReadWholeFile(Path("four.mov"));
  EXPECT_EQ(Bytes(movie.begin() + 8, movie.begin() + 12), Bytes({1, 2, 3, 4}));
  const char dib[] = "DIB ";
  EXPECT_NE(std::search(movie.begin(), movie.end(), dib, dib + 4), movie.end());
}

}  // namespace
