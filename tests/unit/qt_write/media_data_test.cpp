/*
 * Checks how the media data of a movie is written: the mdat head with its size patched at the end,
 * the copying of chunks with an optional byte swap, and the record kept of each chunk. The head is
 * begun before the data and ended after it, which decides between a 32-bit and a 64-bit size.
 * Where a chunk is both recorded and copied, the record is made first, from the movie's current
 * position. The records go to a temp file per stream, which is rewound before they are read back.
 */
#include <gtest/gtest.h>

#include "platform/messages.h"
#include "tests/unit/qt_write/writer_fixture.h"

namespace {

struct Record {
  uint64_t offset;
  uint32_t size;
  uint16_t flags;
};

Record ReadRecord(uint32_t stream) {
  // A record is little-endian: the offset in bytes 0 to 7, the size in 8 to 11, the flags in 12
  // and 13.
  unsigned char r[TEMP_RECORD_SIZE];
  ReadTempRecord(stream, r);
  return {LoadLE64(r), LoadLE32(r + 8), LoadLE16(r + 12)};
}

class MediaDataTest : public WriterTest {
 protected:
  FileHandle OpenSource(const Bytes& bytes) {
    FileHandle f = FileOpenRead(WriteTempFile(bytes, "source.bin").c_str());
    EXPECT_NE(f, NO_FILE);
    return f;
  }
};

TEST_F(MediaDataTest, BeginWritesTheMdatHeadWithASizeToPatch) {
  MediaDataHead head = {-1, 1, 1};
  ASSERT_EQ(BeginMediaData(movie_, 5000, &head), 1);
  EXPECT_EQ(head.start, 0);
  EXPECT_EQ(head.wide, 0);
  EXPECT_EQ(head.large, 0);
  EXPECT_EQ(MovieBytes(), (Bytes{0, 0, 0, 0, 'm', 'd', 'a', 't'}));
}

// With the limit lowered, a little data takes the paths of more than 4 GiB:
// room for a 64-bit size only when the bound could pass the limit, and the
// 64-bit size only when the data did.
TEST_F(MediaDataTest, TheWideAtomBecomesThe64BitSizeOnlyWhenTheDataPassesTheLimit) {
  struct Case {
    const char* name;
    uint64_t bound;
    uint32_t data;
    Bytes head;  // the bytes before the data
    uint64_t mdatSize;
  };
  // The 8-byte head counts toward the limit of 1000: 992 + 8 just fits, 993 + 8 does not. A bound
  // past the limit puts a wide atom of 8 bytes before mdat. If the data then fits, mdat keeps its
  // own 32-bit size, 992 + 8 = 1000; if not, one 16-byte head takes the place of both, and the
  // size is 993 + 16 = 1009, or 0x03F1.
  const Case cases[] = {
      {"bound within the limit", 992, 992, {0, 0, 0x03, 0xE8, 'm', 'd', 'a', 't'}, 1000},
      {"bound past, data within", 993, 992, {0, 0, 0, 8, 'w', 'i', 'd', 'e', 0, 0, 0x03, 0xE8, 'm', 'd', 'a', 't'}, 1000},
      {"data one byte past", 993, 993,
       {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0x03, 0xF1}, 1009},
      {"data far past", 1u << 20, 5000, {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0x13, 0x98}, 5016},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.boxes.clear();
    SetMovieSizeLimit(1000);
    ASSERT_EQ(FileClose(movie_), 1);
    movie_ = FileCreate(moviePath_.c_str());
    MediaDataHead head = {};
    ASSERT_EQ(BeginMediaData(movie_, c.bound, &head), 1);
    const Bytes data = PatternBytes(c.data, 3);
    ASSERT_EQ(FileWrite(movie_, data.data(), data.size()), static_cast<long>(data.size()));
    EXPECT_EQ(EndMediaData(movie_, &head), c.mdatSize);
    EXPECT_EQ(head.large, c.head.size() == 16 && c.head[3] == 1);
    EXPECT_EQ(FileTell(movie_), static_cast<int64_t>(c.head.size() + c.data));  // left at the end
    SetMovieSizeLimit(MOVIE_32BIT_LIMIT);
    const Bytes movie = MovieBytes();
    ASSERT_EQ(movie.size(), c.head.size() + c.data);
    EXPECT_EQ(Bytes(movie.begin(), movie.begin() + static_cast<long>(c.head.size())), c.head);
    EXPECT_EQ(Bytes(movie.begin() + static_cast<long>(c.head.size()), movie.end()), data);
    EXPECT_TRUE(fake_.Texts().empty());
  }
}

// Every piece but the last is 4,096 bytes, so the swap runs over the whole
// chunk as if in one piece: a misplaced piece boundary shows as an unswapped pair.
TEST_F(MediaDataTest, CopiesInPiecesAndSwapsSamplePairs) {
  // The lengths lie on both sides of the piece size: 4096 fills one piece, 4097 leaves a piece of
  // one byte. The last byte of an odd length has no partner and stays as it is.
  for (uint32_t length : {0u, 1u, 5u, 6u, 4095u, 4096u, 4097u, 8193u, 12288u}) {
    for (int swap : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "length " << length << " swap " << swap);
      Bytes data = PatternBytes(length + 3, length);  // bytes after the chunk stay unread
      FileHandle source = OpenSource(data);
      ASSERT_EQ(FileSeek(movie_, 0, FILE_SEEK_SET), 0);
      ASSERT_EQ(CopyChunkData(source, FileTell(source), length, movie_, swap ? PCM_SWAP_PAIRS : PCM_AS_IS), 1);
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
  ASSERT_EQ(CopyChunkData(source, FileTell(source), 6, movie_, PCM_SWAP_PAIRS), 1);
  // The second copy goes on where the source stands, at byte 6, and its unpaired last byte, 5, is
  // kept.
  ASSERT_EQ(CopyChunkData(source, FileTell(source), 5, movie_, PCM_SWAP_PAIRS), 1);
  EXPECT_EQ(MovieBytes(), (Bytes{2, 1, 4, 3, 6, 5, 2, 1, 4, 3, 5}));
  FileClose(source);
}

TEST_F(MediaDataTest, ASourceEndingInsideTheChunkFails) {
  // With 4096 bytes the first piece reads whole and only the second, of one byte, finds the source
  // empty.
  for (uint32_t have : {0u, 10u, 4096u, 5000u}) {
    SCOPED_TRACE(have);
    FileHandle source = OpenSource(PatternBytes(have, 1));
    EXPECT_EQ(CopyChunkData(source, FileTell(source), have + 1, movie_, PCM_AS_IS), 0);
    FileClose(source);
  }
}

TEST_F(MediaDataTest, RecordsWhereEachChunkLandsAcrossStreams) {
  AddVideo(FCC_cvid, 24, 2);
  AddSound(1, 8, 11025, 100);
  Prepare();
  MediaDataHead head = {};
  ASSERT_EQ(BeginMediaData(movie_, 1000, &head), 1);
  // Stream, length, index flags: the offset of each is the end of the one before.
  struct Chunk {
    uint32_t stream, length, flags;
  } chunks[] = {{0, 101, AVIIF_KEYFRAME}, {1, 0, 0}, {1, 50, 0}, {0, 7, 0x12}};
  Bytes source;
  for (const Chunk& c : chunks) AppendBytes(source, PatternBytes(c.length, c.length));
  FileHandle src = OpenSource(source);
  for (const Chunk& c : chunks) {
    SampleRecords records = {TempFileHandle(c.stream), &gJob.tables.sampleCounts[c.stream]};
    // The record comes before the copy because it takes the movie's position as the chunk's
    // offset; after the copy that would be the chunk's end.
    ASSERT_EQ(RecordSample(records, c.length, (c.flags & AVIIF_KEYFRAME) != 0, movie_), 1);
    ASSERT_EQ(CopyChunkData(src, FileTell(src), c.length, movie_, PCM_AS_IS), 1);
  }
  FileClose(src);
  EXPECT_EQ(gJob.tables.sampleCounts[0], 2u);
  EXPECT_EQ(gJob.tables.sampleCounts[1], 2u);
  Bytes movie = MovieBytes();
  EXPECT_EQ(movie.size(), 8u + 101 + 50 + 7);
  EXPECT_EQ(Bytes(movie.begin() + 8, movie.end()), source);

  ASSERT_EQ(RewindTempFile(0), 1);
  ASSERT_EQ(RewindTempFile(1), 1);
  // The offsets follow from the 8-byte head: 8, then 8 + 101 = 109, again 109 after the empty
  // chunk, and 109 + 50 = 159.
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
  // The index flags 0x12 include the key-frame bit 0x10, which is stored as 1.
  EXPECT_EQ(r.flags, 1);
  EXPECT_EQ(ReadRecord(0).offset, 0u);  // nothing more
}

TEST_F(MediaDataTest, AStreamWithoutARecordFileRecordsNothing) {
  AddVideo(FCC_cvid, 24, 1);
  Prepare();
  MediaDataHead head = {};
  ASSERT_EQ(BeginMediaData(movie_, 1000, &head), 1);
  uint32_t count = 0;
  EXPECT_EQ(RecordSample({TempFileHandle(1), &count}, 10, 0, movie_), 0);  // there is no stream 1
  // A missing count is refused before anything is written, so stream 0's record file stays empty.
  EXPECT_EQ(RecordSample({TempFileHandle(0), nullptr}, 10, 0, movie_), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(MovieBytes().size(), 8u);
  EXPECT_EQ(FileLength(TempFileHandle(0)), 0);
}

TEST_F(MediaDataTest, ChunksPast4GiBRecordTheirWholeOffset) {
  AddVideo(FCC_cvid, 24, 1);
  Prepare();
  // The first chunk starts below 4 GiB and its 17 bytes end exactly there, the second starts
  // there, and the third would read 0x12345678 if its offset were cut to 32 bits.
  const int64_t positions[] = {0xFFFFFFFFll - 16, 0x100000000ll, 0x512345678ll};
  for (int64_t position : positions) {
    ASSERT_EQ(FileSeek(movie_, position, FILE_SEEK_SET), position);
    EXPECT_EQ(RecordSample({TempFileHandle(0), &gJob.tables.sampleCounts[0]}, 17, 0, movie_), 1);
  }
  EXPECT_TRUE(fake_.Texts().empty());
  EXPECT_EQ(gJob.tables.sampleCounts[0], 3u);
  ASSERT_EQ(RewindTempFile(0), 1);
  for (int64_t position : positions) {
    const Record r = ReadRecord(0);
    EXPECT_EQ(r.offset, static_cast<uint64_t>(position));
    EXPECT_EQ(r.size, 17u);
  }
  EXPECT_EQ(FileLength(movie_), 0);  // records only: no data was copied
}

}  // namespace
