// Runs the built vevirevi-cli as a user would and checks what it prints,
// what it leaves on disk and how it exits.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/avi_builder.h"
#include "tests/support/mov_builder.h"

#ifndef VEVIREVI_CLI_PATH
#error "VEVIREVI_CLI_PATH names the program under test"
#endif

namespace {

const char kComplete[] = "Conversion Complete - Re-interleave for best performance";

struct Outcome {
  int exitCode = -1;
  int signal = 0;
  std::string out;
  std::string err;
  double cpuSeconds = 0;  // user and system time, which load does not stretch
};

// A long AVI: a signal comes while it is being copied.
Bytes LongAvi() {
  AviRecipe recipe;
  recipe.streams.push_back(VideoStreamRecipe(FCC_cvid, 24, 8, 8, 0));
  const uint32_t frames = 400000;
  recipe.streams[0].dwLength = frames;
  recipe.dwTotalFrames = frames;
  recipe.chunks.resize(frames);
  for (AviChunkRecipe& chunk : recipe.chunks) {
    chunk.ckid = MakeChunkId(0, 'd', 'c');
    chunk.data = Bytes(2, 7);
    chunk.indexFlags = AVIIF_KEYFRAME;
  }
  return BuildAvi(recipe);
}

// A private directory per test: work files go there (TEMP), and it must be
// empty of them afterwards.
class CliTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = TempPath("cli_" + name);
    std::string command = "rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "/temp'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(WorkFilesLeft(), 0) << "work files left in " << dir_ << "/temp";
    if (!HasFailure()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  int WorkFilesLeft() const {
    DIR* d = opendir((dir_ + "/temp").c_str());
    if (!d) return 0;
    int count = 0;
    while (dirent* entry = readdir(d))
      if (entry->d_name[0] != '.') count++;
    closedir(d);
    return count;
  }

  std::string Write(const Bytes& bytes, const std::string& name) {
    std::string path = Path(name);
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return path;
  }

  // All three: the program takes TMP before TEMP, and a TMP of the caller's
  // would take the work files out of sight.
  void SetChildEnvironment() const {
    setenv("TMP", (dir_ + "/temp").c_str(), 1);
    setenv("TEMP", (dir_ + "/temp").c_str(), 1);
    setenv("TMPDIR", (dir_ + "/temp").c_str(), 1);
  }

  // Runs the program with stdin from /dev/null and no controlling terminal,
  // as in a script.
  Outcome Cli(const std::vector<std::string>& args) const {
    int outPipe[2], errPipe[2];
    EXPECT_EQ(pipe(outPipe), 0);
    EXPECT_EQ(pipe(errPipe), 0);
    pid_t pid = fork();
    if (pid == 0) {
      setsid();  // no /dev/tty to ask on
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(outPipe[1], 1);
      dup2(errPipe[1], 2);
      close(outPipe[0]);
      close(errPipe[0]);
      SetChildEnvironment();
      // Root runs the program as nobody where a test needs an ordinary user.
      if (asUser_ && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        _exit(126);
      Exec(args);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    Outcome run;
    ReadBoth(outPipe[0], errPipe[0], &run.out, &run.err);
    Wait(pid, &run);
    return run;
  }

  // Starts the program in a session of its own with its stderr on *errRead,
  // for a test that signals it while it runs.
  pid_t Spawn(const std::vector<std::string>& args, int* errRead) const {
    int errPipe[2];
    EXPECT_EQ(pipe(errPipe), 0);
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      dup2(errPipe[1], 2);
      close(errPipe[0]);
      SetChildEnvironment();
      Exec(args);
    }
    close(errPipe[1]);
    *errRead = errPipe[0];
    return pid;
  }

  // Runs the program on a pseudo terminal (stdin, stdout and stderr), typing
  // `input` once the program has written `waitFor`.
  Outcome CliOnTerminal(const std::vector<std::string>& args, const std::string& waitFor = "",
                    const std::string& input = "") const {
    int master = -1;
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 24;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
      SetChildEnvironment();
      Exec(args);
    }
    Outcome run;
    bool typed = input.empty();
    for (;;) {
      // The bound only ends a wait for output that never comes (a program
      // waiting for input it is not given); a loaded machine is slow, not silent.
      pollfd p{master, POLLIN, 0};
      const int ready = poll(&p, 1, 120000);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char buffer[4096];
      ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) break;
      run.err.append(buffer, static_cast<size_t>(got));
      if (!typed && run.err.find(waitFor) != std::string::npos) {
        EXPECT_EQ(write(master, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        typed = true;
      }
    }
    close(master);
    Wait(pid, &run);
    return run;
  }

  // The state letter of process `pid` in /proc (R, S, T, Z, ...); 0 once
  // it is gone.
  static char ProcessState(pid_t pid) {
    char state = 0;
    if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
      if (std::fscanf(f, "%*d (%*[^)]) %c", &state) != 1) state = 0;
      std::fclose(f);
    }
    return state;
  }

  // An ended program stays a zombie until it is waited for.
  static bool Ended(pid_t pid) {
    const char state = ProcessState(pid);
    return state == 0 || state == 'Z';
  }

  // True once `done` holds; false when process `pid` ended first. The bound
  // only ends a wait for a program that hangs: a loaded machine is slow.
  static bool WaitWhileRunning(pid_t pid, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      if (Ended(pid)) return done();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  // True once process `pid` holds the file at `path` open.
  static bool WaitUntilOpen(pid_t pid, const std::string& path) {
    struct stat file {};
    if (stat(path.c_str(), &file) != 0) return false;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    return WaitWhileRunning(pid, [&] {
      DIR* d = opendir(fds.c_str());
      if (!d) return false;
      bool found = false;
      while (dirent* entry = readdir(d)) {
        struct stat open {};
        if (stat((fds + "/" + entry->d_name).c_str(), &open) == 0 && open.st_dev == file.st_dev &&
            open.st_ino == file.st_ino)
          found = true;
      }
      closedir(d);
      return found;
    });
  }

  // Stops process `pid` where it is (SIGSTOP), so that nothing it does races
  // with what the test sends it next; SIGCONT lets it go on.
  static void Freeze(pid_t pid) {
    kill(pid, SIGSTOP);
    EXPECT_TRUE(WaitWhileRunning(pid, [pid] { return ProcessState(pid) == 'T'; }) || Ended(pid));
  }

  // The children of process `pid`.
  static std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    DIR* d = opendir("/proc");
    if (!d) return children;
    while (dirent* entry = readdir(d)) {
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
      int parent = 0;
      if (FILE* f = std::fopen((std::string("/proc/") + entry->d_name + "/stat").c_str(), "r")) {
        if (std::fscanf(f, "%*d (%*[^)]) %*c %d", &parent) != 1) parent = 0;
        std::fclose(f);
      }
      if (parent == pid) children.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    closedir(d);
    return children;
  }

  // True when `signal` waits to be delivered to process `pid`.
  static bool SignalPending(pid_t pid, int signal) {
    bool pending = false;
    if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r")) {
      char line[256];
      unsigned long long mask = 0;
      while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "ShdPnd: %llx", &mask) == 1) pending = (mask >> (signal - 1)) & 1;
      std::fclose(f);
    }
    return pending;
  }

  [[noreturn]] static void Exec(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(VEVIREVI_CLI_PATH));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VEVIREVI_CLI_PATH, argv.data());
    _exit(127);
  }

  static void ReadBoth(int outFd, int errFd, std::string* out, std::string* err) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = (outFd >= 0) + (errFd >= 0);
    // Until both end: a program slowed by a loaded machine still says all
    // it has to (a hang is the test runner's to end).
    while (open > 0) {
      const int ready = poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      for (int i = 0; i < 2; i++) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buffer[4096];
        ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          open--;
        } else {
          (i == 0 ? out : err)->append(buffer, static_cast<size_t>(got));
        }
      }
    }
  }

  static void Wait(pid_t pid, Outcome* run) {
    int status = 0;
    rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) run->exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run->signal = WTERMSIG(status);
    run->cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }

  std::string dir_;
  bool asUser_ = false;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* entry = readdir(d))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

Bytes SmallAvi() {
  AviRecipe recipe = SimpleAviRecipe(4, true);
  recipe.dwTotalFrames = 4;
  return BuildAvi(recipe);
}

TEST_F(CliTest, HelpAndVersion) {
  Outcome version = Cli({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "vevirevi-cli 0.1.0\n");
  Outcome help = Cli({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* word : {"convert", "info", "--silent", "--warnings", "--yes", "--no", "--overwrite", "--palette",
                           "--reorder-rows", "--json", "--version"})
    EXPECT_TRUE(Contains(help.out, word)) << word;
  EXPECT_EQ(help.err, "");
}

TEST_F(CliTest, UsageErrorsExitTwoAndTouchNothing) {
  std::string source = Write(SmallAvi(), "clip.avi");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"play", source},
      {"convert", source},
      {"convert", source, Path("a.mov"), Path("b.mov")},
      {"info"},
      {"info", "--jobs", "2", source},
      {"convert", "--frobnicate", source, Path("a.mov")},
      {"convert", "--yes", "--no", source, Path("a.mov")},
      {"convert", "--json", source, Path("a.mov")},
      {"info", "--overwrite", source},
      {"info", "--palette", source},
      {"info", "--reorder-rows", source},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    Outcome run = Cli(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Contains(run.err, "--help")) << run.err;
  }
  struct stat info {};
  EXPECT_NE(stat(Path("a.mov").c_str(), &info), 0);
}

TEST_F(CliTest, ConvertsAviToMovieAndBackQuietlyWithoutATerminal) {
  std::string source = Write(SmallAvi(), "clip.avi");
  Outcome toMovie = Cli({"convert", source, Path("clip.mov")});
  EXPECT_EQ(toMovie.exitCode, 0) << toMovie.err;
  EXPECT_EQ(toMovie.out, "");
  EXPECT_EQ(toMovie.err, "");
  Bytes movie = ReadWholeFile(Path("clip.mov"));
  ASSERT_GE(movie.size(), 16u);
  EXPECT_EQ(std::string(movie.begin() + 4, movie.begin() + 8), "mdat");

  Outcome toAvi = Cli({"convert", Path("clip.mov"), Path("back.avi")});
  EXPECT_EQ(toAvi.exitCode, 0) << toAvi.err;
  EXPECT_EQ(toAvi.err, "");
  Bytes avi = ReadWholeFile(Path("back.avi"));
  ASSERT_GE(avi.size(), 12u);
  EXPECT_EQ(std::string(avi.begin(), avi.begin() + 4), "RIFF");
  EXPECT_EQ(GetLE32(avi, 4), avi.size() - 8);
}

TEST_F(CliTest, ExistingDestinationIsRefusedUnlessOverwriteIsGiven) {
  std::string source = Write(SmallAvi(), "clip.avi");
  std::string destination = Write(Bytes{'k', 'e', 'e', 'p'}, "clip.mov");
  Outcome refused = Cli({"convert", source, destination});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(Contains(refused.err, "exists")) << refused.err;
  EXPECT_TRUE(Contains(refused.err, "--overwrite")) << refused.err;
  EXPECT_EQ(ReadWholeFile(destination), (Bytes{'k', 'e', 'e', 'p'}));

  Outcome replaced = Cli({"convert", "--overwrite", source, destination});
  EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
  EXPECT_GT(ReadWholeFile(destination).size(), 4u);
}

// The source under another name (a hard link, or the same path) would be
// truncated by the destination's creation.
TEST_F(CliTest, DestinationThatIsTheSourceIsRefusedEvenWithOverwrite) {
  const Bytes bytes = SmallAvi();
  std::string source = Write(bytes, "clip.avi");
  ASSERT_EQ(link(source.c_str(), Path("clip.mov").c_str()), 0);
  for (const std::string& destination : {source, Path("clip.mov")}) {
    SCOPED_TRACE(destination);
    Outcome run = Cli({"convert", "--overwrite", source, destination});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "source")) << run.err;
    EXPECT_EQ(ReadWholeFile(source), bytes);
  }
}

TEST_F(CliTest, FailuresExitOneWithTheProgramsMessagesUnlessSilent) {
  std::string garbage = Write(Bytes(64, 'x'), "noise.bin");
  Bytes truncated = SmallAvi();
  AviLayout layout;
  {
    AviRecipe recipe = SimpleAviRecipe(4, true);
    recipe.dwTotalFrames = 4;
    truncated = BuildAvi(recipe, &layout);
    // Cut inside the second frame's data: the copy runs out of source.
    truncated.resize(layout.chunkHeaders[2] + 20);
  }
  std::string cut = Write(truncated, "cut.avi");
  struct Case {
    const char* name;
    std::string source;
    std::vector<std::string> messages;
    bool destinationKept;
  } cases[] = {
      {"unknown type", garbage, {"Could not read video file headers"}, false},
      {"missing source", Path("nothing.avi"), {"Could not open source file"}, false},
      {"truncated data", cut, {"Conversion Failed"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string destination = Path(std::string(c.name) + ".mov");
    Outcome loud = Cli({"convert", c.source, destination});
    EXPECT_EQ(loud.exitCode, 1);
    for (const std::string& message : c.messages) EXPECT_TRUE(Contains(loud.err, message)) << loud.err;
    EXPECT_TRUE(loud.err.empty() || loud.err.back() == '\n');
    struct stat info {};
    EXPECT_EQ(stat(destination.c_str(), &info) == 0, c.destinationKept);

    Outcome silent = Cli({"convert", "--silent", "--overwrite", c.source, destination});
    EXPECT_EQ(silent.exitCode, 1);
    EXPECT_EQ(silent.err, "");
  }
  // A failure late in the copy leaves the destination it was to replace as it was.
  const std::string old = Write(Bytes{'o', 'l', 'd'}, "old.mov");
  Outcome late = Cli({"convert", "--overwrite", cut, old});
  EXPECT_EQ(late.exitCode, 1);
  EXPECT_EQ(ReadWholeFile(old), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(DirectoryEntries(dir_), (std::vector<std::string>{"cut.avi", "noise.bin", "old.mov", "temp"}));
}

TEST_F(CliTest, WarningsArePrintedOnlyWhenAskedFor) {
  // Uncompressed video draws the codec warning.
  std::string source = Write(SmallAvi(), "clip.avi");
  Outcome quiet = Cli({"convert", source, Path("quiet.mov")});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_FALSE(Contains(quiet.err, "warning"));
  Outcome loud = Cli({"convert", "--warnings", source, Path("loud.mov")});
  EXPECT_EQ(loud.exitCode, 0) << loud.err;
  EXPECT_TRUE(Contains(loud.err, "warning: Video codec may not be supported in MOV format\n")) << loud.err;
  // The window's blank separator lines are not printed.
  EXPECT_FALSE(Contains(loud.err, "\n\n")) << loud.err;
}

// A stream whose length disagrees with the file asks "Use stream length?"
// when warnings are on.
TEST_F(CliTest, QuestionsAreAnsweredByOptionOrNoWithoutATerminal) {
  AviRecipe recipe = SimpleAviRecipe(4, true);
  recipe.dwTotalFrames = 4;
  recipe.streams[1].dwLength = 99999;  // far longer than 4 frames
  std::string source = Write(BuildAvi(recipe), "clip.avi");
  struct Case {
    std::string option;
    std::string shown;
  } cases[] = {{"--yes", "[y/N] y\n"}, {"--no", "[y/N] n\n"}, {"--warnings", "[y/N] n\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    Outcome run = Cli({"convert", "--warnings", c.option, source, Path("out" + c.option + ".mov")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "Use stream length?\n" + c.shown)) << run.err;
  }
}

TEST_F(CliTest, OnATerminalProgressIsDrawnAndQuestionsAreAsked) {
  AviRecipe recipe = SimpleAviRecipe(4, true);
  recipe.dwTotalFrames = 4;
  recipe.streams[1].dwLength = 99999;
  std::string source = Write(BuildAvi(recipe), "clip.avi");
  Outcome run = CliOnTerminal({"convert", "--warnings", source, Path("clip.mov")}, "[y/N] ", "y\n");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Contains(run.err, "Use stream length?")) << run.err;
  EXPECT_TRUE(Contains(run.err, "Copying AVI Data [")) << run.err;
  EXPECT_TRUE(Contains(run.err, "\r\033[K")) << run.err;
  EXPECT_TRUE(Contains(run.err, kComplete)) << run.err;
}

TEST_F(CliTest, PaletteIsForAviSourcesOnly) {
  AviRecipe recipe = SimpleAviRecipe(4, false);
  recipe.dwTotalFrames = 4;
  recipe.streams[0] = VideoStreamRecipe(FCC_cvid, 8, 8, 8, 4);
  for (AviChunkRecipe& chunk : recipe.chunks) chunk.ckid = MakeChunkId(0, 'd', 'c');
  std::string source = Write(BuildAvi(recipe), "clip.avi");
  Outcome attached = Cli({"convert", "--palette", source, Path("clip.mov")});
  EXPECT_EQ(attached.exitCode, 0) << attached.err;
  Bytes movie = ReadWholeFile(Path("clip.mov"));
  EXPECT_NE(std::search(movie.begin(), movie.end(), std::begin("ctab"), std::end("ctab") - 1), movie.end());

  Outcome refused = Cli({"convert", "--palette", Path("clip.mov"), Path("back.avi")});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_TRUE(Contains(refused.err, "AVI")) << refused.err;
  struct stat info {};
  EXPECT_NE(stat(Path("back.avi").c_str(), &info), 0);
}

TEST_F(CliTest, ReorderRowsMakesDibFramesRawOnlyWhenAsked) {
  std::string source = Write(SmallAvi(), "clip.avi");
  const auto holds = [](const Bytes& file, const char* code) {
    return std::search(file.begin(), file.end(), code, code + 4) != file.end();
  };
  Outcome plain = Cli({"convert", source, Path("plain.mov")});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_TRUE(holds(ReadWholeFile(Path("plain.mov")), "DIB "));
  Outcome reordered = Cli({"convert", "--reorder-rows", source, Path("rows.mov")});
  ASSERT_EQ(reordered.exitCode, 0) << reordered.err;
  const Bytes movie = ReadWholeFile(Path("rows.mov"));
  EXPECT_TRUE(holds(movie, "raw "));
  EXPECT_FALSE(holds(movie, "DIB "));
}

TEST_F(CliTest, InfoPrintsTheStatisticsAsLinesOrJson) {
  AviRecipe recipe = SimpleAviRecipe(6, true);
  recipe.dwTotalFrames = 6;
  recipe.streams[0].biCompression = FCC_cvid;
  // Quotes, a backslash and a tab in the name must survive as JSON.
  const std::string name = "od\"d\\na\tme.avi";
  std::string source = Write(BuildAvi(recipe), name);
  Outcome text = Cli({"info", source});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  char resolved[4096];
  ASSERT_NE(realpath(source.c_str(), resolved), nullptr);
  std::string shownPath = resolved;
  for (char& c : shownPath)
    if (c == '\t') c = '?';
  EXPECT_EQ(text.out, "File: " + shownPath +
                          "\nType: AVI\nVideo Format: cvid, 15.000 fps\nVideo Length: 6 frames\n"
                          "Audio Format: 8 Bit, 11025 Hz, Mono\nAudio Length: 0.40 sec\n");

  Outcome json = Cli({"info", "--json", source});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  auto escape = [](const std::string& raw) {
    std::string escaped;
    for (char c : raw) {
      if (c == '"' || c == '\\') escaped += '\\';
      escaped += c == '\t' ? std::string("\\t") : std::string(1, c);
    }
    return escaped;
  };
  // The ffprobe-shaped values first (the name as given), then the File
  // Statistics under the names they always had.
  EXPECT_EQ(json.out.rfind("{\"format\": {\"filename\": \"" + escape(source) + "\", \"format_name\": \"avi\"", 0), 0u)
      << json.out;
  const std::string statistics = ", \"file\": \"" + escape(resolved) +
                                 "\", \"type\": \"AVI\", \"videoFormat\": \"cvid, 15.000 fps\", \"videoLength\": \"6 "
                                 "frames\", \"audioFormat\": \"8 Bit, 11025 Hz, Mono\", \"audioLength\": \"0.40 sec\", "
                                 "\"convertible\": true}\n";
  EXPECT_TRUE(json.out.size() > statistics.size() &&
              json.out.compare(json.out.size() - statistics.size(), statistics.size(), statistics) == 0)
      << json.out;

  // Several sources: one block each, a blank line between them.
  Outcome two = Cli({"info", source, source});
  EXPECT_EQ(two.exitCode, 0) << two.err;
  EXPECT_EQ(two.out, text.out + "\n" + text.out);

  Outcome bad = Cli({"info", Write(Bytes(64, 'x'), "noise.bin")});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(Contains(bad.err, "Could not read video file headers")) << bad.err;
}

// The typed values a program reads, as ffprobe names them: the rate as
// stored, in lowest terms, a top-down bitmap's height, key frames as the
// index marks them (all, without an index), the sound's format tag as
// ffprobe prints a tag that is no four characters.
TEST_F(CliTest, InfoJsonGivesTypedValues) {
  AviRecipe ntsc = SimpleAviRecipe(6, true, 8, 6);
  ntsc.dwTotalFrames = 6;
  ntsc.dwMicroSecPerFrame = 33367;  // agrees with the streams, so their rates stand
  ntsc.streams[1].dwLength = 2207;
  ntsc.streams[0].biCompression = FCC_cvid;
  ntsc.streams[0].dwRate = 60000;
  ntsc.streams[0].dwScale = 2002;
  ntsc.streams[0].biHeight = -6;
  for (size_t i = 0; i < ntsc.chunks.size(); i += 2) ntsc.chunks[i].indexFlags = i % 6 == 0 ? AVIIF_KEYFRAME : 0;
  AviRecipe unindexed = SimpleAviRecipe(5, false);
  unindexed.dwTotalFrames = 5;
  unindexed.writeIndex = false;
  unindexed.dwFlags = 0;
  MovRecipe movie = SimpleMovieRecipe(150, true);
  struct Case {
    std::string name;
    Bytes bytes;
    std::vector<std::string> parts;
  } cases[] = {
      {"ntsc.avi",
       BuildAvi(ntsc),
       {"\"nb_streams\": 2, \"duration\": 0.200200, \"size\": ",
        "{\"index\": 0, \"codec_type\": \"video\", \"codec_tag_string\": \"cvid\", \"codec_tag\": \"0x64697663\", "
        "\"codec\": null, \"profile\": null, \"width\": 8, \"height\": 6, \"r_frame_rate\": \"30000/1001\", \"frame_rate\": 29.970030, \"nb_frames\": 6, "
        "\"nb_key_frames\": 2, \"duration\": 0.200200}",
        "{\"index\": 1, \"codec_type\": \"audio\", \"codec_tag_string\": \"[1][0][0][0]\", \"codec_tag\": \"0x0001\", "
        "\"codec\": \"PCM\", \"sample_rate\": 11025, \"channels\": 1, \"bits_per_sample\": 8, \"nb_frames\": 2207, \"duration\": 0.200181}"}},
      {"unindexed.avi",
       BuildAvi(unindexed),
       {"\"nb_streams\": 1, \"duration\": 0.333333, ", "\"nb_frames\": 5, \"nb_key_frames\": 5, ",
        "\"r_frame_rate\": \"15/1\", \"frame_rate\": 15.000000, "}},
      {"clip.mov",
       BuildMovie(movie),
       {"\"format_name\": \"mov,mp4,m4a,3gp,3g2,mj2\", \"nb_streams\": 2, \"duration\": 10.000000, ",
        "{\"index\": 0, \"codec_type\": \"video\", \"codec_tag_string\": \"raw \", \"codec_tag\": \"0x20776172\", ",
        "\"r_frame_rate\": \"15/1\", \"frame_rate\": 15.000000, \"nb_frames\": 150, \"nb_key_frames\": 150, "
        "\"duration\": 10.000000}",
        "\"codec_type\": \"audio\", \"codec_tag_string\": \"raw \", \"codec_tag\": \"0x20776172\", \"codec\": \"PCM\", \"sample_rate\": "
        "11025, \"channels\": 1, \"bits_per_sample\": 8, "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = Write(c.bytes, c.name);
    Outcome run = Cli({"info", "--json", source});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "\"size\": " + std::to_string(c.bytes.size()) + "}")) << run.out;
    for (const std::string& part : c.parts) EXPECT_TRUE(Contains(run.out, part)) << part << "\nin " << run.out;
  }
}

TEST_F(CliTest, InfoOfAMovie) {
  MovRecipe recipe = SimpleMovieRecipe(150, true);
  std::string source = Write(BuildMovie(recipe), "clip.mov");
  Outcome run = Cli({"info", "--json", source});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "\"type\": \"MOV\", \"videoFormat\": \"raw , 15.000 fps\", \"videoLength\": \"150 "
                                "frames\", \"audioFormat\": \"8 Bit, 11025 Hz, Mono\", \"audioLength\": \"10.00 sec\", "
                                "\"convertible\": true}"))
      << run.out;

  // Tables that cannot be read: the window's message, nothing on stdout.
  recipe.omit.push_back(FCC_stco);
  Outcome broken = Cli({"info", Write(BuildMovie(recipe), "broken.mov")});
  if (broken.exitCode == 1 && Contains(broken.err, "Could not read video file headers")) return;  // refused earlier
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_TRUE(Contains(broken.err, "error: Invalid video header information\n")) << broken.err;
}

// A file the conversion refuses still gets its values, then the one line
// that names the stream and the reason, and exit 3; convert refuses as ever.
TEST_F(CliTest, InfoOfARefusedSourceNamesTheStreamAndTheReason) {
  AviRecipe avi = SimpleAviRecipe(6, true);
  avi.dwTotalFrames = 6;
  avi.streams[0].biCompression = FCC_cvid;
  avi.streams[1].wFormatTag = 0x0002;
  MovRecipe movie = SimpleMovieRecipe(150, true);
  movie.tracks[1].descs[0].format = FourCC("ima4");
  struct Case {
    std::string source;
    std::string destination;
    std::string values;
    std::string reason;
    std::string json;
    std::vector<std::string> convertMessages;
  } cases[] = {
      {Write(BuildAvi(avi), "adpcm.avi"), Path("adpcm.mov"),
       "Type: AVI\nVideo Format: cvid, 15.000 fps\nVideo Length: 6 frames\nAudio Format: MS ADPCM, 11025 Hz, Mono\n"
       "Audio Length: 0.40 sec\n",
       "Cannot be converted: audio stream 1 (format 0x0002, MS ADPCM): MS ADPCM sound cannot be stored in a movie "
       "without recompression\n",
       "\"audioLength\": \"0.40 sec\", \"convertible\": false, \"refusal\": \"MS ADPCM sound cannot be stored in a "
       "movie without recompression\", "
       "\"refusedStream\": 1, \"refusedStreamName\": \"audio stream 1 (format 0x0002, MS ADPCM)\"}\n",
       {"error: MS ADPCM sound cannot be stored in a movie without recompression\n",
        "error: Could not read video file headers\n"}},
      {Write(BuildMovie(movie), "ima4.mov"), Path("ima4.avi"),
       "Type: MOV\nVideo Format: raw , 15.000 fps\nVideo Length: 150 frames\nAudio Format: IMA ADPCM, 11025 Hz, Mono\n"
       "Audio Length: 10.00 sec\n",
       "Cannot be converted: sound track 1 (ima4): IMA ADPCM sound cannot be stored in an AVI file without "
       "recompression\n",
       "\"audioLength\": \"10.00 sec\", \"convertible\": false, \"refusal\": \"IMA ADPCM sound cannot be stored in "
       "an AVI file without recompression\", "
       "\"refusedStream\": 1, \"refusedStreamName\": \"sound track 1 (ima4)\"}\n",
       {"error: IMA ADPCM sound cannot be stored in an AVI file without recompression\n",
        "error: Conversion Failed\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    char resolved[4096];
    ASSERT_NE(realpath(c.source.c_str(), resolved), nullptr);
    for (const char* silent : {"--warnings", "--silent"}) {
      Outcome text = Cli({"info", silent, c.source});
      EXPECT_EQ(text.exitCode, 3) << text.err;
      EXPECT_EQ(text.out, "File: " + std::string(resolved) + "\n" + c.values + c.reason);
      EXPECT_FALSE(Contains(text.err, "error:")) << text.err;
    }
    Outcome json = Cli({"info", "--json", c.source});
    EXPECT_EQ(json.exitCode, 3) << json.err;
    EXPECT_TRUE(json.out.size() > c.json.size() && json.out.compare(json.out.size() - c.json.size(), c.json.size(),
                                                                   c.json) == 0)
        << json.out;
    EXPECT_EQ(json.err, "");

    Outcome convert = Cli({"convert", c.source, c.destination});
    EXPECT_EQ(convert.exitCode, 1);
    std::string messages;
    for (const std::string& message : c.convertMessages) messages += message;
    EXPECT_EQ(convert.err, messages);
  }
}

// One signal stops the conversion and keeps what was copied as a complete
// movie; two end the program at once and leave no new file, work files
// included. The program is held still while they are sent: both reach it
// before it can finish the stop the first asks for.
TEST_F(CliTest, SignalsStopTheConversion) {
  const std::string source = Write(LongAvi(), "long.avi");
  struct Case {
    std::vector<int> signals;
    bool kept;  // a stopped movie is left
  };
  const Case cases[] = {{{SIGTERM}, true}, {{SIGINT}, true}, {{SIGINT, SIGTERM}, false}};
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.signals));
    const std::string name = "long" + std::to_string(index++) + ".mov";
    const std::string destination = Path(name);
    int errRead = -1;
    const pid_t pid = Spawn({"convert", source, destination}, &errRead);
    // The copy has begun once its work name beside the destination grows.
    WaitWhileRunning(pid, [&] {
      for (const std::string& entry : DirectoryEntries(dir_)) {
        struct stat info {};
        if (entry.rfind("." + name + ".", 0) == 0 && stat(Path(entry).c_str(), &info) == 0 && info.st_size > 8)
          return true;
      }
      return false;
    });
    Freeze(pid);
    for (int signal : c.signals) kill(pid, signal);
    kill(pid, SIGCONT);
    Outcome run;
    std::string out;
    ReadBoth(-1, errRead, &out, &run.err);
    Wait(pid, &run);
    if (run.exitCode == 0) GTEST_SKIP() << "the conversion finished before the signal";
    const std::vector<std::string> entries = DirectoryEntries(dir_);
    if (c.kept) {
      EXPECT_EQ(run.exitCode, 128 + c.signals[0]) << run.err;
      EXPECT_TRUE(Contains(run.err, "stopped")) << run.err;
      // A whole movie of the frames copied: mdat, then moov to the end.
      Bytes movie = ReadWholeFile(destination);
      ASSERT_GT(movie.size(), 16u);
      const uint32_t mediaData = GetBE32(movie, 0);
      ASSERT_GT(mediaData, 8u);
      ASSERT_LT(mediaData + 8u, movie.size());
      EXPECT_EQ(std::string(movie.begin() + mediaData + 4, movie.begin() + mediaData + 8), "moov");
      EXPECT_EQ(mediaData + GetBE32(movie, mediaData), movie.size());
      EXPECT_EQ(entries, (std::vector<std::string>{"long.avi", name, "temp"}));
      unlink(destination.c_str());
    } else {
      // Ended by whichever of the two its handler met second.
      EXPECT_NE(std::find(c.signals.begin(), c.signals.end(), run.signal), c.signals.end()) << run.exitCode << run.err;
      EXPECT_EQ(entries, (std::vector<std::string>{"long.avi", "temp"}));
    }
    EXPECT_EQ(WorkFilesLeft(), 0);
  }
}

// As an ordinary user: a folder that cannot be written and a source that
// cannot be read are named as such beside the message.
TEST_F(CliTest, PermissionsAreNamedAsTheCause) {
  std::string source = Write(SmallAvi(), "clip.avi");
  std::string secret = Write(SmallAvi(), "secret.avi");
  ASSERT_EQ(mkdir(Path("ro").c_str(), 0555), 0);
  ASSERT_EQ(chmod(secret.c_str(), 0), 0);
  // Whatever the umask: the ordinary user reaches the folder and reads the
  // source.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir_.substr(0, dir_.rfind('/')).c_str(), 0755), 0);
  ASSERT_EQ(chmod(source.c_str(), 0644), 0);
  asUser_ = true;
  Outcome probe = Cli({"--version"});
  if (probe.exitCode != 0) GTEST_SKIP() << "the program cannot be run as an ordinary user here";
  if (geteuid() != 0 && access(Path("ro").c_str(), W_OK) == 0) GTEST_SKIP() << "this user writes into any folder";
  Outcome folder = Cli({"convert", source, Path("ro/out.mov")});
  EXPECT_EQ(folder.exitCode, 1);
  EXPECT_EQ(folder.err, "error: Insufficient Disk Space\n  Permission denied\n");
  Outcome unreadable = Cli({"convert", secret, Path("out.mov")});
  EXPECT_EQ(unreadable.exitCode, 1);
  EXPECT_EQ(unreadable.err, "error: Could not open source file\n  Permission denied\n");
  EXPECT_EQ(DirectoryEntries(Path("ro")), std::vector<std::string>{});
  EXPECT_EQ(DirectoryEntries(dir_), (std::vector<std::string>{"clip.avi", "ro", "secret.avi", "temp"}));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool StartsWith(const Bytes& bytes, size_t at, const char* code) {
  return bytes.size() >= at + 4 && std::equal(code, code + 4, bytes.begin() + static_cast<long>(at));
}

// A failing file in the middle: the others convert, one result line each
// (in the order they end when run side by side), the summary, exit 1.
TEST_F(CliTest, BatchGoesOnPastAFailure) {
  const std::string avi = Write(SmallAvi(), "a.avi");
  Write(Bytes(64, 'x'), "bad.avi");
  Write(BuildMovie(SimpleMovieRecipe(4, true)), "c.mov");
  ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    Outcome run = Cli({"convert", "--jobs", jobs, Path("a.avi"), Path("bad.avi"), Path("c.mov"), "-o", Path("out")});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines.back(), "2 converted, 1 failed");
    lines.pop_back();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         Path("a.avi") + " -> " + Path("out/a.mov") + ": converted",
                         Path("bad.avi") + ": failed (The file is neither an AVI file nor a QuickTime or MP4 movie)",
                         Path("c.mov") + " -> " + Path("out/c.avi") + ": converted",
                     }));
    EXPECT_TRUE(Contains(run.err, "error: Could not read video file headers\n")) << run.err;
    EXPECT_EQ(DirectoryEntries(Path("out")), (std::vector<std::string>{"a.mov", "c.avi"}));
    const Bytes movie = ReadWholeFile(Path("out/a.mov"));
    EXPECT_TRUE(StartsWith(movie, 4, "mdat"));
    const Bytes back = ReadWholeFile(Path("out/c.avi"));
    EXPECT_TRUE(StartsWith(back, 0, "RIFF"));
    EXPECT_EQ(back.size() >= 8 ? GetLE32(back, 4) + 8 : 0, back.size());
    unlink(Path("out/a.mov").c_str());
    unlink(Path("out/c.avi").c_str());
  }
  // An existing destination fails that file only, as it would alone.
  Write(Bytes{'o', 'l', 'd'}, "out/a.mov");
  Outcome kept = Cli({"convert", Path("a.avi"), Path("c.mov"), "-o", Path("out")});
  EXPECT_EQ(kept.exitCode, 1);
  EXPECT_TRUE(Contains(kept.out, "a.mov: failed (Destination file '" + Path("out/a.mov") + "' exists")) << kept.out;
  EXPECT_TRUE(Contains(kept.out, "\n1 converted, 1 failed\n")) << kept.out;
  EXPECT_EQ(ReadWholeFile(Path("out/a.mov")), (Bytes{'o', 'l', 'd'}));
  Outcome all = Cli({"convert", "--overwrite", "-j3", Path("a.avi"), Path("c.mov"), "-o", Path("out")});
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_TRUE(Contains(all.out, "\n2 converted, 0 failed\n")) << all.out;
  EXPECT_EQ(all.err, "");
  (void)avi;
}

// The destination's name and type follow from the source: by its extension
// where that says which, else by its content.
TEST_F(CliTest, BatchNamesEachDestinationAfterItsSource) {
  const Bytes avi = SmallAvi();
  const Bytes movie = BuildMovie(SimpleMovieRecipe(4, true));
  struct Case {
    std::string source;
    const Bytes* bytes;
    std::string destination;
    std::string type;  // the destination's first code (AVI) or second (movie)
  } cases[] = {
      {"lower.avi", &avi, "lower.mov", "mdat"},
      {"UPPER.AVI", &avi, "UPPER.MOV", "mdat"},
      {"film.MOV", &movie, "film.AVI", "RIFF"},
      {"film.qt", &movie, "film.avi", "RIFF"},
      {"capture", &avi, "capture.mov", "mdat"},
      {"clip.v2.bin", &movie, "clip.v2.avi", "RIFF"},
      {"named.avi", &movie, "named.avi", "RIFF"},  // a movie under an AVI name
  };
  ASSERT_EQ(mkdir(Path("in").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
  std::vector<std::string> args = {"convert", "-o", Path("out") + "/"};
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    args.push_back(Write(*c.bytes, "in/" + c.source));
    expected.push_back(c.destination);
  }
  Outcome run = Cli(args);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "\n7 converted, 0 failed\n")) << run.out;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(DirectoryEntries(Path("out")), expected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const Bytes out = ReadWholeFile(Path("out/" + c.destination));
    EXPECT_TRUE(c.type == "RIFF" ? StartsWith(out, 0, "RIFF") : StartsWith(out, 4, "mdat"));
    EXPECT_TRUE(Contains(run.out, Path("in/" + c.source) + " -> " + Path("out/" + c.destination) + ": converted\n"));
  }
}

// Two sources that would have one destination, or a destination that is
// another source, are refused before anything is converted.
TEST_F(CliTest, BatchRefusesNameClashesUpFront) {
  const Bytes avi = SmallAvi();
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
  const std::string a = Write(avi, "a.avi");
  const std::string subA = Write(avi, "sub/a.avi");
  const std::string hidden = Write(avi, "sub/a");  // no extension: a.mov as well
  const std::string inOut = Write(avi, "out/x.avi");
  const std::string inOutMovie = Write(BuildMovie(SimpleMovieRecipe(4, true)), "out/x.mov");
  struct Case {
    std::vector<std::string> sources;
    std::string dir;
    std::string message;
  } cases[] = {
      {{a, subA}, Path("out"), "'" + a + "' and '" + subA + "' would both be converted to '" + Path("out/a.mov") + "'"},
      {{a, Path("b.avi"), a}, Path("out"), "'" + a + "' and '" + a + "' would both be converted"},
      {{subA, hidden}, Path("out"), "would both be converted to '" + Path("out/a.mov") + "'"},
      // x.mov would replace the source x.mov (with --overwrite) and the other way round.
      {{inOut, inOutMovie}, Path("out"), "which is the source '" + inOutMovie + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"convert", "--overwrite", "-j", "2"};
    args.insert(args.end(), c.sources.begin(), c.sources.end());
    args.insert(args.end(), {"-o", c.dir});
    Outcome run = Cli(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    EXPECT_EQ(DirectoryEntries(Path("out")), (std::vector<std::string>{"x.avi", "x.mov"}));
  }
  // Usage: -o needs a folder that exists; --jobs a number in range.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"convert", a, "-o"}, {"convert", "-o", Path("out")}, {"convert", "--jobs", "0", a, "-o", Path("out")},
           {"convert", "-j", "x", a, "-o", Path("out")}, {"convert", a, Path("b.mov"), Path("c.mov")},
           {"info", "-o", Path("out"), a}, {"info", "--progress-json", a}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    Outcome run = Cli(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(Contains(run.err, "--help")) << run.err;
  }
  Outcome missing = Cli({"convert", a, "-o", Path("nowhere")});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(Contains(missing.err, "nowhere")) << missing.err;
  Outcome notFolder = Cli({"convert", a, "-o", a});
  EXPECT_EQ(notFolder.exitCode, 1);
  EXPECT_TRUE(Contains(notFolder.err, "is not a folder")) << notFolder.err;
}


// A batch of three: one signal stops the running conversions, each keeping
// a whole movie of what it copied, and the rest do not start; a second
// signal ends everything and leaves nothing of the conversions it
// interrupts. The batch and its conversions are held still while the
// signals go out and are passed on, so that none finishes or stops in
// between, however the machine schedules them.
TEST_F(CliTest, SignalsStopABatch) {
  const Bytes bytes = LongAvi();
  const std::vector<std::string> names = {"p", "q", "r"};
  for (const std::string& name : names) Write(bytes, name + ".avi");
  ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
  struct Case {
    const char* jobs;
    std::vector<int> signals;
    std::vector<std::string> kept;  // the stopped movies left
    std::string summary;
  };
  const Case cases[] = {
      {"2", {SIGINT}, {"p.mov", "q.mov"}, "0 converted, 0 failed, 2 stopped, 1 not started\n"},
      {"2", {SIGTERM, SIGINT}, {}, ""},
      // One at a time, in this process: the first stops, the others wait.
      {"1", {SIGTERM}, {"p.mov"}, "0 converted, 0 failed, 1 stopped, 2 not started\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.signals) + " jobs " + c.jobs);
    const int running = c.jobs[0] - '0';
    int outPipe[2];
    ASSERT_EQ(pipe(outPipe), 0);
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      int null = open("/dev/null", O_WRONLY);
      dup2(outPipe[1], 1);
      dup2(null, 2);
      close(outPipe[0]);
      SetChildEnvironment();
      Exec({"convert", "--jobs", c.jobs, Path("p.avi"), Path("q.avi"), Path("r.avi"), "-o", Path("out")});
    }
    close(outPipe[1]);
    // The copies have begun once their work names in the folder grow.
    WaitWhileRunning(pid, [&] {
      int copying = 0;
      for (const std::string& entry : DirectoryEntries(Path("out"))) {
        struct stat info {};
        if (entry[0] == '.' && stat(Path("out/" + entry).c_str(), &info) == 0 && info.st_size > 8) copying++;
      }
      return copying >= running;
    });
    // The batch first, so that it starts no other conversion.
    Freeze(pid);
    const std::vector<pid_t> children = ChildrenOf(pid);
    for (pid_t child : children) Freeze(child);
    bool finished = false;
    for (const std::string& entry : DirectoryEntries(Path("out"))) finished |= entry[0] != '.';
    if (!finished) {
      for (int signal : c.signals) kill(pid, signal);
    }
    kill(pid, SIGCONT);
    // The batch passes each signal on at once: the conversions are let go
    // once they have them all.
    for (pid_t child : children) {
      if (!finished) {
        EXPECT_TRUE(WaitWhileRunning(child, [&] {
          return std::all_of(c.signals.begin(), c.signals.end(), [&](int signal) { return SignalPending(child, signal); });
        }));
      }
      kill(child, SIGCONT);
    }
    Outcome run;
    ReadBoth(outPipe[0], -1, &run.out, &run.err);
    Wait(pid, &run);
    if (finished) {
      EXPECT_EQ(run.exitCode, 0) << run.out;
      GTEST_SKIP() << "a conversion finished before the signal";
    }
    const std::vector<std::string> entries = DirectoryEntries(Path("out"));
    if (!c.kept.empty()) {
      EXPECT_EQ(run.exitCode, 128 + c.signals[0]) << run.out;
      EXPECT_TRUE(Contains(run.out, Path("r.avi") + " -> " + Path("out/r.mov") + ": not started\n")) << run.out;
      EXPECT_TRUE(Contains(run.out, c.summary)) << run.out;
      EXPECT_EQ(entries, c.kept);
    } else {
      EXPECT_NE(std::find(c.signals.begin(), c.signals.end(), run.signal), c.signals.end()) << run.exitCode;
      // Both signals reached each conversion before it could finish a stop.
      EXPECT_EQ(entries, std::vector<std::string>{});
    }
    for (const std::string& entry : entries) {
      SCOPED_TRACE(entry);
      const Bytes movie = ReadWholeFile(Path("out/" + entry));
      unlink(Path("out/" + entry).c_str());
      ASSERT_GT(movie.size(), 16u);
      const uint32_t mediaData = GetBE32(movie, 0);
      ASSERT_LT(mediaData + 8u, movie.size());
      EXPECT_TRUE(StartsWith(movie, mediaData + 4, "moov"));
      EXPECT_EQ(mediaData + GetBE32(movie, mediaData), movie.size());
    }
    EXPECT_EQ(WorkFilesLeft(), 0);
  }
}

// A movie whose headers take long to read (many tracks) is stopped by one
// signal within a second, while its headers are still being read.
TEST_F(CliTest, ASignalStopsALongHeaderRead) {
  // Header reading walks every atom of the file a few times over: millions
  // of empty atoms after the movie make it long.
  MovRecipe recipe;
  recipe.duration = 40;
  recipe.tracks.push_back(VideoTrackRecipe(FCC_cvid, 8, 8, 24, {PatternBytes(30, 0)}));
  Bytes atoms;
  atoms.reserve(8 * 6000000);
  for (int i = 0; i < 6000000; ++i) {
    AppendBE32(atoms, 8);
    AppendFourCC(atoms, FourCC("free"));
  }
  recipe.trailing.push_back(std::move(atoms));
  std::string source = Write(BuildMovie(recipe), "tracks.mov");
  int errRead = -1;
  const pid_t pid = Spawn({"convert", source, Path("tracks.avi")}, &errRead);
  // Once the program has the source open its handlers are in place (a signal
  // before would end it by default) and the headers are being read.
  EXPECT_TRUE(WaitUntilOpen(pid, source)) << "the program never opened " << source;
  kill(pid, SIGINT);
  Outcome run;
  std::string out;
  ReadBoth(-1, errRead, &out, &run.err);
  Wait(pid, &run);
  if (run.exitCode == 0) GTEST_SKIP() << "the headers were read before the signal";
  EXPECT_EQ(run.exitCode, 128 + SIGINT) << run.err;
  EXPECT_TRUE(Contains(run.err, "stopped")) << run.err;
  EXPECT_FALSE(Contains(run.err, "error")) << run.err;  // a stop is no failure
  // Stopped inside the read: far less work than reading the headers through,
  // counted in processor time, which other programs on a loaded machine do
  // not stretch as they do the time on the clock.
  const Outcome whole = Cli({"info", source});
  EXPECT_EQ(whole.exitCode, 0);
  EXPECT_LT(run.cpuSeconds, whole.cpuSeconds / 2) << "a stop after the whole read is no stop inside it";
  EXPECT_EQ(DirectoryEntries(dir_), (std::vector<std::string>{"temp", "tracks.mov"}));
}

}  // namespace
