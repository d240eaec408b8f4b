// FileCopy against a model of the file: the kernel's copies, the copies
// through memory and the blocks of the handles must agree on every byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/byte_order.h"
#include "platform/file_faults.h"
#include "platform/file_io.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string TempPath(const char* name) {
  return std::string(testing::TempDir()) + "/filecopy_" + std::to_string(getpid()) + "_" + name;
}

Bytes Pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<unsigned char>((i * 131 + seed) ^ (i >> 9));
  return b;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

Bytes ReadFile(const std::string& path) {
  Bytes b;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return b;
  unsigned char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
  std::fclose(f);
  return b;
}

void Swap2(unsigned char* bytes, size_t count, int) { SwapBytePairs(bytes, count); }
void Swap3(unsigned char* bytes, size_t count, int) { SwapByteTriples(bytes, count); }
void Flip(unsigned char* bytes, size_t count, int) {
  for (size_t i = 0; i < count; i++) bytes[i] = static_cast<unsigned char>(bytes[i] + 0x80);
}
const FileCopyChange kSwap2 = {2, Swap2, 0};
const FileCopyChange kSwap3 = {3, Swap3, 0};
const FileCopyChange kFlip = {1, Flip, 0};

// What a copy of these bytes writes: the change over whole units from the
// first byte, a short tail left as it is.
Bytes Changed(Bytes bytes, const FileCopyChange* change) {
  if (change) change->apply(bytes.data(), bytes.size(), change->how);
  return bytes;
}

class FileCopyTest : public testing::Test {
 protected:
  void SetUp() override {
    // The test directory may be on a disk, where the kernel is not asked.
    FileSetKernelCopy(FILE_KERNEL_COPY_ALWAYS);
    FileResetFaults();
    FileClearError();
    sourcePath_ = TempPath("source");
    destinationPath_ = TempPath("destination");
    source_ = Pattern(600000, 7);
    WriteFile(sourcePath_, source_);
  }
  void TearDown() override {
    FileSetKernelCopy(FILE_KERNEL_COPY_WHERE_IT_PAYS);
    FileResetFaults();
    std::remove(sourcePath_.c_str());
    std::remove(destinationPath_.c_str());
  }
  Bytes Slice(size_t at, size_t n) const { return Bytes(source_.begin() + at, source_.begin() + at + n); }

  std::string sourcePath_, destinationPath_;
  Bytes source_;
};

// Writes, patches, reads back and copies of every size, in both kinds of
// copy, with the file checked through the handle and after closing.
TEST_F(FileCopyTest, EveryMixOfCopiesWritesAndReadsMatchesTheModel) {
  for (unsigned seed = 1; seed <= 6; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
    FileHandle src = FileOpenRead(sourcePath_.c_str());
    FileHandle dst = FileCreate(destinationPath_.c_str());
    ASSERT_NE(src, NO_FILE);
    ASSERT_NE(dst, NO_FILE);
    Bytes model;
    int64_t position = 0;
    const size_t sizes[] = {1, 3, 8, 100, 4095, 4097, 16383, 16384, 57600, 131071, 131072, 200001};
    for (int op = 0; op < 300; op++) {
      const int kind = static_cast<int>(below(10));
      if (kind < 4) {
        // A copy, mostly at the end, of any size, changed now and then.
        const size_t n = sizes[below(std::size(sizes))] + below(3);
        // Now and then the bytes right behind the head just read, as the
        // chunks of a file are copied one after another.
        const size_t next = static_cast<size_t>(FileTell(src));
        const size_t at = kind == 0 && next + n <= source_.size() ? next : below(source_.size() - n);
        const FileCopyChange* changes[] = {nullptr, nullptr, nullptr, &kSwap2, &kSwap3, &kFlip};
        const FileCopyChange* change = changes[below(std::size(changes))];
        // The source's blocks given back now and then, whatever still
        // points into them.
        if (kind == 1 && below(4) == 0) {
          ASSERT_EQ(FileReleaseCache(src), 1);
        }
        ASSERT_EQ(FileCopy(src, at, dst, n, change), 1);
        EXPECT_EQ(FileTell(src), static_cast<int64_t>(at + n));
        const Bytes piece = Changed(Slice(at, n), change);
        if (model.size() < position + n) model.resize(position + n);
        std::copy(piece.begin(), piece.end(), model.begin() + position);
        position += n;
        // The source reads on where the copy ended, as a chunk head would.
        unsigned char head[8];
        if (at + n + sizeof head <= source_.size()) {
          ASSERT_EQ(FileRead(src, head, sizeof head), 8);
          EXPECT_EQ(Bytes(head, head + 8), Slice(at + n, 8));
        }
      } else if (kind < 7) {
        const size_t n = sizes[below(6)];
        const Bytes bytes = Pattern(n, static_cast<unsigned>(op));
        ASSERT_EQ(FileWrite(dst, bytes.data(), n), static_cast<long>(n));
        if (model.size() < position + n) model.resize(position + n);
        std::copy(bytes.begin(), bytes.end(), model.begin() + position);
        position += n;
      } else if (kind < 9) {
        // Back to patch a size or read what was copied, or past the end
        // (where the next write leaves a hole of zeros).
        position = static_cast<int64_t>(below(model.size() + 2));
        ASSERT_EQ(FileSeek(dst, position, FILE_SEEK_SET), position);
        if (kind == 8 && static_cast<size_t>(position) < model.size()) {
          const size_t n = std::min(model.size() - position, sizes[below(std::size(sizes))]);
          Bytes back(n);
          ASSERT_EQ(FileRead(dst, back.data(), n), static_cast<long>(n));
          EXPECT_EQ(back, Bytes(model.begin() + position, model.begin() + position + n)) << "op " << op;
          position += n;
        }
      } else {
        ASSERT_EQ(FileSeek(dst, 0, FILE_SEEK_END), static_cast<int64_t>(model.size()));
        position = static_cast<int64_t>(model.size());
      }
      ASSERT_EQ(FileLength(dst), static_cast<int64_t>(model.size())) << "op " << op;
    }
    ASSERT_EQ(FileClose(dst), 1);
    FileClose(src);
    EXPECT_TRUE(ReadFile(destinationPath_) == model);
  }
  EXPECT_EQ(FileLastError(), 0);
  EXPECT_EQ(FileOpenCount(), 0);
}

// Chunks copied one after another, with heads written and read between
// them, as both directions of a conversion copy small frames: whatever
// comes in between, the file holds every byte where it belongs.
TEST_F(FileCopyTest, ARunOfSmallChunksKeepsEveryByteWhateverComesBetween) {
  enum Between { NOTHING, PATCH_BEHIND, READ_BACK, READ_AT, RELEASE_SOURCE, CHANGED_COPY, LARGE_COPY, FLUSH, LENGTH };
  const struct Case {
    const char* what;
    Between between;
  } cases[] = {{"nothing", NOTHING},
               {"a size patched far behind", PATCH_BEHIND},
               {"the last bytes read back", READ_BACK},
               {"bytes read at an offset", READ_AT},
               {"the source's blocks given back", RELEASE_SOURCE},
               {"a copy that changes its bytes", CHANGED_COPY},
               {"a copy large enough for the kernel", LARGE_COPY},
               {"a flush", FLUSH},
               {"a look at the length", LENGTH}};
  // Bytes that differ from block to block (the pattern repeats every 128 KiB).
  std::mt19937 random(12);
  for (unsigned char& byte : source_) byte = static_cast<unsigned char>(random());
  WriteFile(sourcePath_, source_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileHandle src = FileOpenRead(sourcePath_.c_str());
    FileHandle dst = FileCreate(destinationPath_.c_str());
    ASSERT_NE(src, NO_FILE);
    ASSERT_NE(dst, NO_FILE);
    Bytes model;
    auto put = [&](const Bytes& bytes) { model.insert(model.end(), bytes.begin(), bytes.end()); };
    // Frames and odd sound chunks, across several of the source's blocks.
    size_t at = 0;
    for (int chunk = 0; at + 20000 < source_.size(); chunk++) {
      const size_t n = chunk % 2 ? 267 : 3072;
      // Stretches of heads read from the source, where the copy left it
      // (an AVI's chunks to a movie), and of heads written before the data
      // (a movie's to an AVI).
      if (chunk / 50 % 2 == 0) {
        unsigned char head[8];
        ASSERT_EQ(FileRead(src, head, sizeof head), 8);
        at += sizeof head;
      } else {
        const Bytes head = Pattern(8, static_cast<unsigned>(chunk));
        ASSERT_EQ(FileWrite(dst, head.data(), head.size()), 8);
        put(head);
      }
      ASSERT_EQ(FileCopy(src, static_cast<int64_t>(at), dst, n), 1) << chunk;
      put(Slice(at, n));
      at += n;
      if (n & 1) {
        const unsigned char pad = 0;
        ASSERT_EQ(FileWrite(dst, &pad, 1), 1);
        model.push_back(0);
      }
      if (chunk % 37 != 36) continue;
      switch (c.between) {
        case NOTHING: break;
        case PATCH_BEHIND: {
          const unsigned char size[4] = {1, 2, 3, 4};
          ASSERT_EQ(FileSeek(dst, 4, FILE_SEEK_SET), 4);
          ASSERT_EQ(FileWrite(dst, size, 4), 4);
          std::copy(size, size + 4, model.begin() + 4);
          ASSERT_EQ(FileSeek(dst, 0, FILE_SEEK_END), static_cast<int64_t>(model.size()));
          break;
        }
        case READ_BACK: {
          Bytes back(5000);
          ASSERT_EQ(FileSeek(dst, static_cast<int64_t>(model.size() - back.size()), FILE_SEEK_SET),
                    static_cast<int64_t>(model.size() - back.size()));
          ASSERT_EQ(FileRead(dst, back.data(), back.size()), static_cast<long>(back.size()));
          EXPECT_TRUE(back == Bytes(model.end() - 5000, model.end())) << chunk;
          break;
        }
        case READ_AT: {
          Bytes back(3000);
          ASSERT_EQ(FileReadAt(dst, static_cast<int64_t>(model.size() - 3000), back.data(), back.size()), 3000);
          EXPECT_TRUE(back == Bytes(model.end() - 3000, model.end())) << chunk;
          break;
        }
        case RELEASE_SOURCE: ASSERT_EQ(FileReleaseCache(src), 1); break;
        case CHANGED_COPY:
          ASSERT_EQ(FileCopy(src, static_cast<int64_t>(at), dst, 1000, &kSwap2), 1);
          put(Changed(Slice(at, 1000), &kSwap2));
          at += 1000;
          break;
        case LARGE_COPY:
          ASSERT_EQ(FileCopy(src, static_cast<int64_t>(at), dst, 17000), 1);
          put(Slice(at, 17000));
          at += 17000;
          break;
        case FLUSH:
          ASSERT_EQ(FileFlush(dst), 1);
          EXPECT_EQ(ReadFile(destinationPath_).size(), model.size()) << chunk;
          break;
        case LENGTH: EXPECT_EQ(FileLength(dst), static_cast<int64_t>(model.size())); break;
      }
    }
    EXPECT_EQ(FileTell(dst), static_cast<int64_t>(model.size()));
    EXPECT_EQ(FileLength(dst), static_cast<int64_t>(model.size()));
    ASSERT_EQ(FileClose(dst), 1);
    ASSERT_EQ(FileClose(src), 1);
    EXPECT_TRUE(ReadFile(destinationPath_) == model);
  }
  EXPECT_EQ(FileLastError(), 0);
  EXPECT_EQ(FileOpenCount(), 0);
}

// A run of gathered small copies that the disk refuses when it is written:
// the copy or head that meets it fails with the cause, and what reached the
// file is the run's first bytes; an interrupted call is made again.
TEST_F(FileCopyTest, AGatheredRunTheDiskRefusesFailsWithItsCause) {
  const struct Case {
    const char* what;
    int error;
    int cause;  // 0: every byte lands
  } cases[] = {{"the disk is full", ENOSPC, ENOSPC},
               {"the disk fills part way", FILE_FAULT_SHORT, ENOSPC},
               {"the disk fails", EIO, EIO},
               {"a signal interrupts the call", EINTR, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileResetFaults();
    FileClearError();
    FileHandle src = FileOpenRead(sourcePath_.c_str());
    FileHandle dst = FileCreate(destinationPath_.c_str());
    ASSERT_NE(src, NO_FILE);
    ASSERT_NE(dst, NO_FILE);
    // The run begins with a copy, so the first write to the disk is its.
    FileInjectFault(FILE_OP_DISK_WRITE, 1, c.error);
    Bytes model;
    bool failed = false;
    for (size_t at = 0; !failed && at + 3072 <= 300000; at += 3072) {
      if (FileCopy(src, static_cast<int64_t>(at), dst, 3072) != 1) {
        failed = true;
        break;
      }
      const Bytes copied = Slice(at, 3072);
      model.insert(model.end(), copied.begin(), copied.end());
      const Bytes head = Pattern(9, static_cast<unsigned>(at));
      failed = FileWrite(dst, head.data(), head.size()) != static_cast<long>(head.size());
      if (!failed) model.insert(model.end(), head.begin(), head.end());
    }
    if (!failed) failed = FileClose(dst) != 1;
    else FileClose(dst);
    FileClose(src);
    EXPECT_GE(FileOperationCount(FILE_OP_DISK_WRITE), 1);
    EXPECT_EQ(failed, c.cause != 0);
    EXPECT_EQ(FileLastError(), c.cause);
    const Bytes got = ReadFile(destinationPath_);
    if (c.cause) {
      ASSERT_LE(got.size(), model.size());
      EXPECT_TRUE(std::equal(got.begin(), got.end(), model.begin()));
      if (c.error == FILE_FAULT_SHORT) {
        EXPECT_GT(got.size(), 0u);
      }
    } else {
      EXPECT_TRUE(got == model);
    }
  }
  FileResetFaults();
  EXPECT_EQ(FileOpenCount(), 0);
}

// After a copy a read loads only a page of its block; a write further on
// in that block must not take the bytes it did not read for zeros.
TEST_F(FileCopyTest, AFileCopiedFromAndThenWrittenKeepsEveryByte) {
  const std::string path = TempPath("both");
  FileHandle both = FileCreate(path.c_str());
  FileHandle other = FileCreate(destinationPath_.c_str());
  Bytes model = Slice(0, 400000);
  ASSERT_EQ(FileWrite(both, model.data(), model.size()), static_cast<long>(model.size()));
  ASSERT_EQ(FileFlush(both), 1);
  ASSERT_EQ(FileCopy(both, 1000, other, 100000), 1);
  unsigned char head[8];
  ASSERT_EQ(FileRead(both, head, sizeof head), 8);
  ASSERT_EQ(FileSeek(both, 101000 + 20000, FILE_SEEK_SET), 121000);
  const unsigned char mark[4] = {9, 9, 9, 9};
  ASSERT_EQ(FileWrite(both, mark, 4), 4);
  std::copy(mark, mark + 4, model.begin() + 121000);
  Bytes back(30000);
  ASSERT_EQ(FileSeek(both, 100000, FILE_SEEK_SET), 100000);
  ASSERT_EQ(FileRead(both, back.data(), back.size()), 30000);
  EXPECT_TRUE(back == Bytes(model.begin() + 100000, model.begin() + 130000));
  ASSERT_EQ(FileClose(both), 1);
  ASSERT_EQ(FileClose(other), 1);
  EXPECT_TRUE(ReadFile(path) == model);
  EXPECT_TRUE(ReadFile(destinationPath_) == Slice(1000, 100000));
  std::remove(path.c_str());
}

// The kernel refusing, copying short or failing, and a source too short.
TEST_F(FileCopyTest, RefusalsAndShortCopiesStillCopyEveryByteAndFailuresNameTheirCause) {
  struct Case {
    const char* what;
    FileOperation op;
    int error;
    size_t count;
    int result;
    int cause;  // noted by the failure; 0 none
  };
  const Case cases[] = {
      {"kernel refuses: another filesystem", FILE_OP_COPY, EXDEV, 200000, 1, 0},
      {"kernel refuses: no such call", FILE_OP_COPY, ENOSYS, 200000, 1, 0},
      {"kernel refuses: this kind of file", FILE_OP_COPY, EINVAL, 200000, 1, 0},
      {"kernel copies short", FILE_OP_COPY, FILE_FAULT_SHORT, 200000, 1, 0},
      {"the copy fails", FILE_OP_COPY, EIO, 200000, 0, EIO},
      {"the disk fills in the kernel's copy", FILE_OP_DISK_WRITE, ENOSPC, 200000, 0, ENOSPC},
      {"the disk fills part way", FILE_OP_DISK_WRITE, FILE_FAULT_SHORT, 200000, 0, ENOSPC},
      {"the disk fills in a copy through memory", FILE_OP_DISK_WRITE, ENOSPC, 300000, 0, ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileHandle src = FileOpenRead(sourcePath_.c_str());
    FileHandle dst = FileCreate(destinationPath_.c_str());
    const unsigned char head[3] = {1, 2, 3};
    ASSERT_EQ(FileWrite(dst, head, sizeof head), 3);
    FileResetFaults();
    FileClearError();
    FileInjectFault(c.op, 1, c.error);
    // Through memory the first write to the kernel is the first full block.
    const FileCopyChange* change = c.count == 300000 ? &kFlip : nullptr;
    EXPECT_EQ(FileCopy(src, 1001, dst, c.count, change), c.result);
    EXPECT_EQ(FileLastError(), c.cause);
    FileResetFaults();
    if (c.result) {
      EXPECT_EQ(FileTell(dst), static_cast<int64_t>(3 + c.count));
      ASSERT_EQ(FileClose(dst), 1);
      Bytes expected(head, head + 3);
      const Bytes copied = Slice(1001, c.count);
      expected.insert(expected.end(), copied.begin(), copied.end());
      EXPECT_TRUE(ReadFile(destinationPath_) == expected);
    } else {
      FileClose(dst);
    }
    FileClose(src);
  }

  // A source that ends first fails as a short read does: no cause.
  for (size_t count : {size_t{100}, size_t{200000}}) {
    FileHandle src = FileOpenRead(sourcePath_.c_str());
    FileHandle dst = FileCreate(destinationPath_.c_str());
    FileClearError();
    EXPECT_EQ(FileCopy(src, source_.size() - count / 2, dst, count), 0) << count;
    EXPECT_EQ(FileLastError(), 0);
    FileClose(dst);
    FileClose(src);
  }
}

// A source in RAM and a destination on disk: the kernel will not copy
// between them, and the bytes go through memory.
TEST_F(FileCopyTest, AcrossFilesystemsTheCopyGoesThroughMemory) {
  struct stat shm, here;
  const std::string shmPath = "/dev/shm/filecopy_" + std::to_string(getpid());
  if (stat("/dev/shm", &shm) != 0 || stat(testing::TempDir().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second filesystem";
  WriteFile(shmPath, source_);
  FileHandle src = FileOpenRead(shmPath.c_str());
  FileHandle dst = FileCreate(destinationPath_.c_str());
  ASSERT_NE(src, NO_FILE);
  // Twice: the second copy knows the kernel refuses.
  ASSERT_EQ(FileCopy(src, 5, dst, 300000), 1);
  ASSERT_EQ(FileCopy(src, 0, dst, 70000), 1);
  ASSERT_EQ(FileClose(dst), 1);
  FileClose(src);
  std::remove(shmPath.c_str());
  Bytes expected = Slice(5, 300000);
  const Bytes second = Slice(0, 70000);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_TRUE(ReadFile(destinationPath_) == expected);
  EXPECT_EQ(FileLastError(), 0);
}

// A served file has no descriptor for the kernel to copy from.
TEST_F(FileCopyTest, AServedSourceIsCopiedThroughMemory) {
  FileServeFromMemory("served.avi", source_.data(), source_.size());
  FileHandle src = FileOpenRead("served.avi");
  FileHandle dst = FileCreate(destinationPath_.c_str());
  ASSERT_EQ(FileCopy(src, 10, dst, 150001, &kSwap3), 1);
  ASSERT_EQ(FileClose(dst), 1);
  FileClose(src);
  FileServeFromMemory(nullptr, nullptr, 0);
  EXPECT_TRUE(ReadFile(destinationPath_) == Changed(Slice(10, 150001), &kSwap3));
}

}  // namespace
