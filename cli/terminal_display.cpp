/*
 * Connects a conversion's display callbacks to the standard streams. InitTerminalDisplay registers
 * the functions with the TerminalDisplay itself as context, and each callback that needs its state
 * casts that pointer back. Progress arrives in two parts: the fill callback only stores the
 * fraction, and a later repaint goes through MaybeDraw, which may write a JSON line to stdout and
 * a throttled bar to stderr. The bar stays on an unfinished line, so messages, warnings and notes
 * call ClearLine before they print.
 */
#include "cli/terminal_display.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/output.h"
#include "platform/messages.h"

namespace {

// Redraws closer together than this only when the status changes.
constexpr long long kRedrawMilliseconds = 100;
constexpr int kBarWidth = 30;

// The monotonic clock keeps the redraw throttle working when the system time is set forward or
// back.
long long NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Asked again at each draw, so a resized window is respected; 80 stands in when the width is
// unknown or reported as 0.
int TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// The negated test also sends NaN to 0, which must not reach the integer cast. The result is cut,
// not rounded: 0.999 gives 99, and 100 needs a full 1.0.
int Percent(double fraction) {
  if (!(fraction > 0.0)) return 0;
  if (fraction >= 1.0) return 100;
  return static_cast<int>(fraction * 100.0);
}

// Returns to column one and erases to the end of the line. With lineDrawn at 0, MaybeDraw no
// longer skips an unchanged percentage, so the bar comes back on a later repaint.
void ClearLine(TerminalDisplay* terminal) {
  if (!terminal->lineDrawn) return;
  std::fputs("\r\033[K", stderr);
  terminal->lineDrawn = 0;
}

// Both directions share the words for copying and headers, so a reader of the JSON lines need not
// know which conversion runs.
const char* StageName(int state) {
  switch (state) {
    case STEP_A2M_BEGIN: return "begin";
    case STEP_A2M_COPY: case STEP_M2A_COPY: return "copy";
    case STEP_A2M_HEADERS: case STEP_M2A_HEADERS: return "headers";
    case STEP_M2A_TABLES: return "tables";
    case STEP_M2A_PLAN: return "plan";
    case STEP_M2A_INDEX: return "index";
    default: return "idle";
  }
}

void PrintProgressJson(TerminalDisplay* terminal, const char* stage, int percent) {
  int64_t done = 0;
  int64_t total = 0;
  ConversionBytes(&done, &total);
  std::string line = "{";
  if (terminal->jsonFile) line += "\"file\": " + JsonString(terminal->jsonFile) + ", ";
  line += "\"stage\": " + JsonString(stage) + ", \"status\": " + JsonString(StatusText()) +
          ", \"bytes\": " + std::to_string(done) + ", \"total_bytes\": " + std::to_string(total) +
          ", \"percent\": " + std::to_string(percent) + "}\n";
  // One write per line, so that lines of conversions running side by side
  // never mix.
  std::fflush(stdout);
  // The flush before this empties the buffer, so the line does not go out joined to earlier
  // output.
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

void MaybePrintJson(TerminalDisplay* terminal) {
  if (!terminal->progressJson || !ConversionRunning()) return;
  int percent = Percent(terminal->fraction);
  // The bar starts again for each state; the line's percentage does not
  // go back.
  if (percent < terminal->jsonPercent) percent = terminal->jsonPercent;
  const int state = ConversionState();
  // A new state prints even when the percentage is held. If copying reached 100 and the next state
  // starts at 5, one line with the new stage and 100 appears, then none until the state changes
  // again.
  if (percent == terminal->jsonPercent && state == terminal->jsonState) return;
  terminal->jsonPercent = percent;
  terminal->jsonState = state;
  PrintProgressJson(terminal, StageName(state), percent);
}

void MaybeDraw(TerminalDisplay* terminal) {
  // Comes before the terminal checks because JSON lines are wanted even when stderr is redirected.
  MaybePrintJson(terminal);
  // Between states the status is empty, and after the end the caller
  // prints the final status as a line of its own.
  if (!terminal->progressOnTerminal || !ConversionRunning() || StatusText()[0] == 0) return;
  const int percent = Percent(terminal->fraction);
  const bool statusChanged = std::strcmp(terminal->drawnStatus, StatusText()) != 0;
  if (!statusChanged && terminal->lineDrawn && percent == terminal->drawnPercent) return;
  // A step from 40 to 41 percent 30 ms after the last draw is skipped; a later repaint picks it
  // up, since drawnPercent still holds 40.
  if (!statusChanged && NowMilliseconds() - terminal->drawnAt < kRedrawMilliseconds) return;
  DrawProgress(terminal);
}

void TerminalRepaintAll(void* context) { MaybeDraw(static_cast<TerminalDisplay*>(context)); }

void TerminalSetProgressFill(void* context, double fraction) { static_cast<TerminalDisplay*>(context)->fraction = fraction; }

void TerminalRepaintProgress(void* context) { MaybeDraw(static_cast<TerminalDisplay*>(context)); }

// Reads a yes/no answer from the terminal; anything but y or yes is No.
int ReadAnswer() {
  // The controlling terminal is tried first, so a question can be answered while stdin is
  // redirected.
  int fd = open("/dev/tty", O_RDONLY | O_CLOEXEC);
  bool own = fd >= 0;
  if (!own) {
    // With nobody to ask, the "n" completes the prompt already printed and the answer is No.
    if (!isatty(STDIN_FILENO)) {
      std::fputs("n\n", stderr);
      return ANSWER_NO;
    }
    fd = STDIN_FILENO;
  }
  char line[64];
  size_t used = 0;
  for (;;) {
    char c;
    // Reading single bytes leaves whatever follows the newline for the next question.
    ssize_t got = read(fd, &c, 1);
    if (got <= 0) break;  // end of input, or a signal: No
    if (c == '\n') break;
    // Excess characters are dropped but still read up to the newline, so they cannot answer a
    // later question.
    if (used < sizeof line - 1) line[used++] = c;
  }
  line[used] = 0;
  if (own) close(fd);
  return std::strcmp(line, "y") == 0 || std::strcmp(line, "Y") == 0 || strcasecmp(line, "yes") == 0 ? ANSWER_YES
                                                                                                      : ANSWER_NO;
}

int TerminalMessageBox(void* context, const char* text, const char* caption, int style) {
  auto* terminal = static_cast<TerminalDisplay*>(context);
  ClearLine(terminal);
  // Boxes without the yes/no flag only inform. The first one captioned "ERROR" is also kept by
  // NoteError until ResetProgressJson clears it.
  if (!(style & MSGBOX_YESNO)) {
    if (std::strcmp(caption, "ERROR") == 0) NoteError(terminal, text);
    // Errors and the "OOPS" box; Silent has already kept errors away.
    PrintLines(stderr, std::strcmp(caption, "ERROR") == 0 ? "error: " : "", "  ", text);
    return ANSWER_OK;
  }
  PrintLines(stderr, "", "", text);
  if (terminal->autoAnswer != ANSWER_ASK) {
    const bool yes = terminal->autoAnswer == ANSWER_ALWAYS_YES;
    // The automatic answer is echoed, so the output reads as if someone had typed it.
    std::fprintf(stderr, "[y/N] %s\n", yes ? "y" : "n");
    return yes ? ANSWER_YES : ANSWER_NO;
  }
  std::fputs("[y/N] ", stderr);
  return ReadAnswer();
}

int TerminalIsWarningsWindowOpen(void* context) { return static_cast<TerminalDisplay*>(context)->warningsOpen; }

void TerminalOpenWarningsWindow(void* context) {
  auto* terminal = static_cast<TerminalDisplay*>(context);
  terminal->warningsOpen = 1;
  // The next repaint starts at index 0 of the log.
  terminal->warningsPrinted = 0;
}

// Each warning repaints once: print the log lines it added.
void TerminalRepaintWarnings(void* context) {
  auto* terminal = static_cast<TerminalDisplay*>(context);
  ClearLine(terminal);
  const int end = WarningLineCount();
  int lines[WARNING_LINES];
  int count = 0;
  // The log is a ring, so the index wraps: with 100 slots, going from 98 to an end of 1 collects
  // 98, 99 and 0. Equal indexes mean nothing new, and the count limit keeps `lines` within bounds.
  for (int i = terminal->warningsPrinted; i != end && count < WARNING_LINES; i = (i + 1) % WARNING_LINES)
    lines[count++] = i;
  // Set before trailing empty lines are trimmed, so those are passed over for good.
  terminal->warningsPrinted = end;
  // The empty line that separates warnings in the window is not needed here.
  while (count > 0 && WarningLine(lines[count - 1])[0] == 0) count--;
  for (int k = 0; k < count; k++)
    std::fprintf(stderr, "%s%s\n", k == 0 ? "warning: " : "         ", Printable(WarningLine(lines[k])).c_str());
}

}  // namespace

// Clears every field, so options such as progressJson must be set after this call. The context
// points at the object itself, which therefore has to stay at the same address while the callbacks
// are in use.
void InitTerminalDisplay(TerminalDisplay* terminal, int autoAnswer) {
  std::memset(terminal, 0, sizeof *terminal);
  terminal->display.context = terminal;
  terminal->display.RepaintAll = TerminalRepaintAll;
  terminal->display.SetProgressFill = TerminalSetProgressFill;
  terminal->display.RepaintProgress = TerminalRepaintProgress;
  terminal->display.MessageBox = TerminalMessageBox;
  terminal->display.IsWarningsWindowOpen = TerminalIsWarningsWindowOpen;
  terminal->display.OpenWarningsWindow = TerminalOpenWarningsWindow;
  terminal->display.RepaintWarnings = TerminalRepaintWarnings;
  terminal->progressOnTerminal = isatty(STDERR_FILENO);
  terminal->autoAnswer = autoAnswer;
  // Percent never returns -1, so the first comparison always sees a change, even at 0.
  terminal->drawnPercent = -1;
  terminal->jsonPercent = -1;
  terminal->jsonState = -1;
}

void DrawProgress(TerminalDisplay* terminal) {
  if (!terminal->progressOnTerminal) return;
  const int percent = Percent(terminal->fraction);
  // Whole cells only: 55 percent gives 55 * 30 / 100 = 16.
  const int filled = percent * kBarWidth / 100;
  char bar[kBarWidth + 1];
  for (int i = 0; i < kBarWidth; i++) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = 0;
  std::string status = Printable(StatusText());
  // Keep the line narrower than the terminal so that it never wraps.
  const int room = TerminalColumns() - kBarWidth - 8;
  if (room < static_cast<int>(status.size())) status.resize(room > 0 ? static_cast<size_t>(room) : 0);
  std::fprintf(stderr, "\r\033[K%s [%s] %3d%%", status.c_str(), bar, percent);
  terminal->lineDrawn = 1;
  terminal->drawnPercent = percent;
  // Stores the raw status, not the shortened one, because MaybeDraw compares against the raw text.
  std::snprintf(terminal->drawnStatus, sizeof terminal->drawnStatus, "%s", StatusText());
  terminal->drawnAt = NowMilliseconds();
}

void FinishProgress(TerminalDisplay* terminal) { ClearLine(terminal); }

// Keeps only the pointer, so the name must outlive the last JSON line printed for this conversion.
void ResetProgressJson(TerminalDisplay* terminal, const char* file) {
  terminal->jsonFile = file;
  terminal->jsonPercent = -1;
  terminal->jsonState = -1;
  terminal->firstError[0] = 0;
  terminal->fraction = 0.0;
}

void EndProgressJson(TerminalDisplay* terminal, const char* stage) {
  if (!terminal->progressJson) return;
  const bool done = std::strcmp(stage, "done") == 0;
  // A run that failed at 42 reports 42, and one that printed no line yet reports 0 instead of -1.
  PrintProgressJson(terminal, stage, done ? 100 : terminal->jsonPercent < 0 ? 0 : terminal->jsonPercent);
}

void NoteError(TerminalDisplay* terminal, const char* text) {
  if (terminal->firstError[0] || !text) return;
  std::string joined(text);
  while (!joined.empty() && joined.back() == '\n') joined.pop_back();
  for (size_t at = joined.find('\n'); at != std::string::npos; at = joined.find('\n', at))
    joined.replace(at, 1, ": ");
  // Newlines are joined before Printable runs, as it would make them '?': "a\nb\n" is kept as "a:
  // b". Text longer than the field is cut.
  std::snprintf(terminal->firstError, sizeof terminal->firstError, "%s", Printable(joined.c_str()).c_str());
}

void PrintNote(TerminalDisplay* terminal, const char* text) {
  ClearLine(terminal);
  PrintLines(stderr, "", "", text);
}
