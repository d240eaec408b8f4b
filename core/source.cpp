#include "core/job.h"
#include "core/messages.h"

int OpenSource(const char* /*sourcePath*/, const char* /*sourceTitle*/) { return 0; }  // placeholder
void CloseSource() { }  // placeholder
int BeginConversion(const char* /*destinationPath*/) { return 0; }  // placeholder
void EndConversion() { }  // placeholder
int AttachPalette() { return 0; }  // placeholder
void ReleasePalette() { }  // placeholder
int CheckDiskSpace(const char* /*destinationPath*/) { return 0; }  // placeholder
void ReleaseAviRecords() { }  // placeholder
void ReleaseStreamTables() { }  // placeholder
int EnsureCopyBuffer() { return 0; }  // placeholder
