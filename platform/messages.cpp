/*
 * Sends each report by its kind: errors go to a set holder or to a message box, warnings into a
 * ring of fixed lines shown by a window of the display, and questions to a box whose answer is
 * returned. DisplayMessage makes the choice, and DisplayMessageF formats a line and passes it on.
 * The display, the two options, the holder and the log are file-wide state without locks. The
 * other display calls test the display and its function pointer and do nothing when either is
 * null.
 */
#include "platform/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/stop_flag.h"

namespace {

JobDisplay* gDisplay = nullptr;

struct OptionFlags {
  int16_t silent;
  int16_t warnings;
};

OptionFlags gOptions = {0, 0};
HeldError* gHeld = nullptr;
char gLog[WARNING_LINES][WARNING_LINE_BYTES];
// The line written next, 0 to 29.
int16_t gLineIndex = 0;

int ShowBox(const char* text, const char* caption, int style) {
  if (!gDisplay || !gDisplay->MessageBox) return (style & MSGBOX_YESNO) ? ANSWER_NO : ANSWER_OK;
  return gDisplay->MessageBox(gDisplay->context, text, caption, style);
}

void EndLine(int* column) {
  gLog[gLineIndex][*column] = 0;
  gLineIndex = static_cast<int16_t>(gLineIndex == WARNING_LINES - 1 ? 0 : gLineIndex + 1);
  *column = 0;
}

void AppendWarning(const char* text) {
  if (!gDisplay || !gDisplay->IsWarningsWindowOpen || !gDisplay->IsWarningsWindowOpen(gDisplay->context)) {
    if (gDisplay && gDisplay->OpenWarningsWindow) gDisplay->OpenWarningsWindow(gDisplay->context);
    gLineIndex = 0;
    gLog[0][0] = 0;
  }
  int column = 0;
  for (const char* p = text; *p; p++) {
    if (*p == '\n') {
      EndLine(&column);
      continue;
    }
    if (column == WARNING_LINE_BYTES - 1) EndLine(&column);
    gLog[gLineIndex][column++] = *p;
  }
  EndLine(&column);
}

}  // namespace

void SetJobDisplay(JobDisplay* display) { gDisplay = display; }

void DisplayRepaintAll() {
  if (gDisplay && gDisplay->RepaintAll) gDisplay->RepaintAll(gDisplay->context);
}
void DisplaySetProgressFill(double fraction) {
  if (gDisplay && gDisplay->SetProgressFill) gDisplay->SetProgressFill(gDisplay->context, fraction);
}
void DisplayRepaintProgress() {
  if (gDisplay && gDisplay->RepaintProgress) gDisplay->RepaintProgress(gDisplay->context);
}
void DisplayEnableCommand(int command, int enabled) {
  if (gDisplay && gDisplay->EnableCommand) gDisplay->EnableCommand(gDisplay->context, command, enabled);
}
void DisplaySetBusyCursor(int on) {
  if (gDisplay && gDisplay->SetBusyCursor) gDisplay->SetBusyCursor(gDisplay->context, on);
}

// Paths that show no box return 1, the same value as ANSWER_OK.
int16_t DisplayMessage(int kind, const char* text) {
  if (!text) text = "";
  switch (kind) {
    case MSG_ERROR:
      // What a loop meets once it gives up for a stop is no failure.
      if (StopRequested()) return 1;
      if (gHeld) {
        if (!gHeld->held) {
          gHeld->held = 1;
          std::snprintf(gHeld->text, sizeof gHeld->text, "%s", text);
        }
        return 1;
      }
      if (gOptions.silent) return 1;
      return static_cast<int16_t>(ShowBox(text, "ERROR", MSGBOX_OK | MSGBOX_ICONEXCLAMATION));
    case MSG_WARNING:
      if (!gOptions.warnings) return 1;
      AppendWarning(text);
      if (gDisplay && gDisplay->RepaintWarnings) gDisplay->RepaintWarnings(gDisplay->context);
      return 1;
    case MSG_QUESTION:
      return static_cast<int16_t>(ShowBox(text, "Warning", MSGBOX_YESNO | MSGBOX_ICONQUESTION));
    default:
      ShowBox("Invalid DisplayMessage Parameter", "OOPS", MSGBOX_OK);
      return 1;
  }
}

int16_t DisplayMessageF(int kind, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  // Cuts a longer text at 255 characters and still ends it with a zero.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return DisplayMessage(kind, line);
}

void HoldErrors(HeldError* holder) { gHeld = holder; }

void SetSilent(int on) { gOptions.silent = on ? 1 : 0; }
int IsSilent() { return gOptions.silent; }
void SetWarnings(int on) { gOptions.warnings = on ? 1 : 0; }
int IsWarnings() { return gOptions.warnings; }

const char* WarningLine(int i) {
  if (i < 0 || i >= WARNING_LINES) return "";
  return gLog[i];
}
int WarningLineCount() { return gLineIndex; }
// Moves only the write position; the stored lines stay until overwritten.
void ClearWarningLog() { gLineIndex = 0; }

void ResetMessages() {
  gOptions = {0, 0};
  gHeld = nullptr;
  std::memset(gLog, 0, sizeof gLog);
  gLineIndex = 0;
}
