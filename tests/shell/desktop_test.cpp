// The desktop program among other programs: files dropped on it, several
// files at once as a queue, recent sources, folders kept across runs, and the
// percentage in the title.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <sstream>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "core/job.h"
#include "platform/file_io.h"
#include "platform/messages.h"
#include "platform/window/window.h"
#include "shell/desktop.h"
#include "shell/shell.h"
#include "tests/support/avi_builder.h"
#include "tests/support/mov_builder.h"

namespace fs = std::filesystem;

namespace {

using Paths = std::vector<std::string>;

struct Box {
  std::string text;
  int style;
};

// What the hooks record and what they answer. It is global because the hooks are plain functions,
// and SetUp resets it so that no answer is left for the next test.
struct Script {
  std::vector<Box> boxes;
  std::deque<int> answers;  // for Yes/No boxes; none left answers No
  std::vector<FileDialogRequest> requests;
  std::deque<Paths> chosen;  // per dialog; none left cancels
};

Script gScript;

int ScriptedBox(void*, const char* text, const char*, int style) {
  gScript.boxes.push_back({text, style});
  // A box without Yes and No uses up no answer, so the answers line up with the questions alone.
  if (!(style & MB_YESNO)) return IDOK;
  if (gScript.answers.empty()) return IDNO;
  int answer = gScript.answers.front();
  gScript.answers.pop_front();
  return answer;
}

int ScriptedFiles(void*, const FileDialogRequest& request, Paths* paths) {
  gScript.requests.push_back(request);
  // The request is recorded above even when the dialog is then cancelled, so tests can examine
  // dialogs that were answered with nothing.
  if (gScript.chosen.empty()) return 0;
  *paths = gScript.chosen.front();
  gScript.chosen.pop_front();
  return paths->empty() ? 0 : 1;
}

// Draws on the same list of choices as ScriptedFiles, so dialogs for one file and for several are
// answered in the order in which they open.
int ScriptedFile(void* context, const FileDialogRequest& request, std::string* path, std::string* title) {
  Paths paths;
  if (!ScriptedFiles(context, request, &paths)) return 0;
  *path = paths[0];
  *title = fs::path(paths[0]).filename().string();
  return 1;
}

// Calls the window procedure directly, so the command has been carried out when this returns and
// no event has to be pumped.
void Command(int command) { VEVIREVIWNDPROC(gShell.mainWindow, WM_COMMAND, static_cast<uintptr_t>(command), 0); }

bool ReaderAccepts(const std::string& path) {
  // Without ffprobe the check is reduced to a file size above 8 bytes, which lets the tests run on
  // machines that lack it.
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) return fs::file_size(path) > 8;
  std::string cmd = "ffprobe -v error -show_streams '" + path + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Each test runs the real program on a virtual screen, with a temporary folder and settings of its
// own.
class DesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The last argument leaves a platform that is already set in the environment as it is, so the
    // tests can also be run on a visible screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ASSERT_TRUE(InitWindowSystem(nullptr, nullptr));
    // Taken once before any test changes TEMP; otherwise a later test might look for its folder
    // inside one that has been deleted.
    base_ = fs::temp_directory_path().string();
  }

  void SetUp() override {
    std::string base = base_ + "/vevirevi-desktop-XXXXXX";
    // mkdtemp writes the unique name into the buffer it is given, which is why the string's own
    // data is passed.
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    dir_ = base;
    setenv("TEMP", dir_.c_str(), 1);
    fs::create_directories(dir_ + "/settings");
    // Has to be set before the program starts, as the recent files in the menu are read from the
    // settings.
    SetSettingsFolder((dir_ + "/settings").c_str());
    ResetJob();
    ResetMessages();
    gScript = Script{};
    SetDialogHooks(ScriptedBox, ScriptedFile, nullptr);
    SetFileListHook(ScriptedFiles, nullptr);
    StartProgram();
  }

  void TearDown() override {
    if (gJob.sourceOpen) CloseSource();
    ShellShutDown();
    SetDialogHooks(nullptr, nullptr, nullptr);
    SetFileListHook(nullptr, nullptr);
    SetJobDisplay(nullptr);
    SetSettingsFolder(nullptr);
    std::error_code ec;
    // The error code keeps a failed clean-up from throwing out of TearDown.
    fs::remove_all(dir_, ec);
    // The next suite in this process looks for the real one.
    setenv("TEMP", base_.c_str(), 1);
  }

  void StartProgram() {
    ASSERT_TRUE(ShellStartUp());
    window_ = gShell.mainWindow;
    ShellPumpOnce(0);
  }

  // Imitates a second run of the program. The settings folder is kept, so what a test finds
  // afterwards shows what was stored there.
  void RestartProgram() {
    if (gJob.sourceOpen) CloseSource();
    ShellShutDown();
    StartProgram();
  }

  std::string Write(const Bytes& bytes, const std::string& name) {
    std::string path = dir_ + "/" + name;
    // Allows names with folders in them, such as "in/a.avi".
    fs::create_directories(fs::path(path).parent_path());
    FileHandle f = FileCreate(path.c_str());
    EXPECT_NE(f, NO_FILE);
    EXPECT_EQ(FileWrite(f, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
    FileClose(f);
    return path;
  }
  // Six frames are over quickly; tests that need to catch a conversion half-way ask for 40.
  std::string WriteAvi(const std::string& name, uint32_t frames = 6) {
    return Write(BuildAvi(SimpleAviRecipe(frames, true)), name);
  }

  std::string Folder(const std::string& name) {
    std::string path = dir_ + "/" + name;
    fs::create_directories(path);
    return path;
  }

  // Runs the loop until the queue has ended (or the bound).
  void RunQueue() {
    // The bound turns a queue that does not end into a failure instead of a hang. A failed
    // assertion leaves only this helper, not the test that called it.
    for (int i = 0; i < 100000 && gQueue.running; i++) ASSERT_TRUE(ShellPumpOnce(0));
    ASSERT_FALSE(gQueue.running);
  }

  void RunUntilIdle() {
    for (int i = 0; i < 100000 && ConversionRunning(); i++) ASSERT_TRUE(ShellPumpOnce(0));
  }

  // Reads the lines back from the list in the window, so the tests cover what the user sees and
  // not just the states in gQueue.
  Paths QueueLines() const { return gQueue.window ? GetListItems(gQueue.window, IDC_QUEUE_LIST) : Paths{}; }

  Paths RecentMenu() const {
    Paths items;
    for (int i = 0; i < RECENT_FILES; i++) {
      std::string text = GetMenuItemText(window_, CMD_RECENT_FIRST + i);
      // Commands without a menu line give an empty text and are left out, so the size of the
      // result is the number of lines shown.
      if (!text.empty()) items.push_back(text);
    }
    return items;
  }

  static inline std::string base_;
  std::string dir_;
  Window* window_ = nullptr;
};

TEST_F(DesktopTest, ADroppedFileOpensAsTheOpenCommandOpensIt) {
  std::string clip = WriteAvi("CLIP.AVI");
  std::string other = WriteAvi("other.avi");
  std::string junk = Write(Bytes(64, 'x'), "notes.avi");

  ASSERT_TRUE(DropFilesOn(window_, {clip}));
  EXPECT_EQ(gJob.sourceOpen, 1);
  EXPECT_STREQ(SourcePath(), clip.c_str());
  EXPECT_EQ(GetWindowText(window_), "Vevirevi - CLIP.AVI");
  for (int command : {CMD_START, CMD_INFO, CMD_CLOSE, CMD_PALETTE})
    EXPECT_EQ(IsMenuItemEnabled(window_, command), 1) << command;
  // The path came with the drop, so neither the Open dialog nor the folder dialog has any part in
  // it.
  EXPECT_TRUE(gScript.requests.empty()) << "no dialog for a dropped file";

  // With a source open, the drop asks as Open does; No keeps it.
  gScript.answers.push_back(IDNO);
  ASSERT_TRUE(DropFilesOn(window_, {other}));
  ASSERT_EQ(gScript.boxes.size(), 1u);
  EXPECT_EQ(gScript.boxes[0].text, "Close 'CLIP.AVI'?");
  EXPECT_STREQ(SourcePath(), clip.c_str());
  gScript.answers.push_back(IDYES);
  ASSERT_TRUE(DropFilesOn(window_, {other}));
  EXPECT_STREQ(SourcePath(), other.c_str());
  EXPECT_EQ(GetWindowText(window_), "Vevirevi - other.avi");

  // A file that is no video is refused with Open's messages.
  gScript = Script{};
  // The answer is for the question about other.avi, which is still open. The refusal then follows
  // as a second box.
  gScript.answers.push_back(IDYES);
  ASSERT_TRUE(DropFilesOn(window_, {junk}));
  // The old source was closed before the new file was tried, so after the refusal nothing is open
  // and the title is bare again.
  EXPECT_EQ(gJob.sourceOpen, 0);
  ASSERT_GE(gScript.boxes.size(), 2u);
  EXPECT_EQ(gScript.boxes.back().text, "Could not read video file headers");
  EXPECT_EQ(GetWindowText(window_), "Vevirevi");
  EXPECT_EQ(IsMenuItemEnabled(window_, CMD_START), 0);
}

TEST_F(DesktopTest, AQueueGoesPastAFailureAndShowsEachFilesState) {
  std::string a = WriteAvi("in/a.avi");
  // Sixty-four equal letters contain no video headers, so this file fails when it is opened, not
  // during conversion.
  std::string b = Write(Bytes(64, 'x'), "in/b.avi");
  std::string c = Write(BuildMovie(SimpleMovieRecipe(6, true)), "in/C.MOV");
  std::string out = Folder("out");

  // What Open says of the broken file is what its line says.
  gScript.chosen.push_back({b});
  Command(CMD_OPEN);
  ASSERT_FALSE(gScript.boxes.empty());
  // Copied before the script is reset, to be compared with the line that the queue shows for the
  // same file.
  const std::string refusal = gScript.boxes[0].text;
  gScript = Script{};

  // Three chosen at once in the Open dialog, then the folder.
  gScript.chosen.push_back({a, b, c});
  gScript.chosen.push_back({out});
  Command(CMD_OPEN);
  ASSERT_EQ(gScript.requests.size(), 2u);
  EXPECT_TRUE(gScript.requests[0].multiple);
  const FileDialogRequest& folder = gScript.requests[1];
  EXPECT_TRUE(folder.folder);
  EXPECT_EQ(folder.title, "Destination Folder");
  // With no queue folder remembered, OpenChosenFiles falls back to the folder of the first path.
  EXPECT_EQ(folder.initialDir, dir_ + "/in") << "the sources' folder, none being kept yet";
  ASSERT_TRUE(gQueue.running);
  ASSERT_NE(gQueue.window, nullptr);
  EXPECT_EQ(GetWindowText(gQueue.window), "Queue");
  // The first item is started within the command itself, but no step has run yet, hence 0%.
  EXPECT_EQ(QueueLines(), (Paths{"a.avi - Converting 0%", "b.avi - Waiting", "C.MOV - Waiting"}));
  EXPECT_EQ(GetDialogItemText(gQueue.window, IDC_QUEUE_SUMMARY), "Converting 1 of 3");

  // Part of the way, the line gives the percentage.
  while (ConversionRunning() && ConversionProgress() <= 0.0) ASSERT_TRUE(StepConversion(&gShellDisplay));
  ASSERT_TRUE(ConversionRunning());
  // The steps above were taken directly, past the program's loop, so the list shows their progress
  // only once this is called by hand.
  AfterStepSlice();
  // Truncated just as Percent does it; rounding could give a number one higher.
  const int percent = static_cast<int>(std::trunc(ConversionProgress() * 100.0));
  EXPECT_EQ(QueueLines()[0], "a.avi - Converting " + std::to_string(percent) + "%");

  RunQueue();
  // The refused file is passed over in the same call that finds the first one done, and the third
  // starts straight after it.
  EXPECT_EQ(QueueLines(), (Paths{"a.avi - Done", "b.avi - Failed: " + refusal, "C.MOV - Done"}));
  EXPECT_EQ(GetDialogItemText(gQueue.window, IDC_QUEUE_SUMMARY), "2 converted, 1 failed");
  EXPECT_TRUE(gScript.boxes.empty()) << "a queue's errors go to its lines: " << gScript.boxes[0].text;
  EXPECT_TRUE(ReaderAccepts(out + "/a.mov"));
  // The source's extension is in capitals, so that of the result is too.
  EXPECT_TRUE(ReaderAccepts(out + "/C.AVI"));
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2) << "nothing for b.avi";
  // The last source stays open, as after one conversion.
  EXPECT_STREQ(SourcePath(), c.c_str());
  EXPECT_EQ(GetWindowText(window_), "Vevirevi - C.MOV");
  EXPECT_EQ(IsMenuItemEnabled(window_, CMD_START), 1);
  EXPECT_EQ(IsMenuItemEnabled(window_, CMD_STOP), 0);

  // Closing the queue window leaves the program as it was.
  ClickDialogButton(gQueue.window, ID_CANCEL);
  // Destroying the window clears the pointer and takes back its place in the count of modeless
  // windows.
  EXPECT_EQ(gQueue.window, nullptr);
  EXPECT_EQ(gShell.modelessCount, 0);
}

TEST_F(DesktopTest, StopEndsTheCurrentFileAndStartsNoOther) {
  std::string out = Folder("out");
  // The first file is long enough to be still copying after the five steps below; the other two
  // must not be reached.
  Paths sources = {WriteAvi("a.avi", 40), WriteAvi("b.avi"), WriteAvi("c.avi")};
  struct Case {
    const char* how;
    void (*stop)();
  } cases[] = {
      {"the queue's button", [] { ClickDialogButton(gQueue.window, IDC_QUEUE_STOP); }},
      {"Ctrl+X", [] { TranslateControlKey(gShell.mainWindow, 24); }},
      {"Close", [] { Command(CMD_CLOSE); }},
  };
  // Three ways to stop that must all leave the queue in the same state. They share one window and
  // one source list, so each round first clears up after the last.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // The previous round may have left its source open, and the call below passes 0 and would not
    // ask about it.
    if (SourceIsOpen()) CloseAction();
    // A leftover a.mov would bring up the question about replacing it, and the default answer No
    // would skip the file.
    fs::remove_all(out);
    fs::create_directories(out);
    gScript = Script{};
    gScript.chosen.push_back({out});
    OpenChosenFiles(window_, sources, 0);
    ASSERT_TRUE(gQueue.running);
    // Single steps instead of passes of the loop, so each round stops at the same point however
    // fast the machine is.
    for (int i = 0; i < 5; i++) ASSERT_TRUE(StepConversion(&gShellDisplay));
    ASSERT_EQ(gJob.state, STEP_A2M_COPY);
    c.stop();
    // One pass is enough for the queue to notice, either by the outcome of the conversion or
    // because the job's paths no longer match the item.
    ShellPumpOnce(0);
    EXPECT_FALSE(gQueue.running);
    EXPECT_FALSE(ConversionRunning());
    EXPECT_EQ(QueueLines(), (Paths{"a.avi - Stopped", "b.avi - Not started", "c.avi - Not started"}));
    // One file that was stopped and two that were not started are added together.
    EXPECT_EQ(GetDialogItemText(gQueue.window, IDC_QUEUE_SUMMARY), "0 converted, 0 failed, 3 stopped");
    EXPECT_FALSE(fs::exists(out + "/b.mov"));
    EXPECT_FALSE(fs::exists(out + "/c.mov"));
    // Further passes would bring to light a queue that had merely paused.
    for (int i = 0; i < 5; i++) ShellPumpOnce(0);
    EXPECT_FALSE(ConversionRunning()) << "nothing starts later either";
    EXPECT_TRUE(gScript.boxes.empty()) << gScript.boxes[0].text;
  }
}

TEST_F(DesktopTest, AQueueAsksBeforeReplacingAndNeverWritesOverItsSource) {
  std::string out = Folder("out");
  std::string a = WriteAvi("a.avi");
  std::string b = WriteAvi("b.avi");
  // An AVI file under a movie's name: its movie would be the file itself.
  std::string self = WriteAvi("out/self.mov");
  Write(Bytes{'o', 'l', 'd'}, "out/a.mov");
  Write(Bytes{'o', 'l', 'd'}, "out/b.mov");
  // Read beforehand so that the end of the test can show the file unchanged byte for byte.
  const Bytes selfBytes = ReadWholeFile(self);

  gScript.chosen.push_back({out});
  gScript.answers = {IDNO, IDYES};  // keep a.mov, replace b.mov
  OpenChosenFiles(window_, {a, b, self}, 0);
  RunQueue();
  // Only two questions for three existing destinations: the file that would replace itself is
  // refused before the question is reached.
  ASSERT_EQ(gScript.boxes.size(), 2u);
  EXPECT_EQ(gScript.boxes[0].text, "Replace '" + out + "/a.mov'?");
  EXPECT_EQ(gScript.boxes[1].text, "Replace '" + out + "/b.mov'?");
  EXPECT_EQ(QueueLines(), (Paths{"a.avi - Skipped: a.mov exists", "b.avi - Done",
                                 "self.mov - Failed: The destination would be the source itself"}));
  EXPECT_EQ(GetDialogItemText(gQueue.window, IDC_QUEUE_SUMMARY), "1 converted, 1 failed, 1 skipped");
  // The answer No must leave the old contents in place, not just avoid a finished conversion.
  EXPECT_EQ(ReadWholeFile(out + "/a.mov"), (Bytes{'o', 'l', 'd'}));
  EXPECT_TRUE(ReaderAccepts(out + "/b.mov"));
  EXPECT_EQ(ReadWholeFile(self), selfBytes);
}

TEST_F(DesktopTest, DestinationsFollowFromEachSource) {
  // The cases cover the letter case of the extension, a folder with and without a final slash,
  // several dots, no dot at all and a name that begins with its only dot.
  struct Case {
    const char* source;
    int type;
    const char* folder;
    const char* destination;
  } cases[] = {
      {"/v/CLIP.AVI", CONV_AVI_TO_MOV, "/out", "/out/CLIP.MOV"},
      {"/v/clip.avi", CONV_AVI_TO_MOV, "/out/", "/out/clip.mov"},
      {"/v/Clip.Avi", CONV_AVI_TO_MOV, "/out", "/out/Clip.mov"},
      {"/v/take.2.mov", CONV_MOV_TO_AVI, "/out", "/out/take.2.avi"},
      {"/v/CLIP.MOV", CONV_MOV_TO_AVI, "/", "/CLIP.AVI"},
      {"/v/movie.mp4", CONV_MOV_TO_AVI, "/out", "/out/movie.avi"},
      {"/v/capture", CONV_AVI_TO_MOV, "/out", "/out/capture.mov"},
      {"/v/.avi", CONV_AVI_TO_MOV, "/out", "/out/.avi.mov"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QueueDestination(c.source, c.type, c.folder), c.destination) << c.source;

  // Command-line names become full paths; "--" ends no option of ours.
  std::string cwd = fs::current_path().string();
  char arg0[] = "vevirevi", rel[] = "sub/../CLIP.AVI", dashes[] = "--", full[] = "/v/x.mov";
  char* argv[] = {arg0, rel, dashes, full, nullptr};
  // The folder "sub" does not have to exist, as the path is shortened by its text only. The count
  // of 4 leaves out the closing null pointer.
  EXPECT_EQ(CommandLineFiles(4, argv), (Paths{cwd + "/CLIP.AVI", "/v/x.mov"}));
}

TEST_F(DesktopTest, RecentFilesKeepTheNewestEightInOrder) {
  Paths files;
  // Two more than the list can hold, so the two oldest have to drop out.
  for (int i = 0; i < 10; i++) files.push_back(WriteAvi("clip" + std::to_string(i) + ".avi", 2));
  EXPECT_TRUE(RecentMenu().empty());
  EXPECT_EQ(GetMenuItemText(window_, CMD_RECENT_SEPARATOR), "");
  for (const std::string& f : files) {
    gScript.chosen.push_back({f});
    Command(CMD_OPEN);
    gScript.answers.push_back(IDYES);  // for the next "Close '...'?"
  }
  Paths want;
  for (int i = 0; i < RECENT_FILES; i++) {
    std::ostringstream line;
    line << '&' << i + 1 << ' ' << files[static_cast<size_t>(9 - i)];
    want.push_back(line.str());
  }
  EXPECT_EQ(RecentMenu(), want);

  // Opened again, a file moves to the top without a second entry.
  gScript = Script{};
  gScript.answers.push_back(IDYES);
  // The list runs 9, 8, 7, 6 and so on, so the offset 3 means files[6].
  Command(CMD_RECENT_FIRST + 3);
  EXPECT_STREQ(SourcePath(), files[6].c_str());
  Paths order = RecentFiles();
  EXPECT_EQ(order, (Paths{files[6], files[9], files[8], files[7], files[5], files[4], files[3], files[2]}));

  // A file gone since: a clear message, and it leaves the list.
  fs::remove(files[8]);
  gScript = Script{};
  // After the move the order is 6, 9, 8, so the offset 2 now means the file just deleted.
  Command(CMD_RECENT_FIRST + 2);
  // There is only the error and no question about closing, because the missing file is noticed
  // before OpenChosenFiles is called.
  ASSERT_EQ(gScript.boxes.size(), 1u);
  EXPECT_EQ(gScript.boxes[0].text, "Could not find " + files[8] + "\nIt has been taken off the recent files.");
  EXPECT_STREQ(SourcePath(), files[6].c_str()) << "the open source stays";
  order = RecentFiles();
  EXPECT_EQ(order.size(), 7u);
  EXPECT_EQ(std::count(order.begin(), order.end(), files[8]), 0);
  EXPECT_EQ(RecentMenu().size(), 7u);
  // The files below the gap move up and are numbered anew.
  EXPECT_EQ(RecentMenu()[2], "&3 " + files[7]);

  // Kept across runs, with the menu built from them at start-up.
  RestartProgram();
  EXPECT_EQ(RecentFiles(), order);
  EXPECT_EQ(RecentMenu().size(), 7u);
  EXPECT_EQ(RecentMenu()[0], "&1 " + files[6]);
}

TEST_F(DesktopTest, RecentMenuLinesShowAmpersandsAndShortenLongPaths) {
  std::string amp = WriteAvi("Tom & Jerry.avi", 2);
  // This part alone has 63 characters, so the path exceeds the limit of 60 wherever the temporary
  // folder lies.
  std::string deep = WriteAvi("a-rather-long-folder-name/with/several/levels/below/it/CLIP.AVI", 2);
  OpenChosenFiles(window_, {amp}, 0);
  gScript.answers.push_back(IDYES);
  OpenChosenFiles(window_, {deep}, 1);
  Paths menu = RecentMenu();
  ASSERT_EQ(menu.size(), 2u);
  // Three characters for "&1 " and at most 60 for the shortened path.
  EXPECT_LE(menu[0].size(), 3u + 60u);
  EXPECT_EQ(menu[0].substr(0, 3 + dir_.size()), "&1 " + dir_);
  // "/.../CLIP.AVI" has 13 characters: the name stays whole and the folders just before it give
  // way.
  EXPECT_EQ(menu[0].substr(menu[0].size() - 13), "/.../CLIP.AVI");
  EXPECT_EQ(menu[1], "&2 " + dir_ + "/Tom && Jerry.avi");
}

TEST_F(DesktopTest, FoldersAreKeptAcrossRuns) {
  std::string source = WriteAvi("videos/CLIP.AVI");
  std::string saves = Folder("saves");
  std::string batches = Folder("batches");

  gScript.chosen.push_back({source});
  Command(CMD_OPEN);
  EXPECT_EQ(gScript.requests[0].initialDir, "") << "the dialog's own start the first time";
  gScript.chosen.push_back({saves + "/CLIP.MOV"});
  Command(CMD_START);
  RunUntilIdle();
  gScript.chosen.push_back({batches});
  gScript.answers.push_back(IDYES);
  // The same file twice is enough to make a queue. Both give the same destination, so the second
  // has to ask before replacing the first.
  OpenChosenFiles(window_, {source, source}, 1);
  gScript.answers.push_back(IDYES);  // the second one's destination now exists
  RunQueue();

  RestartProgram();
  gScript = Script{};
  Command(CMD_OPEN);  // cancelled
  ASSERT_EQ(gScript.requests.size(), 1u);
  // Comes from the settings, as the program was started anew after the file was opened.
  EXPECT_EQ(gScript.requests[0].initialDir, dir_ + "/videos");
  gScript.chosen.push_back({source});
  Command(CMD_OPEN);
  Command(CMD_START);  // cancelled
  ASSERT_EQ(gScript.requests.size(), 3u);
  const FileDialogRequest& save = gScript.requests[2];
  EXPECT_EQ(save.initialDir, dir_ + "/videos/") << "Save As starts beside the source";
  // The folders last used for saving and for queues are offered as places beside the starting
  // folder.
  EXPECT_EQ(save.places, (Paths{saves, batches}));
  gScript.answers.push_back(IDYES);
  OpenChosenFiles(window_, {source, source}, 1);  // folder cancelled
  ASSERT_EQ(gScript.requests.size(), 4u);
  EXPECT_EQ(gScript.requests[3].initialDir, batches);
  // Cancelling the folder dialog returns before StartQueue, so no queue has begun.
  EXPECT_FALSE(gQueue.running);

  // A folder removed since is not offered.
  fs::remove_all(batches);
  gScript.answers.push_back(IDYES);
  OpenChosenFiles(window_, {source, source}, 1);
  ASSERT_EQ(gScript.requests.size(), 5u);
  // The stored folder no longer exists, so RememberedFolder gives nothing and the folder of the
  // first source is used instead.
  EXPECT_EQ(gScript.requests[4].initialDir, dir_ + "/videos");
}

TEST_F(DesktopTest, TheTitleShowsThePercentageWhileConverting) {
  std::string source = WriteAvi("CLIP.AVI", 40);
  OpenChosenFiles(window_, {source}, 0);
  gScript.chosen.push_back({dir_ + "/CLIP.MOV"});
  Command(CMD_START);
  ASSERT_TRUE(ConversionRunning());
  while (ConversionRunning() && ConversionProgress() < 0.3) ASSERT_TRUE(StepConversion(&gShellDisplay));
  ASSERT_TRUE(ConversionRunning());
  // Called by hand because the steps above did not go through the loop that would update the
  // title.
  AfterStepSlice();
  const int percent = static_cast<int>(std::trunc(ConversionProgress() * 100.0));
  // The loop ran until the progress was at least 0.3, so the title is tested with a percentage
  // well away from its starting value.
  ASSERT_GE(percent, 30);
  EXPECT_EQ(GetWindowText(window_), std::to_string(percent) + "% - CLIP.AVI - Vevirevi");
  RunUntilIdle();
  EXPECT_EQ(GetWindowText(window_), "Vevirevi - CLIP.AVI");

  // A Stop gives today's title back too.
  gScript.chosen.push_back({dir_ + "/again.MOV"});
  Command(CMD_START);
  // Enough steps to be under way, so that the title has a percentage for the Stop to remove.
  for (int i = 0; i < 8; i++) ASSERT_TRUE(StepConversion(&gShellDisplay));
  AfterStepSlice();
  EXPECT_NE(GetWindowText(window_), "Vevirevi - CLIP.AVI");
  Command(CMD_STOP);
  // The title is restored in the pass after the Stop, when ShowTitlePercent finds no conversion
  // running.
  ShellPumpOnce(0);
  EXPECT_EQ(GetWindowText(window_), "Vevirevi - CLIP.AVI");
}

}  // namespace
