#include "core/job.h"
#include "core/messages.h"

int StepMovToAvi() { return 0; }  // placeholder
