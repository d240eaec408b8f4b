#include "core/job.h"
#include "core/messages.h"
#include "quicktime/atoms.h"

uint32_t FindAtom(FileHandle /*file*/, uint32_t /*type*/) { return 0; }  // placeholder
int IsContainerAtom(uint32_t /*type*/) { return 0; }  // placeholder
