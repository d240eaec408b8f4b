#include <gtest/gtest.h>

#include "avi/avi_read.h"
#include "tests/support/avi_builder.h"
#include "tests/support/job_fixture.h"

namespace {

struct Head {
  uint32_t id;
  uint32_t size;
  uint32_t bytes;  // actually present after the head
};

// A movi list of the given chunk heads, each followed by its bytes and a pad
// byte when odd; the list's size counts what is there.
Bytes MoviList(const std::vector<Head>& heads) {
  Bytes chunks;
  for (const Head& h : heads) {
    AppendFourCC(chunks, h.id);
    AppendLE32(chunks, h.size);
    AppendBytes(chunks, Bytes(h.bytes + (h.bytes & 1), 0));
  }
  Bytes list;
  AppendFourCC(list, FCC_LIST);
  AppendLE32(list, static_cast<uint32_t>(chunks.size() + 4));
  AppendFourCC(list, FCC_movi);
  AppendBytes(list, chunks);
  return list;
}

class MoviWalkTest : public JobTest {
 protected:
  FileHandle Open(const Bytes& bytes) {
    FileHandle f = FileOpenRead(WriteTempFile(bytes, "movi.bin").c_str());
    EXPECT_NE(f, NO_FILE);
    return f;
  }
};

TEST_F(MoviWalkTest, EachKindOfChunkIsCopiedOrPassedOver) {
  // Two streams in the file.
  struct Expect {
    Head head;
    int data;
    uint32_t stream;
    uint64_t skip, walked;
  } walk[] = {
      {{FCC_LIST, 4 + 12 + 12, 4}, 0, 0, 4, 12},                  // a rec list: entered, its type passed
      {{MakeChunkId(0, 'd', 'c'), 3, 3}, 1, 0, 1, 12},            // data, odd: its pad is passed
      {{MakeChunkId(1, 'w', 'b'), 4, 4}, 1, 1, 0, 12},
      {{FCC_JUNK, 5, 5}, 0, 0, 6, 14},
      {{MakeChunkId(2, 'd', 'c'), 2, 2}, 0, 0, 2, 10},            // no stream 2
      {{FourCC("ix00"), 8, 8}, 0, 0, 8, 16},                      // names no stream
      {{FourCC("01ix"), 8, 8}, 0, 0, 8, 16},                      // an index chunk, for all its digits
      {{MakeChunkId(0, 'd', 'b'), 0, 0}, 1, 0, 0, 8},
  };
  std::vector<Head> heads;
  for (const Expect& e : walk) heads.push_back(e.head);
  const Bytes list = MoviList(heads);
  FileHandle f = Open(list);
  MoviWalk movi;
  ASSERT_EQ(BeginMoviWalk(f, &movi), 1);
  EXPECT_EQ(movi.moviLength, list.size() - 12);
  uint64_t walked = 0;
  for (const Expect& e : walk) {
    SCOPED_TRACE(testing::Message() << "chunk at " << 12 + walked);
    ASSERT_FALSE(MoviWalkDone(&movi));
    MoviChunk chunk;
    ASSERT_EQ(NextMoviChunk(f, 2, &chunk), 1);
    EXPECT_EQ(chunk.id, e.head.id);
    EXPECT_EQ(chunk.size, e.head.size);
    EXPECT_EQ(chunk.data, e.data);
    if (e.data) {
      EXPECT_EQ(chunk.stream, e.stream);
      ASSERT_GE(FileSeek(f, chunk.size, FILE_SEEK_CUR), 0);  // as the copy reads it
    }
    EXPECT_EQ(chunk.skip, e.skip);
    PassMoviChunk(&movi, &chunk);
    walked += e.walked;
    EXPECT_EQ(movi.moviWalked, walked);
    ASSERT_EQ(SkipMoviChunk(f, &chunk), 1);
    EXPECT_EQ(FileTell(f), static_cast<int64_t>(12 + walked));  // at the next head
  }
  EXPECT_TRUE(MoviWalkDone(&movi));
  EXPECT_TRUE(fake_.Texts().empty());
  FileClose(f);
}

TEST_F(MoviWalkTest, ASizePastTheListEndsTheWalkAndACutHeadFails) {
  Bytes list = MoviList({{FCC_JUNK, 0xFFFFFFF0u, 0}, {MakeChunkId(0, 'd', 'c'), 4, 0}});
  list.resize(list.size() - 2);  // the second head loses its last bytes
  FileHandle f = Open(list);
  MoviWalk movi;
  ASSERT_EQ(BeginMoviWalk(f, &movi), 1);
  movi.moviWalked = 100;
  movi.segmentWalked = 100;
  MoviChunk chunk;
  ASSERT_EQ(NextMoviChunk(f, 1, &chunk), 1);
  PassMoviChunk(&movi, &chunk);
  EXPECT_EQ(movi.moviWalked, uint64_t{100} + 0xFFFFFFF0u + 8);  // not wrapped round
  EXPECT_TRUE(MoviWalkDone(&movi));

  ASSERT_EQ(FileSeek(f, 20, FILE_SEEK_SET), 20);
  EXPECT_EQ(NextMoviChunk(f, 1, &chunk), 0);
  EXPECT_EQ(fake_.Texts(), std::vector<std::string>{"Could not read AVI data\n"});

  // Without a movi list there is nothing to walk.
  FileClose(f);
  fake_.boxes.clear();
  f = Open(Bytes(12, 0));
  EXPECT_EQ(BeginMoviWalk(f, &movi), 0);
  EXPECT_EQ(fake_.Texts(), std::vector<std::string>{"Could not read AVI data"});
  FileClose(f);
}

}  // namespace
