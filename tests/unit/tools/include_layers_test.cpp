// The include checker on small trees made here: a tree that keeps every
// rule, then one break of each kind added to it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/include_layers_lib.h"

namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

// Every layer and what it may include; the comment, the angle-bracket
// include and the build directory must all be passed over.
const Files kAllowed = {
    {"platform/file_io.h", "#pragma once\n"},
    {"platform/window/window.h", "#include \"platform/file_io.h\"\n"},
    {"media/codecs.h", "#include \"platform/file_io.h\"\n"},
    {"avi/avi_format.h",
     "#include <vector>\n#include \"media/codecs.h\"\n"
     "// #include \"core/job.h\"\n/* old:\n#include \"core/job.h\"\n*/\n"},
    {"avi/reader.cpp", "#include \"avi/avi_format.h\"\n  #  include \"core/messages.h\"\n"},
    {"quicktime/atoms.h", "#include \"media/codecs.h\"\n"},
    {"quicktime/read/movie_read.h", "#include \"quicktime/atoms.h\"\n#include \"media/codecs.h\"\n"},
    {"quicktime/write/movie_write.h",
     "#include \"quicktime/atoms.h\"\n#include \"core/messages.h\"\n#include \"media/codecs.h\"\n"},
    {"core/messages.h", "#pragma once\n"},
    {"core/work_files.h", "#include \"platform/file_io.h\"\n"},
    {"core/job.h",
     "#include \"avi/avi_format.h\"\n#include \"quicktime/read/movie_read.h\"\n"
     "#include \"quicktime/write/movie_write.h\"\n"},
    {"cli/main.cpp", "#include \"core/job.h\"\n#include \"shell/shell.h\"\n"},
    {"shell/shell.h", "#include \"core/job.h\"\n#include \"platform/window/window.h\"\n"},
    {"tests/support/fixture.h", "#include \"shell/shell.h\"\n#include \"platform/window/window.h\"\n"},
    {"tools/clip.cpp", "#include \"avi/avi_format.h\"\n#include \"tests/support/fixture.h\"\n"},
    {"tests/build-asan/generated.cpp", "#include \"core/gone.h\"\n"},
    {"docs/notes.h", "#include \"core/gone.h\"\n"},
};

struct Expected {
  std::string where;   // "file:line: includes X"
  std::string reason;  // a part of the reason
};

// One tree and the findings it must give. The expected list has to be in file and line order,
// because the test compares it with the sorted findings index by index.
struct Case {
  const char* name;
  Files added;  // over kAllowed; a file named again replaces its text
  std::vector<Expected> expected;
};

// Each case adds only what its break needs, so every other include in the tree doubles as a check
// against false findings. In the circle case the walk enters at core/a.h, the first of the three
// by name, goes on to b.h and c.h, and so puts the finding on c.h, whose include leads back to
// a.h. Renaming those files can move the finding to another one.
const Case kCases[] = {
    {"allowed includes", {}, {}},
    {"up a layer",
     {{"platform/file_io.cpp", "#include \"platform/file_io.h\"\n#include \"core/job.h\"\n"},
      {"core/step.cpp", "#include \"cli/output.h\"\n#include \"tests/support/fixture.h\"\n"},
      {"cli/output.h", "#pragma once\n"}},
     {{"core/step.cpp:1: includes cli/output.h", "runs up a layer: core -> front ends"},
      {"core/step.cpp:2: includes tests/support/fixture.h", "runs up a layer"},
      {"platform/file_io.cpp:2: includes core/job.h", "runs up a layer: platform -> core"}}},
    {"format to format",
     {{"avi/avi_write.h", "#include \"avi/avi_format.h\"\n#include \"quicktime/atoms.h\"\n"},
      {"quicktime/write/movie_write.h", "#include \"avi/avi_format.h\"\n"},
      {"media/pcm.h", "#include \"media/codecs.h\"\n#include \"quicktime/read/movie_read.h\"\n"}},
     {{"avi/avi_write.h:2: includes quicktime/atoms.h", "between the formats"},
      {"media/pcm.h:2: includes quicktime/read/movie_read.h", "shared by both formats"},
      {"quicktime/write/movie_write.h:1: includes avi/avi_format.h", "between the formats"}}},
    {"read to write",
     {{"quicktime/read/sample_tables.cpp",
       "#include \"quicktime/read/movie_read.h\"\n#include \"quicktime/write/movie_write.h\"\n"},
      {"quicktime/write/media_data.cpp", "#include \"quicktime/read/movie_read.h\"\n"}},
     {{"quicktime/read/sample_tables.cpp:2: includes quicktime/write/movie_write.h", "share only quicktime/atoms.h"},
      {"quicktime/write/media_data.cpp:1: includes quicktime/read/movie_read.h", "share only quicktime/atoms.h"}}},
    {"of core only messages.h for the formats",
     {{"avi/chunk_copy.cpp", "#include \"core/messages.h\"\n#include \"core/work_files.h\"\n"},
      {"quicktime/read/movie_reader.cpp", "#include \"core/job.h\"\n"}},
     {{"avi/chunk_copy.cpp:2: includes core/work_files.h", "runs up a layer"},
      {"quicktime/read/movie_reader.cpp:1: includes core/job.h", "runs up a layer"}}},
    {"window layer outside the shell",
     {{"core/job.cpp", "#include \"core/job.h\"\n#include \"platform/window/window.h\"\n"},
      {"cli/terminal.cpp", "#include \"platform/window/window.h\"\n"},
      {"platform/file_io.cpp", "#include \"platform/window/window.h\"\n"}},
     {{"cli/terminal.cpp:1: includes platform/window/window.h", "window layer"},
      {"core/job.cpp:2: includes platform/window/window.h", "window layer"},
      {"platform/file_io.cpp:1: includes platform/window/window.h", "window layer"}}},
    {"a circle of three",
     {{"core/a.h", "#include \"core/b.h\"\n"},
      {"core/b.h", "#include \"core/messages.h\"\n#include \"core/c.h\"\n"},
      {"core/c.h", "#include \"core/a.h\"\n"}},
     {{"core/c.h:1: includes core/a.h", "closes a circle: core/a.h -> core/b.h -> core/c.h -> core/a.h"}}},
    {"a missing file",
     {{"core/job.cpp", "#include \"core/job.h\"\n#include \"core/nothing.h\"\n"},
      {"tests/unit/job_test.cpp", "#include \"job.h\"\n"}},
     {{"core/job.cpp:2: includes core/nothing.h", "no such file"},
      {"tests/unit/job_test.cpp:1: includes job.h", "no such file"}}},
};

// Gives each test a temporary directory of its own, which Make empties and fills again for every
// tree, so one test can check many trees in turn.
class IncludeLayersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string base = (fs::temp_directory_path() / "vevirevi-layers-XXXXXX").string();
    // mkdtemp writes the unique name over the X characters in place, so it needs the writable
    // buffer of the string, and root_ can be set only afterwards.
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    root_ = base;
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A fresh tree holding `files`.
  void Make(const Files& files) {
    // Files of the case before would otherwise stay behind and add findings or hide a missing
    // file.
    for (const auto& entry : fs::directory_iterator(root_)) fs::remove_all(entry.path());
    for (const auto& [path, text] : files) {
      // An ofstream does not create folders, so the parents must exist before the file is opened.
      fs::create_directories((root_ / path).parent_path());
      // The temporary stream is closed at the end of this statement, so the text is on disk before
      // the checker reads it.
      std::ofstream(root_ / path) << text;
    }
  }

  fs::path root_;
};

TEST_F(IncludeLayersTest, EachBreakIsNamedWhereItIs) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that a file replaced by one case is back to its allowed text
    // in the next.
    Files files = kAllowed;
    for (const auto& [path, text] : c.added) files[path] = text;
    Make(files);
    const std::vector<IncludeFinding> findings = CheckIncludes(ReadIncludeGraph(root_));
    // An assertion rather than an expectation, because the loop below indexes c.expected by the
    // position of each finding. The lambda that lists all findings runs only when the counts
    // differ.
    ASSERT_EQ(findings.size(), c.expected.size()) << [&] {
      std::string all;
      for (const IncludeFinding& f : findings) all += FindingText(f) + "\n";
      return all;
    }();
    for (size_t i = 0; i < findings.size(); ++i) {
      const std::string text = FindingText(findings[i]);
      // The 2 extra characters take in the ": " after the target, so the target must match to its
      // end; a longer name that merely begins the same way would fail.
      EXPECT_EQ(text.substr(0, c.expected[i].where.size() + 2), c.expected[i].where + ": ");
      EXPECT_NE(text.find(c.expected[i].reason), std::string::npos) << text;
    }
  }
}

TEST_F(IncludeLayersTest, TheRunPrintsTheLayersAndFailsOnABreak) {
  Make(kAllowed);
  std::ostringstream clean;
  EXPECT_EQ(RunIncludeLayers(root_, clean), 0) << clean.str();
  // The six are two files in avi/, three in quicktime/ and one in media/. The platform layer is
  // given by name, but core/messages.h is spelled out and comes last because it lies above the
  // formats.
  EXPECT_NE(clean.str().find("formats      (6 files) -> platform, core/messages.h\n"), std::string::npos)
      << clean.str();
  EXPECT_NE(clean.str().find("front ends   (2 files) -> core, platform/window\n"), std::string::npos)
      << clean.str();

  Files broken = kAllowed;
  broken["avi/reader.cpp"] = "#include \"core/job.h\"\n";
  Make(broken);
  std::ostringstream out;
  EXPECT_EQ(RunIncludeLayers(root_, out), 1);
  // The leading newline makes sure that the finding starts a line of its own after the layer
  // summary.
  EXPECT_NE(out.str().find("\navi/reader.cpp:1: includes core/job.h: runs up a layer"), std::string::npos)
      << out.str();

  // Only empties the directory, so no layered folder is left to read.
  Make({});
  std::ostringstream empty;
  EXPECT_EQ(RunIncludeLayers(root_, empty), 1) << "an empty tree is not a clean one";
}

}  // namespace
