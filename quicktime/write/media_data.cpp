#include "core/job.h"
#include "core/messages.h"
#include "quicktime/atoms.h"

int BeginMediaData(uint32_t /*streamCount*/, AviStream** /*streams*/, FileHandle /*movieFile*/, FileHandle /*sourceFile*/) { return 0; }  // placeholder
int CopyAviChunk(uint32_t /*stream*/, const AVIINDEXENTRY* /*chunk*/, FileHandle /*sourceFile*/, FileHandle /*movieFile*/, int /*audio16*/, unsigned char* /*buffer*/) { return 0; }  // placeholder
int RecordSample(uint32_t /*stream*/, const AVIINDEXENTRY* /*chunk*/, FileHandle /*movieFile*/) { return 0; }  // placeholder
int CopyChunkData(uint32_t /*length*/, FileHandle /*sourceFile*/, FileHandle /*movieFile*/, int /*swapBytes*/, unsigned char* /*buffer*/) { return 0; }  // placeholder
