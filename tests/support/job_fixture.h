// A test fixture for whole-job tests: a private directory that is also the
// work-file directory (TMP, TEMP and TMPDIR point at it), a fake display,
// and a job that is closed and reset after every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/job.h"
#include "platform/messages.h"
#include "core/work_files.h"
#include "tests/support/fake_display.h"

class JobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SaveEnv();
    std::string base = (std::filesystem::temp_directory_path() / "vevirevi-job-XXXXXX").string();
    char* made = mkdtemp(base.data());
    ASSERT_NE(made, nullptr);
    dir_ = made;
    setenv("TMP", dir_.c_str(), 1);
    setenv("TEMP", dir_.c_str(), 1);
    setenv("TMPDIR", dir_.c_str(), 1);
    ResetForTest(&fake_);
  }

  void TearDown() override {
    CloseSource();
    CloseTempFiles();
    ResetForTest(&fake_);
    SetJobDisplay(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    RestoreEnv();
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Work files ("rizizu...") left in the work-file directory.
  int WorkFilesLeft() const {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      if (entry.path().filename().string().rfind("rizizu", 0) == 0) count++;
    return count;
  }

  // Runs steps until the conversion ends or a step fails (at most `limit`).
  // Returns the last step's result; a failure is ended as the shell does.
  int RunConversion(int limit = 100000) {
    for (int i = 0; i < limit && gJob.state != STEP_IDLE; i++) {
      if (!StepConversion(&fake_.display)) {
        FailConversion();
        return 0;
      }
    }
    return gJob.state == STEP_IDLE;
  }

  FakeDisplay fake_;
  std::string dir_;

 private:
  void SaveEnv() {
    for (int i = 0; i < 3; i++) {
      const char* v = std::getenv(kVars[i]);
      had_[i] = v != nullptr;
      saved_[i] = v ? v : "";
    }
  }
  void RestoreEnv() {
    for (int i = 0; i < 3; i++) {
      if (had_[i])
        setenv(kVars[i], saved_[i].c_str(), 1);
      else
        unsetenv(kVars[i]);
    }
  }
  static constexpr const char* kVars[3] = {"TMP", "TEMP", "TMPDIR"};
  bool had_[3] = {};
  std::string saved_[3];
};
