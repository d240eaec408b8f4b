#include "core/job.h"
#include "core/messages.h"
#include "quicktime/atoms.h"

int AllocTrackTables(uint32_t /*trackCount*/) { return 0; }  // placeholder
int FreeTrackTables() { return 0; }  // placeholder
int ReadSyncSampleTable(FileHandle /*file*/, uint32_t /*track*/) { return 0; }  // placeholder
int ReadSampleToChunkTable(FileHandle /*file*/, uint32_t /*track*/) { return 0; }  // placeholder
int ReadSampleSizeTable(FileHandle /*file*/, uint32_t /*track*/) { return 0; }  // placeholder
int ReadChunkOffsetTable(FileHandle /*file*/, uint32_t /*track*/) { return 0; }  // placeholder
int16_t IsSyncSample(uint32_t /*track*/, uint32_t /*number*/, FileHandle /*file*/) { return 0; }  // placeholder
uint32_t SamplesInChunk(uint32_t /*track*/, uint32_t /*chunkNumber*/, FileHandle /*file*/) { return 0; }  // placeholder
uint32_t SampleCount(uint32_t /*track*/) { return 0; }  // placeholder
uint32_t SampleSize(uint32_t /*track*/, uint32_t /*index*/, FileHandle /*file*/) { return 0; }  // placeholder
uint32_t ChunkCount(uint32_t /*track*/) { return 0; }  // placeholder
uint32_t ChunkOffset(uint32_t /*track*/, uint32_t /*index*/, FileHandle /*file*/) { return 0; }  // placeholder
