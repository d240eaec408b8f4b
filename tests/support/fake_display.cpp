/*
 * Fills a JobDisplay with callbacks that record what the code under test shows, and feeds it
 * answers a test has queued. Each callback finds its FakeDisplay through the context pointer,
 * which Clear sets to `this`; a copied FakeDisplay therefore records into the object it was copied
 * from until Clear runs on the copy.
 */
#include "tests/support/fake_display.h"

#include "platform/messages.h"

namespace {

FakeDisplay* Self(void* context) { return static_cast<FakeDisplay*>(context); }

void FakeRepaintAll(void* c) { Self(c)->repaintAllCount++; }
void FakeSetProgressFill(void* c, double f) { Self(c)->fills.push_back(f); }
void FakeRepaintProgress(void* c) { Self(c)->repaintProgressCount++; }
void FakeEnableCommand(void* c, int command, int enabled) { Self(c)->commandEnabled[command] = enabled; }
void FakeSetBusyCursor(void* c, int on) {
  Self(c)->busyCursor = on;
  if (on) Self(c)->busyCursorOnCount++;
}
// Null text or caption is recorded as an empty string. A box without MSGBOX_YESNO leaves the queue
// alone, so a queued answer waits for the next question.
int FakeMessageBox(void* c, const char* text, const char* caption, int style) {
  FakeDisplay* self = Self(c);
  self->boxes.push_back({text ? text : "", caption ? caption : "", style});
  if (!(style & MSGBOX_YESNO)) return ANSWER_OK;
  if (self->answers.empty()) return ANSWER_NO;
  int answer = self->answers.front();
  self->answers.pop_front();
  return answer;
}
int FakeIsWarningsWindowOpen(void* c) { return Self(c)->warningsOpen; }
void FakeOpenWarningsWindow(void* c) {
  Self(c)->warningsOpen = 1;
  Self(c)->warningsOpenedCount++;
}
void FakeRepaintWarnings(void* c) { Self(c)->repaintWarningsCount++; }

}  // namespace

int FakeDisplay::Enabled(int command) const {
  auto it = commandEnabled.find(command);
  return it == commandEnabled.end() ? -1 : it->second;
}

std::vector<std::string> FakeDisplay::Texts() const {
  std::vector<std::string> texts;
  for (const RecordedBox& box : boxes) texts.push_back(box.text);
  return texts;
}

// The plain int members have no initialisers, so they hold no defined value before the first
// Clear.
void FakeDisplay::Clear() {
  display = JobDisplay{this,
                       FakeRepaintAll,
                       FakeSetProgressFill,
                       FakeRepaintProgress,
                       FakeEnableCommand,
                       FakeSetBusyCursor,
                       FakeMessageBox,
                       FakeIsWarningsWindowOpen,
                       FakeOpenWarningsWindow,
                       FakeRepaintWarnings};
  boxes.clear();
  answers.clear();
  commandEnabled.clear();
  fills.clear();
  repaintAllCount = 0;
  repaintProgressCount = 0;
  repaintWarningsCount = 0;
  busyCursor = 0;
  busyCursorOnCount = 0;
  warningsOpen = 0;
  warningsOpenedCount = 0;
}

// The display is installed last, after ResetJob. JobTest takes it out again in TearDown, before
// the fake is destroyed.
void ResetForTest(FakeDisplay* fake) {
  fake->Clear();
  ResetJob();
  ResetMessages();
  SetJobDisplay(&fake->display);
}
