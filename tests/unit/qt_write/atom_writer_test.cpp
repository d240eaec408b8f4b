#include <gtest/gtest.h>

#include <functional>

#include "tests/unit/qt_write/writer_fixture.h"

namespace {

class AtomWriterTest : public WriterTest {};

// A tree of atoms: each of `children` inside a container, a leaf holding
// `payload` bytes. The sizes must come out right whether the atom's head is
// still held by the writer or already in the file.
struct Tree {
  uint32_t type;
  uint32_t payload;
  std::vector<Tree> children;
};

void WriteTree(AtomWriter* w, const Tree& t) {
  const int64_t start = BeginAtom(w, t.type);
  PutBytes(w, PatternBytes(t.payload, t.payload).data(), t.payload);
  for (const Tree& child : t.children) WriteTree(w, child);
  EndAtom(w, start);
}

void ExpectTree(const Bytes& bytes, size_t at, const Tree& t, size_t* end) {
  const size_t start = at;
  EXPECT_EQ(GetLE32(bytes, at + 4), t.type);
  at += 8;
  EXPECT_EQ(Bytes(bytes.begin() + at, bytes.begin() + at + t.payload), PatternBytes(t.payload, t.payload));
  at += t.payload;
  for (const Tree& child : t.children) ExpectTree(bytes, at, child, &at);
  EXPECT_EQ(GetBE32(bytes, start), at - start) << FourChars(t.type);
  *end = at;
}

TEST_F(AtomWriterTest, SizesArePatchedFromWhereEachAtomEnds) {
  const uint32_t big = ATOM_WRITER_HELD_BYTES + 100;  // outgrows what the writer holds
  struct Case {
    const char* name;
    Tree tree;
  } cases[] = {
      {"empty leaf", {FCC_trak, 0, {}}},
      {"leaf", {FCC_stts, 24, {}}},
      {"nested", {FCC_moov, 0, {{FCC_mvhd, 100, {}}, {FCC_trak, 0, {{FCC_tkhd, 84, {}}, {FCC_mdia, 0, {}}}}}}},
      {"a leaf larger than what is held", {FCC_stsz, big, {}}},
      {"containers whose heads went to the file first",
       {FCC_moov, 3, {{FCC_trak, 0, {{FCC_stsz, big, {}}, {FCC_stco, 2 * big, {}}}}, {FCC_trak, 5, {}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    AtomWriter* w = Fresh();
    WriteTree(w, c.tree);
    EXPECT_EQ(w->failed, 0);
    // The outermost atom's end puts everything in the file.
    EXPECT_EQ(w->heldCount, 0u);
    EXPECT_EQ(FileTell(movie_), FileLength(movie_));
    const Bytes bytes = MovieBytes();
    size_t end = 0;
    ExpectTree(bytes, 0, c.tree, &end);
    EXPECT_EQ(end, bytes.size());
  }
  EXPECT_TRUE(fake_.Texts().empty());
}

// Once anything fails, nothing more reaches the file and every end fails,
// quietly: the writer that failed has said what there was to say.
TEST_F(AtomWriterTest, AFailureIsStickyAndWritesNothingMore) {
  struct Case {
    const char* name;
    std::function<void(AtomWriter*)> fail;
  } cases[] = {
      {"a writer gives up", [](AtomWriter* w) { FailAtom(w); }},
      {"the disk refuses",
       [](AtomWriter* w) {
         // The file layer hands a filled block of 128 KiB to the disk at once.
         FileFailWriteAfter(1);
         PutZeros(w, 256 * 1024);
         FileFailWriteAfter(0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    AtomWriter* w = Fresh();
    const int64_t outer = BeginAtom(w, FCC_moov);
    const int64_t inner = BeginAtom(w, FCC_trak);
    PutBE32(w, 7);
    c.fail(w);
    EXPECT_EQ(w->failed, 1);
    const int64_t length = FileLength(movie_);
    PutBE32List(w, {1, 2, 3});
    PutBytes(w, PatternBytes(3 * ATOM_WRITER_HELD_BYTES, 1).data(), 3 * ATOM_WRITER_HELD_BYTES);
    const int64_t leaf = BeginAtom(w, FCC_stsz);
    EXPECT_EQ(EndAtom(w, leaf), 0u);
    EXPECT_EQ(EndAtom(w, inner), 0u);
    EXPECT_EQ(EndAtom(w, outer), 0u);
    EXPECT_EQ(FlushAtoms(w), 0);
    EXPECT_EQ(FileLength(movie_), length);
    EXPECT_TRUE(fake_.Texts().empty());
  }
}

TEST_F(AtomWriterTest, AValueIsPatchedWhereverItLies) {
  AtomWriter* w = Fresh();
  const int64_t start = BeginAtom(w, FCC_stsc);
  const int64_t count = AtomWriterPosition(w);
  PutBE32(w, 0);
  PutZeros(w, 2 * ATOM_WRITER_HELD_BYTES);  // the count is in the file by now
  const int64_t last = AtomWriterPosition(w);
  PutBE32(w, 0);
  PatchBE32(w, count, 0x01020304);
  PatchBE32(w, last, 0x05060708);
  ASSERT_EQ(EndAtom(w, start), 12u + 2 * ATOM_WRITER_HELD_BYTES + 4);
  const Bytes bytes = MovieBytes();
  EXPECT_EQ(GetBE32(bytes, static_cast<size_t>(count)), 0x01020304u);
  EXPECT_EQ(GetBE32(bytes, static_cast<size_t>(last)), 0x05060708u);
}

}  // namespace
