/*
 * Tests the life of the temporary work files, from OpenTempFiles to CloseTempFiles: one unnumbered
 * file plus a numbered one per stream. The open files are kept behind these calls and not in an
 * object, so the tests close one set before opening the next. They list directories to see which
 * files really exist and steer the choice of place through TMP, TEMP and TMPDIR. Others plant
 * names, take away permissions or limit descriptors to reach the failure paths.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <fcntl.h>

#include "core/work_files.h"
#include "tests/support/job_fixture.h"

namespace {

class WorkFilesTest : public JobTest {
 protected:
  // Lists names that begin with "rizizu", directly in dir and not below it, so a directory and its
  // subdirectory can be counted apart. rfind with position 0 is a prefix test.
  std::set<std::string> WorkFileNames(const std::string& dir) const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::string name = entry.path().filename().string();
      if (name.rfind("rizizu", 0) == 0) names.insert(name);
    }
    return names;
  }
};

TEST_F(WorkFilesTest, OpensOneNumberedFilePerStreamAndRemovesAll) {
  EXPECT_EQ(OpenTempFiles(3), 3u);
  EXPECT_EQ(TempFileCount(), 3u);
  EXPECT_NE(WorkFileHandle(), NO_FILE);
  for (uint32_t i = 0; i < 3; i++) EXPECT_NE(TempFileHandle(i), NO_FILE);
  EXPECT_EQ(TempFileHandle(3), NO_FILE);
  std::set<std::string> names = WorkFileNames(dir_);
  // Three numbered files and the unnumbered one.
  ASSERT_EQ(names.size(), 4u);
  for (const std::string& name : names) {
    // 6 is the length of "rizizu"; at least one character must follow, and digits only.
    EXPECT_TRUE(name.size() > 6 && name.find_first_not_of("0123456789", 6) == std::string::npos) << name;
    struct stat st;
    ASSERT_EQ(stat(Path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  EXPECT_EQ(CloseTempFiles(), 3u);
  EXPECT_EQ(WorkFilesLeft(), 0);
  EXPECT_EQ(WorkFileHandle(), NO_FILE);
  EXPECT_EQ(TempFileHandle(0), NO_FILE);
  EXPECT_EQ(CloseTempFiles(), 1u);  // nothing left to close
  EXPECT_TRUE(fake_.boxes.empty());
}

TEST_F(WorkFilesTest, RecordsRoundTripAndAShortReadGivesZeroOffset) {
  ASSERT_EQ(OpenTempFiles(1), 1u);
  // The first eight bytes are the little-endian offset 0x0100000000000008. Its highest byte is
  // set, so an offset cut to 32 bits would not survive the round trip.
  const unsigned char record[TEMP_RECORD_SIZE] = {8, 0, 0, 0, 0, 0, 0, 1, 5, 0, 0, 0, 1, 0};
  ASSERT_TRUE(WriteTempRecord(record, 0));
  EXPECT_FALSE(WriteTempRecord(record, 1));  // no such file
  ASSERT_TRUE(RewindTempFile(0));
  unsigned char read[TEMP_RECORD_SIZE];
  ReadTempRecord(0, read);
  EXPECT_EQ(0, memcmp(read, record, TEMP_RECORD_SIZE));
  // The filler shows that the zero offset below was put there by the short read and not left over.
  memset(read, 0xAA, sizeof read);
  ReadTempRecord(0, read);  // at the end
  EXPECT_EQ(LoadLE64(read), 0u);
  CloseTempFiles();
}

TEST_F(WorkFilesTest, CountZeroOpensOnlyTheUnnumberedFileAndClosesIt) {
  // The result counts numbered files only, so 0 is no failure here; WorkFilesLeft includes the
  // unnumbered file and gives 1.
  EXPECT_EQ(OpenTempFiles(0), 0u);
  EXPECT_NE(WorkFileHandle(), NO_FILE);
  EXPECT_EQ(WorkFilesLeft(), 1);
  CloseTempFiles();
  EXPECT_EQ(WorkFilesLeft(), 0);
  EXPECT_EQ(WorkFileHandle(), NO_FILE);
}

// Names are never exhausted by files already there, and a planted file or
// link is never opened: rizizu1 to rizizu10000 present, the first a link.
TEST_F(WorkFilesTest, TakenNamesNeitherRunOutNorAreOpened) {
  std::string victim = Path("victim");
  { std::ofstream(victim) << "keep"; }
  ASSERT_EQ(symlink(victim.c_str(), Path("rizizu1").c_str()), 0);
  for (int k = 2; k <= 10000; k++) std::ofstream(Path("rizizu" + std::to_string(k))) << "planted";
  for (int round = 0; round < 3; round++) {
    ASSERT_EQ(OpenTempFiles(2), 2u);
    ASSERT_TRUE(WriteTempRecord(reinterpret_cast<const unsigned char*>("0123456789abcd"), 0));
    // 10000 planted names, two numbered files and the unnumbered one.
    EXPECT_EQ(WorkFileNames(dir_).size(), 10003u);
    EXPECT_EQ(CloseTempFiles(), 2u);
    EXPECT_EQ(WorkFileNames(dir_).size(), 10000u);  // only the planted ones
  }
  // A record written through the planted link would have changed this text.
  std::ifstream in(victim);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
  EXPECT_TRUE(fake_.boxes.empty());
}

TEST_F(WorkFilesTest, DirectoryFallsBackPastMissingOrUnsuitableOnes) {
  std::string fallback = Path("fallback");
  std::filesystem::create_directory(fallback);
  { std::ofstream(Path("plain")) << "not a directory"; }
  struct Case {
    const char* tmp;  // nullptr: unset
    const char* temp;
    std::string expectedDir;
  };
  const Case cases[] = {
      {nullptr, nullptr, fallback},          // TEMP unset: TMPDIR
      {"missing", nullptr, fallback},
      {"missing", "plain", fallback},        // a file is no directory
      {"missing", "fallback", fallback},
      {"fallback", "missing", fallback},
      {nullptr, "fallback", fallback},
  };
  for (const Case& c : cases) {
    // The names in the cases are taken relative to the test's directory, so "missing" is a path
    // where nothing exists.
    if (c.tmp) setenv("TMP", Path(c.tmp).c_str(), 1); else unsetenv("TMP");
    if (c.temp) setenv("TEMP", Path(c.temp).c_str(), 1); else unsetenv("TEMP");
    setenv("TMPDIR", fallback.c_str(), 1);
    ASSERT_EQ(OpenTempFiles(1), 1u);
    EXPECT_EQ(WorkFileNames(c.expectedDir).size(), 2u);
    EXPECT_EQ(WorkFileNames(dir_).size(), 0u);
    CloseTempFiles();
    EXPECT_EQ(WorkFileNames(fallback).size(), 0u);
  }
  // TMP wins over the others.
  setenv("TMP", dir_.c_str(), 1);
  ASSERT_EQ(OpenTempFiles(1), 1u);
  EXPECT_EQ(WorkFileNames(dir_).size(), 2u);
  CloseTempFiles();
}

TEST_F(WorkFilesTest, UnwritableDirectoryIsPassedOver) {
  std::string ro = Path("ro");
  std::filesystem::create_directory(ro);
  setenv("TMP", ro.c_str(), 1);
  chmod(ro.c_str(), 0500);
  // Not writable: the directory is passed over for TEMP.
  auto passedOver = [&] {
    // Both results are taken before closing, because CloseTempFiles removes the files being
    // counted.
    const bool opened = OpenTempFiles(1) == 1;
    const bool inTemp = WorkFileNames(dir_).size() == 2;
    CloseTempFiles();
    return opened && inTemp;
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(passedOver());
  } else {
    // Root ignores directory permissions (and CI runs as root): the check
    // runs as nobody, who may write in TEMP but not in ro.
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The user id goes last: once root is given up, the process may no longer change its groups.
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      // _exit ends the child at once, without the exit handlers inherited from the parent or the
      // remaining tests.
      _exit(passedOver() ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " (2: not run as nobody)";
    EXPECT_EQ(WorkFileNames(ro).size(), 0u);
  }
  chmod(ro.c_str(), 0700);
  EXPECT_EQ(WorkFilesLeft(), 0);
}

TEST_F(WorkFilesTest, APartialOpenIsRecordedAndClosedCompletely) {
  // Leave room for exactly two more descriptors: the unnumbered file and
  // one numbered file open, the second numbered file fails.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // Counts up until two closed descriptor numbers are found and ends one past the second, since
  // the limit is one more than the highest number allowed. With 0 to 4 open, 5 and 6 are free and
  // the limit becomes 7.
  rlim_t limit = 0;
  for (int free = 0; free < 2; limit++)
    if (fcntl(static_cast<int>(limit), F_GETFD) == -1) free++;
  struct rlimit tight = old;
  tight.rlim_cur = limit;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  uint32_t opened = OpenTempFiles(3);
  // Restored before the checks, so that a failing one does not leave the limit in place for later
  // tests.
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(opened, 1u);
  EXPECT_EQ(TempFileCount(), 1u);
  EXPECT_EQ(fake_.Texts(), std::vector<std::string>{"Could not open temporary files\nToo many open files"});
  // The unnumbered file and the one numbered file that did open; the close below reports only the
  // numbered one.
  EXPECT_EQ(WorkFilesLeft(), 2);
  EXPECT_EQ(CloseTempFiles(), 1u);
  EXPECT_EQ(WorkFilesLeft(), 0);
}

}  // namespace
