// The interface the front ends drive: how each way of ending a conversion
// shows in its outcome, and names that cannot be kept.
#include <gtest/gtest.h>

#include <string>

#include "core/conversion.h"
#include "platform/stop_flag.h"
#include "tests/support/avi_builder.h"
#include "tests/support/job_fixture.h"

namespace {

class ConversionTest : public JobTest {
 protected:
  std::string WriteAvi(const std::string& name) {
    std::string path = Path(name);
    FILE* f = fopen(path.c_str(), "wb");
    Bytes bytes = BuildAvi(SimpleAviRecipe(3, true));
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
  }
  // Steps as a front end does; a failed step is ended by FailConversion.
  void RunToEnd() {
    // Bounded, so a conversion that never ends fails the checks after it instead of hanging the
    // test.
    for (int i = 0; i < 1000 && ConversionRunning(); i++)
      if (!StepConversion(&fake_.display)) FailConversion();
  }
};

TEST_F(ConversionTest, OutcomeSaysHowTheConversionEnded) {
  // The first three start and differ in how they are stepped. In the last two StartConversion
  // itself returns false, and the outcome tells a refusal from a stop.
  enum Ending { RUN_TO_END, STOP_AFTER_ONE_STEP, DISK_REFUSES, START_REFUSED, STOP_WHILE_STARTING };
  struct Case {
    const char* name;
    Ending ending;
    const char* destination;
    ConversionStatus outcome;
    const char* lastMessage;  // "" when none
  };
  const Case cases[] = {
      {"complete", RUN_TO_END, "out.MOV", CONVERSION_COMPLETE, ""},
      {"stopped", STOP_AFTER_ONE_STEP, "out.MOV", CONVERSION_STOPPED, ""},
      {"a step fails", DISK_REFUSES, "out.MOV", CONVERSION_FAILED, "Conversion Failed"},
      {"start refused", START_REFUSED, "out.AVI", CONVERSION_FAILED, "Invalid File Extension"},
      // A signal while the source is read again gives up quietly: no failure.
      {"stopped while starting", STOP_WHILE_STARTING, "out.MOV", CONVERSION_STOPPED, ""},
  };
  const std::string source = WriteAvi("clip.AVI");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.Clear();
    ASSERT_TRUE(SetSource(source.c_str(), "clip.AVI"));
    // From the second case on, this also shows that choosing a source clears the outcome of the
    // conversion before it.
    EXPECT_EQ(ConversionOutcome(), CONVERSION_IDLE);
    ASSERT_TRUE(SetDestination(Path(c.destination).c_str(), c.destination));
    if (c.ending == START_REFUSED || c.ending == STOP_WHILE_STARTING) {
      // Raised before the start, so the flag is already up when StartConversion runs. It is
      // cleared below whichever case ran, or it would reach into later conversions.
      if (c.ending == STOP_WHILE_STARTING) RequestStop();
      EXPECT_FALSE(StartConversion());
      ClearStopRequest();
    } else {
      ASSERT_TRUE(StartConversion());
      EXPECT_EQ(ConversionOutcome(), CONVERSION_RUNNING);
      if (c.ending == STOP_AFTER_ONE_STEP) {
        ASSERT_TRUE(StepConversion(&fake_.display));
        StopConversion();
      } else {
        // Set after the start has succeeded, so the failure falls in a step. The 0 after the run
        // turns it off for the next case.
        if (c.ending == DISK_REFUSES) FileFailWriteAfter(1);
        RunToEnd();
        FileFailWriteAfter(0);
      }
    }
    EXPECT_FALSE(ConversionRunning());
    EXPECT_EQ(ConversionOutcome(), c.outcome);
    const std::vector<std::string> texts = fake_.Texts();
    // Compares the last message, so a quiet ending must leave the list empty, which reads as "".
    EXPECT_EQ(texts.empty() ? "" : texts.back(), c.lastMessage);
    if (c.outcome == CONVERSION_COMPLETE) {
      EXPECT_STREQ(StatusText(), "Conversion Complete - Re-interleave for best performance");
    }
    CloseSource();
  }
}

TEST_F(ConversionTest, NamesTooLongToKeepAreRefusedWithoutOpening) {
  const std::string source = WriteAvi("clip.AVI");
  // PATH_BYTES characters need one byte more for the terminator, so this is the shortest name that
  // cannot fit in that many bytes. The title is built the same way.
  const std::string longPath(PATH_BYTES, 'a');
  const std::string longTitle(TITLE_BYTES, 'a');
  // One name is too long at a time and the other is good, so each refusal comes from the length
  // under test. No message box may appear either.
  EXPECT_FALSE(SetSource(longPath.c_str(), "clip.AVI"));
  EXPECT_FALSE(SetSource(source.c_str(), longTitle.c_str()));
  EXPECT_FALSE(SourceIsOpen());
  EXPECT_TRUE(fake_.boxes.empty());

  // With a source open, the destination is held to the same limits. The good names that follow
  // must still be taken, and the path read back, after two refusals.
  ASSERT_TRUE(SetSource(source.c_str(), "clip.AVI"));
  EXPECT_FALSE(SetDestination(longPath.c_str(), "out.MOV"));
  EXPECT_FALSE(SetDestination(Path("out.MOV").c_str(), longTitle.c_str()));
  ASSERT_TRUE(SetDestination(Path("out.MOV").c_str(), "out.MOV"));
  EXPECT_EQ(std::string(DestinationPath()), Path("out.MOV"));
}

}  // namespace
