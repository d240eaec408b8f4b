#include "avi/avi_format.h"
#include "core/job.h"
#include "core/messages.h"

int CheckStreams(MainAVIHeader* /*header*/, AviStream** /*streams*/) { return 0; }  // placeholder
void RememberFrameSize(int32_t /*width*/, int32_t /*height*/) { }  // placeholder
