// The desktop program: start-up, the main window and its loop, the menu
// commands, the File Statistics dialog and the Warnings window.
#pragma once

#include <cstdint>

#include "core/conversion.h"
#include "platform/window/window.h"

struct ShellState {
  Window* mainWindow;
  Window* fileInfoDialog;  // the most recent one
  Window* warningsWindow;
  int modelessCount;

  // Main window geometry.
  int lineHeight;
  int textX, textY;
  Rect barRect;
  int barWidth;
  int fillRight;

  // Warnings window.
  int warnLineHeight;
  int warnClientHeight;
  int16_t scrollPos;
  int16_t scrollMax;
};

extern ShellState gShell;
extern JobDisplay gShellDisplay;

intptr_t VEVIREVIWNDPROC(Window* window, unsigned message, uintptr_t wParam, intptr_t lParam);
int ABOUTDLGPROC(Window* dialog, unsigned message, uintptr_t wParam, intptr_t lParam);
int FILEINFODLGPROC(Window* dialog, unsigned message, uintptr_t wParam, intptr_t lParam);
int WARNINGDLGPROC(Window* dialog, unsigned message, uintptr_t wParam, intptr_t lParam);

// Registers the class, creates and shows the main window, loads the
// accelerators. 0 on failure (nothing is shown then).
int ShellStartUp();
// Runs the loop until the main window is gone; returns the exit code.
int ShellRunLoop();
// One pass of the loop: waiting events (sleeping for them while no
// conversion runs, when wait is set), then a slice of conversion steps.
// 0 once the program is to end.
int ShellPumpOnce(int wait);
// Destroys whatever is left of the window side (tests).
void ShellShutDown();

// The menu commands (WM_COMMAND).
intptr_t HandleCommand(Window* window, unsigned message, uintptr_t command, intptr_t lParam);
void CloseAction();
// Fits the Warnings window's scroll range to the lines now in the log.
void UpdateWarningsScrollRange(Window* window);
// The File Statistics dialog for the open source; 0 when it could not be filled.
int OpenFileInfoDialog();

// Geometry and painting of the main window.
void LayoutMainWindow(unsigned width, unsigned height);
void PaintMainWindow(Window* window);
// The longest time the loop spends on steps before it looks at events again.
constexpr int STEP_SLICE_MS = 10;
