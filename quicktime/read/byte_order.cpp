#include "core/job.h"
#include "core/messages.h"
#include "quicktime/atoms.h"

int ReadBE16(FileHandle /*file*/, uint16_t* /*value*/) { return 0; }  // placeholder
int ReadBE32(FileHandle /*file*/, uint32_t* /*value*/) { return 0; }  // placeholder
int WriteBE16(FileHandle /*file*/, uint16_t /*value*/) { return 0; }  // placeholder
int WriteBE32(FileHandle /*file*/, uint32_t /*value*/) { return 0; }  // placeholder
void FourCcToChars(char* /*destination*/, uint32_t /*code*/) { }  // placeholder
