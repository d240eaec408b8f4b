#include "avi/avi_format.h"
#include "core/job.h"
#include "core/messages.h"

int PlanInterleave(MovTrack** /*tracks*/, uint32_t /*trackCount*/, FileHandle /*planFile*/, FileHandle /*source*/) { return 0; }  // placeholder
int PlanChunk(uint32_t /*chunkIndex*/, uint32_t /*trackIndex*/, uint32_t /*chunkId*/, MovTrack* /*track*/, FileHandle /*planFile*/, FileHandle /*source*/, uint32_t /*chunkOffset*/) { return 0; }  // placeholder
uint32_t ChunkIdForTrack(uint32_t /*trackIndex*/, MovTrack* /*track*/) { return 0; }  // placeholder
