#include "core/job.h"
#include "core/messages.h"
#include "quicktime/atoms.h"

int CheckTracks(MovieHeader* /*movie*/, MovTrack** /*tracks*/) { return 0; }  // placeholder
int IsVerazCodec(uint32_t /*code*/) { return 0; }  // placeholder
