#include "avi/avi_format.h"
#include "core/job.h"
#include "core/messages.h"

uint32_t CopyPlannedChunk(AVIINDEXENTRY /*record*/, unsigned char* /*copyBuffer*/, FileHandle /*source*/, FileHandle /*destination*/, int /*audio16*/, int /*twosAudio*/) { return 0; }  // placeholder
uint32_t WriteAviIndex(FileHandle /*destination*/) { return 0; }  // placeholder
