// Writing an AVI file: the RIFF writer, the header records and the steps of
// the file (its head, the data chunks, the index, its end).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "avi/avi_format.h"

// ---- RIFF writer ----
// Errors are sticky: once a write fails every later one does nothing, so a
// caller writes a run of fields and checks `failed` once.
struct RiffWriter {
  FileHandle file;
  int failed;
};

// A chunk or list begun and not yet ended: where its size field lies.
struct RiffMark {
  int64_t sizeAt;
};

constexpr uint32_t RIFF_SIZE_FIELD = sizeof(uint32_t);
constexpr uint32_t RIFF_CHUNK_HEAD = sizeof(uint32_t) + RIFF_SIZE_FIELD;  // id and size
constexpr uint32_t RIFF_LIST_HEAD = RIFF_CHUNK_HEAD + sizeof(uint32_t);   // and the list type

inline void PutBytes(RiffWriter* writer, const void* bytes, size_t count) {
  if (!writer->failed && !WriteBytes(writer->file, bytes, count)) writer->failed = 1;
}
inline void PutLE32(RiffWriter* writer, uint32_t value) {
  unsigned char bytes[sizeof value];
  StoreLE32(bytes, value);
  PutBytes(writer, bytes, sizeof bytes);
}
inline void PutFourCC(RiffWriter* writer, uint32_t code) { PutLE32(writer, code); }

// The published records are written as they lie in memory.
static_assert(std::endian::native == std::endian::little);
template <typename Record>
void PutRecord(RiffWriter* writer, const Record& record) {
  PutBytes(writer, &record, sizeof record);
}

// The head of a chunk whose size is known before its data.
inline void PutChunkHead(RiffWriter* writer, uint32_t id, uint32_t size) {
  unsigned char head[RIFF_CHUNK_HEAD];
  StoreLE32(head, id);
  StoreLE32(head + sizeof id, size);
  PutBytes(writer, head, sizeof head);
}
// The byte that keeps the next chunk on an even offset, after odd data.
inline void PutPad(RiffWriter* writer, uint32_t size) {
  const unsigned char pad = 0;
  if (size & 1) PutBytes(writer, &pad, 1);
}

// Where a chunk's data (for a list: its type) begins.
inline int64_t ChunkDataAt(RiffMark mark) { return mark.sizeAt + RIFF_SIZE_FIELD; }

// Id and a placeholder size; EndChunk puts the size in.
RiffMark BeginChunk(RiffWriter* writer, uint32_t id);
// A LIST (or the RIFF itself) of the given type.
RiffMark BeginList(RiffWriter* writer, uint32_t id, uint32_t type);
// Writes the size measured from where the writer now is, and the pad byte
// when the size is odd; returns the bytes of the whole chunk, 0 on failure.
uint32_t EndChunk(RiffWriter* writer, RiffMark mark);
// A chunk of one record's bytes; returns its bytes, 0 on failure.
uint32_t PutRecordChunk(RiffWriter* writer, uint32_t id, const void* record, uint32_t size);

// ---- Header records ----
constexpr size_t RGBQUAD_BYTES = 4;  // blue, green, red, reserved

// One stream of the file: its header and the format its strf holds.
struct AviStreamRecords {
  AVIStreamHeader header;
  PCMWAVEFORMAT audioFormat;   // auds streams
  // Sound other than PCM has a WAVEFORMATEX: cbSize and the bytes it counts
  // follow the PCMWAVEFORMAT.
  uint8_t audioExtended;
  uint16_t audioExtraBytes;
  unsigned char* audioExtra;
  AviVideoFormat videoFormat;  // vids streams; the palette holds RGBQUADs
};

struct AviHeaderRecords {
  MainAVIHeader main;
  AviStreamRecords* streams;  // main.dwStreams of them
  // An OpenDML file (superIndexEntries not 0) has room for that many super
  // index entries in every strl, and the odml list with the frames of all
  // its segments. Where each stream's room begins goes to superIndexAt
  // (dwStreams positions), when given.
  uint32_t superIndexEntries;
  uint32_t grandFrames;
  int64_t* superIndexAt;
};

// What an OpenDML hdrl holds beyond a plain one: per stream the room for
// its super index, and the odml list.
uint64_t OdmlHeaderBytes(uint32_t streams, uint32_t superIndexEntries);

// The hdrl list: avih, then one strl (strh, strf) per stream. Returns its
// bytes, 0 on failure.
uint32_t WriteHeaderList(RiffWriter* writer, const AviHeaderRecords* headers);

// ---- The file ----
// Where the sizes of the file being written go; kept between the steps.
struct AviFileMarks {
  RiffMark riff;  // the RIFF segment being written
  RiffMark movi;  // and its movi list
  int64_t moviStart;  // the movi list type, which index offsets count from
  int64_t hdrlAt;     // the hdrl list's head
  uint32_t hdrlBytes;  // and its bytes, head included
};

// The RIFF head. 1 when it could be written.
int BeginAviFile(RiffWriter* writer, AviFileMarks* marks);
// The hdrl list and the head of the movi list.
int WriteAviHeaders(RiffWriter* writer, AviFileMarks* marks, const AviHeaderRecords* headers);
// Closes the movi list once every data chunk is in.
int EndMoviList(RiffWriter* writer, AviFileMarks* marks);
// Puts in the RIFF size (of the segment being written) once its index is in.
int EndAviFile(RiffWriter* writer, AviFileMarks* marks);

// Starts the next segment: RIFF AVIX and its movi list, which its index
// offsets count from.
int BeginAvixSegment(RiffWriter* writer, AviFileMarks* marks);

// ---- The plan file ----
// One future data chunk, in the order of the file: where its data lies in
// the source and what it becomes in the AVI. 32 bytes in the plan file.
struct PlannedChunk {
  uint32_t ckid;
  uint32_t dwFlags;  // AVIIF_KEYFRAME
  uint64_t sourceOffset;
  uint32_t sourceLength;
  uint32_t dwChunkLength;  // in the AVI
  uint32_t dwChunkOffset;  // from its segment's movi list type, once copied
  uint32_t reserved;
};
constexpr uint32_t PLANNED_CHUNK_BYTES = 32;

int WritePlannedChunk(RiffWriter* writer, const PlannedChunk& chunk);
// The record's PLANNED_CHUNK_BYTES as the plan file holds them.
void StorePlannedChunk(unsigned char* bytes, const PlannedChunk& chunk);
int ReadPlannedChunk(FileHandle file, PlannedChunk* chunk);
// The record from its PLANNED_CHUNK_BYTES in the plan file.
void LoadPlannedChunk(const unsigned char* bytes, PlannedChunk* chunk);
// Positions the plan file at its nth record.
int SeekPlannedChunk(FileHandle file, uint32_t n);
// The chunk just read from the plan file gets the offset of the place it
// is about to be written at, the end of the destination, in chunk and in
// its record's bytes (as the plan file holds them), which go back into the
// plan file for the indexes.
int PlaceIndexEntry(unsigned char* record, const AviFileMarks* marks, FileHandle destination, PlannedChunk* chunk);
int WriteIndexEntry(RiffWriter* writer, const AVIINDEXENTRY& entry);
// The entry's 16 bytes as idx1 holds them.
void StoreIndexEntry(unsigned char* bytes, const AVIINDEXENTRY& entry);

// ---- Data chunks and indexes ----
// Copies one chunk from the source (its data at sourceOffset), changing its
// sound as asked (byte order of 16-bit and 24-bit samples, sign of 8-bit
// ones). Returns its bytes.
uint32_t CopyPlannedChunk(RiffWriter* writer, const PlannedChunk& chunk, FileHandle source, PcmChange change);
// The same in pieces, for a chunk copied over several steps: its head, its
// data `length` bytes at a time from the source at `at` (pieces of whole
// samples), then the pad byte, which returns the chunk's bytes.
int BeginPlannedChunk(RiffWriter* writer, const PlannedChunk& chunk);
int CopyPlannedPiece(RiffWriter* writer, FileHandle source, int64_t at, uint32_t length, PcmChange change);
uint32_t EndPlannedChunk(RiffWriter* writer, const PlannedChunk& chunk);
// The idx1 chunk: the first `count` chunks of the plan file. Returns its bytes.
uint32_t WriteAviIndex(RiffWriter* writer, FileHandle planFile, uint32_t count);

// An index written a slice at a time (idx1, ix##): where it stands between
// two slices. Zeroed, it is not begun.
struct IndexSlices {
  uint8_t begun;
  uint8_t finished;
  RiffMark mark;
  int64_t at;       // ix##: its head, and its entry count
  int64_t countAt;
  uint32_t read;    // records of the plan read
  uint32_t entries;
  uint64_t dataBytes;
  uint32_t bytes;   // once finished: the chunk's bytes
};
// idx1 of the first `count` chunks of the plan file, at most `units`
// entries a call, until `finished` (its bytes in `bytes`).
int WriteAviIndexSlice(RiffWriter* writer, FileHandle planFile, uint32_t count, uint32_t units,
                       IndexSlices* slices);

// ---- Segments (OpenDML) ----
// A file that would pass this is written in RIFF segments, none past it
// (but for one that holds a single larger chunk), as readers expect.
constexpr uint64_t AVI_SEGMENT_LIMIT = uint64_t{1} << 30;
// Tests and fuzzers lower the limit so that small files take every path;
// 0 restores it.
void SetAviSegmentLimit(uint64_t bytes);
uint64_t AviSegmentLimit();

// The chunks of an OpenDML file taken one by one into segments: a chunk
// that would take its segment past the limit opens the next one.
struct AviSegmentCursor {
  uint64_t bytes;   // of the segment, with its indexes, as the chunks taken so far make it
  uint32_t chunks;  // taken into it
  uint32_t index;   // 0: the RIFF AVI, then each RIFF AVIX
  uint32_t streams;
};
constexpr uint32_t StandardIndexBytes(uint32_t entries) {
  return RIFF_CHUNK_HEAD + AVI_INDEX_HEAD + AVI_STD_INDEX_ENTRY * entries;
}
// The first segment begins with headBytes: the RIFF head, hdrl, the movi
// head and the idx1 head.
void StartAviSegments(AviSegmentCursor* cursor, uint64_t headBytes, uint32_t streams);
// Takes a chunk of `length` bytes; 1 when it opens a new segment.
int TakeSegmentChunk(AviSegmentCursor* cursor, uint32_t length);

// A segment's chunks in the plan file, and its movi list type.
struct SegmentChunks {
  uint32_t first;
  uint32_t count;
  int64_t base;
};
// The ix## chunk of one stream, its data chunks (id ckid) among the
// segment's. `listed` gets its place and size, and the number of chunks
// it lists as the duration; dataBytes their bytes. Sound is never marked
// as delta frames. Returns its bytes.
uint32_t WriteStandardIndex(RiffWriter* writer, FileHandle planFile, const SegmentChunks& segment, uint32_t ckid,
                            int sound, AVISUPERINDEXENTRY* listed, uint64_t* dataBytes);
// The same, reading at most `units` records of the plan a call, until
// `finished`; then `listed` is filled and the slices hold the bytes.
int WriteStandardIndexSlice(RiffWriter* writer, FileHandle planFile, const SegmentChunks& segment, uint32_t ckid,
                            int sound, uint32_t units, IndexSlices* slices, AVISUPERINDEXENTRY* listed);
// Writes a stream's super index over the room kept for it at `at`:
// `count` entries, the stream's among the entries file's (`streams` per
// segment, segment by segment).
int FillSuperIndex(FileHandle destination, int64_t at, uint32_t ckid, FileHandle entries, uint32_t stream,
                   uint32_t streams, uint32_t count);
int WriteSuperIndexEntry(FileHandle entries, const AVISUPERINDEXENTRY& entry);
