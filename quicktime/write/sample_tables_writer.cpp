#include "core/job.h"
#include "core/messages.h"
#include "quicktime/atoms.h"

uint32_t WriteSampleTableAtom(MainAVIHeader* /*mainHeader*/, AviStream* /*stream*/, FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t WriteSoundDescriptionAtom(AviStream* /*stream*/, FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t WriteVideoDescriptionAtom(uint32_t /*width*/, uint32_t /*height*/, uint32_t /*compression*/, uint16_t /*depth*/, FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t WriteTimeToSampleAtom(uint32_t /*totalFrames*/, AviStream* /*stream*/, FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t WriteSyncSampleAtom(FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t WriteVideoSampleToChunkAtom(FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t WriteSoundSampleToChunkAtom(AviStream* /*stream*/, FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t WriteSampleSizeAtom(uint32_t /*length*/, uint32_t /*streamType*/, FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t WriteChunkOffsetAtom(FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t ToMovieTime(uint32_t /*length*/, uint32_t /*scale*/, uint32_t /*rate*/) { return 0; }  // placeholder
