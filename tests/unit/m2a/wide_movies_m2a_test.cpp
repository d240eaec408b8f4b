// Movies with 64-bit sizes and offsets (co64, a 64-bit mdat size, a last
// atom of size 0) convert to the very AVI file the plain movie gives; sizes
// that cannot be right are refused by name before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/job.h"
#include "tests/support/job_fixture.h"
#include "tests/support/mov_builder.h"

namespace {

// One way of laying out the same movie. recipe changes the description before the file is built;
// patch then overwrites bytes of the finished file in place, at the offsets the builder reported.
struct Layout {
  const char* name;
  void (*recipe)(MovRecipe&);
  void (*patch)(Bytes&, const MovLayout&);
};

// Stand in where a layout needs only one of its two hooks: Build calls both without a null check.
void NoChange(MovRecipe&) {}
void NoPatch(Bytes&, const MovLayout&) {}

// Each layout starts from the same six-frame recipe with sound, so a difference in the AVI can
// only come from the layout itself.
Bytes Build(const Layout& layout) {
  MovRecipe recipe = SimpleMovieRecipe(6, true);
  layout.recipe(recipe);
  MovLayout lay;
  Bytes movie = BuildMovie(recipe, &lay);
  layout.patch(movie, lay);
  return movie;
}

class WideMoviesM2ATest : public JobTest {
 protected:
  // Checks with EXPECT because ASSERT needs a function returning void. A failed step therefore
  // still runs on to the read, and the caller compares whatever came out.
  Bytes Convert(const Bytes& movie, const std::string& name) {
    const std::string source = WriteTempFile(movie, name + ".mov");
    EXPECT_TRUE(OpenSource(source.c_str(), (name + ".MOV").c_str())) << ::testing::PrintToString(fake_.Texts());
    const std::string out = Path(name + ".avi");
    EXPECT_TRUE(BeginConversion(out.c_str()));
    EXPECT_TRUE(RunConversion()) << ::testing::PrintToString(fake_.Texts());
    CloseSource();
    EXPECT_EQ(WorkFilesLeft(), 0);
    return ReadWholeFile(out);
  }
};

TEST_F(WideMoviesM2ATest, SixtyFourBitLayoutsGiveTheAviOfThePlainMovie) {
  // A size of 0 means the atom runs to the end of the file, so the atom must be the last one: the
  // mdat case puts moov first, the moov case keeps the default order.
  const Layout layouts[] = {
      {"co64", [](MovRecipe& r) { r.co64 = true; }, NoPatch},
      {"64-bit mdat size", [](MovRecipe& r) { r.mdatLargeSize = true; }, NoPatch},
      {"co64, 64-bit mdat, moov first", [](MovRecipe& r) { r.co64 = r.mdatLargeSize = r.moovFirst = true; },
       NoPatch},
      {"mdat of size 0 last", [](MovRecipe& r) { r.moovFirst = true; },
       [](Bytes& b, const MovLayout& lay) { PutBE32(b, lay.mdat, 0); }},
      {"moov of size 0 last", NoChange, [](Bytes& b, const MovLayout& lay) { PutBE32(b, lay.moov, 0); }},
  };
  // The reference for the layouts below. The size check keeps two empty results from passing as
  // equal.
  const Bytes plain = Convert(Build({"plain", NoChange, NoPatch}), "plain");
  ASSERT_GT(plain.size(), 1000u);
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    fake_.boxes.clear();
    EXPECT_EQ(Convert(Build(layout), "wide"), plain);
    EXPECT_TRUE(fake_.Texts().empty()) << ::testing::PrintToString(fake_.Texts());
  }
}

TEST_F(WideMoviesM2ATest, SizesThatCannotBeRightAreRefusedByName) {
  struct Case {
    Layout layout;
    bool opens;  // the headers read; the conversion is refused at Start
    std::vector<std::string> messages;
  };
  // With a 64-bit size the atom's header is 16 bytes: the high half of the size at +8, the low
  // half at +12. File size + 1 at offset 0 ends one byte too far, a high half of 1 adds 4 GiB, and
  // 15 is one less than the header. In co64 the first entry follows 8 bytes of atom header, 4 of
  // version and flags and 4 of count, hence +16.
  const Case cases[] = {
      {{"64-bit mdat size past the end", [](MovRecipe& r) { r.mdatLargeSize = true; },
        [](Bytes& b, const MovLayout& lay) { PutBE32(b, lay.mdat + 12, static_cast<uint32_t>(b.size() + 1)); }},
       false,
       {"The 'mdat' atom at offset 0 has a 64-bit size that runs past the end of the file",
        "Could not read video file headers"}},
      {{"64-bit mdat size past 4 GiB", [](MovRecipe& r) { r.mdatLargeSize = true; },
        [](Bytes& b, const MovLayout& lay) { PutBE32(b, lay.mdat + 8, 1); }},
       false,
       {"The 'mdat' atom at offset 0 has a 64-bit size that runs past the end of the file",
        "Could not read video file headers"}},
      {{"64-bit size smaller than its header", [](MovRecipe& r) { r.mdatLargeSize = true; },
        [](Bytes& b, const MovLayout& lay) { PutBE32(b, lay.mdat + 12, 15); }},
       false,
       {"The 'mdat' atom at offset 0 has a 64-bit size too small for its header", "Could not read video file headers"}},
      // The high half of a co64 entry is read: the chunk lies 4 GiB further on.
      {{"co64 entry past 4 GiB", [](MovRecipe& r) { r.co64 = true; },
        [](Bytes& b, const MovLayout& lay) { PutBE32(b, lay.Offset("moov/trak0/mdia/minf/stbl/co64") + 16, 1); }},
       true,
       {"The MOV file's sample tables point past the end of the file", "Conversion Failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout.name);
    fake_.boxes.clear();
    const std::string source = WriteTempFile(Build(c.layout), "bad.mov");
    const std::string out = Path("bad.avi");
    const bool opened = OpenSource(source.c_str(), "bad.MOV");
    EXPECT_EQ(opened, c.opens);
    if (opened) {
      // The result is not checked here: the exact message list below shows whether and where the
      // conversion was refused.
      if (BeginConversion(out.c_str())) RunConversion();
    }
    EXPECT_EQ(fake_.Texts(), c.messages);
    CloseSource();
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(WorkFilesLeft(), 0);
  }
}

}  // namespace
