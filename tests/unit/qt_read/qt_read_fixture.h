// Shared set-up of the movie reader tests: a movie file as the job's source,
// released again after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/job.h"
#include "platform/messages.h"
#include "quicktime/atoms.h"
#include "tests/support/avi_builder.h"
#include "tests/support/fake_display.h"

class MovieReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTest(&fake_);
    SetWarnings(1);
  }
  void TearDown() override {
    ReleaseTrackTables();
    ReleaseMovieRecords();
    if (gJob.sourceFile != NO_FILE) FileClose(gJob.sourceFile);
    gJob.sourceFile = NO_FILE;
    EXPECT_EQ(FileOpenCount(), 0);
  }

  // Opens the file as the job's source, positioned at 0.
  void Open(const std::string& path) {
    gJob.sourceFile = FileOpenRead(path.c_str());
    ASSERT_NE(gJob.sourceFile, NO_FILE) << path;
  }
  void OpenBytes(const Bytes& bytes, const std::string& name) { Open(WriteTempFile(bytes, name)); }
  // The tables record of a track of the job's movie (null past the last).
  static TrackTables* Tables(uint32_t track) { return TrackTablesFor(&gJob.movie.tables, track); }

  // The warning log as lines; a message ending in "\n" leaves an empty line.
  static std::vector<std::string> WarningLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < WarningLineCount(); ++i) lines.push_back(WarningLine(i));
    return lines;
  }

  FakeDisplay fake_;
};
