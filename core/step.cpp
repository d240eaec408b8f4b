// The step machine: each call does one bounded piece of the running
// conversion, in the direction of its state.
#include "core/job.h"
#include "core/work_files.h"
#include "platform/messages.h"

int CompleteConversion() {
  // An error a reader took for the end of its data makes the result suspect.
  if (FileLastError()) return 0;
  // The work files go first: one that cannot be closed or removed fails the
  // conversion while the old destination still stands.
  if (!CloseTempFiles()) return 0;
  if (!CommitDestination()) return 0;
  const bool stopped = gJob.stopping;
  gJob.outcome = stopped ? CONVERSION_STOPPED : CONVERSION_COMPLETE;
  EndConversion();
  if (!stopped) SetStatusText("Conversion Complete - Re-interleave for best performance");
  DisplayRepaintAll();
  return 1;
}

namespace {

// Some readers take a failed seek or read for the end of their data; an
// error the file layer met during a step fails the step all the same.
int Checked(int result) { return result && (gJob.state == STEP_IDLE || FileLastError() == 0); }

}  // namespace

int StepConversion(JobDisplay* display) {
  if (display) SetJobDisplay(display);
  // A cause met in an earlier step was reported there or did not matter.
  if (gJob.state != STEP_IDLE) FileClearError();
  switch (gJob.state) {
    case STEP_IDLE:
      return 1;
    case STEP_A2M_BEGIN:
    case STEP_A2M_COPY:
    case STEP_A2M_HEADERS:
      return Checked(StepAviToMov());
    case STEP_M2A_TABLES:
    case STEP_M2A_PLAN:
    case STEP_M2A_HEADERS:
    case STEP_M2A_COPY:
    case STEP_M2A_INDEX:
      return Checked(StepMovToAvi());
    default:
      DisplayMessage(MSG_ERROR, "Invalid Status");
      gJob.state = STEP_IDLE;
      return 0;
  }
}
