// Writing atoms: each atom begins with a size to patch and its type, and
// ends where its last child ends; the size is patched from there. Every atom
// writer of the movie goes through one AtomWriter.
//
// Failures are sticky: once a write fails (or a writer marks the atom it
// cannot describe as failed), every later write does nothing and every
// EndAtom returns 0, so a writer checks `failed` once at the end.
//
// The writer holds the bytes it has not yet handed to the file: an atom
// that ends while its head is still held gets its size patched in memory,
// without a seek. Only atoms that outgrow the held bytes are patched in the
// file. Whatever is held goes to the file when the outermost atom ends, or
// at FlushAtoms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/file_io.h"

constexpr uint32_t ATOM_WRITER_HELD_BYTES = 8192;

struct AtomWriter {
  FileHandle file;
  int failed;
  int64_t heldStart;  // file position of held[0]
  uint32_t heldCount;
  uint32_t depth;     // atoms begun and not ended
  unsigned char held[ATOM_WRITER_HELD_BYTES];
};

// Starts writing at the file's position (0 on failure, which is then sticky).
int StartAtomWriter(AtomWriter* writer, FileHandle file);
// Where the next byte goes.
inline int64_t AtomWriterPosition(const AtomWriter* writer) { return writer->heldStart + writer->heldCount; }
// Hands the held bytes to the file; 1 when nothing has failed.
int FlushAtoms(AtomWriter* writer);
// Marks the atom being written as failed; returns 0 for the writer to return.
uint32_t FailAtom(AtomWriter* writer);

void PutBytes(AtomWriter* writer, const void* bytes, size_t count);
void PutZeros(AtomWriter* writer, uint32_t count);
void PutBE16(AtomWriter* writer, uint16_t value);
void PutBE32(AtomWriter* writer, uint32_t value);
void PutBE64(AtomWriter* writer, uint64_t value);
// Codes go out in reading order, never byte-swapped.
void PutFourCC(AtomWriter* writer, uint32_t code);
void PutBE16List(AtomWriter* writer, std::initializer_list<uint16_t> values);
void PutBE32List(AtomWriter* writer, std::initializer_list<uint32_t> values);
void PutIdentityMatrix(AtomWriter* writer);
// Writes a 32-bit value over bytes already written at `at`.
void PatchBE32(AtomWriter* writer, int64_t at, uint32_t value);

// Writes a size to patch and the type; returns where the atom starts.
int64_t BeginAtom(AtomWriter* writer, uint32_t type);
// Patches the size of the atom begun at `start` from where it ends and
// returns it; 0 on failure. An atom larger than its 32-bit size can
// describe is reported here.
uint32_t EndAtom(AtomWriter* writer, int64_t start);

constexpr const char* kMovieTooLarge = "The movie's atoms would be larger than 4 GB, which their sizes cannot describe";

