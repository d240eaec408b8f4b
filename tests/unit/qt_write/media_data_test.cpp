#include <gtest/gtest.h>

#include "platform/messages.h"
#include "tests/unit/qt_write/writer_fixture.h"

namespace {

struct Record {
  uint32_t offset, size;
  uint16_t flags;
};

Record ReadRecord(uint32_t stream) {
  unsigned char r[TEMP_RECORD_SIZE];
  ReadTempRecord(stream, r);
  Bytes b(r, r + TEMP_RECORD_SIZE);
  return {GetLE32(b, 0), GetLE32(b, 4), static_cast<uint16_t>(r[8] | r[9] << 8)};
}

class MediaDataTest : public WriterTest {
 protected:
  FileHandle OpenSource(const Bytes& bytes) {
    FileHandle f = FileOpenRead(WriteTempFile(bytes, "source.bin").c_str());
    EXPECT_NE(f, NO_FILE);
    return f;
  }
  unsigned char buffer_[COPY_BUFFER_SIZE];
};

TEST_F(MediaDataTest, BeginWritesTheMdatHeadWithASizeToPatch) {
  int64_t start = -1;
  ASSERT_EQ(BeginMediaData(movie_, &start), 1);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(MovieBytes(), (Bytes{0, 0, 0, 0, 'm', 'd', 'a', 't'}));
}

// Every piece but the last is 4,096 bytes, so the swap runs over the whole
// chunk as if in one piece: a misplaced piece boundary shows as an unswapped pair.
TEST_F(MediaDataTest, CopiesInPiecesAndSwapsSamplePairs) {
  for (uint32_t length : {0u, 1u, 5u, 6u, 4095u, 4096u, 4097u, 8193u, 12288u}) {
    for (int swap : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "length " << length << " swap " << swap);
      Bytes data = PatternBytes(length + 3, length);  // bytes after the chunk stay unread
      FileHandle source = OpenSource(data);
      ASSERT_EQ(FileSeek(movie_, 0, FILE_SEEK_SET), 0);
      ASSERT_EQ(CopyChunkData(length, source, movie_, swap, buffer_, COPY_BUFFER_SIZE), 1);
      EXPECT_EQ(FileTell(source), static_cast<int64_t>(length));
      EXPECT_EQ(FileTell(movie_), static_cast<int64_t>(length));
      Bytes chunk(data.begin(), data.begin() + length);
      Bytes written = MovieBytes();
      written.resize(length);
      EXPECT_EQ(written, swap ? Swapped(chunk) : chunk);
      FileClose(source);
    }
  }
}

TEST_F(MediaDataTest, SwapsEvenAndOddChunks) {
  FileHandle source = OpenSource({1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5});
  ASSERT_EQ(CopyChunkData(6, source, movie_, 1, buffer_, COPY_BUFFER_SIZE), 1);
  ASSERT_EQ(CopyChunkData(5, source, movie_, 1, buffer_, COPY_BUFFER_SIZE), 1);
  EXPECT_EQ(MovieBytes(), (Bytes{2, 1, 4, 3, 6, 5, 2, 1, 4, 3, 5}));
  FileClose(source);
}

TEST_F(MediaDataTest, ASourceEndingInsideTheChunkFails) {
  for (uint32_t have : {0u, 10u, 4096u, 5000u}) {
    SCOPED_TRACE(have);
    FileHandle source = OpenSource(PatternBytes(have, 1));
    EXPECT_EQ(CopyChunkData(have + 1, source, movie_, 0, buffer_, COPY_BUFFER_SIZE), 0);
    FileClose(source);
  }
}

TEST_F(MediaDataTest, RecordsWhereEachChunkLandsAcrossStreams) {
  AddVideo(FCC_cvid, 24, 2);
  AddSound(1, 8, 11025, 100);
  Prepare();
  int64_t start = -1;
  ASSERT_EQ(BeginMediaData(movie_, &start), 1);
  // Stream, length, index flags: the offset of each is the end of the one before.
  struct Chunk {
    uint32_t stream, length, flags;
  } chunks[] = {{0, 101, AVIIF_KEYFRAME}, {1, 0, 0}, {1, 50, 0}, {0, 7, 0x12}};
  Bytes source;
  for (const Chunk& c : chunks) AppendBytes(source, PatternBytes(c.length, c.length));
  FileHandle src = OpenSource(source);
  for (const Chunk& c : chunks) {
    SampleRecords records = {TempFileHandle(c.stream), &gJob.tables.sampleCounts[c.stream]};
    ASSERT_EQ(RecordSample(records, c.length, (c.flags & AVIIF_KEYFRAME) != 0, movie_), 1);
    ASSERT_EQ(CopyChunkData(c.length, src, movie_, 0, buffer_, COPY_BUFFER_SIZE), 1);
  }
  FileClose(src);
  EXPECT_EQ(gJob.tables.sampleCounts[0], 2u);
  EXPECT_EQ(gJob.tables.sampleCounts[1], 2u);
  Bytes movie = MovieBytes();
  EXPECT_EQ(movie.size(), 8u + 101 + 50 + 7);
  EXPECT_EQ(Bytes(movie.begin() + 8, movie.end()), source);

  ASSERT_EQ(RewindTempFile(0), 1);
  ASSERT_EQ(RewindTempFile(1), 1);
  Record r = ReadRecord(0);
  EXPECT_EQ(r.offset, 8u);
  EXPECT_EQ(r.size, 101u);
  EXPECT_EQ(r.flags, 1);
  r = ReadRecord(1);
  EXPECT_EQ(r.offset, 109u);
  EXPECT_EQ(r.size, 0u);
  EXPECT_EQ(r.flags, 0);
  r = ReadRecord(1);
  EXPECT_EQ(r.offset, 109u);
  EXPECT_EQ(r.size, 50u);
  r = ReadRecord(0);
  EXPECT_EQ(r.offset, 159u);
  EXPECT_EQ(r.size, 7u);
  EXPECT_EQ(r.flags, 1);
  EXPECT_EQ(ReadRecord(0).offset, 0u);  // nothing more
}

TEST_F(MediaDataTest, AStreamWithoutARecordFileRecordsNothing) {
  AddVideo(FCC_cvid, 24, 1);
  Prepare();
  int64_t start = -1;
  ASSERT_EQ(BeginMediaData(movie_, &start), 1);
  uint32_t count = 0;
  EXPECT_EQ(RecordSample({TempFileHandle(1), &count}, 10, 0, movie_), 0);  // there is no stream 1
  EXPECT_EQ(RecordSample({TempFileHandle(0), nullptr}, 10, 0, movie_), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(MovieBytes().size(), 8u);
  EXPECT_EQ(FileLength(TempFileHandle(0)), 0);
}

TEST_F(MediaDataTest, AChunkThatWouldEndPast4GiBIsRefusedBeforeAnythingIsWritten) {
  AddVideo(FCC_cvid, 24, 1);
  Prepare();
  FileHandle src = OpenSource(PatternBytes(32, 0));
  struct Case {
    int64_t position;
    uint32_t length;
    int fits;
  } cases[] = {{0xFFFFFFFFll - 16, 16, 1}, {0xFFFFFFFFll - 16, 17, 0}, {0x100000000ll, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    fake_.boxes.clear();
    ASSERT_EQ(FileSeek(movie_, c.position, FILE_SEEK_SET), c.position);
    uint32_t before = gJob.tables.sampleCounts[0];
    EXPECT_EQ(RecordSample({TempFileHandle(0), &gJob.tables.sampleCounts[0]}, c.length, 0, movie_), c.fits);
    EXPECT_EQ(gJob.tables.sampleCounts[0], before + c.fits);
    if (c.fits) {
      EXPECT_TRUE(fake_.Texts().empty());
    } else {
      EXPECT_EQ(fake_.Texts(),
                std::vector<std::string>{"The movie would be larger than 4 GB, which the format cannot describe"});
    }
  }
  EXPECT_EQ(FileLength(TempFileHandle(0)), TEMP_RECORD_SIZE);
  EXPECT_EQ(FileLength(movie_), 0);  // records only: no data was copied
  FileClose(src);
}

}  // namespace
