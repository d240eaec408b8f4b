// The step machine: each call does one bounded piece of the running
// conversion, in the direction of its state.
#include "core/job.h"
#include "platform/messages.h"

void CompleteConversion() {
  EndConversion();
  gJob.outcome = CONVERSION_COMPLETE;
  SetStatusText("Conversion Complete - Re-interleave for best performance");
  DisplayRepaintAll();
}

int StepConversion(JobDisplay* display) {
  if (display) SetJobDisplay(display);
  switch (gJob.state) {
    case STEP_IDLE:
      return 1;
    case STEP_A2M_BEGIN:
    case STEP_A2M_COPY:
    case STEP_A2M_HEADERS:
      return StepAviToMov();
    case STEP_M2A_TABLES:
    case STEP_M2A_PLAN:
    case STEP_M2A_HEADERS:
    case STEP_M2A_COPY:
    case STEP_M2A_INDEX:
      return StepMovToAvi();
    default:
      DisplayMessage(MSG_ERROR, "Invalid Status");
      gJob.state = STEP_IDLE;
      return 0;
  }
}
