// The head of an AVI file: the RIFF head, the hdrl list from its records,
// and the head of the movi list the data chunks go into.
#include "avi/avi_write.h"

namespace {

void WriteStreamList(RiffWriter* writer, const AviStreamRecords* stream) {
  const RiffMark strl = BeginList(writer, FCC_LIST, FCC_strl);
  PutRecordChunk(writer, FCC_strh, &stream->header, sizeof stream->header);
  const RiffMark strf = BeginChunk(writer, FCC_strf);
  if (stream->header.fccType == FCC_auds) {
    PutRecord(writer, stream->audioFormat);
  } else {
    const AviVideoFormat& video = stream->videoFormat;
    PutRecord(writer, video.bmi);
    if (video.paletteEntries) PutBytes(writer, video.palette, RGBQUAD_BYTES * video.paletteEntries);
  }
  EndChunk(writer, strf);
  EndChunk(writer, strl);
}

}  // namespace

uint32_t WriteHeaderList(RiffWriter* writer, const AviHeaderRecords* headers) {
  const RiffMark hdrl = BeginList(writer, FCC_LIST, FCC_hdrl);
  PutRecordChunk(writer, FCC_avih, &headers->main, sizeof headers->main);
  for (uint32_t s = 0; s < headers->main.dwStreams; ++s) WriteStreamList(writer, &headers->streams[s]);
  return EndChunk(writer, hdrl);
}

int BeginAviFile(RiffWriter* writer, AviFileMarks* marks) {
  marks->riff = BeginList(writer, FCC_RIFF, FCC_AVI);
  return !writer->failed;
}

int WriteAviHeaders(RiffWriter* writer, AviFileMarks* marks, const AviHeaderRecords* headers) {
  WriteHeaderList(writer, headers);
  marks->movi = BeginList(writer, FCC_LIST, FCC_movi);
  marks->moviStart = ChunkDataAt(marks->movi);
  return !writer->failed;
}
