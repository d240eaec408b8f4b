// The atom search: where it descends, what it skips, and that every walk ends.
#include "tests/support/mov_builder.h"
#include "tests/unit/qt_read/qt_read_fixture.h"

namespace {

const uint32_t FCC_free = FourCC("free");
const uint32_t FCC_wide = FourCC("wide");

// A header with any size field, followed by `payload` bytes of zeros.
Bytes RawHeader(uint32_t size, uint32_t type, size_t payload = 0) {
  Bytes b;
  AppendBE32(b, size);
  AppendFourCC(b, type);
  b.resize(b.size() + payload, 0);
  return b;
}

// A 64-bit-size atom: size field 1, the type, then the 64-bit size.
Bytes LargeAtom(uint32_t type, uint64_t size, size_t payload) {
  Bytes b;
  AppendBE32(b, 1);
  AppendFourCC(b, type);
  AppendBE32(b, static_cast<uint32_t>(size >> 32));
  AppendBE32(b, static_cast<uint32_t>(size));
  b.resize(b.size() + payload, 0x55);
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) AppendBytes(out, p);
  return out;
}

// moov holding a 108-byte mvhd whose first payload byte is 0x77.
Bytes MoovWithMvhd() {
  Bytes mvhd(100, 0);
  mvhd[0] = 0x77;
  return Atom(FCC_moov, Atom(FCC_mvhd, mvhd));
}

class AtomSearchTest : public MovieReaderTest {
 protected:
  // Searches `type` from offset 0; returns the result and leaves the file open.
  uint32_t Search(const Bytes& bytes, uint32_t type) {
    if (gJob.sourceFile != NO_FILE) FileClose(gJob.sourceFile);
    OpenBytes(bytes, "atoms.mov");
    return FindAtom(gJob.sourceFile, type);
  }
  int64_t Position() { return FileTell(gJob.sourceFile); }
};

struct SearchCase {
  const char* name;
  Bytes file;
  uint32_t wanted;
  uint32_t result;     // 0: not found
  int64_t position;    // where a found search leaves the file
};

TEST_F(AtomSearchTest, SizeRulesOfTheWalk) {
  const Bytes moov = MoovWithMvhd();
  const std::vector<SearchCase> cases = {
      {"mdat then moov", Concat({Atom(FCC_mdat, Bytes(300, 1)), moov}), FCC_mvhd, 108, 308 + 16},
      {"ftyp, 8-byte wide, mdat", Concat({Atom(FourCC("ftyp"), Bytes(12, 0)), RawHeader(8, FCC_wide),
                                          Atom(FCC_mdat, Bytes(5, 1)), moov}),
       FCC_mvhd, 108, 20 + 8 + 13 + 16},
      {"empty free atoms in a row", Concat({RawHeader(8, FCC_free), RawHeader(8, FCC_free), moov}), FCC_mvhd, 108,
       16 + 16},
      {"size 0 ends the walk", Concat({RawHeader(0, FCC_free, 8), moov}), FCC_mvhd, 0, 0},
      {"size 2 ends the walk", Concat({RawHeader(2, FCC_free, 8), moov}), FCC_mvhd, 0, 0},
      {"size 7 ends the walk", Concat({RawHeader(7, FCC_free, 8), moov}), FCC_mvhd, 0, 0},
      {"64-bit size is skipped", Concat({LargeAtom(FCC_mdat, 16 + 40, 40), moov}), FCC_mvhd, 108, 56 + 16},
      {"64-bit size past the end of the file ends", Concat({LargeAtom(FCC_mdat, (uint64_t{1} << 32) + 16, 40), moov}), FCC_mvhd,
       0, 0},
      {"64-bit size below its header ends", Concat({LargeAtom(FCC_mdat, 12, 40), moov}), FCC_mvhd, 0, 0},
      // Skipped forward past the end of the file: never back into the file.
      {"2^31 + 8 never walks backwards", Concat({RawHeader(0x80000008u, FCC_free, 16), moov}), FCC_mvhd, 0, 0},
      {"0xFFFFFFFF never walks backwards", Concat({RawHeader(0xFFFFFFFFu, FCC_mdat, 16), moov}), FCC_mvhd, 0, 0},
      {"missing type", Concat({Atom(FCC_mdat, Bytes(3, 0)), moov}), FCC_ctab, 0, 0},
      {"empty file", Bytes(), FCC_mvhd, 0, 0},
      {"truncated header", Bytes{0, 0, 0, 8, 'f'}, FCC_mvhd, 0, 0},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Search(c.file, c.wanted), c.result);
    if (c.result) {
      EXPECT_EQ(Position(), c.position);
      uint8_t first = 0;
      ASSERT_EQ(FileRead(gJob.sourceFile, &first, 1), 1);
      EXPECT_EQ(first, 0x77);
    }
  }
}

TEST_F(AtomSearchTest, FoundAtomWithA64BitSizeReadsLikeAnOrdinaryOne) {
  // Contents of 20 bytes: the result less 8 is their length, and the position
  // plus the result less 8 is the atom's end.
  const Bytes file = Concat({LargeAtom(FCC_ctab, 16 + 20, 20), RawHeader(8, FCC_free)});
  EXPECT_EQ(Search(file, FCC_ctab), 28u);
  EXPECT_EQ(Position(), 16);
  EXPECT_EQ(Search(file, FCC_free), 8u);
  // A container with a 64-bit size is entered past its whole header.
  EXPECT_EQ(Search(Concat({LargeAtom(FCC_moov, 16 + 108, 0), Atom(FCC_mvhd, Bytes(100, 0x77))}), FCC_mvhd), 108u);
  EXPECT_EQ(Position(), 24);
}

TEST_F(AtomSearchTest, WhatTheWalkEntersAndWhatItSkips) {
  MovLayout layout;
  MovRecipe recipe = SimpleMovieRecipe(2, true);
  recipe.tracks[0].descs.push_back(recipe.tracks[0].descs[0]);
  const Bytes file = BuildMovie(recipe, &layout);
  OpenBytes(file, "two_tracks.mov");
  const FileHandle f = gJob.sourceFile;

  // Repeated searches visit the occurrences in file order.
  std::vector<int64_t> traks;
  while (FindAtom(f, FCC_trak) != 0) traks.push_back(FileTell(f) - 8);
  EXPECT_EQ(traks, (std::vector<int64_t>{static_cast<int64_t>(layout.Offset("moov/trak0")),
                                         static_cast<int64_t>(layout.Offset("moov/trak1"))}));

  // mdhd lies inside containers; a wanted container is returned, not entered.
  ASSERT_EQ(FileSeek(f, 0, FILE_SEEK_SET), 0);
  EXPECT_NE(FindAtom(f, FCC_mdhd), 0u);
  EXPECT_EQ(FileTell(f), static_cast<int64_t>(layout.Offset("moov/trak0/mdia/mdhd")) + 8);
  ASSERT_EQ(FileSeek(f, 0, FILE_SEEK_SET), 0);
  EXPECT_NE(FindAtom(f, FCC_moov), 0u);
  EXPECT_EQ(FileTell(f), static_cast<int64_t>(layout.moov) + 8);

  // Nothing inside stsd is visited: the descriptions are not atoms to the walk.
  ASSERT_EQ(FileSeek(f, 0, FILE_SEEK_SET), 0);
  EXPECT_EQ(FindAtom(f, FCC_raw), 0u);
}

TEST(ContainerAtoms, ExactlyTheNineContainers) {
  for (uint32_t type : {FCC_moov, FCC_trak, FCC_mdia, FCC_minf, FCC_dinf, FCC_stbl, FCC_edts, FCC_clip, FCC_matt}) {
    EXPECT_EQ(IsContainerAtom(type), 1);
  }
  for (uint32_t type : {FCC_mdat, FCC_udta, FCC_stsd, FCC_dref, FCC_stco, FourCC("MOOV"), FourCC("wide")}) {
    EXPECT_EQ(IsContainerAtom(type), 0);
  }
}

}  // namespace
