#include "core/job.h"
#include "core/messages.h"
#include "quicktime/atoms.h"

int WriteMovieHeaders(MainAVIHeader* /*mainHeader*/, AviStream** /*streams*/, FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t WriteMovieHeaderAtom(uint32_t /*streamCount*/, AviStream** /*streams*/, FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t WriteColourTableAtom(AviVideoFormat* /*videoFormat*/, FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t WriteTrackAtom(MainAVIHeader* /*mainHeader*/, AviStream* /*stream*/, FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t WriteTrackHeaderAtom(MainAVIHeader* /*mainHeader*/, AviStream* /*stream*/, FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t WriteClipAtom(int32_t /*width*/, int32_t /*height*/, FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t WriteEditAtom(AviStream* /*stream*/, FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t WriteMediaAtom(MainAVIHeader* /*mainHeader*/, AviStream* /*stream*/, FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t WriteMediaHeaderAtom(AviStream* /*stream*/, FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t WriteHandlerAtom(uint32_t /*componentType*/, uint32_t /*componentSubtype*/, const unsigned char* /*name*/, FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t WriteMediaInfoAtom(MainAVIHeader* /*mainHeader*/, AviStream* /*stream*/, FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t WriteSoundMediaHeaderAtom(FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t WriteVideoMediaHeaderAtom(FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t WriteDataInfoAtom(FileHandle /*movieFile*/) { return 0; }  // placeholder
uint32_t MovieTimestamp() { return 0; }  // placeholder
int MovieOffsetFits(FileHandle /*movieFile*/) { return 0; }  // placeholder
