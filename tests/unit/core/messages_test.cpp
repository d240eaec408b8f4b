/*
 * Sends messages of each kind through DisplayMessage and checks where they end up: a box on the
 * fake display, a held error or the warning log. The fixture resets the shared message state
 * before each test, which leaves Silent and Warnings off, so a test first turns on what it needs.
 * Answers to questions are queued in the fake beforehand, and the boxes it recorded are read back
 * in the order they were shown.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/job.h"
#include "platform/messages.h"
#include "tests/support/fake_display.h"

namespace {

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(&fake_); }
  // Lets go of the fake, which is destroyed with the fixture.
  void TearDown() override { SetJobDisplay(nullptr); }
  FakeDisplay fake_;
};

TEST_F(MessagesTest, BoxesCarryTheirCaptionAndStyle) {
  EXPECT_EQ(DisplayMessage(MSG_ERROR, "Bad"), ANSWER_OK);
  fake_.answers.push_back(ANSWER_YES);
  EXPECT_EQ(DisplayMessage(MSG_QUESTION, "Sure?"), ANSWER_YES);
  EXPECT_EQ(DisplayMessage(MSG_QUESTION, "Again?"), ANSWER_NO);  // empty queue answers No
  // 3 is none of the message kinds: the caller gets 1, and a box of its own tells of the wrong
  // parameter.
  EXPECT_EQ(DisplayMessage(3, "whatever"), 1);
  ASSERT_EQ(fake_.boxes.size(), 4u);
  EXPECT_EQ(fake_.boxes[0].caption, "ERROR");
  EXPECT_EQ(fake_.boxes[0].style, MSGBOX_OK | MSGBOX_ICONEXCLAMATION);
  EXPECT_EQ(fake_.boxes[1].caption, "Warning");
  EXPECT_EQ(fake_.boxes[1].style, MSGBOX_YESNO | MSGBOX_ICONQUESTION);
  EXPECT_EQ(fake_.boxes[3].text, "Invalid DisplayMessage Parameter");
  EXPECT_EQ(fake_.boxes[3].caption, "OOPS");
  EXPECT_EQ(fake_.boxes[3].style, MSGBOX_OK);
}

TEST_F(MessagesTest, SilentHidesErrorsButNotQuestions) {
  SetSilent(1);
  EXPECT_EQ(DisplayMessage(MSG_ERROR, "Bad"), 1);
  EXPECT_TRUE(fake_.boxes.empty());
  DisplayMessage(MSG_QUESTION, "Sure?");
  ASSERT_EQ(fake_.boxes.size(), 1u);
  EXPECT_EQ(fake_.boxes[0].text, "Sure?");
}

// Held errors: the first is the cause and is kept, Silent or not; questions
// and warnings go on as ever, and errors show again once released.
TEST_F(MessagesTest, HeldErrorsKeepTheFirstAndShowNothing) {
  for (int silent : {0, 1}) {
    SCOPED_TRACE(silent);
    // Empties the fake's boxes too: the second round again expects "Sure?" alone.
    ResetForTest(&fake_);
    SetSilent(silent);
    SetWarnings(1);
    HeldError held = {};
    HoldErrors(&held);
    DisplayMessage(MSG_ERROR, "Compressed Audio is not supported\n");
    DisplayMessage(MSG_ERROR, "Could not read video file headers");
    DisplayMessage(MSG_QUESTION, "Sure?");
    DisplayMessage(MSG_WARNING, "Careful");
    HoldErrors(nullptr);
    EXPECT_EQ(held.held, 1);
    EXPECT_STREQ(held.text, "Compressed Audio is not supported\n");
    EXPECT_EQ(fake_.Texts(), std::vector<std::string>{"Sure?"});
    EXPECT_STREQ(WarningLine(0), "Careful");
    DisplayMessage(MSG_ERROR, "Bad");
    // "Sure?" is there in both rounds; "Bad" adds a box only when not Silent.
    EXPECT_EQ(fake_.boxes.size(), silent ? 1u : 2u);
  }
}

TEST_F(MessagesTest, WarningsOffRecordNothing) {
  EXPECT_EQ(DisplayMessage(MSG_WARNING, "careful"), 1);
  EXPECT_EQ(fake_.warningsOpenedCount, 0);
  EXPECT_EQ(WarningLineCount(), 0);
  EXPECT_TRUE(fake_.boxes.empty());
}

TEST_F(MessagesTest, WarningLinesWrapAt80AndBreakAtNewline) {
  SetWarnings(1);
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::string a80(80, 'a');
  // A full line of 80 characters is followed by another only when more text comes, so exactly 80
  // give one line and 81 give two. A newline starts another line, even an empty one at the end.
  // 200 characters split into 80, 80 and 40.
  const Case cases[] = {
      {a80, {a80}},
      {a80 + "b", {a80, "b"}},
      {"Compressed Audio is not supported\n", {"Compressed Audio is not supported", ""}},
      {"", {""}},
      {std::string(200, 'c'), {std::string(80, 'c'), std::string(80, 'c'), std::string(40, 'c')}},
      {"one\ntwo", {"one", "two"}},
  };
  for (const Case& c : cases) {
    ClearWarningLog();
    fake_.warningsOpen = 0;  // each warning starts a fresh window
    DisplayMessage(MSG_WARNING, c.text.c_str());
    ASSERT_EQ(WarningLineCount(), static_cast<int>(c.lines.size())) << c.text;
    for (size_t i = 0; i < c.lines.size(); i++) EXPECT_EQ(WarningLine(static_cast<int>(i)), c.lines[i]) << c.text;
  }
  EXPECT_GT(fake_.repaintWarningsCount, 0);
}

TEST_F(MessagesTest, FirstWarningOpensTheWindowAndLaterOnesAppend) {
  SetWarnings(1);
  DisplayMessage(MSG_WARNING, "first");
  EXPECT_EQ(fake_.warningsOpenedCount, 1);
  DisplayMessage(MSG_WARNING, "second");
  EXPECT_EQ(fake_.warningsOpenedCount, 1);
  EXPECT_EQ(WarningLineCount(), 2);
  EXPECT_STREQ(WarningLine(1), "second");
  // Closing the window: the next warning starts again at line 0.
  fake_.warningsOpen = 0;
  DisplayMessage(MSG_WARNING, "third");
  EXPECT_EQ(fake_.warningsOpenedCount, 2);
  EXPECT_EQ(WarningLineCount(), 1);
  EXPECT_STREQ(WarningLine(0), "third");
}

TEST_F(MessagesTest, LogIsARingOfThirtyLines) {
  SetWarnings(1);
  for (int i = 0; i < 29; i++) DisplayMessageF(MSG_WARNING, "line %d", i);
  EXPECT_EQ(WarningLineCount(), 29);
  DisplayMessage(MSG_WARNING, "line 29");
  EXPECT_EQ(WarningLineCount(), 0);
  DisplayMessage(MSG_WARNING, "line 30");
  EXPECT_EQ(WarningLineCount(), 1);
  EXPECT_STREQ(WarningLine(0), "line 30");
  EXPECT_STREQ(WarningLine(1), "line 1");  // older lines stay in memory
}

}  // namespace
