/*
 * Checks the 16- and 32-bit big-endian file reads and writes, and the copying of a four-character
 * code into chars. Reads start from a temp file of known bytes, while writes go to a new file that
 * is closed and then read back whole. The read and write calls return 1 on success and 0 on
 * failure, and the failure cases also check that the destination or the file is left as it was.
 */
#include <gtest/gtest.h>

#include "quicktime/atoms.h"
#include "tests/support/avi_builder.h"

namespace {

FileHandle OpenBytes(const Bytes& bytes, const char* name) {
  return FileOpenRead(WriteTempFile(bytes, name).c_str());
}

TEST(ByteOrder, ReadsHighByteFirst) {
  FileHandle f = OpenBytes({0x01, 0x02, 0x00, 0x00, 0x02, 0x58, 0xFE, 0xDC, 0xBA, 0x98}, "be_read");
  ASSERT_NE(f, NO_FILE);
  uint16_t v16 = 0;
  uint32_t v32 = 0;
  ASSERT_EQ(ReadBE16(f, &v16), 1);
  // 0x0102 is 258; the other byte order would give 513.
  EXPECT_EQ(v16, 258);
  ASSERT_EQ(ReadBE32(f, &v32), 1);
  EXPECT_EQ(v32, 600u);
  ASSERT_EQ(ReadBE32(f, &v32), 1);
  EXPECT_EQ(v32, 0xFEDCBA98u);
  EXPECT_EQ(FileTell(f), 10);
  FileClose(f);
}

TEST(ByteOrder, ShortReadsLeaveTheDestinationUntouched) {
  struct Case {
    Bytes left;
    bool wide;
  } cases[] = {{{}, false}, {{0x01}, false}, {{}, true}, {{0x01}, true}, {{0x01, 0x02}, true},
               {{0x01, 0x02, 0x03}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.left.size() << " bytes, " << (c.wide ? 32 : 16) << " bits");
    FileHandle f = OpenBytes(c.left, "be_short");
    ASSERT_NE(f, NO_FILE);
    if (c.wide) {
      // A nonzero start value would show a partly read number stored on failure.
      uint32_t v = 0xCAFEF00D;
      EXPECT_EQ(ReadBE32(f, &v), 0);
      EXPECT_EQ(v, 0xCAFEF00Du);
    } else {
      uint16_t v = 0xBEEF;
      EXPECT_EQ(ReadBE16(f, &v), 0);
      EXPECT_EQ(v, 0xBEEF);
    }
    FileClose(f);
  }
}

TEST(ByteOrder, WritesHighByteFirst) {
  std::string path = TempPath("be_write");
  FileHandle f = FileCreate(path.c_str());
  ASSERT_NE(f, NO_FILE);
  EXPECT_EQ(WriteBE32(f, 600), 1);
  EXPECT_EQ(WriteBE16(f, 0x0102), 1);
  EXPECT_EQ(WriteBE32(f, 0xFEDCBA98), 1);
  ASSERT_EQ(FileClose(f), 1);
  EXPECT_EQ(ReadWholeFile(path), (Bytes{0x00, 0x00, 0x02, 0x58, 0x01, 0x02, 0xFE, 0xDC, 0xBA, 0x98}));
}

TEST(ByteOrder, FailedWritesReportFailure) {
  EXPECT_EQ(WriteBE16(NO_FILE, 1), 0);
  EXPECT_EQ(WriteBE32(NO_FILE, 1), 0);
  std::string path = TempPath("be_closed");
  FileHandle f = FileCreate(path.c_str());
  ASSERT_NE(f, NO_FILE);
  FileClose(f);
  // The variable still holds the old handle value, which must be refused once closed.
  EXPECT_EQ(WriteBE32(f, 1), 0);
  EXPECT_TRUE(ReadWholeFile(path).empty());
}

TEST(ByteOrder, FourCcToCharsStoresFileOrderWithoutTerminator) {
  char out[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  FourCcToChars(out, FCC_soun);
  // The two x's left at the end show that no zero byte follows the four characters.
  EXPECT_EQ(std::string(out, 6), "sounxx");
  FourCcToChars(out, FourCC("raw "));
  EXPECT_EQ(std::string(out, 4), "raw ");
}

}  // namespace
