#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string TempPath(const char* name) {
  return std::string(testing::TempDir()) + "/fileio_" + std::to_string(getpid()) + "_" + name;
}

TEST(FileIo, WritesReadBackThroughTheSameHandleAndAfterReopen) {
  std::string path = TempPath("rw");
  FileHandle h = FileCreate(path.c_str());
  ASSERT_NE(h, NO_FILE);
  std::vector<unsigned char> data(300000);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<unsigned char>(i * 7 + i / 251);
  // Mixed small and large writes cross block boundaries.
  size_t at = 0;
  for (size_t step : {1u, 9u, 4096u, 200000u, 10u}) {
    ASSERT_EQ(FileWrite(h, data.data() + at, step), static_cast<long>(step));
    at += step;
  }
  ASSERT_EQ(FileWrite(h, data.data() + at, data.size() - at), static_cast<long>(data.size() - at));
  EXPECT_EQ(FileLength(h), static_cast<int64_t>(data.size()));
  // Patch a placeholder far behind, then read it and the tail back.
  ASSERT_EQ(FileSeek(h, 0, FILE_SEEK_SET), 0);
  unsigned char patch[4] = {1, 2, 3, 4};
  ASSERT_EQ(FileWrite(h, patch, 4), 4);
  std::copy(patch, patch + 4, data.begin());
  ASSERT_EQ(FileSeek(h, 0, FILE_SEEK_SET), 0);
  std::vector<unsigned char> back(data.size() + 10);
  EXPECT_EQ(FileRead(h, back.data(), back.size()), static_cast<long>(data.size()));
  back.resize(data.size());
  EXPECT_EQ(back, data);
  ASSERT_EQ(FileClose(h), 1);

  h = FileOpenRead(path.c_str());
  ASSERT_NE(h, NO_FILE);
  EXPECT_EQ(FileLength(h), static_cast<int64_t>(data.size()));
  ASSERT_EQ(FileSeek(h, 131071, FILE_SEEK_SET), 131071);
  unsigned char two[2];
  ASSERT_EQ(FileRead(h, two, 2), 2);
  EXPECT_EQ(two[0], data[131071]);
  EXPECT_EQ(two[1], data[131072]);
  ASSERT_EQ(FileSeek(h, -2, FILE_SEEK_END), static_cast<int64_t>(data.size() - 2));
  EXPECT_EQ(FileRead(h, two, 2), 2);
  EXPECT_EQ(FileRead(h, two, 2), 0);
  EXPECT_EQ(FileSeek(h, -1, FILE_SEEK_SET), -1);
  FileClose(h);
  FileDelete(path.c_str());
}

// Small writes far behind go to the kernel when no block holds their bytes,
// through the blocks when one does (dirty or not): either way every byte
// reads back through the handle and after closing.
TEST(FileIo, PatchesFarBehindAndNearByKeepEveryByte) {
  const std::string path = TempPath("patch");
  FileHandle h = FileCreate(path.c_str());
  ASSERT_NE(h, NO_FILE);
  // Well past the cache (12 blocks of 128 KiB), so that its start is the
  // kernel's alone; the last bytes are still in blocks, unflushed.
  std::vector<unsigned char> model(4 * 1024 * 1024 + 3000);
  for (size_t i = 0; i < model.size(); i++) model[i] = static_cast<unsigned char>(i * 13 + i / 4093);
  ASSERT_EQ(FileWrite(h, model.data(), model.size()), static_cast<long>(model.size()));
  struct Patch {
    int64_t at;
    size_t size;
  };
  const int64_t end = static_cast<int64_t>(model.size());
  const Patch patches[] = {
      {0, 4},                // a size at the start, in no block
      {4, 4},                // the next one on from it
      {131070, 8},           // across two blocks' bounds, neither held
      {end - 10, 8},         // in the dirty tail
      {end - 4, 8},          // over the end: the file grows
      {0, 64},               // over the first patch again
      {300000, 65},          // too long for a patch: through a block
      {300010, 4},           // now in that block
      {end + 4 - 1, 1},      // the last byte
  };
  unsigned char bytes[80];
  for (size_t k = 0; k < std::size(patches); k++) {
    const Patch& p = patches[k];
    for (size_t i = 0; i < p.size; i++) bytes[i] = static_cast<unsigned char>(0xA0 + k + i);
    ASSERT_EQ(FileSeek(h, p.at, FILE_SEEK_SET), p.at);
    ASSERT_EQ(FileWrite(h, bytes, p.size), static_cast<long>(p.size)) << k;
    EXPECT_EQ(FileTell(h), p.at + static_cast<int64_t>(p.size)) << k;
    if (model.size() < p.at + p.size) model.resize(p.at + p.size);
    std::copy(bytes, bytes + p.size, model.begin() + p.at);
    ASSERT_EQ(FileLength(h), static_cast<int64_t>(model.size())) << k;
  }
  std::vector<unsigned char> back(model.size());
  ASSERT_EQ(FileSeek(h, 0, FILE_SEEK_SET), 0);
  ASSERT_EQ(FileRead(h, back.data(), back.size()), static_cast<long>(back.size()));
  EXPECT_TRUE(back == model);
  ASSERT_EQ(FileClose(h), 1);
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<unsigned char> disk(model.size() + 1);
  EXPECT_EQ(std::fread(disk.data(), 1, disk.size(), f), model.size());
  std::fclose(f);
  disk.resize(model.size());
  EXPECT_TRUE(disk == model);
  FileDelete(path.c_str());
}

// Giving the cache back loses nothing: bytes written but not yet flushed
// reach the file, and reads and writes go on through refilled blocks.
TEST(FileIo, ReleasingTheCacheKeepsEveryByte) {
  std::string path = TempPath("release");
  FileHandle h = FileCreate(path.c_str());
  ASSERT_NE(h, NO_FILE);
  std::vector<unsigned char> data(400000);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<unsigned char>(i * 13 + i / 509);
  ASSERT_EQ(FileWrite(h, data.data(), 300000), 300000);
  ASSERT_EQ(FileSeek(h, 10, FILE_SEEK_SET), 10);
  ASSERT_EQ(FileWrite(h, "patch", 5), 5);
  std::copy_n("patch", 5, data.begin() + 10);
  ASSERT_EQ(FileSeek(h, 0, FILE_SEEK_END), 300000);
  ASSERT_EQ(FileReleaseCache(h), 1);
  ASSERT_EQ(FileWrite(h, data.data() + 300000, 100000), 100000);
  ASSERT_EQ(FileSeek(h, 0, FILE_SEEK_SET), 0);
  std::vector<unsigned char> back(data.size());
  ASSERT_EQ(FileRead(h, back.data(), back.size()), static_cast<long>(back.size()));
  EXPECT_EQ(back, data);
  ASSERT_EQ(FileReleaseCache(h), 1);
  ASSERT_EQ(FileSeek(h, 131070, FILE_SEEK_SET), 131070);
  ASSERT_EQ(FileRead(h, back.data(), 4), 4);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 4, data.begin() + 131070));
  ASSERT_EQ(FileClose(h), 1);
  h = FileOpenRead(path.c_str());
  ASSERT_NE(h, NO_FILE);
  std::fill(back.begin(), back.end(), 0);
  ASSERT_EQ(FileRead(h, back.data(), back.size()), static_cast<long>(back.size()));
  EXPECT_EQ(back, data);
  FileClose(h);
  FileDelete(path.c_str());
}

// A read at an offset sees what the handle wrote and has not flushed as
// well as what only the kernel holds, and leaves the position alone.
TEST(FileIo, AReadAtAnOffsetSeesEveryByteAndKeepsThePosition) {
  std::string path = TempPath("readat");
  FileHandle h = FileCreate(path.c_str());
  ASSERT_NE(h, NO_FILE);
  std::vector<unsigned char> data(300000);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<unsigned char>(i * 31 + i / 977);
  ASSERT_EQ(FileWrite(h, data.data(), data.size()), static_cast<long>(data.size()));
  ASSERT_EQ(FileSeek(h, 5, FILE_SEEK_SET), 5);
  ASSERT_EQ(FileWrite(h, "dirty", 5), 5);
  std::copy_n("dirty", 5, data.begin() + 5);
  ASSERT_EQ(FileReleaseCache(h), 1);
  ASSERT_EQ(FileSeek(h, 299990, FILE_SEEK_SET), 299990);
  ASSERT_EQ(FileWrite(h, "tail", 4), 4);
  std::copy_n("tail", 4, data.begin() + 299990);
  struct Case {
    int64_t at;
    size_t count;
    long expected;
  } cases[] = {{3, 10, 10}, {200000, 7, 7}, {131070, 4, 4}, {299988, 8, 8}, {299996, 8, 4}, {300000, 4, 0}};
  for (const Case& c : cases) {
    unsigned char got[16] = {};
    EXPECT_EQ(FileReadAt(h, c.at, got, c.count), c.expected) << c.at;
    EXPECT_TRUE(std::equal(got, got + c.expected, data.begin() + c.at)) << c.at;
    EXPECT_EQ(FileTell(h), 299994) << c.at;
  }
  ASSERT_EQ(FileClose(h), 1);
  FileDelete(path.c_str());
}

// A write at an offset lands there, through a block or straight to the
// kernel far behind, and the writes after it go on where the handle was.
TEST(FileIo, AWriteAtAnOffsetLandsThereAndKeepsThePosition) {
  std::string path = TempPath("writeat");
  FileHandle h = FileCreate(path.c_str());
  ASSERT_NE(h, NO_FILE);
  std::vector<unsigned char> data(300000);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<unsigned char>(i * 7 + i / 501);
  ASSERT_EQ(FileWrite(h, data.data(), data.size()), static_cast<long>(data.size()));
  ASSERT_EQ(FileReleaseCache(h), 1);
  ASSERT_EQ(FileWrite(h, "end", 3), 3);
  data.insert(data.end(), {'e', 'n', 'd'});
  // Far behind, where no block holds the bytes; in the block being written;
  // across two blocks' bounds.
  const int64_t offsets[] = {8, 299000, 131070};
  for (const int64_t at : offsets) {
    ASSERT_EQ(FileWriteAt(h, at, "patch", 5), 5) << at;
    std::copy_n("patch", 5, data.begin() + at);
    EXPECT_EQ(FileTell(h), 300003) << at;
  }
  std::vector<unsigned char> back(data.size());
  ASSERT_EQ(FileReadAt(h, 0, back.data(), back.size()), static_cast<long>(back.size()));
  EXPECT_TRUE(back == data);
  ASSERT_EQ(FileClose(h), 1);
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fill(back.begin(), back.end(), 0);
  EXPECT_EQ(std::fread(back.data(), 1, back.size(), f), back.size());
  std::fclose(f);
  EXPECT_TRUE(back == data);
  FileDelete(path.c_str());
}

TEST(FileIo, WritingPastTheEndLeavesZerosInTheGap) {
  std::string path = TempPath("gap");
  FileHandle h = FileCreate(path.c_str());
  ASSERT_NE(h, NO_FILE);
  ASSERT_EQ(FileWrite(h, "ab", 2), 2);
  ASSERT_EQ(FileSeek(h, 300000, FILE_SEEK_SET), 300000);
  ASSERT_EQ(FileWrite(h, "z", 1), 1);
  EXPECT_EQ(FileLength(h), 300001);
  ASSERT_EQ(FileSeek(h, 1, FILE_SEEK_SET), 1);
  std::vector<unsigned char> back(300000);
  ASSERT_EQ(FileRead(h, back.data(), back.size()), 300000);
  EXPECT_EQ(back[0], 'b');
  EXPECT_EQ(back[1], 0);
  EXPECT_EQ(back[299998], 0);
  EXPECT_EQ(back[299999], 'z');
  FileClose(h);
  FileDelete(path.c_str());
}

TEST(FileIo, ExclusiveCreateRefusesAnExistingNameAndLinks) {
  std::string path = TempPath("excl");
  std::string link = TempPath("excl_link");
  int exists = 0;
  FileHandle h = FileCreateExclusive(path.c_str(), &exists);
  ASSERT_NE(h, NO_FILE);
  EXPECT_EQ(exists, 0);
  FileClose(h);
  EXPECT_EQ(FileCreateExclusive(path.c_str(), &exists), NO_FILE);
  EXPECT_EQ(exists, 1);
  ASSERT_EQ(symlink("/nonexistent/target", link.c_str()), 0);
  EXPECT_EQ(FileCreateExclusive(link.c_str(), &exists), NO_FILE);
  EXPECT_EQ(exists, 1);
  FileDelete(path.c_str());
  FileDelete(link.c_str());
}

TEST(FileIo, FailedWritesAreReportedAtFlush) {
  std::string path = TempPath("fail");
  FileHandle h = FileCreate(path.c_str());
  ASSERT_NE(h, NO_FILE);
  FileFailWriteAfter(1);
  ASSERT_EQ(FileWrite(h, "abcd", 4), 4);  // cached
  EXPECT_EQ(FileFlush(h), 0);
  FileFailWriteAfter(0);
  EXPECT_EQ(FileClose(h), 1);
  EXPECT_EQ(FileOpenRead("/nonexistent/x"), NO_FILE);
  EXPECT_EQ(FileOpenRead("/tmp"), NO_FILE);
  EXPECT_EQ(FileRead(12345, nullptr, 0), -1);
  FileDelete(path.c_str());
}

TEST(FileIo, AServedNameReadsFromMemoryAndNothingElseDoes) {
  const std::string bytes = "RIFF....AVI LIST";
  const std::string path = TempPath("served");
  FileServeFromMemory(path.c_str(), bytes.data(), bytes.size());
  FileHandle h = FileOpenRead(path.c_str());
  ASSERT_NE(h, NO_FILE);  // no such file on disk
  EXPECT_EQ(FileDescriptor(h), -1);
  EXPECT_EQ(FileLength(h), static_cast<int64_t>(bytes.size()));
  char four[5] = {};
  ASSERT_EQ(FileSeek(h, 12, FILE_SEEK_SET), 12);
  EXPECT_EQ(FileRead(h, four, 4), 4);
  EXPECT_STREQ(four, "LIST");
  EXPECT_EQ(FileRead(h, four, 4), 0);
  ASSERT_EQ(FileSeek(h, -2, FILE_SEEK_END), static_cast<int64_t>(bytes.size() - 2));
  EXPECT_EQ(FileRead(h, four, 4), 2);
  ASSERT_EQ(FileSeek(h, 100, FILE_SEEK_SET), 100);
  EXPECT_EQ(FileRead(h, four, 4), 0);
  EXPECT_EQ(FileWrite(h, "x", 1), -1);  // read-only
  // A second handle has its own position.
  FileHandle other = FileOpenRead(path.c_str());
  ASSERT_NE(other, NO_FILE);
  EXPECT_EQ(FileRead(other, four, 4), 4);
  EXPECT_EQ(std::string(four, 4), "RIFF");
  EXPECT_EQ(FileClose(other), 1);
  EXPECT_EQ(FileClose(h), 1);
  // Other names, and this one once the seam is off, go to the disk.
  EXPECT_EQ(FileOpenRead((path + "x").c_str()), NO_FILE);
  FileServeFromMemory(nullptr, nullptr, 0);
  EXPECT_EQ(FileOpenRead(path.c_str()), NO_FILE);
  EXPECT_EQ(FileOpenCount(), 0);
}

}  // namespace
