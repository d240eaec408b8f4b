#include "avi/avi_format.h"
#include "core/job.h"
#include "core/messages.h"

int CollectKeyFrames(uint32_t /*stream*/, uint32_t /*frameCount*/, FileHandle /*source*/) { return 0; }  // placeholder
