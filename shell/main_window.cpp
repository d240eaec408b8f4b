#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "platform/messages.h"
#include "shell/desktop.h"
#include "shell/resources.h"
#include "shell/shell.h"

ShellState gShell;

// The conversion side's box styles and answers go to the window system as they are.
static_assert(MSGBOX_OK == MB_OK && MSGBOX_YESNO == MB_YESNO && MSGBOX_ICONQUESTION == MB_ICONQUESTION &&
              MSGBOX_ICONEXCLAMATION == MB_ICONEXCLAMATION);
static_assert(ANSWER_OK == IDOK && ANSWER_YES == IDYES && ANSWER_NO == IDNO);

namespace {

void ShellRepaintAll(void*) {
  if (gShell.mainWindow) InvalidateRect(gShell.mainWindow, nullptr, 1);
}

void ShellSetProgressFill(void*, double fraction) {
  gShell.fillRight = gShell.barRect.left + static_cast<int>(std::trunc(fraction * gShell.barWidth));
}

// The filled part last handed to the window: a copy step asks for the same
// one many times over until the fill grows by a pixel, and a paint since
// then drew at least that much.
Rect gFilledShown = {0, 0, -1, 0};

void ShellRepaintProgress(void*) {
  if (!gShell.mainWindow) return;
  Rect filled = {gShell.barRect.left, gShell.barRect.top, gShell.fillRight, gShell.barRect.bottom};
  if (filled.left == gFilledShown.left && filled.top == gFilledShown.top && filled.right == gFilledShown.right &&
      filled.bottom == gFilledShown.bottom)
    return;
  gFilledShown = filled;
  InvalidateRect(gShell.mainWindow, &filled, 0);
}

void ShellEnableCommand(void*, int command, int enabled) {
  if (gShell.mainWindow) EnableMenuItem(gShell.mainWindow, command, enabled);
}

void ShellSetBusyCursor(void*, int on) { SetBusyCursor(on); }

int ShellMessageBox(void*, const char* text, const char* caption, int style) {
  return MessageBox(text, caption, style);
}

int ShellIsWarningsWindowOpen(void*) { return gShell.warningsWindow != nullptr; }

void ShellOpenWarningsWindow(void*) {
  Window* window = CreateDialogWindow(kWarningDialog, gShell.mainWindow, WARNINGDLGPROC);
  if (!window) return;
  gShell.warningsWindow = window;
  gShell.modelessCount++;
}

void ShellRepaintWarnings(void*) {
  if (!gShell.warningsWindow) return;
  UpdateWarningsScrollRange(gShell.warningsWindow);
  InvalidateRect(gShell.warningsWindow, nullptr, 1);
}

// The copy states copy one chunk per step; every other step works through a
// whole table or header at once, as does the copy step after the last chunk
// of an AVI (it collects the key frames).
bool StepMayTakeLong() {
  switch (ConversionState()) {
    case STEP_A2M_COPY: return ConversionProgress() >= 1.0;
    case STEP_M2A_COPY: return false;
    default: return true;
  }
}

// The coarse clock ticks every few milliseconds but costs a fifth of the
// fine one, which a short copy step would otherwise spend reading it.
int64_t CoarseMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void RunStepSlice() {
  const int64_t start = CoarseMilliseconds();
  // Several steps per pass keep the conversion close to the terminal
  // program's speed; the slice keeps the window answering.
  while (ConversionRunning()) {
    const bool slow = StepMayTakeLong();
    if (slow) SetBusyCursor(1);
    const int stepped = StepConversion(&gShellDisplay);
    if (slow) SetBusyCursor(0);
    if (!stepped) {
      FailConversion();
      return;
    }
    if (CoarseMilliseconds() - start >= STEP_SLICE_MS) return;
  }
}

}  // namespace

JobDisplay gShellDisplay = {
    nullptr,
    ShellRepaintAll,
    ShellSetProgressFill,
    ShellRepaintProgress,
    ShellEnableCommand,
    ShellSetBusyCursor,
    ShellMessageBox,
    ShellIsWarningsWindowOpen,
    ShellOpenWarningsWindow,
    ShellRepaintWarnings,
};

void LayoutMainWindow(unsigned width, unsigned height) {
  int w = static_cast<int>(width & 0xFFFF), h = static_cast<int>(height & 0xFFFF);
  gShell.textX = w / 2;
  gShell.textY = std::max(h / 4, gShell.lineHeight);
  gShell.barWidth = static_cast<int>(std::trunc(0.75 * w));
  gShell.barRect.left = w / 2 - gShell.barWidth / 2;
  gShell.barRect.right = gShell.barRect.left + gShell.barWidth;
  gShell.barRect.top = gShell.textY + gShell.lineHeight;
  gShell.barRect.bottom = gShell.barRect.top + 25;
  gShell.fillRight = gShell.barRect.left + static_cast<int>(std::trunc(gShell.barWidth * ConversionProgress()));
}

void PaintMainWindow(Window* window) {
  PaintContext* dc = BeginPaint(window);
  if (!dc) return;
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetTextAlign(dc, TA_CENTER | TA_BOTTOM | TA_UPDATECP);
  MoveTo(dc, gShell.textX, gShell.textY);
  TextOut(dc, 0, 0, StatusText());
  if (ConversionRunning()) {
    Brush* brush = CreateSolidBrush(GetSysColor(COLOR_WINDOWTEXT));
    SelectBrush(dc, brush);
    FrameRect(dc, gShell.barRect, brush);
    Rectangle(dc, gShell.barRect.left, gShell.barRect.top, gShell.fillRight, gShell.barRect.bottom);
    SelectBrush(dc, nullptr);
    DeleteBrush(brush);
  }
  EndPaint(window, dc);
}

intptr_t VEVIREVIWNDPROC(Window* window, unsigned message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case WM_CREATE: {
      PaintContext* dc = GetDC(window);
      TextMetrics metrics = {};
      GetTextMetrics(dc, &metrics);
      ReleaseDC(window, dc);
      gShell.lineHeight = metrics.tmHeight + metrics.tmExternalLeading;
      SetSilent(0);
      SetWarnings(0);
      return 0;
    }
    case WM_SIZE:
      LayoutMainWindow(LowWord(lParam), HighWord(lParam));
      return 0;
    case WM_PAINT:
      PaintMainWindow(window);
      return 0;
    case WM_CLOSE:
      HandleCommand(window, WM_COMMAND, CMD_EXIT, 0);
      return 0;
    case WM_COMMAND:
      return HandleCommand(window, message, wParam, lParam);
    case WM_DROPFILES:
      OpenChosenFiles(window, DragQueryFiles(wParam), 1);
      return 0;
    case WM_DESTROY:
      if (window == gShell.mainWindow) {
        gShell.mainWindow = nullptr;
        gShell.fileInfoDialog = nullptr;
        gShell.warningsWindow = nullptr;
        gShell.modelessCount = 0;
        PostQuitMessage(0);
      }
      return 0;
    default:
      return DefWindowProc(window, message, wParam, lParam);
  }
}

int ShellStartUp() {
  static bool registered = false;
  if (!registered) {
    RegisterIcon(kResourceName, DrawProgramIcon);
    WindowClass windowClass = {kResourceName, VEVIREVIWNDPROC, kResourceName, kMainMenu};
    if (!RegisterWindowClass(windowClass)) return 0;
    registered = true;
  }
  gShell = ShellState{};
  gFilledShown = Rect{0, 0, -1, 0};
  ResetQuitMessage();
  SetJobDisplay(&gShellDisplay);
  Window* window = CreateMainWindow(kResourceName, "Vevirevi", 500, 200);
  if (!window) return 0;
  gShell.mainWindow = window;
  DesktopStartUp(window);
  ShowWindow(window);
  UpdateWindow(window);
  if (!LoadAccelerators(window, kAccelerators, kAcceleratorCount)) {
    DestroyWindow(window);
    return 0;
  }
  return 1;
}

int ShellPumpOnce(int wait) {
  int exitCode = 0;
  if (!PumpMessages(wait && !DesktopBusy(), &exitCode)) return 0;
  BeforeStepSlice();
  RunStepSlice();
  AfterStepSlice();
  return 1;
}

int ShellRunLoop() {
  int exitCode = 0;
  for (;;) {
    if (!PumpMessages(!DesktopBusy(), &exitCode)) return exitCode;
    BeforeStepSlice();
    RunStepSlice();
    AfterStepSlice();
  }
}

void ShellShutDown() {
  if (gShell.mainWindow) DestroyWindow(gShell.mainWindow);
  int exitCode = 0;
  PumpMessages(0, &exitCode);
  gShell = ShellState{};
  ResetQuitMessage();
}
