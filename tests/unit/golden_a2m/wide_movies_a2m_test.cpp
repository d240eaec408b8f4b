// With the 32-bit limit lowered, a small AVI takes the paths of a movie past
// 4 GiB: the wide atom before the mdat becomes its 64-bit size and the chunk
// offsets go into co64. Read back, such a movie gives the very AVI the plain
// movie gives, and ffprobe, mediainfo and GStreamer read the same packets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/job.h"
#include "quicktime/write/movie_write.h"
#include "tests/support/avi_builder.h"
#include "tests/support/job_fixture.h"
#include "tests/support/tools.h"

namespace {

struct TopAtom {
  std::string type;
  uint64_t offset;
  uint64_t size;
  uint64_t header;  // 8, or 16 with a 64-bit size
};

std::vector<TopAtom> TopAtoms(const Bytes& file) {
  std::vector<TopAtom> atoms;
  for (uint64_t at = 0; at + 8 <= file.size();) {
    TopAtom atom{std::string(file.begin() + static_cast<long>(at) + 4, file.begin() + static_cast<long>(at) + 8), at,
                 GetBE32(file, at), 8};
    if (atom.size == 1) {
      atom.size = uint64_t{GetBE32(file, at + 8)} << 32 | GetBE32(file, at + 12);
      atom.header = 16;
    }
    if (atom.size < atom.header || at + atom.size > file.size()) break;
    atoms.push_back(atom);
    at += atom.size;
  }
  return atoms;
}

std::string Types(const std::vector<TopAtom>& atoms) {
  std::string out;
  for (const TopAtom& a : atoms) out += (out.empty() ? "" : " ") + a.type;
  return out;
}

size_t Count(const Bytes& bytes, const char* code) {
  size_t n = 0;
  for (size_t i = 0; i + 4 <= bytes.size(); ++i) n += std::equal(code, code + 4, bytes.begin() + static_cast<long>(i));
  return n;
}

class WideMoviesA2MTest : public JobTest {
 protected:
  // A fixed time: movies made in different seconds still compare equal.
  void SetUp() override {
    JobTest::SetUp();
    const char* old = std::getenv("SOURCE_DATE_EPOCH");
    hadEpoch_ = old != nullptr;
    if (old) oldEpoch_ = old;
    setenv("SOURCE_DATE_EPOCH", "1000000000", 1);
  }
  void TearDown() override {
    SetMovieSizeLimit(MOVIE_32BIT_LIMIT);
    if (hadEpoch_)
      setenv("SOURCE_DATE_EPOCH", oldEpoch_.c_str(), 1);
    else
      unsetenv("SOURCE_DATE_EPOCH");
    JobTest::TearDown();
  }
  bool hadEpoch_ = false;
  std::string oldEpoch_;
  // Converts source into dest with the limit given; the bytes written.
  Bytes Convert(const std::string& source, const std::string& title, const std::string& dest, uint64_t limit) {
    SetMovieSizeLimit(limit);
    EXPECT_TRUE(OpenSource(source.c_str(), title.c_str())) << ::testing::PrintToString(fake_.Texts());
    EXPECT_TRUE(BeginConversion(dest.c_str())) << ::testing::PrintToString(fake_.Texts());
    EXPECT_TRUE(RunConversion()) << ::testing::PrintToString(fake_.Texts());
    EXPECT_STREQ(gJob.statusText, "Conversion Complete - Re-interleave for best performance");
    CloseSource();
    SetMovieSizeLimit(MOVIE_32BIT_LIMIT);
    EXPECT_EQ(WorkFilesLeft(), 0);
    return ReadWholeFile(dest);
  }
  std::string Source() {
    AviRecipe recipe = SimpleAviRecipe(20, true, 32, 32);
    return WriteTempFile(BuildAvi(recipe), "wide-source.avi");
  }
};

TEST_F(WideMoviesA2MTest, TheWideAtomBecomesThe64BitSizeAndOffsetsGoIntoCo64PastTheLimit) {
  const std::string source = Source();
  const Bytes plain = Convert(source, "source.avi", Path("plain.mov"), MOVIE_32BIT_LIMIT);
  const std::vector<TopAtom> plainTop = TopAtoms(plain);
  ASSERT_EQ(Types(plainTop), "mdat moov");
  const uint64_t data = plainTop[0].size - 8;
  const Bytes media(plain.begin() + 8, plain.begin() + 8 + static_cast<long>(data));
  const Bytes plainAvi = Convert(Path("plain.mov"), "plain.mov", Path("plain.avi"), MOVIE_32BIT_LIMIT);
  ASSERT_GT(plainAvi.size(), data);

  struct Case {
    const char* name;
    uint64_t limit;
    const char* top;
    uint64_t mdatHeader;
    const char* offsets;
  };
  const Case cases[] = {
      {"source within the limit", plain.size() + 4096, "mdat moov", 8, "stco"},
      {"source past the limit, data within", data + 8, "wide mdat moov", 8, "stco"},
      {"data one byte past", data + 7, "mdat moov", 16, "co64"},
      {"data far past", 4096, "mdat moov", 16, "co64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.boxes.clear();
    const Bytes movie = Convert(source, "source.avi", Path("wide.mov"), c.limit);
    EXPECT_TRUE(fake_.Texts().empty()) << ::testing::PrintToString(fake_.Texts());
    const std::vector<TopAtom> top = TopAtoms(movie);
    ASSERT_EQ(Types(top), c.top);
    const TopAtom& mdat = top[top.size() - 2];
    EXPECT_EQ(mdat.header, c.mdatHeader);
    EXPECT_EQ(mdat.size, c.mdatHeader + data);
    // The media data is the same bytes, at 8 or 16.
    const long at = static_cast<long>(mdat.offset + mdat.header);
    EXPECT_EQ(at, top.size() == 2 && c.mdatHeader == 8 ? 8 : 16);
    EXPECT_EQ(Bytes(movie.begin() + at, movie.begin() + at + static_cast<long>(data)), media);
    EXPECT_EQ(top.back().offset + top.back().size, movie.size());
    const Bytes moov(movie.begin() + static_cast<long>(top.back().offset), movie.end());
    EXPECT_EQ(Count(moov, c.offsets), 2u);  // both tracks
    EXPECT_EQ(Count(moov, std::string(c.offsets) == "co64" ? "stco" : "co64"), 0u);
    if (c.limit > plain.size()) {
      EXPECT_EQ(movie, plain);  // under the limit, byte for byte as ever
    }

    // Read back: the AVI of the plain movie.
    EXPECT_EQ(Convert(Path("wide.mov"), "wide.mov", Path("wide.avi"), MOVIE_32BIT_LIMIT), plainAvi);
  }
}

// The readers judge the 64-bit movie as they judge the plain one: no error,
// the same packets (sizes and key frames) and the same duration.
TEST_F(WideMoviesA2MTest, ReadersTakeThe64BitMovieForThePlainOne) {
  if (!HaveTool("ffprobe") || !HaveTool("mediainfo")) GTEST_SKIP() << "ffprobe or mediainfo missing";
  const std::string source = Source();
  Convert(source, "source.avi", Path("plain.mov"), MOVIE_32BIT_LIMIT);
  Convert(source, "source.avi", Path("wide.mov"), 4096);
  auto probe = [](const std::string& path, const char* what) {
    return Capture("ffprobe -v error " + std::string(what) + " -of csv=p=0 '" + path + "' 2>&1");
  };
  const char* packets = "-show_entries packet=stream_index,size,flags,pts";
  const char* streams = "-show_entries stream=codec_type,codec_tag_string,duration,nb_frames";
  const std::string widePackets = probe(Path("wide.mov"), packets);
  EXPECT_EQ(widePackets, probe(Path("plain.mov"), packets));
  EXPECT_GT(widePackets.size(), 40u);
  EXPECT_EQ(probe(Path("wide.mov"), streams), probe(Path("plain.mov"), streams));
  // ffmpeg decodes all the sound without a word (it has no decoder for this video).
  EXPECT_EQ(Capture("ffmpeg -v error -i '" + Path("wide.mov") + "' -map 0:a -f null - 2>&1"), "");
  auto info = [](const std::string& path) {
    return Capture("mediainfo --Inform='Video;%FrameCount% %Duration%|Audio;%SamplingCount% %Duration%' '" + path + "'");
  };
  EXPECT_EQ(info(Path("wide.mov")), info(Path("plain.mov")));
  if (HaveTool("gst-discoverer-1.0")) {
    auto discover = [](const std::string& path) {
      std::string out = Capture("gst-discoverer-1.0 -t 60 '" + path + "' 2>&1");
      const size_t at = out.find("Duration:");
      return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
    };
    const std::string wide = discover(Path("wide.mov"));
    EXPECT_NE(wide.find("Duration: 0:00:01.3"), std::string::npos) << wide;
    EXPECT_EQ(wide, discover(Path("plain.mov")));
  }
}

}  // namespace
