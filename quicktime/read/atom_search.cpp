// The one forward search over atom headers that every movie reader uses.
#include "platform/messages.h"
#include "platform/stop_flag.h"
#include "quicktime/read/movie_read.h"

namespace {

// The search descends into these; everything else is skipped whole.
constexpr uint32_t kContainerAtoms[] = {
    FCC_moov, FCC_trak, FCC_mdia, FCC_minf, FCC_dinf, FCC_stbl, FCC_edts, FCC_clip, FCC_matt,
};

constexpr uint32_t ATOM_HEADER = 8;
constexpr uint32_t EXTENDED_SIZE = 1;  // a 64-bit size follows the type
constexpr uint32_t TO_END = 0;         // runs to the end of the file
constexpr uint64_t MAX_ATOM_SIZE = static_cast<uint64_t>(INT64_MAX);

int ReadFourCc(FileHandle file, uint32_t* code) {
  unsigned char bytes[4];
  if (FileRead(file, bytes, 4) != 4) return 0;
  *code = MakeFourCC(static_cast<char>(bytes[0]), static_cast<char>(bytes[1]), static_cast<char>(bytes[2]),
                     static_cast<char>(bytes[3]));
  return 1;
}

// Reads the 64-bit size behind a size field of 1. 0 when it cannot be read
// or is smaller than its own 16-byte header; sizes no file position can
// reach are taken as reaching the farthest one.
uint64_t ReadExtendedSize(FileHandle file) {
  uint64_t length = 0;
  if (!ReadBE64(file, &length) || length < 2 * ATOM_HEADER) return 0;
  return length > MAX_ATOM_SIZE ? MAX_ATOM_SIZE : length;
}

}  // namespace

int IsContainerAtom(uint32_t type) {
  for (uint32_t container : kContainerAtoms) {
    if (type == container) return 1;
  }
  return 0;
}

int ReadAtomHead(FileHandle file, uint32_t* type, uint64_t* size) {
  uint32_t stored = 0;
  if (!ReadBE32(file, &stored) || !ReadFourCc(file, type)) return 0;
  uint64_t length = stored;
  if (stored == EXTENDED_SIZE) {
    length = ReadExtendedSize(file);
    if (length == 0) return 0;
    length -= ATOM_HEADER;  // the position is now past the 16-byte header
  }
  *size = length;
  return 1;
}

int SkipAtomBody(FileHandle file, uint64_t size) {
  // 0 (runs to the end of the file: nothing follows) and 2..7 cannot be
  // walked over.
  if (size < ATOM_HEADER) return 0;
  const uint64_t skip = size - ATOM_HEADER;
  return skip == 0 || FileSeek(file, static_cast<int64_t>(skip), FILE_SEEK_CUR) >= 0;
}

// Depth-first over headers from the current position. Positions only move
// forward, so every walk ends. An atom with a 64-bit size is returned as if
// its header were 8 bytes long (size less 8), so that callers computing
// "contents = size - 8" and "end = position + size - 8" stay right.
uint64_t FindAtom(FileHandle file, uint32_t type) {
  for (;;) {
    // A long walk gives up at once when asked to stop.
    if (StopRequested()) return 0;
    uint32_t atomType = 0;
    uint64_t size = 0;
    if (!ReadAtomHead(file, &atomType, &size)) return 0;
    if (atomType == type) return size;
    if (IsContainerAtom(atomType)) continue;
    if (!SkipAtomBody(file, size)) return 0;
  }
}

int CheckTopLevelAtoms(FileHandle file) {
  const int64_t saved = FileTell(file);
  const int64_t length = FileLength(file);
  if (saved < 0 || length < 0) return 0;
  int ok = 1;
  for (int64_t at = 0; ok && length - at >= static_cast<int64_t>(ATOM_HEADER);) {
    uint32_t stored = 0;
    uint32_t type = 0;
    if (FileSeek(file, at, FILE_SEEK_SET) != at || !ReadBE32(file, &stored) || !ReadFourCc(file, &type)) break;
    if (stored == TO_END) break;  // the last atom
    uint64_t size = stored;
    if (stored == EXTENDED_SIZE) {
      char name[5] = {0, 0, 0, 0, 0};
      FourCcToChars(name, type);
      if (!ReadBE64(file, &size) || size < 2 * ATOM_HEADER) {
        DisplayMessageF(MSG_ERROR, "The '%s' atom at offset %lld has a 64-bit size too small for its header", name,
                        static_cast<long long>(at));
        ok = 0;
      } else if (size > static_cast<uint64_t>(length - at)) {
        DisplayMessageF(MSG_ERROR, "The '%s' atom at offset %lld has a 64-bit size that runs past the end of the file",
                        name, static_cast<long long>(at));
        ok = 0;
      }
    }
    // A 32-bit size past the end is a file cut short, read as far as it goes.
    if (!ok || size < ATOM_HEADER || size > static_cast<uint64_t>(length - at)) break;
    at += static_cast<int64_t>(size);
  }
  if (FileSeek(file, saved, FILE_SEEK_SET) != saved) return 0;
  return ok;
}
