#include "avi/avi_write.h"
#include "core/job.h"
#include "core/messages.h"
#include "core/work_files.h"

uint32_t CopyPlannedChunk(AVIINDEXENTRY record, unsigned char* copyBuffer, FileHandle source,
                          FileHandle destination, int audio16, int twosAudio) {
  // The result (8 + length + pad) must itself fit; planning never lets a
  // chunk come near this.
  if (!copyBuffer || record.dwChunkLength > UINT32_MAX - 9) return 0;
  if (!WriteFourCC(destination, record.ckid) || !WriteLE32(destination, record.dwChunkLength)) return 0;
  uint32_t remaining = record.dwChunkLength;
  uint32_t written = 0;
  while (remaining != 0) {
    const uint32_t piece = remaining <= COPY_BUFFER_SIZE ? remaining : COPY_BUFFER_SIZE;
    const bool padDue = remaining <= COPY_BUFFER_SIZE && (remaining & 1);
    if (FileRead(source, copyBuffer, piece) != static_cast<long>(piece)) return 0;
    ConvertPcm(copyBuffer, piece, audio16 ? PCM_SWAP_PAIRS : twosAudio ? PCM_FLIP_SIGN : PCM_AS_IS);
    if (FileWrite(destination, copyBuffer, piece) != static_cast<long>(piece)) return 0;
    written += piece;
    remaining -= piece;
    if (padDue) {
      const unsigned char pad = 0;
      if (FileWrite(destination, &pad, 1) != 1) return 0;
      written += 1;
    }
  }
  return written + 8;
}

uint32_t WriteAviIndex(FileHandle destination) {
  const FileHandle planFile = TempFileHandle(0);
  const uint32_t count = gJob.PlannedChunkCount;
  if (planFile == NO_FILE) return 0;
  // Planning keeps the whole file below 4 GiB, so 16 bytes per record fit.
  if (count > (UINT32_MAX - 8) / 16) return 0;
  if (!WriteFourCC(destination, FCC_idx1)) return 0;
  const int64_t sizePos = FileTell(destination);
  if (sizePos < 0 || !WriteLE32(destination, 0)) return 0;
  if (FileSeek(planFile, 0, FILE_SEEK_SET) < 0 || FileSeek(destination, 0, FILE_SEEK_END) < 0) return 0;
  uint32_t size = 0;
  unsigned char entry[sizeof(AVIINDEXENTRY)];
  for (uint32_t i = 0; i < count; ++i) {
    if (FileRead(planFile, entry, sizeof entry) != static_cast<long>(sizeof entry)) return 0;
    if (FileWrite(destination, entry, sizeof entry) != static_cast<long>(sizeof entry)) return 0;
    size += sizeof entry;
  }
  if (FileSeek(destination, sizePos, FILE_SEEK_SET) < 0 || !WriteLE32(destination, size) ||
      FileSeek(destination, 0, FILE_SEEK_END) < 0)
    return 0;
  return size + 8;
}
