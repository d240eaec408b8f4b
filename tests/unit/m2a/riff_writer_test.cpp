#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "avi/avi_write.h"
#include "tests/support/job_fixture.h"
#include "tests/unit/m2a/m2a_support.h"

namespace {

class RiffWriterTest : public JobTest {
 protected:
  // Runs `write` over a fresh file and gives back what reached it.
  template <typename Write>
  Bytes Written(Write write) {
    const std::string path = Path("riff");
    FileHandle file = FileCreate(path.c_str());
    EXPECT_NE(file, NO_FILE);
    RiffWriter writer = {file, 0};
    write(&writer);
    EXPECT_EQ(FileTell(file), FileLength(file)) << "the writer is left at the end";
    FileClose(file);
    return ReadWholeFile(path);
  }
};

// A chunk ended by measuring and one whose size is known up front come out
// alike: the size without the pad, the pad byte after odd data.
TEST_F(RiffWriterTest, ChunksOfEverySizeEndOnAnEvenOffset) {
  for (uint32_t size : {0u, 1u, 2u, 3u, 4097u}) {
    SCOPED_TRACE(size);
    const Bytes data = PatternBytes(size, 5);
    const uint32_t total = 8 + size + (size & 1);
    uint32_t measured = 0;
    const Bytes patched = Written([&](RiffWriter* w) {
      const RiffMark mark = BeginChunk(w, FourCC("abcd"));
      PutBytes(w, data.data(), data.size());
      measured = EndChunk(w, mark);
    });
    uint32_t known = 0;
    const Bytes direct = Written([&](RiffWriter* w) { known = PutRecordChunk(w, FourCC("abcd"), data.data(), size); });
    EXPECT_EQ(measured, total);
    EXPECT_EQ(known, total);
    ASSERT_EQ(patched.size(), total);
    EXPECT_EQ(patched, direct);
    EXPECT_EQ(ChunkIdText(GetLE32(patched, 0)), "abcd");
    EXPECT_EQ(GetLE32(patched, 4), size);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), patched.begin() + 8));
    if (size & 1) {
      EXPECT_EQ(patched.back(), 0);
    }
  }
}

// Each list counts its type, its children and their pad bytes; an outer
// list ended after an inner one is not thrown off by the inner patch.
TEST_F(RiffWriterTest, NestedListsGetTheirOwnSizes) {
  uint32_t results[4] = {};
  const Bytes out = Written([&](RiffWriter* w) {
    const RiffMark riff = BeginList(w, FCC_RIFF, FCC_AVI);
    const RiffMark list = BeginList(w, FCC_LIST, FCC_hdrl);
    const unsigned char three[3] = {1, 2, 3};
    results[0] = PutRecordChunk(w, FourCC("odd "), three, sizeof three);
    const RiffMark even = BeginChunk(w, FourCC("even"));
    PutLE32(w, 0x11223344);
    results[1] = EndChunk(w, even);
    results[2] = EndChunk(w, list);
    const RiffMark last = BeginChunk(w, FourCC("last"));
    PutBytes(w, three, 1);
    EndChunk(w, last);
    results[3] = EndChunk(w, riff);
  });
  EXPECT_EQ(results[0], 12u);
  EXPECT_EQ(results[1], 12u);
  EXPECT_EQ(results[2], 12u + 12 + 12);   // head, type and the two chunks
  EXPECT_EQ(results[3], 12u + 36 + 10);  // and the last chunk, padded
  ASSERT_EQ(out.size(), 58u);
  const struct {
    size_t at;
    const char* id;
    uint32_t size;
  } expected[] = {
      {0, "RIFF", 50}, {12, "LIST", 28}, {24, "odd ", 3}, {36, "even", 4}, {48, "last", 1},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    EXPECT_EQ(ChunkIdText(GetLE32(out, e.at)), e.id);
    EXPECT_EQ(GetLE32(out, e.at + 4), e.size);
  }
  EXPECT_EQ(ChunkIdText(GetLE32(out, 8)), "AVI ");
  EXPECT_EQ(ChunkIdText(GetLE32(out, 20)), "hdrl");
  EXPECT_EQ(out[35], 0);  // the pad after "odd "
  EXPECT_EQ(out[57], 0);  // the pad after "last"
}

// Once a write fails nothing more is written, not even after the handle
// would take bytes again; every later result is a failure.
TEST_F(RiffWriterTest, AFailureIsSticky) {
  const std::string path = Path("sticky");
  const FileHandle file = FileCreate(path.c_str());
  ASSERT_NE(file, NO_FILE);
  struct Step {
    const char* name;
    void (*run)(RiffWriter*);
  };
  const Step steps[] = {
      {"field", [](RiffWriter* w) { PutLE32(w, 1); }},
      {"four-character code", [](RiffWriter* w) { PutFourCC(w, FCC_LIST); }},
      {"record", [](RiffWriter* w) { PutRecord(w, MainAVIHeader{}); }},
      {"chunk", [](RiffWriter* w) { EXPECT_EQ(PutRecordChunk(w, FCC_avih, "ab", 2), 0u); }},
      {"ended chunk", [](RiffWriter* w) { EXPECT_EQ(EndChunk(w, BeginChunk(w, FCC_strf)), 0u); }},
      {"index", [](RiffWriter* w) { EXPECT_EQ(WriteIndexEntry(w, AVIINDEXENTRY{}), 0); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    RiffWriter writer = {NO_FILE, 0};
    PutFourCC(&writer, FCC_RIFF);
    ASSERT_TRUE(writer.failed);
    writer.file = file;
    step.run(&writer);
    EXPECT_TRUE(writer.failed);
    EXPECT_EQ(FileLength(file), 0);
  }
  FileClose(file);
}

}  // namespace
