// Writing a movie from an AVI file: media data, movie, track and media
// atoms, sample descriptions and sample tables.
#pragma once

#include <cstdint>

#include "avi/avi_format.h"
#include "quicktime/atoms.h"

// ---- AVI to movie: media data ----
int BeginMediaData(uint32_t streamCount, AviStream** streams, FileHandle movieFile, FileHandle sourceFile);
int CopyAviChunk(uint32_t stream, const AVIINDEXENTRY* chunk, FileHandle sourceFile, FileHandle movieFile,
                 int audio16, unsigned char* buffer);
int RecordSample(uint32_t stream, const AVIINDEXENTRY* chunk, FileHandle movieFile);
int CopyChunkData(uint32_t length, FileHandle sourceFile, FileHandle movieFile, int swapBytes,
                  unsigned char* buffer);

// ---- AVI to movie: movie, track and media atoms ----
int WriteMovieHeaders(MainAVIHeader* mainHeader, AviStream** streams, FileHandle movieFile);
uint32_t WriteMovieHeaderAtom(uint32_t streamCount, AviStream** streams, FileHandle movieFile);
uint32_t WriteColourTableAtom(AviVideoFormat* videoFormat, FileHandle movieFile);
uint32_t WriteTrackAtom(MainAVIHeader* mainHeader, AviStream* stream, FileHandle movieFile);
uint32_t WriteTrackHeaderAtom(MainAVIHeader* mainHeader, AviStream* stream, FileHandle movieFile);
uint32_t WriteClipAtom(int32_t width, int32_t height, FileHandle movieFile);
uint32_t WriteEditAtom(AviStream* stream, FileHandle movieFile);
uint32_t WriteMediaAtom(MainAVIHeader* mainHeader, AviStream* stream, FileHandle movieFile);
uint32_t WriteMediaHeaderAtom(AviStream* stream, FileHandle movieFile);
uint32_t WriteHandlerAtom(uint32_t componentType, uint32_t componentSubtype, const unsigned char* name,
                          FileHandle movieFile);
uint32_t WriteMediaInfoAtom(MainAVIHeader* mainHeader, AviStream* stream, FileHandle movieFile);
uint32_t WriteSoundMediaHeaderAtom(FileHandle movieFile);
uint32_t WriteVideoMediaHeaderAtom(FileHandle movieFile);
uint32_t WriteDataInfoAtom(FileHandle movieFile);
uint32_t MovieTimestamp();

// ---- AVI to movie: sample description and sample tables ----
constexpr uint32_t NO_ATOM_NEEDED = 0xFFFFFFFF;
uint32_t WriteSampleTableAtom(MainAVIHeader* mainHeader, AviStream* stream, FileHandle movieFile);
uint32_t WriteSoundDescriptionAtom(AviStream* stream, FileHandle movieFile);
uint32_t WriteVideoDescriptionAtom(uint32_t width, uint32_t height, uint32_t compression, uint16_t depth,
                                   FileHandle movieFile);
uint32_t WriteTimeToSampleAtom(uint32_t totalFrames, AviStream* stream, FileHandle movieFile);
uint32_t WriteSyncSampleAtom(FileHandle movieFile);
uint32_t WriteVideoSampleToChunkAtom(FileHandle movieFile);
uint32_t WriteSoundSampleToChunkAtom(AviStream* stream, FileHandle movieFile);
uint32_t WriteSampleSizeAtom(uint32_t length, uint32_t streamType, FileHandle movieFile);
uint32_t WriteChunkOffsetAtom(FileHandle movieFile);
uint32_t ToMovieTime(uint32_t length, uint32_t scale, uint32_t rate);

// Writers refuse to place anything past 4 GiB: sizes and offsets are 32-bit.
// 1 when the file's current position is still describable.
int MovieOffsetFits(FileHandle movieFile);

// Container atoms: BeginAtom writes a size of 0 and the type and remembers
// where; EndAtom seeks back, writes the real size and returns to the end of
// the file. EndAtom returns size, or 0 on failure (also when the movie has
// grown past what 32-bit sizes describe, which it reports).
int BeginAtom(FileHandle movieFile, uint32_t type, int64_t* start);
uint32_t EndAtom(FileHandle movieFile, int64_t start, uint32_t size);
