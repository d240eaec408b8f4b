// The head of an AVI file: the RIFF head, the hdrl list from its records,
// and the head of the movi list the data chunks go into.
#include "avi/avi_write.h"

namespace {

// Room for the stream's super index, as JUNK until it is filled in.
void WriteSuperIndexRoom(RiffWriter* writer, uint32_t entries, int64_t* at) {
  const uint32_t size = AVI_INDEX_HEAD + AVI_SUPER_INDEX_ENTRY * entries;
  // Taken before the head goes out, so it is the position of the JUNK chunk itself, not of its
  // data. After a failure it is -1.
  if (at) *at = writer->failed ? -1 : FileTell(writer->file);
  PutChunkHead(writer, FCC_JUNK, size);
  static const unsigned char kZeros[256] = {};
  // Zeros go out in pieces of at most 256 bytes: 600 bytes go as 256, 256 and 88. No pad follows,
  // so the size has to stay even.
  for (uint32_t left = size; left != 0;) {
    const uint32_t piece = left < sizeof kZeros ? left : sizeof kZeros;
    PutBytes(writer, kZeros, piece);
    left -= piece;
  }
}

// The frames of every segment, for readers that know segments.
void WriteOdmlList(RiffWriter* writer, uint32_t grandFrames) {
  const RiffMark odml = BeginList(writer, FCC_LIST, FCC_odml);
  // Only the first field, the frame total, is set; the rest of the record stays zero.
  unsigned char dmlh[ODML_HEADER_BYTES] = {};
  StoreLE32(dmlh, grandFrames);
  PutRecordChunk(writer, FCC_dmlh, dmlh, sizeof dmlh);
  EndChunk(writer, odml);
}

void WriteStreamList(RiffWriter* writer, const AviStreamRecords* stream, uint32_t superIndexEntries,
                     int64_t* superIndexAt) {
  // Chunks nest here, so their marks are closed innermost first: strf before the super index room
  // is added, strl last.
  const RiffMark strl = BeginList(writer, FCC_LIST, FCC_strl);
  PutRecordChunk(writer, FCC_strh, &stream->header, sizeof stream->header);
  const RiffMark strf = BeginChunk(writer, FCC_strf);
  if (stream->header.fccType == FCC_auds) {
    PutRecord(writer, stream->audioFormat);
    // The base format ends before cbSize, so an extended one gets it written separately, even when
    // it is 0. Two extra bytes thus lengthen strf by four.
    if (stream->audioExtended) {
      unsigned char cbSize[2];
      StoreLE16(cbSize, stream->audioExtraBytes);
      PutBytes(writer, cbSize, sizeof cbSize);
      if (stream->audioExtraBytes) PutBytes(writer, stream->audioExtra, stream->audioExtraBytes);
    }
  } else {
    const AviVideoFormat& video = stream->videoFormat;
    PutRecord(writer, video.bmi);
    // The palette must follow the bitmap header directly, with codec data behind it; 256 entries
    // of four bytes take 1024 bytes.
    if (video.paletteEntries) PutBytes(writer, video.palette, RGBQUAD_BYTES * video.paletteEntries);
    if (video.codecDataSize) PutBytes(writer, video.codecData, video.codecDataSize);
  }
  EndChunk(writer, strf);
  if (superIndexEntries) WriteSuperIndexRoom(writer, superIndexEntries, superIndexAt);
  EndChunk(writer, strl);
}

}  // namespace

// dwStreams of the main header drives the loop, so streams, and superIndexAt if given, must hold
// that many elements. With superIndexEntries at 0, neither index room nor odml list is written.
uint32_t WriteHeaderList(RiffWriter* writer, const AviHeaderRecords* headers) {
  const RiffMark hdrl = BeginList(writer, FCC_LIST, FCC_hdrl);
  PutRecordChunk(writer, FCC_avih, &headers->main, sizeof headers->main);
  for (uint32_t s = 0; s < headers->main.dwStreams; ++s)
    WriteStreamList(writer, &headers->streams[s], headers->superIndexEntries,
                    headers->superIndexAt ? &headers->superIndexAt[s] : nullptr);
  if (headers->superIndexEntries) WriteOdmlList(writer, headers->grandFrames);
  return EndChunk(writer, hdrl);
}

// Predicts what super indexes add to the header list: one room per stream plus the odml list. It
// has to be kept in step with WriteSuperIndexRoom and WriteOdmlList. The sum is 64-bit, so large
// counts do not wrap.
uint64_t OdmlHeaderBytes(uint32_t streams, uint32_t superIndexEntries) {
  const uint64_t room = RIFF_CHUNK_HEAD + AVI_INDEX_HEAD + uint64_t{AVI_SUPER_INDEX_ENTRY} * superIndexEntries;
  return streams * room + RIFF_LIST_HEAD + RIFF_CHUNK_HEAD + ODML_HEADER_BYTES;
}

// The RIFF list stays open, its mark kept for EndAviFile; WriteAviHeaders comes next.
int BeginAviFile(RiffWriter* writer, AviFileMarks* marks) {
  marks->riff = BeginList(writer, FCC_RIFF, FCC_AVI);
  return !writer->failed;
}

int WriteAviHeaders(RiffWriter* writer, AviFileMarks* marks, const AviHeaderRecords* headers) {
  marks->hdrlAt = writer->failed ? -1 : FileTell(writer->file);
  marks->hdrlBytes = WriteHeaderList(writer, headers);
  marks->movi = BeginList(writer, FCC_LIST, FCC_movi);
  // PlaceIndexEntry subtracts this base from each chunk's position, so it must be set before
  // chunks are placed.
  marks->moviStart = ChunkDataAt(marks->movi);
  return !writer->failed;
}

// Overwrites the riff and movi marks, so the previous segment must be closed with EndMoviList and
// EndAviFile first, or its sizes can no longer be put in. The hdrl marks are kept, as this segment
// has no header list.
int BeginAvixSegment(RiffWriter* writer, AviFileMarks* marks) {
  marks->riff = BeginList(writer, FCC_RIFF, FCC_AVIX);
  marks->movi = BeginList(writer, FCC_LIST, FCC_movi);
  marks->moviStart = ChunkDataAt(marks->movi);
  return !writer->failed;
}
