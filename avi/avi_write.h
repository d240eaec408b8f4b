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
  AviVideoFormat videoFormat;  // vids streams; the palette holds RGBQUADs
};

struct AviHeaderRecords {
  MainAVIHeader main;
  AviStreamRecords* streams;  // main.dwStreams of them
};

// The hdrl list: avih, then one strl (strh, strf) per stream. Returns its
// bytes, 0 on failure.
uint32_t WriteHeaderList(RiffWriter* writer, const AviHeaderRecords* headers);

// ---- The file ----
// Where the sizes of the file being written go; kept between the steps.
struct AviFileMarks {
  RiffMark riff;
  RiffMark movi;
  int64_t moviStart;  // the movi list type, which index offsets count from
};

// The RIFF head. 1 when it could be written.
int BeginAviFile(RiffWriter* writer, AviFileMarks* marks);
// The hdrl list and the head of the movi list.
int WriteAviHeaders(RiffWriter* writer, AviFileMarks* marks, const AviHeaderRecords* headers);
// Closes the movi list once every data chunk is in.
int EndMoviList(RiffWriter* writer, AviFileMarks* marks);
// Puts in the RIFF size once the index is written.
int EndAviFile(RiffWriter* writer, AviFileMarks* marks);

// ---- Index entries (the plan file holds them in file order) ----
int WriteIndexEntry(RiffWriter* writer, const AVIINDEXENTRY& entry);
int ReadIndexEntry(FileHandle file, AVIINDEXENTRY* entry);
// The entry just read from the plan file gets the offset of the chunk about
// to be written at the end of the destination.
int PlaceIndexEntry(FileHandle planFile, const AviFileMarks* marks, FileHandle destination, AVIINDEXENTRY* entry);

// ---- Data chunks and index ----
// Copies one chunk from the source (positioned at its data), changing its
// sound as asked (byte order of 16-bit and 24-bit samples, sign of 8-bit
// ones). Returns its bytes.
uint32_t CopyPlannedChunk(RiffWriter* writer, const AVIINDEXENTRY& record, unsigned char* copyBuffer,
                          uint32_t bufferSize, FileHandle source, PcmChange change);
// The idx1 chunk: `count` entries of the plan file. Returns its bytes.
uint32_t WriteAviIndex(RiffWriter* writer, FileHandle planFile, uint32_t count);
