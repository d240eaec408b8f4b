// Every error, warning and question goes through DisplayMessage, and every
// repaint the conversion asks for through the display set here. Below the
// formats, so that a failure is reported where it is met.
#pragma once

#include <cstdint>

constexpr int MSG_ERROR = 1;
constexpr int MSG_WARNING = 2;
constexpr int MSG_QUESTION = 4;

// Message box styles and answers.
constexpr int MSGBOX_OK = 0x0000;
constexpr int MSGBOX_YESNO = 0x0004;
constexpr int MSGBOX_ICONQUESTION = 0x0020;
constexpr int MSGBOX_ICONEXCLAMATION = 0x0030;
constexpr int ANSWER_OK = 1;
constexpr int ANSWER_YES = 6;
constexpr int ANSWER_NO = 7;

constexpr int WARNING_LINES = 30;
constexpr int WARNING_LINE_BYTES = 81;  // 80 characters and a zero

// What the window side (or a terminal) does for the conversion side. Plain
// function pointers around a context; any may be null and is then skipped
// (MessageBox null answers OK / No).
struct JobDisplay {
  void* context;
  void (*RepaintAll)(void* context);
  void (*SetProgressFill)(void* context, double fraction);
  void (*RepaintProgress)(void* context);
  void (*EnableCommand)(void* context, int command, int enabled);
  void (*SetBusyCursor)(void* context, int on);
  int (*MessageBox)(void* context, const char* text, const char* caption, int style);
  int (*IsWarningsWindowOpen)(void* context);
  void (*OpenWarningsWindow)(void* context);
  void (*RepaintWarnings)(void* context);
};

// The display every report and repaint goes to (null: none).
void SetJobDisplay(JobDisplay* display);
// Display helpers: call through the display, skipping what is not there.
void DisplayRepaintAll();
void DisplaySetProgressFill(double fraction);
void DisplayRepaintProgress();
void DisplayEnableCommand(int command, int enabled);
void DisplaySetBusyCursor(int on);

int16_t DisplayMessage(int kind, const char* text);

// An error held back instead of shown, so that a caller looking at a file
// only can report a refusal its own way.
struct HeldError {
  int held;  // 1 once an error arrived
  char text[256];
};
// While a holder is set, errors go to it and are not shown (whatever Silent
// says); the first one is kept. Null shows them again.
void HoldErrors(HeldError* holder);
// printf-style convenience: formats into a line of at most 255 characters.
int16_t DisplayMessageF(int kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

void SetSilent(int on);
int IsSilent();
void SetWarnings(int on);
int IsWarnings();

const char* WarningLine(int i);
int WarningLineCount();
void ClearWarningLog();
// Start-up state: both options off, log empty (tests).
void ResetMessages();
