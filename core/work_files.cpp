#include "core/job.h"
#include "core/messages.h"
#include "core/work_files.h"

uint32_t OpenTempFiles(uint32_t /*count*/) { return 0; }  // placeholder
FileHandle TempFileHandle(uint32_t /*n*/) { return NO_FILE; }  // placeholder
FileHandle WorkFileHandle() { return NO_FILE; }  // placeholder
int WriteTempRecord(const unsigned char* /*record*/, uint32_t /*n*/) { return 0; }  // placeholder
void ReadTempRecord(uint32_t /*n*/, unsigned char* /*record*/) { }  // placeholder
int RewindTempFile(uint32_t /*n*/) { return 0; }  // placeholder
uint32_t CloseTempFiles() { return 0; }  // placeholder
uint32_t TempFileCount() { return 0; }  // placeholder
