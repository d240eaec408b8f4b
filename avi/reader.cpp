#include "avi/avi_format.h"
#include "core/job.h"
#include "core/messages.h"

int ReadAviHeaders() { return 0; }  // placeholder
uint32_t FindChunk(FileHandle /*file*/, uint32_t /*code*/) { return 0; }  // placeholder
int ReadMainHeader(MainAVIHeader* /*header*/, FileHandle /*file*/) { return 0; }  // placeholder
int ReadStreamHeader(AviStream* /*stream*/, FileHandle /*file*/) { return 0; }  // placeholder
int ReadVideoFormat(AviStream* /*stream*/, FileHandle /*file*/) { return 0; }  // placeholder
int ReadAudioFormat(AviStream* /*stream*/, FileHandle /*file*/) { return 0; }  // placeholder
uint32_t ReadStreamHeaders(uint32_t /*count*/, AviStream** /*streams*/, FileHandle /*file*/) { return 0; }  // placeholder
int CreateStreamTables(uint32_t /*count*/) { return 0; }  // placeholder
