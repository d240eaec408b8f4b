// The JobDisplay of the command line: progress on stderr when it is a
// terminal, messages on stderr, questions asked on the terminal or answered
// by an option.
#pragma once

#include "core/conversion.h"

enum AutoAnswer { ANSWER_ASK = 0, ANSWER_ALWAYS_YES = 1, ANSWER_ALWAYS_NO = 2 };

struct TerminalDisplay {
  JobDisplay display;
  int progressOnTerminal;  // stderr is a terminal: draw the progress line
  int autoAnswer;          // AutoAnswer
  int lineDrawn;           // a progress line stands on the terminal
  int warningsOpen;
  int warningsPrinted;     // log index up to which lines were printed
  double fraction;
  int drawnPercent;
  char drawnStatus[80];
  long long drawnAt;       // monotonic milliseconds of the last redraw
  // --progress-json: a JSON line on stdout whenever the percentage or the
  // state changes; jsonFile names the source in a batch (null otherwise).
  int progressJson;
  const char* jsonFile;
  int jsonPercent;
  int jsonState;
  char firstError[256];    // the first error shown, its lines joined by ": "
};

void InitTerminalDisplay(TerminalDisplay* terminal, int autoAnswer);
// Redraws the progress line now, whatever the throttle says.
void DrawProgress(TerminalDisplay* terminal);
// Takes a progress line that stands on the terminal away.
void FinishProgress(TerminalDisplay* terminal);
// Starts the progress lines of another conversion.
void ResetProgressJson(TerminalDisplay* terminal, const char* file);
// The last progress line, stage "done" (at 100), "failed" or "stopped";
// called while the source is still open, for its byte counts.
void EndProgressJson(TerminalDisplay* terminal, const char* stage);
// Keeps the text as the first error, unless one is kept already.
void NoteError(TerminalDisplay* terminal, const char* text);
// Prints a line of the program's own on stderr, on a line of its own.
void PrintNote(TerminalDisplay* terminal, const char* text);
