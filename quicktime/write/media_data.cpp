/*
 * Frames the media data in an mdat atom and notes where each sample lies. BeginMediaData writes
 * the head, the chunks are copied behind it, and EndMediaData fills in the size with the same head
 * structure. Space kept in front lets the head grow to a 64-bit size without moving the samples,
 * so offsets already recorded stay right.
 */
#include <cstdint>

#include "platform/messages.h"
#include "quicktime/write/atom_writer.h"
#include "quicktime/write/movie_write.h"

namespace {

constexpr uint32_t ATOM_HEAD = 8;
constexpr uint32_t EXTENDED_SIZE = 1;

uint64_t gMovieSizeLimit = MOVIE_32BIT_LIMIT;

// Little-endian, unlike the movie: offset in bytes 0 to 7, size in 8 to 11, flags in 12 and 13.
void PackSampleRecord(unsigned char* record, uint64_t offset, uint32_t size, uint16_t flags) {
  StoreLE64(record, offset);
  StoreLE32(record + 8, size);
  StoreLE16(record + 12, flags);
}

// The 16-byte head of an mdat with a 64-bit size, over the wide atom and
// the 32-bit head behind it.
int WriteLargeHead(FileHandle movieFile, int64_t at, uint64_t size) {
  // A 32-bit size of 1 tells readers that the real size follows the type in 64 bits.
  unsigned char head[2 * ATOM_HEAD];
  StoreBE32(head, EXTENDED_SIZE);
  StoreLE32(head + 4, FCC_mdat);
  StoreBE64(head + 8, size);
  const int64_t end = FileTell(movieFile);
  return end >= 0 && FileSeek(movieFile, at, FILE_SEEK_SET) == at && WriteBytes(movieFile, head, sizeof head) &&
         FileSeek(movieFile, end, FILE_SEEK_SET) == end;
}

}  // namespace

// The limit must be at least ATOM_HEAD, which BeginMediaData subtracts from it, and must stay the
// same until EndMediaData has run.
void SetMovieSizeLimit(uint64_t limit) { gMovieSizeLimit = limit; }
uint64_t MovieSizeLimit() { return gMovieSizeLimit; }

int BeginMediaData(FileHandle movieFile, uint64_t dataBound, MediaDataHead* head) {
  *head = MediaDataHead{};
  AtomWriter writer;
  StartAtomWriter(&writer, movieFile);
  // Subtracting from the limit avoids a sum that could wrap. With a limit of 1000, a bound of 992
  // needs no spare space and 993 does.
  head->wide = dataBound > gMovieSizeLimit - ATOM_HEAD;
  if (head->wide) {
    // Free space readers pass over; it becomes the 64-bit size if needed.
    PutBE32(&writer, ATOM_HEAD);
    PutFourCC(&writer, FCC_wide);
  }
  // The size stays 0 until the last chunk is copied.
  head->start = AtomWriterPosition(&writer);
  BeginAtom(&writer, FCC_mdat);
  // This atom is never ended through the writer, so its head has to be flushed by hand before the
  // local writer goes away.
  return FlushAtoms(&writer);
}

uint64_t EndMediaData(FileHandle movieFile, MediaDataHead* head) {
  // The copy leaves the file at the end of the last chunk.
  const int64_t end = FileTell(movieFile);
  // This also catches a failed FileTell, whose negative result is below any valid start.
  if (end < head->start + ATOM_HEAD) return 0;
  const uint64_t size = static_cast<uint64_t>(end - head->start);
  if (size <= gMovieSizeLimit) {
    const int64_t at = head->start;
    if (FileSeek(movieFile, at, FILE_SEEK_SET) != at || !WriteBE32(movieFile, static_cast<uint32_t>(size)) ||
        FileSeek(movieFile, end, FILE_SEEK_SET) != end)
      return 0;
    return size;
  }
  if (!head->wide) {
    DisplayMessage(MSG_ERROR, kMovieTooLarge);
    return 0;
  }
  // The new head starts at the wide atom, 8 bytes earlier, so the size grows by those 8 bytes
  // while the data stays in place.
  if (!WriteLargeHead(movieFile, head->start - ATOM_HEAD, size + ATOM_HEAD)) return 0;
  head->large = 1;
  return size + ATOM_HEAD;
}

// The file must stand at the sample's first byte, as its position becomes the offset. A failed
// FileTell is refused by RecordSampleAt.
int RecordSample(SampleRecords records, uint32_t length, int keyFrame, FileHandle movieFile) {
  return RecordSampleAt(records, FileTell(movieFile), length, keyFrame);
}

int RecordSampleAt(SampleRecords records, int64_t offset, uint32_t length, int keyFrame) {
  if (records.file == NO_FILE || !records.count || offset < 0) return 0;
  unsigned char record[SAMPLE_RECORD_SIZE];
  PackSampleRecord(record, static_cast<uint64_t>(offset), length, keyFrame ? SAMPLE_FLAG_KEY : 0);
  // The count rises only after the whole record is written, so it never counts a record that
  // failed.
  if (!WriteBytes(records.file, record, sizeof record)) return 0;
  *records.count += 1;
  return 1;
}

int CopyChunkData(FileHandle sourceFile, int64_t at, uint32_t length, FileHandle movieFile, PcmChange change) {
  const FileCopyChange copy = PcmCopyChange(change);
  return FileCopy(sourceFile, at, movieFile, length, &copy);
}
