// Reading an AVI file: headers, checks and key frames.
#pragma once

#include <cstdint>

#include "avi/avi_format.h"

// ---- Reader (headers) ----
int ReadAviHeaders();
uint32_t FindChunk(FileHandle file, uint32_t code);
int ReadMainHeader(MainAVIHeader* header, FileHandle file);
int ReadStreamHeader(AviStream* stream, FileHandle file);
int ReadVideoFormat(AviStream* stream, FileHandle file);
int ReadAudioFormat(AviStream* stream, FileHandle file);
uint32_t ReadStreamHeaders(uint32_t count, AviStream** streams, FileHandle file);
int CreateStreamTables(uint32_t count);

// ---- Checks ----
int CheckStreams(MainAVIHeader* header, AviStream** streams);
void RememberFrameSize(int32_t width, int32_t height);

// ---- Key frames ----
int CollectKeyFrames(uint32_t stream, uint32_t frameCount, FileHandle source);
// For a video stream other than the one whose key frames were collected:
// walks the same index again, counts the stream's key frames among its first
// `limit` frames into *keyFrames, and when movieFile is given writes their
// numbers to it big-endian. 1 on success.
int ScanStreamKeyFrames(uint32_t stream, uint32_t limit, FileHandle source, FileHandle movieFile,
                        uint32_t* keyFrames);
