// Reads straight into the caller's buffer and gathered writes straight to
// the kernel, against a model of the file: they must agree with the blocks
// of the handle on every byte, and fail as the other reads and writes do.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "platform/file_faults.h"
#include "platform/file_io.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string TempPath(const char* name) {
  return std::string(testing::TempDir()) + "/filegather_" + std::to_string(getpid()) + "_" + name;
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

// Pieces cut from bytes at random lengths (empty ones too), in order.
std::vector<FilePiece> Cut(const Bytes& bytes, size_t pieces, std::mt19937* random) {
  std::vector<FilePiece> out;
  size_t at = 0;
  for (size_t i = 0; i < pieces; i++) {
    const size_t left = bytes.size() - at;
    const size_t n = i + 1 == pieces ? left : (*random)() % 7 == 0 ? 0 : (*random)() % (2 * left / (pieces - i) + 1);
    out.push_back({bytes.data() + at, n < left ? n : left});
    at += out.back().size;
  }
  return out;
}

class FileGatherTest : public testing::Test {
 protected:
  void SetUp() override {
    FileSetKernelCopy(FILE_KERNEL_COPY_ALWAYS);
    FileResetFaults();
    FileClearError();
    sourcePath_ = TempPath("source");
    destinationPath_ = TempPath("destination");
    source_ = Pattern(700000, 7);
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

// Frames read whole and written gathered among chunk heads read and sound
// written through the blocks, kernel copies, patches far behind and reads
// back: the file through the handle and after closing is the model's.
TEST_F(FileGatherTest, GatheredWritesAndDirectReadsAmongTheOthersMatchTheModel) {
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
    int64_t read = 0;  // the source's position
    const size_t sizes[] = {1, 8, 100, 4095, 4096, 16383, 16384, 57600, 131072, 200001};
    auto put = [&](const Bytes& bytes) {
      if (model.size() < position + bytes.size()) model.resize(position + bytes.size());
      std::copy(bytes.begin(), bytes.end(), model.begin() + position);
      position += static_cast<int64_t>(bytes.size());
    };
    for (int op = 0; op < 300; op++) {
      const int kind = static_cast<int>(below(10));
      if (kind < 4) {
        // A chunk head through the blocks, then its frame read whole and
        // written in pieces (up to more than one gathered call takes).
        const size_t n = sizes[below(std::size(sizes))] + below(3);
        if (static_cast<size_t>(read) + 8 + n > source_.size()) read = static_cast<int64_t>(below(1000));
        ASSERT_EQ(FileSeek(src, read, FILE_SEEK_SET), read);
        unsigned char head[8];
        ASSERT_EQ(FileRead(src, head, sizeof head), 8);
        Bytes frame(n);
        ASSERT_EQ(FileReadDirect(src, frame.data(), n), static_cast<long>(n));
        ASSERT_EQ(frame, Slice(static_cast<size_t>(read) + 8, n)) << "op " << op;
        read += static_cast<int64_t>(8 + n);
        EXPECT_EQ(FileTell(src), read);
        const size_t pieces = below(4) == 0 ? 1500 + below(1500) : 1 + below(40);
        const std::vector<FilePiece> cut = Cut(frame, pieces < n ? pieces : 1, &random);
        ASSERT_EQ(FileWriteGather(dst, cut.data(), cut.size()), static_cast<long>(n)) << "op " << op;
        put(frame);
      } else if (kind < 6) {
        const size_t n = sizes[below(6)];
        const Bytes bytes = Pattern(n, static_cast<unsigned>(op));
        ASSERT_EQ(FileWrite(dst, bytes.data(), n), static_cast<long>(n));
        put(bytes);
      } else if (kind < 7) {
        const size_t n = sizes[below(std::size(sizes))];
        const size_t at = below(source_.size() - n);
        ASSERT_EQ(FileCopy(src, at, dst, n), 1);
        read = static_cast<int64_t>(at + n);
        put(Slice(at, n));
      } else if (kind < 9) {
        // Back to patch a size or read what was written, or past the end
        // (where the next write leaves a hole of zeros).
        position = static_cast<int64_t>(below(model.size() + 2));
        ASSERT_EQ(FileSeek(dst, position, FILE_SEEK_SET), position);
        if (kind == 8 && static_cast<size_t>(position) < model.size()) {
          const size_t n = std::min(model.size() - position, sizes[below(std::size(sizes))]);
          Bytes back(n);
          const bool direct = below(2) == 0;
          ASSERT_EQ(direct ? FileReadDirect(dst, back.data(), n) : FileRead(dst, back.data(), n), static_cast<long>(n));
          EXPECT_EQ(back, Bytes(model.begin() + position, model.begin() + position + n)) << "op " << op;
          position += static_cast<int64_t>(n);
        }
      } else {
        ASSERT_EQ(FileSeek(dst, 0, FILE_SEEK_END), static_cast<int64_t>(model.size()));
        position = static_cast<int64_t>(model.size());
      }
      ASSERT_EQ(FileLength(dst), static_cast<int64_t>(model.size())) << "op " << op;
      ASSERT_EQ(FileTell(dst), position) << "op " << op;
    }
    ASSERT_EQ(FileClose(dst), 1);
    FileClose(src);
    EXPECT_TRUE(ReadFile(destinationPath_) == model);
  }
  EXPECT_EQ(FileLastError(), 0);
  EXPECT_EQ(FileOpenCount(), 0);
}

// A read past the end is short, as FileRead's; reads cut short or failed by
// the seam, and writes failed by it or by the disk, report as the others do.
TEST_F(FileGatherTest, ShortReadsAndFailedWritesReportAsTheOthersDo) {
  FileHandle src = FileOpenRead(sourcePath_.c_str());
  Bytes frame(100000);
  ASSERT_EQ(FileSeek(src, static_cast<int64_t>(source_.size()) - 60000, FILE_SEEK_SET), static_cast<int64_t>(source_.size()) - 60000);
  EXPECT_EQ(FileReadDirect(src, frame.data(), frame.size()), 60000);
  ASSERT_EQ(FileSeek(src, 0, FILE_SEEK_SET), 0);
  FileInjectFault(FILE_OP_READ, 1, FILE_FAULT_SHORT);
  EXPECT_EQ(FileReadDirect(src, frame.data(), frame.size()), 50000);
  FileInjectFault(FILE_OP_READ, 1, EIO);
  EXPECT_EQ(FileReadDirect(src, frame.data(), frame.size()), -1);
  EXPECT_EQ(FileLastError(), EIO);
  FileClose(src);

  struct Case {
    const char* what;
    FileOperation op;
    int error;
    size_t bytes;
    int cause;  // 0: the write succeeds
  };
  const Case cases[] = {
      {"the write fails", FILE_OP_WRITE, EIO, 100000, EIO},
      {"part is taken, then the disk is full", FILE_OP_WRITE, FILE_FAULT_SHORT, 100000, ENOSPC},
      {"the disk is full", FILE_OP_DISK_WRITE, ENOSPC, 100000, ENOSPC},
      {"the disk fills part way", FILE_OP_DISK_WRITE, FILE_FAULT_SHORT, 100000, ENOSPC},
      {"the disk fails", FILE_OP_DISK_WRITE, EIO, 100000, EIO},
      {"a signal interrupts the call", FILE_OP_DISK_WRITE, EINTR, 100000, 0},
  };
  const Bytes head = {1, 2, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileResetFaults();
    FileClearError();
    FileHandle dst = FileCreate(destinationPath_.c_str());
    ASSERT_EQ(FileWrite(dst, head.data(), head.size()), 3);
    const FilePiece pieces[] = {{source_.data(), c.bytes / 2}, {source_.data() + c.bytes / 2, c.bytes - c.bytes / 2}};
    FileInjectFault(c.op, 1, c.error);
    const long written = FileWriteGather(dst, pieces, 2);
    FileResetFaults();
    if (c.cause) {
      EXPECT_EQ(written, -1);
      EXPECT_EQ(FileLastError(), c.cause);
      FileClose(dst);
      continue;
    }
    EXPECT_EQ(written, static_cast<long>(c.bytes));
    EXPECT_EQ(FileLastError(), 0);
    ASSERT_EQ(FileClose(dst), 1);
    Bytes expected = head;
    expected.insert(expected.end(), source_.begin(), source_.begin() + static_cast<long>(c.bytes));
    EXPECT_TRUE(ReadFile(destinationPath_) == expected);
  }
  EXPECT_EQ(FileOpenCount(), 0);
}

// The kernel takes part of a gathered write (the file reaches its size
// limit) and refuses the rest: the failure names the cause.
TEST_F(FileGatherTest, AWriteTheKernelTakesShortIsWrittenOnAndItsFailureReported) {
  FileHandle dst = FileCreate(destinationPath_.c_str());
  ASSERT_NE(dst, NO_FILE);
  const FilePiece pieces[] = {{source_.data(), 30000}, {source_.data() + 30000, 50000}};
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limit = saved;
  limit.rlim_cur = 40000;
  void (*signal)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const long written = FileWriteGather(dst, pieces, 2);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, signal);
  EXPECT_EQ(written, -1);
  EXPECT_EQ(FileLastError(), EFBIG);
  FileClose(dst);
  // What the kernel took is the first bytes, in order.
  const Bytes got = ReadFile(destinationPath_);
  EXPECT_EQ(got.size(), 40000u);
  EXPECT_TRUE(got == Slice(0, got.size()));
}

}  // namespace
