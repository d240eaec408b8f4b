/*
 * Bytes gather in the held buffer, which stands for the stretch of file from heldStart on, and
 * FlushAtoms moves that stretch forward. The Put functions end in PutBytes, so this one place
 * decides when a full buffer goes out. BeginAtom hands back a position that EndAtom needs to work
 * out and patch the size, so begins and ends must nest. Between calls the file itself stands at
 * heldStart, so nobody else may move it while atoms are being written.
 */
#include "quicktime/write/atom_writer.h"

#include <cstring>

#include "platform/messages.h"
#include "platform/byte_order.h"

namespace {

// Puts the file where the held bytes go after a patch in the file.
int PatchInFile(AtomWriter* writer, int64_t at, uint32_t value) {
  // Flushing first moves heldStart up to the end of all bytes written, which is where the file
  // must stand again afterwards. It also covers a value that lies partly in the file and partly in
  // the buffer.
  if (!FlushAtoms(writer)) return 0;
  const int64_t end = writer->heldStart;
  return FileSeek(writer->file, at, FILE_SEEK_SET) == at && WriteBE32(writer->file, value) &&
         FileSeek(writer->file, end, FILE_SEEK_SET) == end;
}

}  // namespace

int StartAtomWriter(AtomWriter* writer, FileHandle file) {
  writer->file = file;
  writer->heldCount = 0;
  writer->depth = 0;
  writer->heldStart = FileTell(file);
  writer->failed = writer->heldStart < 0;
  return !writer->failed;
}

int FlushAtoms(AtomWriter* writer) {
  if (writer->failed) return 0;
  if (writer->heldCount == 0) return 1;
  if (!WriteBytes(writer->file, writer->held, writer->heldCount)) return FailAtom(writer);
  // Start and count change together, so AtomWriterPosition gives the same answer before and after
  // a flush.
  writer->heldStart += writer->heldCount;
  writer->heldCount = 0;
  return 1;
}

uint32_t FailAtom(AtomWriter* writer) {
  writer->failed = 1;
  return 0;
}

void PutBytes(AtomWriter* writer, const void* bytes, size_t count) {
  const unsigned char* from = static_cast<const unsigned char*>(bytes);
  while (count > 0 && !writer->failed) {
    // A full buffer waits for the next byte before it is flushed. With 8190 bytes held, a 4-byte
    // value puts 2 bytes in, flushes, then puts 2 at the start of the buffer.
    if (writer->heldCount == ATOM_WRITER_HELD_BYTES && !FlushAtoms(writer)) return;
    const size_t room = ATOM_WRITER_HELD_BYTES - writer->heldCount;
    const size_t piece = count < room ? count : room;
    std::memcpy(writer->held + writer->heldCount, from, piece);
    writer->heldCount += static_cast<uint32_t>(piece);
    from += piece;
    count -= piece;
  }
}

void PutZeros(AtomWriter* writer, uint32_t count) {
  static const unsigned char kZeros[16] = {};
  while (count > 0) {
    const uint32_t piece = count < sizeof kZeros ? count : static_cast<uint32_t>(sizeof kZeros);
    PutBytes(writer, kZeros, piece);
    count -= piece;
  }
}

void PutBE16(AtomWriter* writer, uint16_t value) {
  unsigned char b[2];
  StoreBE16(b, value);
  PutBytes(writer, b, 2);
}

void PutBE32(AtomWriter* writer, uint32_t value) {
  unsigned char b[4];
  StoreBE32(b, value);
  PutBytes(writer, b, 4);
}

void PutBE64(AtomWriter* writer, uint64_t value) {
  unsigned char b[8];
  StoreBE64(b, value);
  PutBytes(writer, b, 8);
}

void PutFourCC(AtomWriter* writer, uint32_t code) {
  unsigned char b[4];
  StoreLE32(b, code);
  PutBytes(writer, b, 4);
}

void PutBE16List(AtomWriter* writer, std::initializer_list<uint16_t> values) {
  for (uint16_t value : values) PutBE16(writer, value);
}

void PutBE32List(AtomWriter* writer, std::initializer_list<uint32_t> values) {
  for (uint32_t value : values) PutBE32(writer, value);
}

void PutIdentityMatrix(AtomWriter* writer) {
  PutBE32List(writer, {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000});
}

void PatchBE32(AtomWriter* writer, int64_t at, uint32_t value) {
  if (writer->failed) return;
  // All four bytes must be in the buffer. With heldStart at 8192, a patch at 8190 takes the way
  // through the file.
  if (at >= writer->heldStart && at + 4 <= AtomWriterPosition(writer)) {
    StoreBE32(writer->held + (at - writer->heldStart), value);
    return;
  }
  if (!PatchInFile(writer, at, value)) FailAtom(writer);
}

int64_t BeginAtom(AtomWriter* writer, uint32_t type) {
  const int64_t start = AtomWriterPosition(writer);
  ++writer->depth;
  PutBE32(writer, 0);
  PutFourCC(writer, type);
  return start;
}

uint32_t EndAtom(AtomWriter* writer, int64_t start) {
  // The depth drops even after a failure, so begins and ends stay balanced.
  if (writer->depth > 0) --writer->depth;
  if (writer->failed) return 0;
  const int64_t end = AtomWriterPosition(writer);
  // Only the media data grows past 4 GiB (its head is written apart); the
  // atoms that describe it stay within 32-bit sizes.
  const uint64_t size = static_cast<uint64_t>(end - start);
  if (end < start || size > UINT32_MAX) {
    DisplayMessage(MSG_ERROR, kMovieTooLarge);
    return FailAtom(writer);
  }
  PatchBE32(writer, start, static_cast<uint32_t>(size));
  // A failed flush here sets the flag that the next line reads, so the outermost atom does not
  // report a size for bytes that never reached the file.
  if (writer->depth == 0) FlushAtoms(writer);
  return writer->failed ? 0 : static_cast<uint32_t>(size);
}
