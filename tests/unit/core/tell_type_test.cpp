/*
 * Checks how TellSourceType picks a conversion direction from a file's leading bytes and a title.
 * The loop writes a case's bytes to disk, opens the file, asks for the type and, where the case
 * gives a position, checks that the handle stands at it afterwards. A type of 0 means that neither
 * direction was recognised.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/job.h"
#include "tests/support/job_fixture.h"

namespace {

class TellTypeTest : public JobTest {};

TEST_F(TellTypeTest, ContentThenExtension) {
  struct Case {
    const char* title;
    std::string bytes;
    int type;
    int64_t positionAfter;  // -1: not checked
  };
  // The explicit length keeps the NUL bytes; without it the string would end after "RIFF".
  const std::string riff = std::string("RIFF\0\0\0\0AVI ", 12);
  const std::string moov = std::string("\0\0\0\x10moov\0\0\0\0", 12);
  const std::string mdat = std::string("\0\0\0\x10mdat\0\0\0\0", 12);
  // The literal is split because 'f' is a hex digit and would otherwise be read as part of the
  // \x14 escape.
  const std::string ftyp = std::string("\0\0\0\x14" "ftypqt  ", 12);
  const Case cases[] = {
      {"CLIP.AVI", "garbage!", CONV_AVI_TO_MOV, 0},
      {"CLIP.MOV", "garbage!", CONV_MOV_TO_AVI, 0},
      {"clip.avi", riff, CONV_AVI_TO_MOV, 0},
      {"clip.mov", moov, CONV_MOV_TO_AVI, 0},
      {"clip.dat", mdat, CONV_MOV_TO_AVI, 0},
      {"clip.mov", ftyp, CONV_MOV_TO_AVI, 0},
      {"clip", riff, CONV_AVI_TO_MOV, 0},
      // The content wins over the name.
      {"CLIP.AVI", moov, CONV_MOV_TO_AVI, 0},
      {"CLIP.MOV", riff, CONV_AVI_TO_MOV, 0},
      {"clip.mp4", std::string("\0\0\0\x18" "ftypisom", 12), CONV_MOV_TO_AVI, 0},
      {"clip.m4v", std::string("\0\0\0\x08" "wide", 8), CONV_MOV_TO_AVI, 0},
      {"clip.mp4", "garbage!", 0, 0},
      {"clip.avi", moov.substr(0, 4) + "junk1234", 0, -1},
      {"clip.txt", "RIF", 0, -1},
      {"clip.txt", "1234moo", 0, -1},
      {"clip.mov", "", 0, -1},
  };
  for (const Case& c : cases) {
    std::string path = Path("source");
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    fclose(f);
    FileHandle h = FileOpenRead(path.c_str());
    ASSERT_NE(h, NO_FILE);
    EXPECT_EQ(TellSourceType(h, c.title), c.type) << c.title << " " << c.bytes.size();
    if (c.positionAfter >= 0) {
      EXPECT_EQ(FileTell(h), c.positionAfter) << c.title;
    }
    FileClose(h);
  }
}

}  // namespace
