/*
 * Holds the fixed data of the user interface, namely the menu, the shortcut keys and the dialog
 * templates, and draws the program icon. The tables refer to commands and controls by number, and
 * those numbers are what the window procedures receive or look up, so an entry and its handler
 * must use the same constant. Each dialog template points to its control table and takes the count
 * from the table's size, so a control can be added in one place.
 */
#include "shell/resources.h"

#include "core/conversion.h"

const char* const kResourceName = "Vevirevi";
const char* const kProgramVersion = VEVIREVI_VERSION;

// A flat list in which popup and end-popup entries must pair up, closed by MENU_END. Text after
// the tab only displays a shortcut; the key itself works through kAccelerators, so both need
// changing together. Close, Start, Info and the palette entry begin grayed because no source is
// open; ShowOpenedSource enables them, the palette only for AVI sources. The recent files are
// later inserted after Close.
const MenuEntry kMainMenu[] = {
    {MENU_POPUP, "&File", 0, 0},
    {MENU_ITEM, "&Open Source...\tCtrl+O", CMD_OPEN, 0},
    {MENU_ITEM, "&Close", CMD_CLOSE, MENU_GRAYED},
    {MENU_SEPARATOR, nullptr, 0, 0},
    {MENU_ITEM, "E&xit", CMD_EXIT, 0},
    {MENU_END_POPUP, nullptr, 0, 0},
    {MENU_POPUP, "&Convert", 0, 0},
    {MENU_ITEM, "&Start\tCtrl+S", CMD_START, MENU_GRAYED},
    {MENU_ITEM, "St&op\tCtrl+X", CMD_STOP, MENU_GRAYED},
    {MENU_ITEM, "&Info", CMD_INFO, MENU_GRAYED},
    {MENU_END_POPUP, nullptr, 0, 0},
    {MENU_POPUP, "&Options", 0, 0},
    {MENU_ITEM, "&Silent", CMD_SILENT, MENU_CHECKABLE},
    {MENU_ITEM, "&Warnings", CMD_WARNINGS, MENU_CHECKABLE},
    {MENU_SEPARATOR, nullptr, 0, 0},
    {MENU_ITEM, "&Attach Dadid Palette", CMD_PALETTE, MENU_GRAYED | MENU_CHECKABLE},
    {MENU_ITEM, "&Reorder Uncompressed Rows", CMD_REORDER_ROWS, MENU_CHECKABLE},
    {MENU_END_POPUP, nullptr, 0, 0},
    {MENU_POPUP, "&Help", 0, MENU_RIGHT},
    {MENU_ITEM, "&About", CMD_ABOUT, 0},
    {MENU_END_POPUP, nullptr, 0, 0},
    {MENU_END, nullptr, 0, 0},
};

// Keys are given as control characters, where Ctrl with a letter is the letter's place in the
// alphabet: O is the 15th, S the 19th, X the 24th.
const Accelerator kAccelerators[] = {
    {15, CMD_OPEN},   // Ctrl+O
    {19, CMD_START},  // Ctrl+S
    {24, CMD_STOP},   // Ctrl+X
};
const int kAcceleratorCount = sizeof kAccelerators / sizeof kAccelerators[0];

namespace {

// The version and licence macros must be string literals, as the compiler joins them with the text
// beside them.
const ControlTemplate kAboutControls[] = {
    {CONTROL_DEFPUSHBUTTON, "OK", ID_OK, 95, 50, 50, 14},
    {CONTROL_CTEXT, "Vevirevi " VEVIREVI_VERSION, IDC_ABOUT_NAME, 0, 8, 240, 10},
    {CONTROL_CTEXT, "Converts AVI to QuickTime and back without recompressing", IDC_ABOUT_PURPOSE, 0, 20, 240, 10},
    {CONTROL_CTEXT, "Free software under the " VEVIREVI_LICENCE " licence", IDC_ABOUT_LICENCE, 0, 32, 240, 10},
};

// The labels carry -1 because no code needs to address them. The empty texts to their right have
// ids so that they can be filled in, and each shares the y of its label.
const ControlTemplate kFileInfoControls[] = {
    {CONTROL_LTEXT, "File:", -1, 10, 10, 17, 10},
    {CONTROL_LTEXT, "Type:", -1, 10, 20, 23, 10},
    {CONTROL_LTEXT, "Video Format:", -1, 10, 30, 47, 10},
    {CONTROL_LTEXT, "Video Length:", -1, 10, 40, 47, 10},
    {CONTROL_LTEXT, "Audio Format:", -1, 10, 50, 46, 10},
    {CONTROL_LTEXT, "Audio Length:", -1, 10, 60, 46, 10},
    {CONTROL_LTEXT, "", IDC_FILE, 60, 10, 200, 10},
    {CONTROL_LTEXT, "", IDC_TYPE, 60, 20, 200, 10},
    {CONTROL_LTEXT, "", IDC_VIDEO_FORMAT, 60, 30, 200, 10},
    {CONTROL_LTEXT, "", IDC_VIDEO_LENGTH, 60, 40, 200, 10},
    {CONTROL_LTEXT, "", IDC_AUDIO_FORMAT, 60, 50, 200, 10},
    {CONTROL_LTEXT, "", IDC_AUDIO_LENGTH, 60, 60, 200, 10},
    {CONTROL_PUSHBUTTON, "Close", ID_CANCEL, 75, 88, 50, 14},
};

}  // namespace

const DialogTemplate kAboutDialog = {
    "AboutVevirevi", "About Vevirevi", 8, DS_MODALFRAME, 75, 75, 240, 72,
    kAboutControls, sizeof kAboutControls / sizeof kAboutControls[0]};

const DialogTemplate kFileInfoDialog = {
    "FileInfoDlg", "File Statistics", 8, DS_MINMAXBOX, 25, 25, 200, 112,
    kFileInfoControls, sizeof kFileInfoControls / sizeof kFileInfoControls[0]};

// Has no controls: the lines are painted straight onto the window by the code in
// shell/warnings.cpp.
const DialogTemplate kWarningDialog = {
    "WarningDlg", "Warnings", 8, DS_SIZEBOX | DS_MINMAXBOX | DS_VSCROLL | DS_BESIDEOWNER, 0, 100, 186, 93, nullptr, 0};

// A film frame with sprocket holes and an arrow through it: one container
// turning into another. Same drawing as shell/vevirevi.svg.
void DrawProgramIcon(PaintContext* dc) {
  Brush* film = CreateSolidBrush(0x2B2F36);
  Brush* hole = CreateSolidBrush(0xF2F2F2);
  Brush* left = CreateSolidBrush(0x3D7DD8);
  Brush* right = CreateSolidBrush(0xE8912D);
  Brush* arrow = CreateSolidBrush(0xFFFFFF);
  Brush* previous = SelectBrush(dc, film);
  // Corners are pairs of x and y, and the number passed to Polygon counts points, so eight values
  // make four points.
  const int strip[] = {4, 10, 60, 10, 60, 54, 4, 54};
  Polygon(dc, strip, 4);
  // Five holes in each row, at x = 8, 18, 28, 38 and 48. The last ends at 53, inside the strip's
  // right edge at 60.
  for (int x = 8; x < 58; x += 10) {
    FillRect(dc, {x, 13, x + 5, 18}, hole);
    FillRect(dc, {x, 46, x + 5, 51}, hole);
  }
  // The two pictures leave a gap from 31 to 33 in which the film shows through as a dividing line.
  FillRect(dc, {8, 21, 31, 43}, left);
  FillRect(dc, {33, 21, 56, 43}, right);
  SelectBrush(dc, arrow);
  // Drawn after the pictures so that it lies on top of them. The shaft runs to 40 while the head
  // begins at 38, so no gap opens between them, and the tip at y = 32 is the middle of both.
  const int shaft[] = {14, 29, 40, 29, 40, 35, 14, 35};
  Polygon(dc, shaft, 4);
  const int head[] = {38, 24, 50, 32, 38, 40};
  Polygon(dc, head, 3);
  // The arrow brush is still selected at this point; the earlier one goes back before the brushes
  // are deleted, so the context is not left with a deleted brush.
  SelectBrush(dc, previous);
  DeleteBrush(film);
  DeleteBrush(hole);
  DeleteBrush(left);
  DeleteBrush(right);
  DeleteBrush(arrow);
}
