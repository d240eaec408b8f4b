/*
 * Shows the warning log in a window of its own, painted line by line with a vertical scroll bar.
 * Positions and ranges are counted in lines, not pixels, and live in gShell together with the line
 * height and client height. WM_INITDIALOG measures the line height and WM_SIZE supplies the client
 * height, and from these two VisibleLines derives how far the log can be scrolled. Scrolling and
 * painting both depend on scrollPos staying between 0 and scrollMax.
 */
#include <algorithm>

#include "platform/messages.h"
#include "shell/shell.h"

namespace {

// Counts whole lines only: a height of 50 with lines of 16 gives 3. Before the font is measured
// the line height may be 0, and the result is then 0 instead of a division by zero.
int VisibleLines() { return gShell.warnLineHeight > 0 ? gShell.warnClientHeight / gShell.warnLineHeight : 0; }

void SetScrollBar(Window* window) {
  SetScrollRange(window, 0, gShell.scrollMax, 0);
  SetScrollPos(window, gShell.scrollPos, 1);
}

}  // namespace

// The range follows the log, so that lines which arrive after the last size
// change can still be scrolled to.
void UpdateWarningsScrollRange(Window* window) {
  // The highest position is the one that puts the last line at the bottom: 20 lines with 6 visible
  // give 14.
  const auto max = static_cast<int16_t>(std::max(0, WarningLineCount() - VisibleLines()));
  // This return also ends the repainting: PaintWarnings calls this function, and invalidating the
  // window each time would make one paint lead to the next.
  if (max == gShell.scrollMax) return;
  gShell.scrollMax = max;
  gShell.scrollPos = std::min(gShell.scrollPos, gShell.scrollMax);
  SetScrollBar(window);
  InvalidateRect(window, nullptr, 1);
}

namespace {

void PaintWarnings(Window* window) {
  PaintContext* dc = BeginPaint(window);
  if (!dc) return;
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  StockFont previous = SelectFont(dc, FONT_ANSI_VAR);
  SetTextAlign(dc, TA_LEFT | TA_TOP);
  int count = WarningLineCount();
  int last = std::min(gShell.scrollPos + VisibleLines(), count);
  for (int i = gShell.scrollPos; i < last; i++)
    TextOut(dc, 0, (i - gShell.scrollPos) * gShell.warnLineHeight, WarningLine(i));
  SelectFont(dc, previous);
  // Catches up with lines that were added since the last paint. If the range changed, the window
  // is painted once more, and that pass finds it unchanged.
  UpdateWarningsScrollRange(window);
  EndPaint(window, dc);
}

void ScrollWarnings(Window* window, int code, int thumb) {
  // At least one line, so that paging still moves in a window lower than a single line.
  int visible = std::max(VisibleLines(), 1);
  int d = 0;
  switch (code) {
    case SB_LINEUP: d = -1; break;
    case SB_LINEDOWN: d = 1; break;
    case SB_PAGEUP: d = -visible; break;
    case SB_PAGEDOWN: d = visible; break;
    // The thumb reports an absolute position, which is turned into a distance so that one limit
    // below serves all the cases.
    case SB_THUMBTRACK: d = thumb - gShell.scrollPos; break;
    case SB_TOP: d = -gShell.scrollPos; break;
    case SB_BOTTOM: d = gShell.scrollMax - gShell.scrollPos; break;
    default: d = 0; break;
  }
  // Keeps the new position within the range: from 12 with a maximum of 14, a page of 6 moves only
  // 2, and from 2 a page up moves only 2 back.
  d = std::min(d, gShell.scrollMax - gShell.scrollPos);
  d = std::max(d, -static_cast<int>(gShell.scrollPos));
  if (d == 0) return;
  gShell.scrollPos = static_cast<int16_t>(gShell.scrollPos + d);
  // The contents move against the scroll direction, so going down by d lines shifts them up by d
  // line heights.
  ScrollWindow(window, -d * gShell.warnLineHeight);
  SetScrollPos(window, gShell.scrollPos, 1);
  InvalidateRect(window, nullptr, 1);
}

}  // namespace

int WARNINGDLGPROC(Window* window, unsigned message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      PaintContext* dc = GetDC(window);
      // Measured in the same font that PaintWarnings selects, since the line spacing and the
      // visible count both come from this height.
      StockFont previous = SelectFont(dc, FONT_ANSI_VAR);
      TextMetrics metrics = {};
      GetTextMetrics(dc, &metrics);
      SelectFont(dc, previous);
      ReleaseDC(window, dc);
      gShell.warnLineHeight = metrics.tmHeight;
      gShell.warnClientHeight = 0;
      gShell.scrollPos = 0;
      // The client height is still 0, so no line counts as visible and the whole log is the range
      // until WM_SIZE corrects it.
      gShell.scrollMax = static_cast<int16_t>(WarningLineCount());
      SetScrollBar(window);
      return 1;
    }
    case WM_SIZE:
      gShell.warnClientHeight = static_cast<int>(HighWord(lParam));
      gShell.scrollMax = static_cast<int16_t>(std::max(0, WarningLineCount() - VisibleLines()));
      // A taller window lowers the maximum, and the position has to follow or there would be empty
      // space below the last line.
      gShell.scrollPos = std::min(gShell.scrollPos, gShell.scrollMax);
      SetScrollBar(window);
      InvalidateRect(window, nullptr, 1);
      return 1;
    case WM_PAINT:
      PaintWarnings(window);
      return 1;
    case WM_VSCROLL:
      ScrollWarnings(window, static_cast<int>(wParam), static_cast<int>(LowWord(lParam)));
      return 1;
    case WM_CLOSE:
      DestroyWindow(window);
      // The log is emptied along with the window, so these warnings do not appear again when the
      // window is next opened.
      ClearWarningLog();
      gShell.warningsWindow = nullptr;
      gShell.modelessCount--;
      return 1;
    default:
      return 0;
  }
}
