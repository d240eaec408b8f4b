// Reading an AVI file: headers, checks, the movi walk and key frames.
#pragma once

#include <cstdint>

#include "avi/avi_format.h"

// What reading the headers found. The records are allocated by the reader
// and stay the caller's to free, also when reading fails half-way.
struct AviFile {
  MainAVIHeader* mainHeader;
  AviStream** streams;       // mainHeader->dwStreams of them
  int32_t videoIndex;        // the last video stream; -1 when none
  int32_t audioIndex;        // the last other stream; -1 when none
  // The frame size of the main header when the checks replaced it by the
  // bitmap's; -1 and -1 when nothing was replaced.
  int32_t savedFrameWidth;
  int32_t savedFrameHeight;
  // The stream the checks refused; -1 when none was, or when the refusal
  // concerns no single stream.
  int32_t refusedStream;
  // Given by the caller: read past streams of other kinds (each reported),
  // so that a file can be looked at; the first of them is refusedStream.
  uint8_t lookOnly;
  // dwTotalFrames of the OpenDML header; 0 when the file has none. The main
  // header's count then becomes it, as that one covers only the first segment.
  uint32_t odmlTotalFrames;
};

// ---- Reader (headers) ----
// Reads the main header and the stream headers into *avi and checks them.
int ReadAviHeaders(FileHandle file, AviFile* avi);
// The same without the checks, for a caller that runs them itself.
int ReadAviStreams(FileHandle file, AviFile* avi);
uint32_t FindChunk(FileHandle file, uint32_t code);
int ReadMainHeader(MainAVIHeader* header, FileHandle file);
int ReadStreamHeader(AviStream* stream, FileHandle file);
int ReadVideoFormat(AviStream* stream, FileHandle file);
int ReadAudioFormat(AviStream* stream, FileHandle file);
// With otherStream given, a stream neither video nor audio is reported and
// passed over, the first one's number kept there (-1: none).
uint32_t ReadStreamHeaders(uint32_t count, AviStream** streams, FileHandle file, int32_t* otherStream = nullptr);
// Walks hdrl for what OpenDML adds: each strl's indx (noted in its stream)
// and dmlh. Finds nothing in a file without them; 0 only when a read fails.
int ReadOpenDmlHeaders(FileHandle file, AviFile* avi);

// ---- Checks ----
// Reconciles lengths, refuses what cannot be copied, fills in video codes and
// corrects the frame size (remembering the old one in *avi).
int CheckStreams(AviFile* avi);
void RememberFrameSize(AviFile* avi, int32_t width, int32_t height);
// A video stream that names no codec, or only names no table knows: its
// first frame may still be H.264 or HEVC.
int MayHoldUnnamedBitstream(const AviStream* stream);
// Such a stream whose first frame (frameStart) is H.264 or HEVC is named so
// from here on, with a warning: 1 then, else 0.
int RecogniseUnnamedBitstream(uint32_t n, AviStream* stream);
// H.264 and HEVC streams: tells from strf and the first frame how the
// frames are framed and builds the movie's avcC or hvcC record into each
// stream's video format. Refuses (reported, 0) a stream without its
// parameter sets. The source's position is kept.
int SettleVideoBitstreams(FileHandle file, AviFile* avi);

// ---- The movi walk: one chunk per call ----
// The walk goes through the movi list of the first RIFF segment and then
// through those of the OpenDML 'RIFF' 'AVIX' segments behind it.
struct MoviWalk {
  uint64_t moviLength;     // bytes of chunks in the movi lists of all segments
  uint64_t moviWalked;     // bytes accounted for so far, in all of them
  uint64_t segmentLength;  // bytes of chunks in the current segment's list
  uint64_t segmentWalked;
  int64_t riffEnd;         // where the current segment ends
  int64_t firstMoviEnd;    // where the first movi list ends: idx1 follows it
  uint32_t segments;       // segments entered so far
};

// A chunk head as the walk met it.
struct MoviChunk {
  uint32_t id;
  uint32_t size;
  uint32_t stream;   // data chunks only
  int data;          // 1: data of a stream of the file, to be copied
  uint64_t skip;     // bytes to pass over once the chunk is dealt with
  uint64_t walked;   // bytes the chunk accounts for in the list
};

// Finds the movi list from the file's position and starts the walk at its
// first chunk. 0 (reported) when there is none or it is empty.
int BeginMoviWalk(FileHandle source, MoviWalk* walk);
// The current segment's list is done.
inline int MoviWalkDone(const MoviWalk* walk) { return walk->segmentWalked >= walk->segmentLength; }
// Enters the movi list of the next AVIX segment; 0 when there is none.
int NextMoviSegment(FileHandle source, MoviWalk* walk);
// Reads the next chunk head. A data chunk leaves the source at its data.
int NextMoviChunk(FileHandle source, uint32_t streamCount, MoviChunk* chunk);
// Counts the chunk as walked.
void PassMoviChunk(MoviWalk* walk, const MoviChunk* chunk);
// Moves the source past what is left of the chunk (pad byte, or all of it).
int SkipMoviChunk(FileHandle source, const MoviChunk* chunk);
// Counts the data chunks of one stream in the movi lists of every segment
// as the copy meets them (the header's counts are only hints); a list cut short ends the
// count where its chunks end. The source's position is kept. 0 when the
// file cannot be read.
int CountStreamChunks(FileHandle source, uint32_t streamCount, uint32_t stream, uint32_t* count);

// The first bytes (at most `capacity`) of the stream's first data chunk that
// holds any, for codecs whose frames tell what the headers do not; *got 0
// when the stream has none. *chunkSize: that chunk's whole size. The
// source's position is kept; 0 when the file cannot be read.
int ReadStreamStart(FileHandle source, uint32_t streamCount, uint32_t stream, unsigned char* bytes,
                    uint32_t capacity, uint32_t* got, uint32_t* chunkSize);

// ---- Key frames ----
// Where the idx1 index lies, as the collection found it, and the key frames
// it counted for the collected stream.
struct AviKeyFrames {
  int64_t indexPosition;   // first idx1 entry; 0 when the file has no index
  uint32_t indexSize;      // 0 when the file has no index
  uint32_t keyFrameCount;
  uint32_t segments;       // RIFF segments the walk went through
  uint8_t indexed;         // the numbers came from an index; 0: every frame is a key frame
};

// Finds idx1 from the source's position and writes the numbers of the
// stream's key frames among its first `limit` frames (the frames copied) to
// keyFrameFile (little-endian), counting them into *found. Without an index
// nothing is written and found->indexSize is 0: every frame is a key frame.
int CollectKeyFrames(uint32_t stream, uint32_t limit, FileHandle source, FileHandle keyFrameFile,
                     AviKeyFrames* found);
// For a video stream other than the one whose key frames were collected:
// walks the same index again, counts the stream's key frames among its first
// `limit` frames into *keyFrames, and when keyFrameFile is given writes their
// numbers to it little-endian. 1 on success.
int ScanStreamKeyFrames(const AviKeyFrames* index, uint32_t stream, uint32_t limit, FileHandle source,
                        FileHandle keyFrameFile, uint32_t* keyFrames);

// After the walk: finds idx1 behind the first movi list; found->segments
// from the walk. Nothing found is no failure.
void LocateKeyFrameIndex(FileHandle source, const MoviWalk* walk, AviKeyFrames* found);
// The key frames of stream n (its record `stream`) among its first `limit`
// frames, their numbers written to keyFrameFile from its position: from the
// stream's OpenDML index when it has one that holds, else from idx1 in a
// file of one segment; else (with a warning when the file has more) every
// frame is a key frame. Sets found->keyFrameCount and found->indexed; the
// source keeps its position. 0 when a number cannot be written.
int CollectStreamKeyFrames(const AviStream* stream, uint32_t n, uint32_t limit, FileHandle source,
                           FileHandle keyFrameFile, AviKeyFrames* found);
// The stream's OpenDML index: 1 when it holds (its key frames counted in
// *keyFrames, and written when keyFrameFile is given), 0 when it is damaged or lists fewer than `limit`
// frames (nothing counted; numbers written stay behind the file's position),
// -1 when writing failed.
int ReadOpenDmlKeyFrames(const AviStream* stream, uint32_t n, uint32_t limit, FileHandle source,
                         FileHandle keyFrameFile, uint32_t* keyFrames);
