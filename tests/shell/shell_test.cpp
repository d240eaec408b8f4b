// The desktop program driven through its menu commands, with message boxes
// and file dialogs answered by a script.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/job.h"
#include "platform/messages.h"
#include "platform/file_io.h"
#include "platform/window/window.h"
#include "shell/resources.h"
#include "shell/shell.h"
#include "tests/support/avi_builder.h"
#include "tests/support/mov_builder.h"

namespace fs = std::filesystem;

// Font discovery keeps its cache for the life of the process, and so does
// D-Bus, which Qt's X11 platform talks to.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus-1\n"; }

namespace {

// Status line a finished conversion leaves behind. Most conversion tests compare it with
// gJob.statusText, because RunUntilIdle by itself does not tell success from failure.
const char kComplete[] = "Conversion Complete - Re-interleave for best performance";

// One message box as ScriptedBox received it. Plain notices are recorded as well as questions, so
// an empty list shows that nothing was reported.
struct Box {
  std::string text, caption;
  int style;
};

// One prepared answer to a file dialog. With ok false the dialog counts as cancelled and path is
// not used.
struct Chosen {
  bool ok;
  std::string path;
};

// What the test prepares and what the hooks record. The two queues are used up from the front, one
// entry per question or dialog, while boxes and requests grow until a test clears them or SetUp
// puts in a fresh Script.
struct Script {
  std::vector<Box> boxes;
  std::deque<int> answers;  // for Yes/No boxes; none left answers No
  std::vector<FileDialogRequest> requests;
  std::deque<Chosen> files;  // none left cancels
  bool invalidateOnChoose = false;  // leave the main window to be painted, as a closing dialog does
};

// Global because the hooks are plain functions and make no use of their context argument. SetUp
// replaces it whole, so unused answers of one test do not reach the next.
Script gScript;

// Records the box first, then answers it. A box without the MB_YESNO bit returns IDOK and leaves
// the answers queue alone, so a test queues answers for questions and need not count the notices
// in between.
int ScriptedBox(void*, const char* text, const char* caption, int style) {
  gScript.boxes.push_back({text, caption, style});
  if (!(style & MB_YESNO)) return IDOK;
  if (gScript.answers.empty()) return IDNO;
  int answer = gScript.answers.front();
  gScript.answers.pop_front();
  return answer;
}

// Stands in for both Open and Save As. Returns 1 with the full path and the bare file name, or 0
// for a cancel, in which case path and title stay as the caller had them. An empty queue cancels,
// so a dialog that a test did not expect cannot pick a file.
int ScriptedFile(void*, const FileDialogRequest& request, std::string* path, std::string* title) {
  gScript.requests.push_back(request);
  if (gScript.files.empty()) return 0;
  Chosen c = gScript.files.front();
  gScript.files.pop_front();
  // Done before the ok check, so a cancelled dialog leaves the window to be painted too.
  if (gScript.invalidateOnChoose && gShell.mainWindow) InvalidateRect(gShell.mainWindow, nullptr, 1);
  if (!c.ok) return 0;
  *path = c.path;
  *title = fs::path(c.path).filename().string();
  return 1;
}

// Runs the loop until no conversion runs (or the bound); 0 once the program ended.
int RunUntilIdle(int bound = 100000) {
  // The pump comes before the idle check, so at least one round runs even when no conversion is
  // going on. Reaching the bound also returns 1; a test that needs a finished conversion therefore
  // checks the status text or the state afterwards.
  for (int i = 0; i < bound; i++) {
    if (!ShellPumpOnce(0)) return 0;
    if (gJob.state == STEP_IDLE) return 1;
  }
  return 1;
}

// Calls the window procedure directly instead of posting a message, so the handler has run by the
// time this returns. A dialog answer must be queued before the call. The helper itself does not
// look at whether the menu item is grayed.
void Command(int command) { VEVIREVIWNDPROC(gShell.mainWindow, WM_COMMAND, static_cast<uintptr_t>(command), 0); }

// Asks ffprobe, where it is installed, whether it can read the file, and goes by its exit status.
// Without ffprobe the answer is true, so the tests still pass on a machine that lacks it.
bool ReaderAccepts(const std::string& path) {
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) return true;
  std::string cmd = "ffprobe -v error -show_streams '" + path + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Opened without a single complaint: nothing printed at the error level.
bool ReaderOpensCleanly(const std::string& path) {
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) return true;
  // The order of the redirections matters: 2>&1 first sends errors into the captured text, then
  // >/dev/null drops the normal output. The other way round both would be dropped and each file
  // would look fine. Empty text makes test -z succeed. Counting packets makes ffprobe read through
  // the streams, not just the headers.
  std::string cmd = "test -z \"$(ffprobe -v error -count_packets -show_streams '" + path + "' 2>&1 >/dev/null)\"";
  return std::system(cmd.c_str()) == 0;
}

// Fixture that brings the window system up once for the suite and a fresh shell for each test,
// with its own temporary directory and an empty script. Tests act through Command or the window
// functions and then look at gShell, gJob and gScript.
class ShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The last argument 0 keeps a platform already set in the environment, so the suite can also
    // be run on a real display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ASSERT_TRUE(InitWindowSystem(nullptr, nullptr));
    // TEMP is pointed at each test's own directory; remember the real one.
    base_ = fs::temp_directory_path().string();
  }

  // The directory, the settings folder and the scripted hooks are in place before ShellStartUp, so
  // whatever the start reads or shows already meets this test's own. mkdtemp writes the final name
  // over the X's inside base, which is why dir_ is taken from base after the call.
  void SetUp() override {
    std::string base = base_ + "/vevirevi-shell-XXXXXX";
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    dir_ = base;
    setenv("TEMP", dir_.c_str(), 1);
    SetSettingsFolder(dir_.c_str());
    ResetJob();
    ResetMessages();
    gScript = Script{};
    SetDialogHooks(ScriptedBox, ScriptedFile, nullptr);
    ASSERT_TRUE(ShellStartUp());
    window_ = gShell.mainWindow;
    ShellPumpOnce(0);
  }

  // A failed ASSERT can leave a test with its source still open, so that is closed first, while
  // the shell is up. The hooks go after ShellShutDown, so a box shown during the shutdown still
  // reaches the script and does not wait for a user.
  void TearDown() override {
    if (gJob.sourceOpen) CloseSource();
    ShellShutDown();
    SetDialogHooks(nullptr, nullptr, nullptr);
    SetJobDisplay(nullptr);
    SetSettingsFolder(nullptr);
    std::error_code ec;
    // With the error code argument a failed delete does not throw out of TearDown, and TEMP is
    // still put back below.
    fs::remove_all(dir_, ec);
    // The next suite in this process looks for the real one.
    setenv("TEMP", base_.c_str(), 1);
  }

  // Puts a file into the test's directory and returns its full path. The name may contain a
  // subfolder, which must exist already, as in the long path test. The byte count is compared so
  // that a short write shows up here and not as a puzzling failure to open.
  std::string Write(const Bytes& bytes, const std::string& name) {
    std::string path = dir_ + "/" + name;
    FileHandle f = FileCreate(path.c_str());
    EXPECT_NE(f, NO_FILE);
    EXPECT_EQ(FileWrite(f, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
    FileClose(f);
    return path;
  }

  // Opens a source through the Open command.
  void Open(const std::string& path) {
    // The answer is queued first because the dialog is answered inside Command. No source may be
    // open yet: the program would ask whether to close it, get No from an empty queue, and leave
    // the path waiting for a later dialog. A failing ASSERT here leaves this helper, not the test
    // that called it.
    gScript.files.push_back({true, path});
    Command(CMD_OPEN);
    ASSERT_EQ(gJob.sourceOpen, 1) << path;
  }

  // Starts a conversion into dest through the Start command.
  void Start(const std::string& dest) {
    // Only begins the conversion; its steps run later, from the loop or from StepConversion.
    // Nothing is checked here, so tests assert on gJob.state themselves.
    gScript.files.push_back({true, dest});
    Command(CMD_START);
  }

  // Enabled flags of the five items that depend on the source and the conversion. The order
  // counts, since tests write them as bare lists: {1, 1, 0, 1, 1} is an AVI source at rest, with
  // Stop alone grayed.
  struct MenuState {
    int close, start, stop, info, palette;
  };
  MenuState Menu() const {
    return {IsMenuItemEnabled(window_, CMD_CLOSE), IsMenuItemEnabled(window_, CMD_START),
            IsMenuItemEnabled(window_, CMD_STOP), IsMenuItemEnabled(window_, CMD_INFO),
            IsMenuItemEnabled(window_, CMD_PALETTE)};
  }
  // Uses EXPECT throughout, so one call reports each item that is wrong, with the moment it was
  // wrong at.
  void ExpectMenu(MenuState want, const char* when) const {
    MenuState got = Menu();
    EXPECT_EQ(got.close, want.close) << when << ": Close";
    EXPECT_EQ(got.start, want.start) << when << ": Start";
    EXPECT_EQ(got.stop, want.stop) << when << ": Stop";
    EXPECT_EQ(got.info, want.info) << when << ": Info";
    EXPECT_EQ(got.palette, want.palette) << when << ": Attach Dadid Palette";
  }

  // The temporary directory as it was before the first test changed TEMP. Each dir_ is made under
  // it, and TearDown points TEMP back at it.
  static inline std::string base_;
  std::string dir_;
  // Copy of gShell.mainWindow taken in SetUp. A test that shuts the shell down and starts it again
  // must take it anew.
  Window* window_ = nullptr;
};

// A fresh shell has no source, so the items that need one are grayed, and none of the items listed
// is checked.
TEST_F(ShellTest, StartsWithTheMenuOfTheProgram) {
  EXPECT_EQ(GetWindowText(window_), "Vevirevi");
  EXPECT_EQ(GetMenuPopupTitles(window_), (std::vector<std::string>{"&File", "&Convert", "&Options", "&Help"}));
  struct Item {
    int command;
    const char* text;
    int enabled;
  } items[] = {
      {CMD_OPEN, "&Open Source...\tCtrl+O", 1}, {CMD_CLOSE, "&Close", 0},
      {CMD_EXIT, "E&xit", 1},                   {CMD_START, "&Start\tCtrl+S", 0},
      {CMD_STOP, "St&op\tCtrl+X", 0},           {CMD_INFO, "&Info", 0},
      {CMD_SILENT, "&Silent", 1},               {CMD_WARNINGS, "&Warnings", 1},
      {CMD_PALETTE, "&Attach Dadid Palette", 0}, {CMD_ABOUT, "&About", 1},
      {CMD_REORDER_ROWS, "&Reorder Uncompressed Rows", 1},
  };
  for (const Item& item : items) {
    EXPECT_EQ(GetMenuItemText(window_, item.command), item.text);
    EXPECT_EQ(IsMenuItemEnabled(window_, item.command), item.enabled) << item.text;
    EXPECT_EQ(IsMenuItemChecked(window_, item.command), 0) << item.text;
  }
  // The window is 500 x 200 with the menu bar inside.
  int w = 0, h = 0;
  GetClientSize(window_, &w, &h);
  EXPECT_EQ(w, 500);
  EXPECT_GT(h, 100);
  EXPECT_LE(h, 200);
  // A grayed command's accelerator does nothing.
  EXPECT_TRUE(TranslateControlKey(window_, 19));
  // 19 is the code of Ctrl+S, S being the 19th letter. The key counts as handled although Start is
  // grayed, and no Save As request may have reached the script.
  EXPECT_TRUE(gScript.requests.empty());
}

// Sends WM_SIZE to the window procedure by hand, width in the low word and height in the high one.
// The window keeps its real size; only the layout in gShell is worked out again.
TEST_F(ShellTest, GeometryFollowsTheClientSizeAndLineHeight) {
  const int lh = gShell.lineHeight;
  ASSERT_GT(lh, 0);
  struct Case {
    int w, h;
    // A quarter of the height, but at least one line. 120 gives 30; 4 * lh - 1 gives lh - 1 after
    // the division and is lifted to lh; 8 * lh gives 2 * lh.
    int textY;
  } cases[] = {
      {400, 120, std::max(30, lh)},
      {400, 4 * lh - 1, lh},  // low window: the text stays one line down
      {401, 8 * lh, 2 * lh},
  };
  for (const Case& c : cases) {
    VEVIREVIWNDPROC(window_, WM_SIZE, 0, MakeLong(static_cast<unsigned>(c.w), static_cast<unsigned>(c.h)));
    // Three quarters of the width in whole pixels. The odd width 401 gives 1203 / 4 = 300 and a
    // centre of 200, so the bar runs from 50 to 350 just as for 400.
    int barWidth = c.w * 3 / 4;
    EXPECT_EQ(gShell.textX, c.w / 2);
    EXPECT_EQ(gShell.textY, c.textY) << c.h;
    EXPECT_EQ(gShell.barRect.left, c.w / 2 - barWidth / 2);
    EXPECT_EQ(gShell.barRect.right, gShell.barRect.left + barWidth);
    EXPECT_EQ(gShell.barRect.top, c.textY + lh);
    EXPECT_EQ(gShell.barRect.bottom, c.textY + lh + 25);
  }
  VEVIREVIWNDPROC(window_, WM_SIZE, 0, MakeLong(400, 120));
  EXPECT_EQ(gShell.barRect.left, 50);
  EXPECT_EQ(gShell.barRect.right, 350);
  // The bar is 300 wide and starts at 50, so half of it ends at 50 + 150 = 200. A fill of 0.999
  // comes to 299.7 and is cut to 299, one pixel short of the end, so the bar does not look full
  // before the work is done.
  gShellDisplay.SetProgressFill(nullptr, 0.5);
  EXPECT_EQ(gShell.fillRight, 200);
  gShellDisplay.SetProgressFill(nullptr, 0.999);
  EXPECT_EQ(gShell.fillRight, 50 + 299);  // truncated, never rounded up
}

// Compares grabbed pixels with the system's text and window colours, first at rest and then with
// the job state set by hand.
TEST_F(ShellTest, PaintsTheBarOnlyWhileConverting) {
  SetClientSize(window_, 400, 120);
  ShellPumpOnce(0);
  int w = 0, h = 0;
  GetClientSize(window_, &w, &h);
  ASSERT_EQ(w, 400);
  ASSERT_EQ(h, 120);
  // The grabbed pixels are compared as whole 32-bit values with the top byte set, so the system
  // colours get that byte too.
  const uint32_t ink = 0xFF000000u | GetSysColor(COLOR_WINDOWTEXT);
  const uint32_t paper = 0xFF000000u | GetSysColor(COLOR_WINDOW);
  std::vector<uint32_t> px;
  // Pixels lie row after row, w to a row. w is captured by reference, so the lookup follows the
  // size that the latest GrabClient reports.
  auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]; };
  const Rect bar = gShell.barRect;
  const int mid = (bar.top + bar.bottom) / 2;

  SetStatusText(kComplete);
  ASSERT_TRUE(GrabClient(window_, &px, &w, &h));
  EXPECT_EQ(at(bar.left, mid), paper) << "no bar while idle";
  // The status line sits on textY, centred on textX.
  int inkTop = h, inkBottom = -1, inkLeft = w, inkRight = -1;
  // Finds the box around all pixels that are not paper. The limits start inside out, top at h and
  // bottom at -1, so the first such pixel sets all four. If there is none, inkBottom stays -1 and
  // the ASSERT below stops the test.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if (at(x, y) != paper) {
        inkTop = std::min(inkTop, y);
        inkBottom = std::max(inkBottom, y);
        inkLeft = std::min(inkLeft, x);
        inkRight = std::max(inkRight, x);
      }
  ASSERT_GE(inkBottom, 0) << "the status text is drawn";
  // textY is the lower edge of the text: the last inked row lies above it, and the first at most
  // one line height above it.
  EXPECT_LT(inkBottom, gShell.textY);
  EXPECT_GE(inkTop, gShell.textY - gShell.lineHeight);
  // The ink is rarely as wide as the measured text, since letters have space at their sides, so
  // the centre may be off by a few pixels.
  EXPECT_NEAR((inkLeft + inkRight) / 2.0, gShell.textX, 3.0);

  // The painting goes by gJob.state, so a state other than idle is enough to bring the bar out. It
  // is set back right after the grab, since the checks need only the copied pixels.
  gJob.state = STEP_A2M_COPY;  // as a running conversion has it
  gShellDisplay.SetProgressFill(nullptr, 0.5);
  ASSERT_TRUE(GrabClient(window_, &px, &w, &h));
  gJob.state = STEP_IDLE;
  EXPECT_EQ(at(bar.left, bar.top), ink);
  // The right and bottom edges of a Rect lie outside it, so the last pixel of the outline is at
  // right - 1, bottom - 1, and the pixel at bar.right is paper again.
  EXPECT_EQ(at(bar.right - 1, bar.bottom - 1), ink);
  EXPECT_EQ(at(bar.left + 5, mid), ink) << "filled part";
  EXPECT_EQ(at(gShell.fillRight - 1, mid), ink);
  EXPECT_EQ(at(gShell.fillRight + 1, mid), paper) << "beyond the fill";
  EXPECT_EQ(at(bar.right, mid), paper) << "right of the outline";
}

// Runs the loop until the window's pending paint is done: on a real X
// server the paint waits for the window system's next frame, which a loaded
// machine can make late. The bound only ends a wait for a paint that never
// comes.
void PumpUntilPainted(Window* window) {
  // Pumps window messages with PumpMessages and not ShellPumpOnce, which would also run conversion
  // steps; a caller may have set gJob.state to a running state with no conversion behind it. A
  // timeout is not reported here, so the caller checks HasPendingPaint.
  int exitCode = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  PumpMessages(0, &exitCode);
  while (HasPendingPaint(window) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    PumpMessages(0, &exitCode);
  }
}

// Steps repaint the bar's filled part over and over between two paints;
// what reaches the screen must still follow the last fill.
TEST_F(ShellTest, ProgressRepaintsBetweenTwoPaintsReachTheScreen) {
  SetClientSize(window_, 400, 120);
  PumpUntilPainted(window_);
  const uint32_t ink = 0xFF000000u | GetSysColor(COLOR_WINDOWTEXT);
  const uint32_t paper = 0xFF000000u | GetSysColor(COLOR_WINDOW);
  const Rect bar = gShell.barRect;
  const int mid = (bar.top + bar.bottom) / 2;
  gJob.state = STEP_A2M_COPY;  // as a running conversion has it; no step runs here
  // Starts from an empty bar that is fully painted, so each round changes a known picture.
  gShellDisplay.SetProgressFill(nullptr, 0.0);
  gShellDisplay.RepaintAll(nullptr);
  PumpUntilPainted(window_);

  struct Round {
    std::vector<double> fills;  // repaints before the next paint
    double shown;
  };
  // The fill grows from round to round, 0.2, 0.5, 0.7. A smaller fill after a larger one would
  // find ink already standing to the right of its edge.
  const Round rounds[] = {
      {{0.2, 0.2, 0.2}, 0.2},  // the same part again and again
      {{0.3, 0.5}, 0.5},       // a larger part over a pending smaller one
      {{0.5, 0.7, 0.7}, 0.7},
  };
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  for (const Round& round : rounds) {
    for (double fill : round.fills) {
      gShellDisplay.SetProgressFill(nullptr, fill);
      // Called without pumping in between, so the repaints of one round pile up before a paint can
      // happen.
      gShellDisplay.RepaintProgress(nullptr);
    }
    PumpUntilPainted(window_);
    EXPECT_FALSE(HasPendingPaint(window_));
    ASSERT_TRUE(GrabShownClient(window_, &px, &w, &h));
    auto at = [&](int x) { return px[static_cast<size_t>(mid) * static_cast<size_t>(w) + static_cast<size_t>(x)]; };
    // For a bar from 50 to 350 and a fill of 0.5 the edge is 50 + 150 = 200: pixel 199 must be ink
    // and 201 paper. The pixel at the edge itself is left unchecked.
    const int right = bar.left + static_cast<int>(round.shown * gShell.barWidth);
    EXPECT_EQ(at(right - 1), ink) << "filled to " << round.shown;
    EXPECT_EQ(at(right + 1), paper) << "not beyond " << round.shown;
  }
  // No conversion stands behind the hand-set state, so it goes back to idle before TearDown shuts
  // the shell down.
  gJob.state = STEP_IDLE;
}

// The whole way from AVI to movie: Open, Start, the loop and Close, with the menu and the dialog
// requests checked at each stage.
TEST_F(ShellTest, ConvertsAnAviIntoAMovieFromTheMenu) {
  std::string source = Write(BuildAvi(SimpleAviRecipe(12, true)), "CLIP.AVI");
  Open(source);
  ASSERT_EQ(gScript.requests.size(), 1u);
  // A reference into the recorded requests. The next dialog appends to that vector and may move
  // its elements, so this one is not used after Start.
  const FileDialogRequest& open = gScript.requests[0];
  EXPECT_FALSE(open.save);
  ASSERT_EQ(open.filters.size(), 4u);
  EXPECT_EQ(open.filters[0].description, "AVI Files (*.avi)");
  EXPECT_EQ(open.filters[0].pattern, "*.avi");
  EXPECT_EQ(open.filters[1].description, "MOV Files (*.mov)");
  EXPECT_EQ(open.filters[1].pattern, "*.mov");
  EXPECT_EQ(open.filters[2].description, "MP4 Files (*.mp4 *.m4v)");
  EXPECT_EQ(open.filters[2].pattern, "*.mp4 *.m4v");
  EXPECT_EQ(open.filters[3].description, "All Files (*.*)");
  EXPECT_EQ(open.filters[3].pattern, "*.*");
  EXPECT_EQ(open.filterIndex, 0);
  EXPECT_TRUE(open.mustExist);
  EXPECT_EQ(GetWindowText(window_), "Vevirevi - CLIP.AVI");
  ExpectMenu({1, 1, 0, 1, 1}, "source opened");

  std::string dest = dir_ + "/CLIP.MOV";
  Start(dest);
  ASSERT_EQ(gScript.requests.size(), 2u);
  const FileDialogRequest& save = gScript.requests[1];
  EXPECT_TRUE(save.save);
  EXPECT_EQ(save.title, "Destination File Name");
  // The suggested name is the source's name with the extension of the other format, CLIP.AVI
  // becoming CLIP.MOV, in the source's own folder.
  EXPECT_EQ(save.defaultName, "CLIP.MOV");
  EXPECT_EQ(save.initialDir, dir_ + "/");
  // Filters count from 0, so 1 is the MOV entry of the list checked above. The conversion in the
  // other direction expects 0, the AVI entry.
  EXPECT_EQ(save.filterIndex, 1);
  EXPECT_EQ(save.defaultExtension, "MOV");
  EXPECT_TRUE(save.askOverwrite);
  // Start returns with the conversion begun but not finished. If it had run to its end here, the
  // menu check that follows would not see Stop enabled.
  ASSERT_NE(gJob.state, STEP_IDLE);
  ExpectMenu({1, 0, 1, 1, 1}, "conversion begun");

  ASSERT_TRUE(RunUntilIdle());
  EXPECT_STREQ(gJob.statusText, kComplete);
  ExpectMenu({1, 1, 0, 1, 1}, "conversion ended");
  EXPECT_EQ(BusyCursorDepth(), 0);
  // gtest evaluates the streamed text only when the check fails, and then there is at least one
  // box, so boxes[0] is not read from an empty list.
  EXPECT_TRUE(gScript.boxes.empty()) << gScript.boxes[0].text;
  EXPECT_TRUE(ReaderAccepts(dest));
  Bytes out = ReadWholeFile(dest);
  // Eight bytes are one QuickTime atom header, a four-byte size and a four-byte type.
  ASSERT_GE(out.size(), 8u);

  Command(CMD_CLOSE);
  EXPECT_EQ(GetWindowText(window_), "Vevirevi");
  EXPECT_EQ(gJob.sourceOpen, 0);
  ExpectMenu({0, 0, 0, 0, 0}, "source closed");
}

// The other direction. A movie leaves the palette item grayed, and the suggested name keeps the
// case of the source's name while the new extension is in capitals: clip.mov becomes clip.AVI.
TEST_F(ShellTest, ConvertsAMovieIntoAnAviFromTheMenu) {
  // Lower case: the content tells the type.
  std::string source = Write(BuildMovie(SimpleMovieRecipe(10, true)), "clip.mov");
  Open(source);
  EXPECT_EQ(GetWindowText(window_), "Vevirevi - clip.mov");
  ExpectMenu({1, 1, 0, 1, 0}, "movie opened");

  std::string dest = dir_ + "/clip.AVI";
  Start(dest);
  ASSERT_EQ(gScript.requests.size(), 2u);
  EXPECT_EQ(gScript.requests[1].defaultName, "clip.AVI");
  EXPECT_EQ(gScript.requests[1].filterIndex, 0);
  EXPECT_EQ(gScript.requests[1].defaultExtension, "AVI");
  // File Statistics in the middle uses the loaded tables and leaves them be.
  for (int i = 0; i < 4 && gJob.state != STEP_IDLE; i++) ASSERT_TRUE(StepConversion(&gShellDisplay));
  // The statistics must be asked for in the middle of the conversion; with everything finished
  // already the test would prove nothing about shared tables.
  ASSERT_NE(gJob.state, STEP_IDLE);
  Command(CMD_INFO);
  ASSERT_NE(gShell.fileInfoDialog, nullptr);
  EXPECT_EQ(GetDialogItemText(gShell.fileInfoDialog, IDC_TYPE), "MOV");
  EXPECT_EQ(GetDialogItemText(gShell.fileInfoDialog, IDC_VIDEO_LENGTH), "10 frames");
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_STREQ(gJob.statusText, kComplete);
  EXPECT_TRUE(gScript.boxes.empty()) << gScript.boxes[0].text;
  Bytes out = ReadWholeFile(dest);
  // Twelve bytes are the start of a RIFF file: the mark, the size and the form type.
  ASSERT_GE(out.size(), 12u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "RIFF");
  EXPECT_TRUE(ReaderAccepts(dest));
}

// A conversion that is stopped, or whose source is closed, ends with a readable file holding what
// was copied so far. This differs from a failed one, whose destination is removed.
TEST_F(ShellTest, StopKeepsTheDestinationAndStartConvertsAgain) {
  std::string source = Write(BuildAvi(SimpleAviRecipe(40, true)), "CLIP.AVI");
  Open(source);
  std::string first = dir_ + "/first.MOV";
  Start(first);
  // A few steps, as the loop would run them, to stand in the middle.
  for (int i = 0; i < 5 && gJob.state != STEP_IDLE; i++) ASSERT_TRUE(StepConversion(&gShellDisplay));
  // Forty frames are enough that five steps end among the copying steps, which is where Stop has
  // something to finish.
  ASSERT_EQ(gJob.state, STEP_A2M_COPY);
  ExpectMenu({1, 0, 1, 1, 1}, "converting");

  EXPECT_TRUE(TranslateControlKey(window_, 24));  // Ctrl+X
  // Stop finishes the file before it returns, so the state is idle without another turn of the
  // loop.
  EXPECT_EQ(gJob.state, STEP_IDLE);
  ExpectMenu({1, 1, 0, 1, 1}, "stopped");
  // What was copied, as a whole movie.
  EXPECT_TRUE(ReaderOpensCleanly(first));

  std::string second = dir_ + "/second.MOV";
  // Queued by hand because this conversion starts by its key and not through the Start helper.
  gScript.files.push_back({true, second});
  EXPECT_TRUE(TranslateControlKey(window_, 19));  // Ctrl+S
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_STREQ(gJob.statusText, kComplete);
  EXPECT_TRUE(fs::exists(first));
  EXPECT_TRUE(ReaderAccepts(second));

  // Close in the middle ends the conversion too and keeps its destination.
  std::string third = dir_ + "/third.MOV";
  Start(third);
  for (int i = 0; i < 5 && gJob.state != STEP_IDLE; i++) ASSERT_TRUE(StepConversion(&gShellDisplay));
  ASSERT_NE(gJob.state, STEP_IDLE);
  // No answer is queued, and a question without one gets No, so the closed source afterwards shows
  // that Close does not depend on a Yes.
  Command(CMD_CLOSE);
  EXPECT_EQ(gJob.state, STEP_IDLE);
  ExpectMenu({0, 0, 0, 0, 0}, "closed while converting");
  EXPECT_EQ(BusyCursorDepth(), 0);
  EXPECT_TRUE(ReaderOpensCleanly(third));
  EXPECT_TRUE(RunUntilIdle());
}

TEST_F(ShellTest, CancelledDialogsAndAnsweredQuestionsChangeWhatTheySay) {
  std::string source = Write(BuildAvi(SimpleAviRecipe(4, false)), "CLIP.AVI");
  Open(source);

  // No to "Close '...'?": the source stays, no dialog.
  size_t requests = gScript.requests.size();
  gScript.answers.push_back(IDNO);
  Command(CMD_OPEN);
  ASSERT_EQ(gScript.boxes.size(), 1u);
  EXPECT_EQ(gScript.boxes[0].text, "Close 'CLIP.AVI'?");
  EXPECT_EQ(gScript.boxes[0].caption, "Warning");
  EXPECT_EQ(gScript.boxes[0].style, MB_YESNO | MB_ICONQUESTION);
  EXPECT_EQ(gScript.requests.size(), requests);
  EXPECT_EQ(gJob.sourceOpen, 1);

  // A cancelled Save As changes nothing.
  gScript.files.push_back({false, ""});
  Command(CMD_START);
  EXPECT_EQ(gJob.state, STEP_IDLE);
  ExpectMenu({1, 1, 0, 1, 1}, "Save As cancelled");

  // Yes, then a cancelled Open: no source is left open.
  gScript.answers.push_back(IDYES);
  // The question uses up the Yes and the dialog the cancel, in that order. The old source is
  // closed before the dialog appears, so cancelling does not bring it back.
  gScript.files.push_back({false, ""});
  Command(CMD_OPEN);
  EXPECT_EQ(gJob.sourceOpen, 0);
  EXPECT_EQ(GetWindowText(window_), "Vevirevi");
  ExpectMenu({0, 0, 0, 0, 0}, "closed by Open");
}

TEST_F(ShellTest, ExitAsksOnlyWithASourceOpen) {
  std::string source = Write(BuildAvi(SimpleAviRecipe(4, false)), "CLIP.AVI");
  Open(source);
  gScript.answers.push_back(IDNO);
  // The close message and the Exit command must lead to the same question; the first is tried with
  // No, the second with Yes.
  VEVIREVIWNDPROC(window_, WM_CLOSE, 0, 0);
  ASSERT_EQ(gScript.boxes.size(), 1u);
  EXPECT_EQ(gScript.boxes[0].text, "Exit Vevirevi?");
  EXPECT_TRUE(IsWindow(window_));
  // A nonzero result means the loop goes on, so a refused exit has not asked it to end.
  EXPECT_TRUE(ShellPumpOnce(0));

  gScript.answers.push_back(IDYES);
  Command(CMD_EXIT);
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_EQ(gJob.sourceOpen, 0);
  EXPECT_FALSE(ShellPumpOnce(0)) << "the loop ends";

  // Without a source the program ends without a question.
  ShellShutDown();
  // The first window is gone, so the shell is shut down and started again, and window_ must be
  // taken from the new one.
  ASSERT_TRUE(ShellStartUp());
  window_ = gShell.mainWindow;
  gScript.boxes.clear();
  // The answers queue is empty here, so a question would be answered No and the window would stay.
  // The window being gone fits with no question asked.
  RequestClose(window_);  // the close box
  EXPECT_TRUE(gScript.boxes.empty());
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_FALSE(ShellPumpOnce(0));
}

TEST_F(ShellTest, SilentHidesTheErrorsOfAFailingConversion) {
  std::string source = Write(BuildAvi(SimpleAviRecipe(30, true, 160, 120)), "CLIP.AVI");
  // The same source serves both passes and is opened in the first one only. The loud pass runs
  // first, because the Silent command toggles the setting.
  for (int silent : {0, 1}) {
    SCOPED_TRACE(silent ? "silent" : "not silent");
    gScript.boxes.clear();
    if (silent) Command(CMD_SILENT);
    EXPECT_EQ(IsMenuItemChecked(window_, CMD_SILENT), silent);
    EXPECT_EQ(IsSilent(), silent);
    if (!gJob.sourceOpen) Open(source);
    Start(dir_ + (silent ? "/silent.MOV" : "/loud.MOV"));
    ASSERT_NE(gJob.state, STEP_IDLE);
    // Set after Start has returned, so the failure falls into the steps that the loop runs. The
    // call with 0 afterwards ends the failing before the second pass writes again.
    FileFailWriteAfter(1);  // the disk fills up
    ASSERT_TRUE(RunUntilIdle());
    FileFailWriteAfter(0);
    EXPECT_EQ(gJob.state, STEP_IDLE);
    EXPECT_EQ(IsMenuItemEnabled(window_, CMD_START), 1);
    // A failed conversion leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(dir_ + (silent ? "/silent.MOV" : "/loud.MOV")));
    if (silent) {
      EXPECT_TRUE(gScript.boxes.empty());
    } else {
      // A failed write may have no message of its own; the loop adds this one.
      ASSERT_FALSE(gScript.boxes.empty());
      // The last box is examined because a message about the particular write may stand before it.
      EXPECT_EQ(gScript.boxes.back().text, "Conversion Failed\nDisk full");
      EXPECT_EQ(gScript.boxes.back().caption, "ERROR");
      EXPECT_EQ(gScript.boxes.back().style, MB_OK | MB_ICONEXCLAMATION);
    }
  }
  // Questions are still asked under Silent.
  gScript.answers.push_back(IDNO);
  Command(CMD_EXIT);
  // The silent pass cleared the list and added nothing, so this question is the single entry. It
  // is answered No, which keeps the shell running for the rest of the test.
  ASSERT_EQ(gScript.boxes.size(), 1u);
  EXPECT_EQ(gScript.boxes[0].text, "Exit Vevirevi?");
  Command(CMD_SILENT);
  EXPECT_EQ(IsMenuItemChecked(window_, CMD_SILENT), 0);
}

// The window appears with the first warning, not with the menu command. Closing it, by its own
// close box or along with the source, drops its lines.
TEST_F(ShellTest, WarningsOpenTheirWindowAndCloseEmptiesTheLog) {
  DisplayMessage(MSG_WARNING, "not shown while Warnings is off");
  EXPECT_EQ(gShell.warningsWindow, nullptr);

  Command(CMD_WARNINGS);
  EXPECT_EQ(IsMenuItemChecked(window_, CMD_WARNINGS), 1);
  DisplayMessage(MSG_WARNING, "Compressed Audio is not supported\n");
  ASSERT_NE(gShell.warningsWindow, nullptr);
  EXPECT_EQ(GetWindowText(gShell.warningsWindow), "Warnings");
  EXPECT_EQ(gShell.modelessCount, 1);
  // The message ends in a newline, so the log counts two lines, the second one empty. The message
  // "again" further down has no newline and counts as one.
  EXPECT_EQ(WarningLineCount(), 2);

  // Closing it by its close box empties the log; the next warning opens a fresh one.
  RequestClose(gShell.warningsWindow);
  EXPECT_EQ(gShell.warningsWindow, nullptr);
  EXPECT_EQ(gShell.modelessCount, 0);
  EXPECT_EQ(WarningLineCount(), 0);
  DisplayMessage(MSG_WARNING, "again");
  ASSERT_NE(gShell.warningsWindow, nullptr);
  EXPECT_EQ(WarningLineCount(), 1);
  ShellPumpOnce(0);

  // Closing the source closes it too.
  std::string source = Write(BuildAvi(SimpleAviRecipe(4, false)), "CLIP.AVI");
  Open(source);
  // Opening a source leaves the window and its log alone; closing the source takes them away.
  ASSERT_NE(gShell.warningsWindow, nullptr);
  Command(CMD_CLOSE);
  EXPECT_EQ(gShell.warningsWindow, nullptr);
  EXPECT_EQ(gShell.modelessCount, 0);
  EXPECT_EQ(WarningLineCount(), 0);
  ShellPumpOnce(0);

  Command(CMD_WARNINGS);
  EXPECT_EQ(IsMenuItemChecked(window_, CMD_WARNINGS), 0);
  EXPECT_EQ(IsWarnings(), 0);
}

// The setting lasts across sources like Silent and Warnings; a conversion
// keeps what it started with when the item is toggled while it runs.
TEST_F(ShellTest, ReorderRowsIsAnOptionTheConversionTakesAtItsStart) {
  Command(CMD_REORDER_ROWS);
  EXPECT_EQ(IsMenuItemChecked(window_, CMD_REORDER_ROWS), 1);
  EXPECT_EQ(IsReorderRows(), 1);
  std::string source = Write(BuildAvi(SimpleAviRecipe(4, false)), "CLIP.AVI");
  Open(source);
  // Closes and opens the source again to show that the option does not belong to one source.
  Command(CMD_CLOSE);
  Open(source);
  EXPECT_EQ(IsMenuItemChecked(window_, CMD_REORDER_ROWS), 1);
  EXPECT_EQ(IsMenuItemEnabled(window_, CMD_REORDER_ROWS), 1);

  Start(dir_ + "/CLIP.MOV");
  ASSERT_NE(gJob.state, STEP_IDLE);
  // Turned off after Start and before the steps have run, so a conversion that read the option
  // late would work without it.
  Command(CMD_REORDER_ROWS);
  EXPECT_EQ(IsMenuItemChecked(window_, CMD_REORDER_ROWS), 0);
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_STREQ(gJob.statusText, kComplete);
  const Bytes movie = ReadWholeFile(dir_ + "/CLIP.MOV");
  const char raw[] = "raw ";
  // Finds the four-character format code in the finished movie, which shows that the conversion
  // went by the setting it started with although the option is off by now. The range ends at raw +
  // 4 to leave out the string's closing zero.
  EXPECT_NE(std::search(movie.begin(), movie.end(), raw, raw + 4), movie.end());
  EXPECT_EQ(IsReorderRows(), 0);
}

TEST_F(ShellTest, WarningsWindowScrollsByWholeLines) {
  Command(CMD_WARNINGS);
  for (int i = 0; i < 3; i++) DisplayMessage(MSG_WARNING, ("line " + std::to_string(i)).c_str());
  Window* warnings = gShell.warningsWindow;
  ASSERT_NE(warnings, nullptr);
  const int lh = gShell.warnLineHeight;
  ASSERT_GT(lh, 0);

  // Seven lines fit (13 and 93 with a 13-pixel font).
  SetClientSize(warnings, 200, 7 * lh + 2);
  ShellPumpOnce(0);
  ASSERT_EQ(gShell.warnClientHeight, 7 * lh + 2);
  EXPECT_EQ(gShell.scrollMax, 0);
  // Lines that no longer fit give the bar its range when they are painted.
  for (int i = 3; i < 10; i++) DisplayMessage(MSG_WARNING, ("line " + std::to_string(i)).c_str());
  ASSERT_EQ(WarningLineCount(), 10);
  ShellPumpOnce(0);
  // Ten lines with seven in view leave 10 - 7 = 3 as the last position.
  EXPECT_EQ(gShell.scrollMax, 3);
  int lo = -1, hi = -1;
  GetScrollRange(warnings, &lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 3);

  // A scroll code, the thumb position sent with it and the position expected afterwards. The rows
  // run in order, each from where the last one ended: 0, a line down to 1, a page of seven cut off
  // at 3. Thumb tracking to 9 is cut off at 3 too, and the last two codes leave the position where
  // it is.
  struct Move {
    int code, thumb, pos;
  } moves[] = {
      {SB_LINEDOWN, 0, 1}, {SB_PAGEDOWN, 0, 3}, {SB_LINEDOWN, 0, 3},  // at the end: nothing
      {SB_LINEUP, 0, 2},   {SB_TOP, 0, 0},      {SB_LINEUP, 0, 0},
      {SB_BOTTOM, 0, 3},   {SB_PAGEUP, 0, 0},   {SB_THUMBTRACK, 2, 2},
      {SB_THUMBTRACK, 9, 3}, {SB_THUMBPOSITION, 0, 3}, {SB_ENDSCROLL, 0, 3},
  };
  for (const Move& m : moves) {
    // The code goes in the third argument and the thumb position in the low word of the fourth,
    // not packed together with the code.
    WARNINGDLGPROC(warnings, WM_VSCROLL, static_cast<uintptr_t>(m.code), MakeLong(static_cast<unsigned>(m.thumb), 0));
    EXPECT_EQ(gShell.scrollPos, m.pos) << "code " << m.code;
    EXPECT_EQ(GetScrollPos(warnings), m.pos) << "code " << m.code;
  }

  // The same through the bar itself; it stands where the window says.
  struct Move barMoves[] = {
      {SB_TOP, 0, 0}, {SB_LINEDOWN, 0, 1}, {SB_PAGEDOWN, 0, 3}, {SB_LINEUP, 0, 2}, {SB_THUMBTRACK, 1, 1},
  };
  // The first table ends at position 3, so this one begins with SB_TOP to start from a known
  // place.
  for (const Move& m : barMoves) {
    UseScrollBar(warnings, m.code, m.thumb);
    EXPECT_EQ(gShell.scrollPos, m.pos) << "bar code " << m.code;
    EXPECT_EQ(GetScrollPos(warnings), m.pos) << "bar code " << m.code;
  }

  // A window lower than one line still pages by one.
  SetClientSize(warnings, 200, lh - 1);
  ShellPumpOnce(0);
  ASSERT_EQ(gShell.warnClientHeight, lh - 1);
  // No whole line fits, so the range is the full 10 - 0 = 10.
  EXPECT_EQ(gShell.scrollMax, 10);
  WARNINGDLGPROC(warnings, WM_VSCROLL, SB_TOP, 0);
  // A page is the number of whole lines in view, which is 0 here. It is raised to 1, as otherwise
  // paging would not move at all.
  WARNINGDLGPROC(warnings, WM_VSCROLL, SB_PAGEDOWN, 0);
  EXPECT_EQ(gShell.scrollPos, 1);
}

TEST_F(ShellTest, WarningsScrollRangeFollowsTheLogAndTheWheel) {
  Command(CMD_WARNINGS);
  DisplayMessage(MSG_WARNING, "line 0");
  Window* warnings = gShell.warningsWindow;
  ASSERT_NE(warnings, nullptr);
  const int lh = gShell.warnLineHeight;
  ASSERT_GT(lh, 0);
  SetClientSize(warnings, 200, 3 * lh);
  ShellPumpOnce(0);
  ASSERT_EQ(gShell.warnClientHeight, 3 * lh);

  // Each new line widens the range at once, painted or not.
  int count = 1;
  // With three lines in view the ranges are 0, 1, 6 and 17. The range is checked before the loop
  // is pumped and the bar's own range after it.
  for (int lines : {2, 4, 9, 20}) {
    while (count < lines) DisplayMessage(MSG_WARNING, ("line " + std::to_string(count++)).c_str());
    ASSERT_EQ(WarningLineCount(), lines);
    EXPECT_EQ(gShell.scrollMax, std::max(0, lines - 3)) << lines << " lines";
    ShellPumpOnce(0);
    int lo = -1, hi = -1;
    GetScrollRange(warnings, &lo, &hi);
    EXPECT_EQ(hi, std::max(0, lines - 3)) << lines << " lines, after painting";
  }
  // The newest line can be brought into view.
  WARNINGDLGPROC(warnings, WM_VSCROLL, SB_BOTTOM, 0);
  EXPECT_EQ(gShell.scrollPos, 17);
  EXPECT_STREQ(WarningLine(gShell.scrollPos + 2), "line 19");

  // The wheel over the list scrolls it: away from the user is up.
  TurnMouseWheel(warnings, 1);
  const int up = gShell.scrollPos;
  // How many lines one notch moves is left open; it must only move up, and one notch back must
  // return to 17.
  EXPECT_LT(up, 17);
  EXPECT_EQ(GetScrollPos(warnings), up);
  TurnMouseWheel(warnings, -1);
  EXPECT_EQ(gShell.scrollPos, 17);
  TurnMouseWheel(warnings, -5);
  EXPECT_EQ(gShell.scrollPos, 17) << "not past the newest line";
  TurnMouseWheel(warnings, 20);
  EXPECT_EQ(gShell.scrollPos, 0);

  // The log is 30 lines long; when it starts over the range shrinks with it.
  WARNINGDLGPROC(warnings, WM_VSCROLL, SB_BOTTOM, 0);
  while (WarningLineCount() != 1) DisplayMessage(MSG_WARNING, "more");
  // The list was scrolled to the bottom first, so the position is above 0 when the log starts over
  // and has to come down together with the range.
  EXPECT_EQ(gShell.scrollMax, 0);
  EXPECT_EQ(gShell.scrollPos, 0);
  ShellPumpOnce(0);
  EXPECT_EQ(GetScrollPos(warnings), 0);
}

// Works on plain rectangles, so it needs neither the fixture nor a window. Each case places a
// window of 300 by 200 on a screen of 1024 by 768.
TEST(PlaceBeside, GoesRightThenLeftThenBelowAndAvoidsOtherWindows) {
  const Rect screen = {0, 0, 1024, 768};
  using Rects = std::vector<Rect>;
  // The second case has no room at the right, as 1000 + 300 is past 1024, so it goes left to 700 -
  // 300 = 400. A window starting at 600 would reach 800, so it moves up to 768 - 200 = 568.
  // Another window in the way pushes it down to that window's lower edge, 250 or 400. With
  // everything taken it goes to the right after all and overlaps.
  struct Case {
    const char* what;
    Rect owner;
    Rects others;
    Rect want;
  } cases[] = {
      {"room at the right", {100, 100, 600, 300}, {}, {600, 100, 900, 300}},
      {"at the right edge", {700, 100, 1000, 300}, {}, {400, 100, 700, 300}},
      {"as wide as the screen", {0, 100, 1000, 300}, {}, {0, 300, 300, 500}},
      {"low on the screen", {100, 600, 600, 760}, {}, {600, 568, 900, 768}},
      {"a dialog at the right", {100, 100, 600, 300}, {{650, 150, 850, 250}}, {600, 250, 900, 450}},
      {"a dialog below, no room at the sides", {0, 100, 1000, 300}, {{0, 250, 400, 400}}, {0, 400, 300, 600}},
      {"windows all around", {350, 100, 650, 300}, {{650, 0, 1024, 768}, {0, 0, 350, 768}, {350, 300, 650, 768}},
       {650, 100, 950, 300}},
      {"no room anywhere", {0, 0, 1024, 700}, {}, {0, 568, 300, 768}},
  };
  for (const Case& c : cases) {
    Rect got = PlaceBeside(c.owner, 300, 200, screen, c.others);
    // Compared as lists of numbers so that a failure prints all four edges of both rectangles.
    EXPECT_EQ(std::vector<int>({got.left, got.top, got.right, got.bottom}),
              std::vector<int>({c.want.left, c.want.top, c.want.right, c.want.bottom}))
        << c.what;
  }
}

TEST_F(ShellTest, WarningsWindowOpensBesideTheMainWindow) {
  Open(Write(BuildAvi(SimpleAviRecipe(4, false)), "CLIP.AVI"));
  // Opened before the first warning, so that the warnings window has a second window to keep clear
  // of.
  Command(CMD_INFO);
  ASSERT_NE(gShell.fileInfoDialog, nullptr);
  Command(CMD_WARNINGS);
  DisplayMessage(MSG_WARNING, "a warning");
  ASSERT_NE(gShell.warningsWindow, nullptr);
  ShellPumpOnce(0);
  Rect main = {}, warnings = {}, info = {}, screen = {};
  ASSERT_TRUE(GetWindowRect(window_, &main));
  ASSERT_TRUE(GetWindowRect(gShell.warningsWindow, &warnings));
  ASSERT_TRUE(GetWindowRect(gShell.fileInfoDialog, &info));
  ASSERT_TRUE(GetScreenRect(window_, &screen));
  // Edges that only touch do not count as overlapping, since right and bottom lie outside a Rect.
  // A window placed directly beside another, sharing one edge, therefore passes.
  auto overlap = [](const Rect& a, const Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  };
  auto show = [](const Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
  };
  const std::string where = "main " + show(main) + " warnings " + show(warnings) + " info " + show(info) +
                            " screen " + show(screen);
  EXPECT_FALSE(overlap(warnings, main)) << where;
  EXPECT_FALSE(overlap(warnings, info)) << where;
  EXPECT_GE(warnings.left, screen.left);
  EXPECT_LE(warnings.right, screen.right);
  EXPECT_LE(warnings.bottom, screen.bottom);
}

TEST_F(ShellTest, FileStatisticsShortensALongPathInTheMiddle) {
  // A folder name of 120 letters makes the path too long for the dialog's field, while the short
  // path runs through the same loop for comparison.
  const std::string folder = dir_ + "/" + std::string(120, 'd');
  ASSERT_TRUE(fs::create_directory(folder));
  const std::string shortPath = Write(BuildAvi(SimpleAviRecipe(4, false)), "A.AVI");
  const std::string longPath = Write(BuildAvi(SimpleAviRecipe(4, false)), std::string(120, 'd') + "/CLIP.AVI");
  for (const std::string& path : {shortPath, longPath}) {
    SCOPED_TRACE(path);
    Open(path);
    Command(CMD_INFO);
    Window* info = gShell.fileInfoDialog;
    ASSERT_NE(info, nullptr);
    const std::string shown = GetDialogItemText(info, IDC_FILE);
    EXPECT_EQ(GetDialogItemToolTip(info, IDC_FILE), path);
    if (path == longPath) {
      const std::string ellipsis = "\xE2\x80\xA6";
      // Cuts the shown text at the ellipsis, which is three bytes long in UTF-8. What stands
      // before it must be the start of the path and what follows must be its end, long enough to
      // hold the file name.
      size_t cut = shown.find(ellipsis);
      ASSERT_NE(cut, std::string::npos) << shown;
      EXPECT_LT(shown.size(), path.size() / 2);
      EXPECT_EQ(path.compare(0, cut, shown, 0, cut), 0) << "the start stays: " << shown;
      const std::string tail = shown.substr(cut + ellipsis.size());
      EXPECT_EQ(path.compare(path.size() - tail.size(), tail.size(), tail), 0) << "the end stays: " << shown;
      EXPECT_GE(tail.size(), std::string("CLIP.AVI").size()) << shown;
    }
    // Dialog and source are closed at the end of each pass, so the next Open meets no question and
    // the next dialog is a new one.
    RequestClose(info);
    Command(CMD_CLOSE);
  }
}

TEST_F(ShellTest, FileStatisticsShowsTheSourceAndClosesByItsButton) {
  AviRecipe recipe = SimpleAviRecipe(15, true);
  std::string source = Write(BuildAvi(recipe), "CLIP.AVI");
  Open(source);
  Command(CMD_INFO);
  Window* info = gShell.fileInfoDialog;
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(gScript.boxes.empty());
  EXPECT_EQ(GetWindowText(info), "File Statistics");
  EXPECT_EQ(gShell.modelessCount, 1);
  // The whole path, or as much as fits; the tooltip has it whole.
  const std::string file = GetDialogItemText(info, IDC_FILE);
  EXPECT_TRUE(file == source || file.find("\xE2\x80\xA6") != std::string::npos) << file;
  EXPECT_EQ(GetDialogItemToolTip(info, IDC_FILE), source);
  EXPECT_EQ(GetDialogItemText(info, IDC_TYPE), "AVI");
  EXPECT_EQ(GetDialogItemText(info, IDC_VIDEO_LENGTH), "15 frames");
  EXPECT_EQ(GetDialogItemText(info, IDC_AUDIO_FORMAT), "8 Bit, 11025 Hz, Mono");
  EXPECT_EQ(GetDialogItemText(info, IDC_AUDIO_LENGTH), "1.00 sec");

  // Template sizes are dialog units of the real dialog font.
  DialogBaseUnits units = GetDialogBaseUnits(8);
  Rect r = {};
  ASSERT_TRUE(GetDialogItemRect(info, ID_CANCEL, &r));
  // Horizontal dialog units are quarters of the average character width, vertical ones eighths of
  // the height. With 6 by 13 units the button stands at 75 * 6 / 4 = 112 and 88 * 13 / 8 = 143,
  // and is 75 wide and 22 high, each value cut to whole pixels.
  EXPECT_EQ(r.left, 75 * units.avgWidth / 4);
  EXPECT_EQ(r.top, 88 * units.height / 8);
  EXPECT_EQ(r.right - r.left, 50 * units.avgWidth / 4);
  EXPECT_EQ(r.bottom - r.top, 14 * units.height / 8);

  // A second one may be open beside it; only the newest is remembered.
  Command(CMD_INFO);
  Window* second = gShell.fileInfoDialog;
  ASSERT_NE(second, info);
  EXPECT_EQ(gShell.modelessCount, 2);
  ClickDialogButton(info, ID_CANCEL);
  EXPECT_FALSE(IsWindow(info));
  // Closing the older dialog must not clear the pointer to the newer one; closing the newer one
  // does.
  EXPECT_EQ(gShell.fileInfoDialog, second);
  EXPECT_EQ(gShell.modelessCount, 1);
  RequestClose(second);
  EXPECT_EQ(gShell.fileInfoDialog, nullptr);
  EXPECT_EQ(gShell.modelessCount, 0);
  ShellPumpOnce(0);
}

TEST_F(ShellTest, FileStatisticsOfAMovieWithUnreadableTablesSaysSo) {
  MovRecipe recipe = SimpleMovieRecipe(4, false);
  // stco is the QuickTime table of chunk offsets. Without it the movie still opens, and the
  // trouble shows when the statistics read the tables.
  recipe.omit = {FCC_stco};
  Open(Write(BuildMovie(recipe), "BROKEN.MOV"));
  // Drops whatever opening may have reported, so the box checked below comes from the Info
  // command.
  gScript.boxes.clear();
  Command(CMD_INFO);
  ASSERT_FALSE(gScript.boxes.empty());
  EXPECT_EQ(gScript.boxes.back().text, "Invalid video header information");
  EXPECT_EQ(gScript.boxes.back().caption, "ERROR");
  // The dialog stays with what could be filled.
  ASSERT_NE(gShell.fileInfoDialog, nullptr);
  EXPECT_EQ(gShell.modelessCount, 1);
  EXPECT_EQ(GetDialogItemText(gShell.fileInfoDialog, IDC_TYPE), "MOV");
}

TEST_F(ShellTest, PaletteIsOfferedForAviSourcesOnly) {
  std::string avi = Write(BuildAvi(SimpleAviRecipe(4, false)), "CLIP.AVI");
  std::string movie = Write(BuildMovie(SimpleMovieRecipe(4, false)), "CLIP.MOV");
  Open(avi);
  EXPECT_EQ(IsMenuItemEnabled(window_, CMD_PALETTE), 1);
  Command(CMD_PALETTE);
  ASSERT_EQ(gJob.paletteAttached, 1);
  EXPECT_EQ(IsMenuItemChecked(window_, CMD_PALETTE), 1);

  Command(CMD_CLOSE);
  EXPECT_EQ(IsMenuItemEnabled(window_, CMD_PALETTE), 0);
  EXPECT_EQ(IsMenuItemChecked(window_, CMD_PALETTE), 1) << "the mark stays until the next open";

  Open(movie);
  // Opening a movie grays the item and also removes the mark left by the AVI source before it.
  EXPECT_EQ(IsMenuItemEnabled(window_, CMD_PALETTE), 0);
  EXPECT_EQ(IsMenuItemChecked(window_, CMD_PALETTE), 0);
  Command(CMD_CLOSE);

  Open(avi);
  Command(CMD_PALETTE);
  // The command toggles, so the second call detaches the palette that the first one attached.
  Command(CMD_PALETTE);
  EXPECT_EQ(gJob.paletteAttached, 0);
  EXPECT_EQ(IsMenuItemChecked(window_, CMD_PALETTE), 0);
}

enum AboutClose { CLOSE_BY_OK, CLOSE_BY_ESCAPE, CLOSE_BY_CLOSE_BOX };

// how is set by the test; AnswerAbout fills in the rest. sawDialog stays false when no dialog was
// found or when it would not close.
struct AboutProbe {
  AboutClose how;
  bool sawDialog = false;
  std::string caption, name, purpose, licence;
};

// Runs from the dialog's own modal loop while Command is still waiting, reads the texts and then
// closes the dialog in the way asked for. The texts are copied out because the dialog is gone when
// the test compares them.
void AnswerAbout(void* context) {
  auto* probe = static_cast<AboutProbe*>(context);
  Window* about = ActiveModalDialog();
  if (!about) return;
  probe->sawDialog = true;
  probe->caption = GetWindowText(about);
  probe->name = GetDialogItemText(about, IDC_ABOUT_NAME);
  probe->purpose = GetDialogItemText(about, IDC_ABOUT_PURPOSE);
  probe->licence = GetDialogItemText(about, IDC_ABOUT_LICENCE);
  switch (probe->how) {
    case CLOSE_BY_OK: ClickDialogButton(about, ID_OK); break;
    case CLOSE_BY_ESCAPE: PressEscape(about); break;
    case CLOSE_BY_CLOSE_BOX: RequestClose(about); break;
  }
  // Whatever failed to close it, the test must not hang.
  if (IsWindowVisible(about)) {
    // The chosen way did not work. Clearing the flag makes the test fail, and the OK button is
    // tried so that Command can return.
    probe->sawDialog = false;
    ClickDialogButton(about, ID_OK);
  }
}

TEST_F(ShellTest, AboutNamesTheProgramAndCloses) {
  ASSERT_GT(std::strlen(kProgramVersion), 0u);
  for (AboutClose how : {CLOSE_BY_OK, CLOSE_BY_ESCAPE, CLOSE_BY_CLOSE_BOX}) {
    SCOPED_TRACE(how);
    AboutProbe probe{how};
    // Must be arranged before the command, which does not return until the dialog has closed.
    CallLater(0, AnswerAbout, &probe);
    Command(CMD_ABOUT);
    EXPECT_TRUE(probe.sawDialog) << "it closed";
    EXPECT_EQ(ActiveModalDialog(), nullptr);
    EXPECT_EQ(probe.caption, "About Vevirevi");
    EXPECT_EQ(probe.name, std::string("Vevirevi ") + kProgramVersion);
    EXPECT_NE(probe.purpose.find("AVI"), std::string::npos) << probe.purpose;
    EXPECT_NE(probe.purpose.find("QuickTime"), std::string::npos) << probe.purpose;
    EXPECT_NE(probe.licence.find("licence"), std::string::npos) << probe.licence;
  }
}

// Two names to try and what came of them. The starting values of -1 show a callback that did not
// run.
struct SaveAsProbe {
  std::string missing, good;
  int refusedTook = -1, goodTook = -1;
  size_t boxesAtRefusal = 0;
  int stateAtRefusal = -1;
};

// Tries the bad name and then the good one in the same open dialog. The number of boxes and the
// job state are noted between the two, since the test gets control back only after the dialog has
// closed.
void AnswerSaveAs(void* context) {
  auto* probe = static_cast<SaveAsProbe*>(context);
  probe->refusedTook = AnswerFileDialog(probe->missing.c_str());
  probe->boxesAtRefusal = gScript.boxes.size();
  probe->stateAtRefusal = gJob.state;
  probe->goodTook = AnswerFileDialog(probe->good.c_str());
  CancelFileDialog();  // in case it stayed open
}

TEST_F(ShellTest, SaveAsRefusesAFolderThatDoesNotExist) {
  Open(Write(BuildAvi(SimpleAviRecipe(6, true)), "CLIP.AVI"));
  // Without a file hook the real dialog comes up. The box hook stays, so the refusal is recorded
  // and does not wait for a click.
  SetDialogHooks(ScriptedBox, nullptr, nullptr);  // the real Save As dialog
  SaveAsProbe probe;
  probe.missing = dir_ + "/missing/CLIP.MOV";
  probe.good = dir_ + "/CLIP.MOV";
  CallLater(0, AnswerSaveAs, &probe);
  Command(CMD_START);
  EXPECT_EQ(probe.refusedTook, 0) << "the dialog stays open";
  ASSERT_EQ(probe.boxesAtRefusal, 1u);
  EXPECT_EQ(gScript.boxes[0].text, MissingFolderMessage(dir_ + "/missing"));
  EXPECT_EQ(gScript.boxes[0].caption, "Destination File Name");
  EXPECT_EQ(probe.stateAtRefusal, STEP_IDLE) << "nothing started";
  EXPECT_EQ(probe.goodTook, 1);
  // The refusal must not create the folder either.
  EXPECT_FALSE(fs::exists(dir_ + "/missing"));
  ASSERT_NE(gJob.state, STEP_IDLE);
  EXPECT_STREQ(DestinationPath(), probe.good.c_str());
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_STREQ(gJob.statusText, kComplete);
  EXPECT_TRUE(fs::exists(probe.good));
  // Still the one box from the refusal: neither the accepted name nor the conversion added
  // another.
  EXPECT_EQ(gScript.boxes.size(), 1u);
}

// What the shell was showing when the conversion side called it.
struct DisplayCall {
  // Points at a string literal, so nothing has to be freed and the records can be copied.
  const char* what;
  int state;
  int busy;
};
std::vector<DisplayCall> gDisplayCalls;
// The display functions as they were before the probes replaced them. It must be filled first,
// since each probe passes its call on through it.
JobDisplay gRealDisplay;

// The state and the cursor depth are noted before the call is passed on, so the record shows what
// held when the conversion side made it.
void ProbeRepaintAll(void* c) {
  gDisplayCalls.push_back({"repaint", gJob.state, BusyCursorDepth()});
  gRealDisplay.RepaintAll(c);
}
void ProbeRepaintProgress(void* c) {
  gDisplayCalls.push_back({"progress", gJob.state, BusyCursorDepth()});
  gRealDisplay.RepaintProgress(c);
}
void ProbeEnableCommand(void* c, int command, int enabled) {
  // The Stop item gets its own name because it changes when a conversion begins and when it ends,
  // which makes it a marker for both.
  gDisplayCalls.push_back({command == CMD_STOP ? "stop item" : "item", gJob.state, BusyCursorDepth()});
  gRealDisplay.EnableCommand(c, command, enabled);
}

TEST_F(ShellTest, RepaintsWhenSaveAsClosesAndShowsBusyOnlyForLongSteps) {
  gRealDisplay = gShellDisplay;
  gShellDisplay.RepaintAll = ProbeRepaintAll;
  gShellDisplay.RepaintProgress = ProbeRepaintProgress;
  gShellDisplay.EnableCommand = ProbeEnableCommand;
  gDisplayCalls.clear();
  Open(Write(BuildMovie(SimpleMovieRecipe(20, true)), "CLIP.MOV"));
  ShellPumpOnce(0);

  // The closing dialog leaves its place to be painted; that happens before
  // Start returns, not after the first steps.
  gScript.files.push_back({true, dir_ + "/CLIP.AVI"});
  gScript.invalidateOnChoose = true;
  Command(CMD_START);
  ASSERT_NE(gJob.state, STEP_IDLE);
  // Start left nothing to paint although the script had marked the window just before the dialog
  // returned.
  EXPECT_FALSE(HasPendingPaint(window_));
  EXPECT_EQ(BusyCursorDepth(), 0);
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_STREQ(gJob.statusText, kComplete);
  EXPECT_EQ(BusyCursorDepth(), 0);

  // Busy while a step reads the tables and while Start and the index step
  // change the menu; never while chunks are copied one by one.
  bool tablesBusy = false, copied = false;
  int stopItems = 0;
  for (const DisplayCall& call : gDisplayCalls) {
    const std::string what = call.what;
    if (what == "repaint" && call.state == STEP_M2A_PLAN) tablesBusy = call.busy > 0;
    if (what == "stop item") {
      stopItems++;
      EXPECT_GT(call.busy, 0) << "starting or ending";
    }
    if (what == "progress" && call.state == STEP_M2A_COPY) {
      copied = true;
      EXPECT_EQ(call.busy, 0) << "copying a chunk";
    }
  }
  EXPECT_TRUE(tablesBusy);
  // Once when Start enables the item and once when the last step grays it again.
  EXPECT_EQ(stopItems, 2);
  EXPECT_TRUE(copied);

  // Stop and a failing long step leave the cursor as it was.
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing" : "stopped");
    gDisplayCalls.clear();
    Start(dir_ + (fail ? "/failed.AVI" : "/stopped.AVI"));
    ASSERT_NE(gJob.state, STEP_IDLE);
    if (fail) {
      FileFailWriteAfter(1);
      ASSERT_TRUE(RunUntilIdle());
      FileFailWriteAfter(0);
      EXPECT_EQ(ConversionOutcome(), CONVERSION_FAILED);
    } else {
      // Stepped by hand to stand among the copying steps, which the ASSERT below confirms, before
      // Stop is given.
      for (int i = 0; i < 6 && gJob.state != STEP_IDLE; i++) ASSERT_TRUE(StepConversion(&gShellDisplay));
      ASSERT_EQ(gJob.state, STEP_M2A_COPY);
      Command(CMD_STOP);
      // Later entries overwrite earlier ones. The list also holds the call made by Start, so the
      // value left at the end belongs to Stop.
      bool stopBusy = false;
      for (const DisplayCall& call : gDisplayCalls)
        if (std::string(call.what) == "stop item") stopBusy = call.busy > 0;
      EXPECT_TRUE(stopBusy) << "finishing the stopped file";
    }
    EXPECT_EQ(gJob.state, STEP_IDLE);
    EXPECT_EQ(BusyCursorDepth(), 0);
  }
  // gShellDisplay outlives the test, so the real functions go back in for the tests that follow.
  gShellDisplay = gRealDisplay;
}

TEST_F(ShellTest, FileDialogFiltersIgnoreCase) {
  // The three spellings of clip.avi are separate files only where file names are case sensitive.
  // The content is a single byte, since the listing goes by name.
  for (const char* name : {"CLIP.AVI", "clip.avi", "Clip.Avi", "CLIP.MOV", "x.mov", "notes.txt", "y.MP4", "z.m4v"})
    Write(Bytes{1}, name);
  using Names = std::vector<std::string>;
  // A filter can hold several patterns separated by a space, as the third one does for mp4 and
  // m4v. The last case expects exactly the files written above, so anything else left in the
  // directory would make it fail.
  struct Case {
    int filter;
    Names shown;
  } cases[] = {
      {0, {"CLIP.AVI", "Clip.Avi", "clip.avi"}},
      {1, {"CLIP.MOV", "x.mov"}},
      {2, {"y.MP4", "z.m4v"}},
      {3, {"CLIP.AVI", "CLIP.MOV", "Clip.Avi", "clip.avi", "notes.txt", "x.mov", "y.MP4", "z.m4v"}},
  };
  for (const Case& c : cases) {
    FileDialogRequest request = {};
    request.filters = {{"AVI Files (*.avi)", "*.avi"},
                       {"MOV Files (*.mov)", "*.mov"},
                       {"MP4 Files (*.mp4 *.m4v)", "*.mp4 *.m4v"},
                       {"All Files (*.*)", "*.*"}};
    request.filterIndex = c.filter;
    request.initialDir = dir_;
    Names shown = FileDialogListing(request);
    // Both lists are sorted because the order of the listing is not what is tested here.
    std::sort(shown.begin(), shown.end());
    Names want = c.shown;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(shown, want) << "filter " << c.filter;
  }
}

}  // namespace
