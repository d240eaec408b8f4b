// A movie whose media data passes 4 GiB, as a sparse file: the 64-bit mdat
// is walked over to the movie atom behind it, whose tables lie past 4 GiB
// too, and co64 offsets lead to the samples where they are.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "tests/support/mov_builder.h"
#include "tests/unit/qt_read/qt_read_fixture.h"

namespace {

constexpr uint64_t kGap = (uint64_t{1} << 32) + 4096;

// Writes `bytes` at `at` of a file; false when the file system refuses.
bool WriteAt(int fd, const Bytes& bytes, size_t from, size_t count, uint64_t at) {
  return pwrite(fd, bytes.data() + from, count, static_cast<off_t>(at)) == static_cast<ssize_t>(count);
}

class Past4GiBTest : public MovieReaderTest {
 protected:
  void TearDown() override {
    MovieReaderTest::TearDown();
    if (!path_.empty()) unlink(path_.c_str());
  }
  std::string path_;
};

TEST_F(Past4GiBTest, TablesAndSamplesBeyond4GiBAreFound) {
  MovRecipe recipe = SimpleMovieRecipe(4, true);
  recipe.mdatLargeSize = true;
  recipe.co64 = true;
  MovLayout lay;
  Bytes movie = BuildMovie(recipe, &lay);
  // A gap after the mdat head moves the samples and the moov atom on.
  const size_t head = lay.mdat + 16;
  const uint64_t mdatSize = (uint64_t{LoadBE32(movie.data() + lay.mdat + 8)} << 32 |
                             LoadBE32(movie.data() + lay.mdat + 12)) + kGap;
  StoreBE64(movie.data() + lay.mdat + 8, mdatSize);
  for (uint32_t track = 0; track < 2; ++track) {
    const size_t co64 = lay.Offset("moov/trak" + std::to_string(track) + "/mdia/minf/stbl/co64");
    for (size_t i = 0; i < lay.chunkOffsets[track].size(); ++i)
      StoreBE64(movie.data() + co64 + 16 + 8 * i, lay.chunkOffsets[track][i] + kGap);
  }

  path_ = WriteTempFile(Bytes(), "past4gib.mov");
  const int fd = open(path_.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  const bool written = WriteAt(fd, movie, 0, head, 0) && WriteAt(fd, movie, head, movie.size() - head, head + kGap);
  close(fd);
  if (!written) GTEST_SKIP() << "no room for a sparse file past 4 GiB here";

  Open(path_);
  ASSERT_EQ(LoadMovie(gJob.sourceFile, &gJob.movie), 1) << ::testing::PrintToString(fake_.Texts());
  EXPECT_EQ(gJob.movie.header->trackCount, 2u);
  ASSERT_EQ(LoadTrackTables(), 1) << ::testing::PrintToString(fake_.Texts());
  const TrackTables* video = Tables(0);
  EXPECT_GT(video->chunkOffsetPosition, uint64_t{UINT32_MAX});
  EXPECT_GT(video->sampleSizePosition, uint64_t{UINT32_MAX});
  ASSERT_EQ(ChunkCount(video), 4u);
  EXPECT_EQ(SampleSize(video, 3, gJob.sourceFile), 8u * 8 * 3);
  const uint64_t last = ChunkOffset(video, 3, gJob.sourceFile);
  EXPECT_EQ(last, lay.chunkOffsets[0][3] + kGap);
  // The bytes there are the last frame's.
  unsigned char first[16];
  ASSERT_EQ(FileSeek(gJob.sourceFile, static_cast<int64_t>(last), FILE_SEEK_SET), static_cast<int64_t>(last));
  ASSERT_EQ(FileRead(gJob.sourceFile, first, sizeof first), 16);
  EXPECT_EQ(Bytes(first, first + 16), Bytes(movie.begin() + lay.chunkOffsets[0][3], movie.begin() + lay.chunkOffsets[0][3] + 16));
  EXPECT_EQ(SamplesInChunk(Tables(1), 1, gJob.sourceFile), 735u);
  EXPECT_TRUE(fake_.Texts().empty()) << ::testing::PrintToString(fake_.Texts());
}

}  // namespace
