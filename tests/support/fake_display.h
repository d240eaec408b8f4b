// A scripted JobDisplay for tests: records what the conversion side shows
// and answers questions from a queue.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/job.h"

struct RecordedBox {
  std::string text;
  std::string caption;
  int style;
};

struct FakeDisplay {
  JobDisplay display;
  std::vector<RecordedBox> boxes;
  std::deque<int> answers;  // for Yes/No boxes; empty queue answers No
  std::map<int, int> commandEnabled;  // last state per command
  std::vector<double> fills;
  int repaintAllCount;
  int repaintProgressCount;
  int repaintWarningsCount;
  int busyCursor;       // current state
  int busyCursorOnCount;
  int warningsOpen;     // window currently open
  int warningsOpenedCount;

  // Enabled state of a command, -1 if never set.
  int Enabled(int command) const;
  // Texts of the recorded boxes, in order.
  std::vector<std::string> Texts() const;
  void Clear();
};

// Puts gJob, the message options and log, and `fake` into their start-up
// state and makes `fake` the job's display.
void ResetForTest(FakeDisplay* fake);
