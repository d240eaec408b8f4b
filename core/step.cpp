#include "core/job.h"
#include "core/messages.h"

int StepConversion(JobDisplay* /*display*/) { return 0; }  // placeholder
int StepAviToMov() { return 0; }  // placeholder
