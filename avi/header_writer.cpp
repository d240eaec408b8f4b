#include "avi/avi_format.h"
#include "core/job.h"
#include "core/messages.h"

uint32_t WriteAviHeaders(MovieHeader* /*movie*/, MovTrack** /*tracks*/, FileHandle /*source*/, FileHandle /*destination*/) { return 0; }  // placeholder
uint32_t WriteMainHeader(MainAVIHeader* /*header*/, MovieHeader* /*movie*/, MovTrack** /*tracks*/, FileHandle /*source*/, FileHandle /*destination*/) { return 0; }  // placeholder
int ComputeInitialFrames(MainAVIHeader* /*header*/, uint32_t /*videoTrack*/, uint32_t /*soundTrack*/, FileHandle /*source*/) { return 0; }  // placeholder
uint32_t MaxSampleSize(uint32_t /*track*/, FileHandle /*source*/) { return 0; }  // placeholder
uint32_t WriteStreamList(MainAVIHeader* /*header*/, MovTrack* /*track*/, uint32_t /*trackIndex*/, FileHandle /*destination*/) { return 0; }  // placeholder
uint32_t WriteStreamHeader(MainAVIHeader* /*header*/, MovTrack* /*track*/, uint32_t /*trackIndex*/, FileHandle /*destination*/) { return 0; }  // placeholder
uint32_t WriteAudioFormat(MovTrack* /*track*/, FileHandle /*destination*/) { return 0; }  // placeholder
uint32_t WriteVideoFormat(MovTrack* /*track*/, FileHandle /*destination*/) { return 0; }  // placeholder
int WritePalette(uint32_t /*count*/, const unsigned char* /*colourTable*/, FileHandle /*destination*/) { return 0; }  // placeholder
