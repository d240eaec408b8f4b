/*
 * Copies single planned chunks between temporary files and compares what lands on disk with
 * expected bytes prepared beside each case. The fixture's Copy sets up the source, the plan record
 * and the writer for one call; the tests then judge the returned byte count and, where the copy
 * succeeds, the file read back. The index test first fills a plan file through WritePlannedChunk,
 * then has WriteAviIndex turn those records into an idx1 chunk.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "avi/avi_format.h"
#include "core/job.h"
#include "core/work_files.h"
#include "tests/support/job_fixture.h"
#include "tests/unit/m2a/m2a_support.h"

namespace {

class ChunkCopyTest : public JobTest {
 protected:
  // Copies `data` as one planned chunk; returns the result and the bytes written.
  uint32_t Copy(const Bytes& data, uint32_t length, PcmChange change, Bytes* written) {
    const std::string sourcePath = WriteTempFile(data, "chunk-source");
    FileHandle source = FileOpenRead(sourcePath.c_str());
    const std::string outPath = Path("chunk.avi");
    // Every call reuses this path, so the exact size checks rely on FileCreate starting from an
    // empty file: a 2,205-byte case follows longer ones.
    FileHandle destination = FileCreate(outPath.c_str());
    const PlannedChunk record = {FourCC("01wb"), 0, 0, length, length, 4, 0};
    RiffWriter writer = {destination, 0};
    const uint32_t result = CopyPlannedChunk(&writer, record, source, change);
    FileClose(source);
    FileClose(destination);
    *written = ReadWholeFile(outPath);
    return result;
  }
};

Bytes Unsigned(Bytes b) {
  // Adding 0x80 wraps modulo 256 and so maps signed to unsigned samples: 0x00 becomes 0x80, 0x7F
  // becomes 0xFF, 0x80 becomes 0x00.
  for (uint8_t& v : b) v = static_cast<uint8_t>(v + 0x80);
  return b;
}
// The first and last byte of every 24-bit sample exchanged.
Bytes SwappedTriples(Bytes b) {
  // The bound leaves a tail shorter than three bytes untouched; 12 34 56 becomes 56 34 12.
  for (size_t i = 0; i + 2 < b.size(); i += 3) std::swap(b[i], b[i + 2]);
  return b;
}
Bytes Starting(std::initializer_list<uint8_t> head, size_t count) {
  Bytes b = PatternBytes(count, 3);
  // The copy is unchecked, so count must be at least the length of head.
  std::copy(head.begin(), head.end(), b.begin());
  return b;
}

TEST_F(ChunkCopyTest, DataIsConvertedAsTheRulesSay) {
  struct Case {
    const char* name;
    Bytes data;
    PcmChange change;
    Bytes expected;  // the chunk's data as written
  };
  const Bytes video = PatternBytes(10000, 1);
  const Bytes sound16 = Starting({0x12, 0x34, 0x56, 0x78}, 8820);
  const Bytes twos8 = Starting({0x00, 0x7F, 0x80, 0xFF}, 2205);
  const Bytes raw8 = PatternBytes(2205, 2);
  // Odd 16-bit data across two pieces: pairs never straddle, the last byte stays.
  const Bytes odd16 = PatternBytes(4096 + 4097, 4);
  // 24-bit stereo over three pieces: no sample may straddle a piece's end.
  const Bytes sound24 = Starting({0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF}, 6 * 1500 + 3);
  const std::vector<Case> cases = {
      {"video in pieces of 4,096", video, PCM_AS_IS, video},
      {"16-bit twos", sound16, MoviePcmToAvi(FCC_twos, 16), Swapped(sound16)},
      {"16-bit sowt", sound16, MoviePcmToAvi(FCC_sowt, 16), sound16},
      {"8-bit twos", twos8, MoviePcmToAvi(FCC_twos, 8), Unsigned(twos8)},
      {"8-bit raw", raw8, MoviePcmToAvi(FCC_raw, 8), raw8},
      {"odd 16-bit", odd16, PCM_SWAP_PAIRS, Swapped(odd16)},
      {"24-bit twos", sound24, MoviePcmToAvi(FCC_twos, 24), SwappedTriples(sound24)},
      {"24-bit sowt", sound24, MoviePcmToAvi(FCC_sowt, 24), sound24},
      {"empty", {}, PCM_SWAP_PAIRS, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    const uint32_t length = static_cast<uint32_t>(c.data.size());
    // RIFF chunks are padded to an even length. For 2,205 bytes the pad is 1, and the total is 8 +
    // 2205 + 1 = 2214.
    const uint32_t pad = length & 1;
    EXPECT_EQ(Copy(c.data, length, c.change, &out), 8 + length + pad);
    // This has to stop the case on failure, because the checks below read from out without testing
    // its size.
    ASSERT_EQ(out.size(), 8 + length + pad);
    EXPECT_EQ(ChunkIdText(GetLE32(out, 0)), "01wb");
    // The length in the chunk's head leaves the pad byte out.
    EXPECT_EQ(GetLE32(out, 4), length);
    EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), out.begin() + 8));
    if (pad) {
      EXPECT_EQ(out.back(), 0);
    }
  }
}

// The expected bytes are spelled out here, so these checks do not lean on Swapped or Unsigned
// being right.
TEST_F(ChunkCopyTest, SpecimenBytes) {
  Bytes out;
  EXPECT_EQ(Copy(Starting({0x12, 0x34, 0x56, 0x78}, 8820), 8820, PCM_SWAP_PAIRS, &out), 8828u);
  EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 12), (Bytes{0x34, 0x12, 0x78, 0x56}));
  EXPECT_EQ(Copy(Starting({0x00, 0x7F, 0x80, 0xFF}, 2205), 2205, PCM_FLIP_SIGN, &out), 2214u);
  EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 12), (Bytes{0x80, 0xFF, 0x00, 0x7F}));
  EXPECT_EQ(GetLE32(out, 4), 2205u);
}

TEST_F(ChunkCopyTest, DataMissingFromTheSourceFails) {
  Bytes out;
  // The plan asks for 6,000 bytes of a 5,000-byte source; a result of 0 is how the copy reports
  // failure.
  EXPECT_EQ(Copy(PatternBytes(5000, 1), 6000, PCM_AS_IS, &out), 0u);
}

TEST_F(ChunkCopyTest, IndexIsThePlanFileBehindAnIdx1Head) {
  ASSERT_EQ(OpenTempFiles(1), 1u);
  const FileHandle plan = TempFileHandle(0);
  const std::vector<AVIINDEXENTRY> entries = {
      {FourCC("00dc"), 0x10, 4, 100}, {FourCC("01wb"), 0, 112, 2205}, {FourCC("00dc"), 0, 2326, 7}};
  RiffWriter planWriter = {plan, 0};
  // The index must repeat the id, flags, chunk length and chunk offset given here; the 5000
  // belongs to the plan alone and must not turn up in it.
  for (const AVIINDEXENTRY& e : entries)
    ASSERT_TRUE(WritePlannedChunk(&planWriter, {e.ckid, e.dwFlags, 5000, 7, e.dwChunkLength, e.dwChunkOffset, 0}));

  const std::string outPath = Path("index.avi");
  FileHandle destination = FileCreate(outPath.c_str());
  ASSERT_TRUE(WriteFourCC(destination, FCC_RIFF));
  // The writer counts from 0 although the file already holds four bytes. The result is thus the
  // index alone, 8 + 3 * 16 = 56, while the file position is 60.
  RiffWriter writer = {destination, 0};
  EXPECT_EQ(WriteAviIndex(&writer, plan, 3), 56u);
  EXPECT_EQ(FileTell(destination), 60);
  FileClose(destination);
  const Bytes out = ReadWholeFile(outPath);
  ASSERT_EQ(out.size(), 60u);
  EXPECT_EQ(ChunkIdText(GetLE32(out, 4)), "idx1");
  EXPECT_EQ(GetLE32(out, 8), 48u);
  const std::vector<AVIINDEXENTRY> written = ParseEntries(out, 12);
  ASSERT_EQ(written.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(written[i].ckid, entries[i].ckid);
    EXPECT_EQ(written[i].dwFlags, entries[i].dwFlags);
    EXPECT_EQ(written[i].dwChunkOffset, entries[i].dwChunkOffset);
    EXPECT_EQ(written[i].dwChunkLength, entries[i].dwChunkLength);
  }

  // Without the plan file there is no index.
  CloseTempFiles();
  destination = FileCreate(outPath.c_str());
  writer = {destination, 0};
  EXPECT_EQ(WriteAviIndex(&writer, TempFileHandle(0), 3), 0u);
  FileClose(destination);
}

}  // namespace
