#include "core/job.h"
#include "core/messages.h"

int LoadTrackTables() { return 0; }  // placeholder
void ReleaseMovieRecords() { }  // placeholder
