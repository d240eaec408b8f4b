/*
 * Drives opening a source and beginning or ending a conversion against real files in a test
 * folder, then checks the global job state, the recorded message boxes and what is left on disk.
 * Most tests write a small generated AVI or movie, open it with OpenSource, and pass a destination
 * path to BeginConversion. A source has to be open before a conversion can begin. Message boxes
 * pile up in fake_, so tests clear them between attempts to see just the latest texts. The palette
 * tests check the attached colour tables by entry count and by the bytes at both ends.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "tests/support/avi_builder.h"
#include "tests/support/job_fixture.h"
#include "tests/support/mov_builder.h"

namespace {

class SourceTest : public JobTest {
 protected:
  // Opens with "wb", so writing a name again replaces its content; the loops that reuse one name
  // depend on this.
  std::string Write(const Bytes& bytes, const std::string& name) {
    std::string path = Path(name);
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
  }
  // The source has three video frames and sound. The default title ends in upper-case .AVI, which
  // matters to the destination extension checks that compare case.
  std::string OpenAvi(const std::string& name = "clip.AVI") {
    std::string path = Write(BuildAvi(SimpleAviRecipe(3, true)), name);
    EXPECT_TRUE(OpenSource(path.c_str(), name.c_str()));
    return path;
  }
  // Follows symbolic links, so a dangling link counts as absent.
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }
};

TEST_F(SourceTest, OpenRefusals) {
  const char* const kNeither = "The file is neither an AVI file nor a QuickTime or MP4 movie";
  struct Case {
    const char* title;
    Bytes bytes;
    std::vector<std::string> messages;
  };
  // The short inputs stop inside a signature: "RIF" is three bytes of a four-byte code, and the
  // "moo" case ends one byte before an eight-byte atom head is complete. The last case is a full
  // RIFF/AVI signature with nothing behind it, so the type is recognised and just the header
  // message appears.
  const Case cases[] = {
      {"clip.txt", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, {kNeither, "Could not read video file headers"}},
      {"clip.txt", Bytes{'R', 'I', 'F'}, {kNeither, "Could not read video file headers"}},
      {"clip", Bytes{0, 0, 0, 8, 'm', 'o', 'o'}, {kNeither, "Could not read video file headers"}},
      {"clip.mp4", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, {kNeither, "Could not read video file headers"}},
      {"CLIP.AVI", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, {"Could not read video file headers"}},
  };
  for (const Case& c : cases) {
    fake_.boxes.clear();
    std::string path = Write(c.bytes, "source");
    EXPECT_FALSE(OpenSource(path.c_str(), c.title)) << c.title;
    EXPECT_EQ(fake_.Texts(), c.messages) << c.title;
    // A refused open has to leave the job as if nothing had been opened. The open count also
    // catches a handle that was left open although the job's field was reset.
    EXPECT_EQ(gJob.sourceOpen, 0);
    EXPECT_EQ(gJob.sourceFile, NO_FILE);
    EXPECT_EQ(FileOpenCount(), 0);
  }
  fake_.boxes.clear();
  EXPECT_FALSE(OpenSource(Path("missing").c_str(), "missing.AVI"));
  EXPECT_EQ(fake_.Texts(), std::vector<std::string>{"Could not open source file\nNo such file"});
}

// The content decides the type; a name that says otherwise gets a warning.
TEST_F(SourceTest, ContentDecidesTheTypeOverTheName) {
  SetWarnings(1);
  const std::string avi = Write(BuildAvi(SimpleAviRecipe(3, true)), "avi-content");
  const std::string movie = Write(BuildMovie(SimpleMovieRecipe(3, true)), "movie-content");
  struct Case {
    const std::string* path;
    const char* title;
    int type;
    std::vector<std::string> messages;
  };
  // The last two cases expect no warning: .M4V agrees with a movie, and .bin claims neither type.
  const Case cases[] = {
      {&movie, "clip.avi", CONV_MOV_TO_AVI,
       {"The file is named as an AVI file but holds a movie: it is read as a movie"}},
      {&movie, "CLIP.AVI", CONV_MOV_TO_AVI,
       {"The file is named as an AVI file but holds a movie: it is read as a movie"}},
      {&avi, "clip.mp4", CONV_AVI_TO_MOV, {"The file is named as a movie but holds an AVI file: it is read as one"}},
      {&avi, "CLIP.MOV", CONV_AVI_TO_MOV, {"The file is named as a movie but holds an AVI file: it is read as one"}},
      {&movie, "clip.M4V", CONV_MOV_TO_AVI, {}},
      {&movie, "clip.bin", CONV_MOV_TO_AVI, {}},
  };
  for (const Case& c : cases) {
    ClearWarningLog();
    EXPECT_TRUE(OpenSource(c.path->c_str(), c.title)) << c.title;
    EXPECT_EQ(gJob.conversionType, c.type) << c.title;
    std::vector<std::string> shown;
    // Opening may log other warnings too, so just the lines that start with the naming text are
    // compared; rfind with position 0 is a prefix test.
    for (int i = 0; i < WarningLineCount(); i++)
      if (std::string(WarningLine(i)).rfind("The file is named", 0) == 0) shown.push_back(WarningLine(i));
    EXPECT_EQ(shown, c.messages) << c.title;
    CloseSource();
  }
}

TEST_F(SourceTest, LowerCaseAviWithRiffOpensAsAvi) {
  OpenAvi("clip.avi");
  EXPECT_EQ(gJob.conversionType, CONV_AVI_TO_MOV);
  EXPECT_EQ(gJob.sourceOpen, 1);
  // Opening alone attaches no palette; that takes a separate AttachPalette call.
  EXPECT_EQ(gJob.paletteAttached, 0);
  EXPECT_STREQ(gJob.sourceTitle, "clip.avi");
  CloseSource();
  EXPECT_EQ(gJob.sourceOpen, 0);
  // Closing must clear the pointers and the stream count together, or later code could walk
  // streams that are gone.
  EXPECT_EQ(gJob.mainHeader, nullptr);
  EXPECT_EQ(gJob.streams, nullptr);
  EXPECT_EQ(gJob.tables.streamCount, 0u);
  EXPECT_EQ(gJob.conversionType, CONV_AVI_TO_MOV);  // kept by closing
  EXPECT_EQ(FileOpenCount(), 0);
}

TEST_F(SourceTest, DestinationExtensionMustDifferFromTheSourceFormat) {
  OpenAvi();
  EXPECT_FALSE(BeginConversion(Path("out.AVI").c_str()));
  EXPECT_EQ(fake_.Texts(), std::vector<std::string>{"Invalid File Extension"});
  // The extension is refused before the destination is created.
  EXPECT_FALSE(Exists(Path("out.AVI")));
  EXPECT_EQ(gJob.state, STEP_IDLE);
  // Case matters, and only the file name's own extension counts.
  std::filesystem::create_directory(Path("dir.AVI"));
  // The folder ends in .AVI but the file in .avi. Accepting this path shows both that the folder's
  // name is not searched and that .avi is not treated as .AVI.
  EXPECT_TRUE(BeginConversion(Path("dir.AVI/out.avi").c_str()));
  EndConversion();
  CloseSource();

  fake_.boxes.clear();
  std::string movie = Write(BuildMovie(SimpleMovieRecipe(2, false)), "movie.MOV");
  // The conditional keeps the failure text from indexing an empty box list.
  ASSERT_TRUE(OpenSource(movie.c_str(), "movie.MOV")) << (fake_.boxes.empty() ? "" : fake_.boxes[0].text);
  EXPECT_FALSE(BeginConversion(Path("out.MOV").c_str()));
  EXPECT_EQ(fake_.Texts(), std::vector<std::string>{"Invalid File Extension"});
  // For a movie source the rule is mirrored: .MOV is refused and .AVI goes through, into the first
  // state of the other direction.
  EXPECT_TRUE(BeginConversion(Path("out.AVI").c_str()));
  EXPECT_EQ(gJob.state, STEP_M2A_TABLES);
}

TEST_F(SourceTest, BeginConversionEntersTheFirstStateAndSwapsStartForStop) {
  OpenAvi();
  SetStatusText("old text");
  // Counted after the status text is set, so a repaint caused by that call cannot satisfy the
  // check below.
  int repaints = fake_.repaintAllCount;
  ASSERT_TRUE(BeginConversion(Path("out.MOV").c_str()));
  EXPECT_EQ(gJob.state, STEP_A2M_BEGIN);
  EXPECT_STREQ(gJob.statusText, "");
  EXPECT_EQ(fake_.Enabled(CMD_STOP), 1);
  EXPECT_EQ(fake_.Enabled(CMD_START), 0);
  EXPECT_GT(fake_.repaintAllCount, repaints);
  EXPECT_NE(gJob.destinationFile, NO_FILE);
  // Opening has already read headers from this file, so the position must be back at the start
  // when the conversion begins.
  EXPECT_EQ(FileTell(gJob.sourceFile), 0);
  EXPECT_STREQ(gJob.destinationPath, Path("out.MOV").c_str());

  EndConversion();
  EXPECT_EQ(gJob.state, STEP_IDLE);
  EXPECT_EQ(gJob.destinationFile, NO_FILE);
  EXPECT_EQ(fake_.Enabled(CMD_START), 1);
  EXPECT_EQ(fake_.Enabled(CMD_STOP), 0);
  // Ended before anything was written: no file, under either name.
  EXPECT_FALSE(Exists(Path("out.MOV")));
  // The single entry left is the source, which also rules out a leftover work file under another
  // name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);

  // Ending again changes nothing, not even the status line.
  SetStatusText("kept");
  // With the record emptied, a repeated EndConversion that touched a command would leave an entry
  // here.
  fake_.commandEnabled.clear();
  EndConversion();
  EXPECT_STREQ(gJob.statusText, "kept");
  EXPECT_TRUE(fake_.commandEnabled.empty());
}

TEST_F(SourceTest, TheSourceItselfIsNeverADestination) {
  std::string source = OpenAvi();
  Bytes original = ReadWholeFile(source);
  ASSERT_EQ(symlink(source.c_str(), Path("link.MOV").c_str()), 0);
  ASSERT_EQ(link(source.c_str(), Path("hard.MOV").c_str()), 0);
  std::filesystem::create_directory(Path("sub"));
  // Four routes to one file: its own path, a symbolic link, a hard link, and a path through
  // "sub/..", which resolves because sub exists. Comparing path strings would miss the last three.
  // The two ending in .AVI stop at the extension check; the .MOV links get as far as the same-file
  // check.
  const std::string destinations[] = {source, Path("link.MOV"), Path("hard.MOV"), Path("sub/../clip.AVI")};
  for (const std::string& destination : destinations) {
    fake_.boxes.clear();
    // The extension check comes first; use it only where it lets the path through.
    bool extensionRefused = destination.size() >= 4 && destination.substr(destination.size() - 4) == ".AVI";
    EXPECT_FALSE(BeginConversion(destination.c_str())) << destination;
    EXPECT_EQ(fake_.Texts(), std::vector<std::string>{extensionRefused ? "Invalid File Extension"
                                                                       : "The destination is the source file"})
        << destination;
    EXPECT_EQ(gJob.state, STEP_IDLE);
    // Read again after each attempt, since opening the destination for writing could have
    // truncated the source.
    EXPECT_EQ(ReadWholeFile(source), original);
  }
  // Named without the AVI extension, the same file through its own name.
  std::filesystem::rename(source, Path("clip.bin"));
  CloseSource();
  ASSERT_TRUE(OpenSource(Path("clip.bin").c_str(), "clip.bin"));
  fake_.boxes.clear();
  // The .bin name passes the extension check, so here the file's own path reaches the same-file
  // check.
  EXPECT_FALSE(BeginConversion(Path("clip.bin").c_str()));
  EXPECT_EQ(fake_.Texts(), std::vector<std::string>{"The destination is the source file"});
  EXPECT_EQ(ReadWholeFile(Path("clip.bin")), original);
}

// Runs fn with the file size limit set to `bytes` (SIGXFSZ ignored).
template <typename Fn>
void WithFileSizeLimit(rlim_t bytes, Fn fn) {
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit limit = old;
  // Just the soft limit is lowered; the hard limit stays, so the old value can be restored without
  // privileges.
  limit.rlim_cur = bytes;
  // The default action of SIGXFSZ ends the process. Ignored, the oversized write fails with an
  // error the code under test can report.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &limit);
  // A failed ASSERT inside a lambda returns from that lambda alone, so the limit and the handler
  // below are still restored.
  fn();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
}

// Every name that cannot take the new file is refused before anything is
// made, with the cause beside the message; nothing it names is touched.
TEST_F(SourceTest, DestinationsThatCannotTakeTheFileAreRefusedWithTheirCause) {
  OpenAvi();
  // Opening a FIFO for writing normally blocks until a reader appears, so it has to be recognised
  // before it is opened.
  ASSERT_EQ(mkfifo(Path("fifo.MOV").c_str(), 0644), 0);
  std::filesystem::create_directory(Path("folder.MOV"));
  // A folder that cannot be written is the terminal program's test (run as nobody).
  struct Case {
    std::string destination;
    const char* cause;
  };
  // Each cause is the second line of the same message. /dev/full is a device that accepts an open
  // and then fails writes, so it must be refused for its file type.
  const Case cases[] = {
      {Path("no/such/dir.MOV"), "No such directory"},
      {Path("fifo.MOV"), "Not a regular file"},
      {Path("folder.MOV"), "Not a regular file"},
      {"/dev/full", "Not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    fake_.boxes.clear();
    EXPECT_FALSE(BeginConversion(c.destination.c_str()));
    EXPECT_EQ(fake_.Texts(), std::vector<std::string>{std::string("Insufficient Disk Space\n") + c.cause});
    EXPECT_EQ(gJob.state, STEP_IDLE);
    EXPECT_EQ(gJob.destinationFile, NO_FILE);
  }
  // The FIFO must still be a FIFO, not replaced by a regular file of that name.
  struct stat st;
  ASSERT_EQ(stat(Path("fifo.MOV").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(std::filesystem::is_empty(Path("folder.MOV")));
  EXPECT_EQ(FileOpenCount(), 1);  // the source
}

// A link named as the destination is replaced by the new file: nothing is
// written through it, and a dangling one creates nothing at its target.
TEST_F(SourceTest, ALinkNamedAsTheDestinationIsReplacedNotWrittenThrough) {
  OpenAvi();
  { std::ofstream(Path("target.MOV")) << "keep"; }
  ASSERT_EQ(symlink(Path("target.MOV").c_str(), Path("link.MOV").c_str()), 0);
  // The target's folder does not exist either, so following this link could not even create the
  // file.
  ASSERT_EQ(symlink(Path("nowhere/gone.MOV").c_str(), Path("dangling.MOV").c_str()), 0);
  for (const char* name : {"link.MOV", "dangling.MOV"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(BeginConversion(Path(name).c_str()));
    ASSERT_TRUE(RunConversion());
    struct stat st;
    // lstat looks at the name itself; stat would follow a surviving link and report the target as
    // a regular file.
    ASSERT_EQ(lstat(Path(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Eight bytes is just the head of the media data atom, so a larger file shows that content was
    // written.
    EXPECT_GT(st.st_size, 8);
  }
  EXPECT_EQ(ReadWholeFile(Path("target.MOV")), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(Exists(Path("nowhere")));
  EXPECT_TRUE(fake_.Texts().empty());
}

// Past a file size limit the conversion fails naming it; the old
// destination stays as it was and nothing new is left.
TEST_F(SourceTest, AFileSizeLimitFailsTheConversionAndKeepsTheOldDestination) {
  std::string source = OpenAvi();
  // The media data alone is 3 * (192 + 735) = 2781 bytes and the output has to carry it all, so
  // half the source's size runs out during the conversion.
  const rlim_t half = static_cast<rlim_t>(std::filesystem::file_size(source) / 2);
  { std::ofstream(Path("old.MOV")) << "old"; }
  for (const char* name : {"new.MOV", "old.MOV"}) {
    SCOPED_TRACE(name);
    fake_.boxes.clear();
    // Begin and run both happen under the limit, while the message checks come after it is lifted.
    WithFileSizeLimit(half, [&] {
      ASSERT_TRUE(BeginConversion(Path(name).c_str()));
      EXPECT_FALSE(RunConversion());
    });
    ASSERT_FALSE(fake_.Texts().empty());
    // The first box carries the system's cause on its second line; the last one is the general
    // failure notice.
    EXPECT_NE(fake_.Texts().front().find("\nFile too large"), std::string::npos) << fake_.Texts().front();
    EXPECT_EQ(fake_.Texts().back().rfind("Conversion Failed", 0), 0u);
    EXPECT_EQ(ConversionOutcome(), CONVERSION_FAILED);
  }
  EXPECT_FALSE(Exists(Path("new.MOV")));
  EXPECT_EQ(ReadWholeFile(Path("old.MOV")), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);  // the source and old.MOV
}

TEST_F(SourceTest, PaletteTableFollowsTheCompression) {
  struct Case {
    uint32_t compression;
    uint32_t entries;
    std::array<unsigned char, 4> first, last;
  };
  // Two tables serve four codes: cvid and QX31 share the one with 236 entries, QX41 and QX4x the
  // one with 237. An entry is three colour bytes and a flag byte of 4.
  const Case cases[] = {
      {FCC_cvid, 236, {129, 129, 129, 4}, {129, 129, 132, 4}},
      {FCC_QX41, 237, {0, 52, 0, 4}, {128, 128, 127, 4}},
      {FCC_QX4x, 237, {0, 52, 0, 4}, {128, 128, 127, 4}},
      {FCC_QX31, 236, {129, 129, 129, 4}, {129, 129, 132, 4}},
  };
  for (const Case& c : cases) {
    AviRecipe recipe = SimpleAviRecipe(1, false);
    recipe.streams[0].biBitCount = 8;
    // The file's own palette is sixteen bytes of 1, which match none of the expected entries, so a
    // pass means the table was really attached.
    recipe.streams[0].palette = Bytes(16, 1);
    recipe.streams[0].biCompression = c.compression;
    std::string path = Write(BuildAvi(recipe), "pal.AVI");
    ASSERT_TRUE(OpenSource(path.c_str(), "pal.AVI"));
    ASSERT_TRUE(AttachPalette());
    AviVideoFormat* format = gJob.streams[0]->videoFormat;
    ASSERT_EQ(format->paletteEntries, c.entries);
    EXPECT_EQ(0, memcmp(format->palette, c.first.data(), 4));
    // Entries take four bytes, so with 236 of them the last starts at 4 * 235 = 940.
    EXPECT_EQ(0, memcmp(format->palette + 4 * (c.entries - 1), c.last.data(), 4));
    for (uint32_t i = 0; i < c.entries; i++) EXPECT_EQ(format->palette[4 * i + 3], 4) << i;
    ASSERT_TRUE(AttachPalette());  // again: the old block is replaced, not leaked
    ReleasePalette();
    // Releasing clears pointer and count together; the format itself belongs to the open source
    // and stays readable until CloseSource.
    EXPECT_EQ(format->palette, nullptr);
    EXPECT_EQ(format->paletteEntries, 0u);
    CloseSource();
  }
  // A file without video has nothing to attach it to.
  AviRecipe audioOnly = SimpleAviRecipe(1, true);
  // Removing the first stream leaves just the sound. The chunks go as well, because their ids
  // still number the streams as they were before.
  audioOnly.streams.erase(audioOnly.streams.begin());
  audioOnly.chunks.clear();
  std::string path = Write(BuildAvi(audioOnly), "sound.AVI");
  ASSERT_TRUE(OpenSource(path.c_str(), "sound.AVI"));
  fake_.boxes.clear();
  EXPECT_FALSE(AttachPalette());
  EXPECT_EQ(fake_.Texts(), std::vector<std::string>{"The file has no video stream to attach a palette to"});
  ReleasePalette();  // harmless
}

// Checks the tables directly, without a job: the flag in every entry, then the colours of the
// first six and last four, which would expose a shifted or shortened table.
TEST(PaletteTables, EveryEntryHasTheNoCollapseFlag) {
  for (const auto& e : kPaletteA) EXPECT_EQ(e[3], 4);
  for (const auto& e : kPaletteB) EXPECT_EQ(e[3], 4);
  const unsigned char a[][3] = {{129, 129, 129}, {129, 129, 130}, {25, 0, 32}, {0, 0, 96}, {0, 13, 64}, {0, 26, 0}};
  const unsigned char aEnd[][3] = {{51, 0, 0}, {50, 0, 0}, {129, 129, 131}, {129, 129, 132}};
  const unsigned char b[][3] = {{0, 52, 0}, {0, 61, 0}, {0, 71, 0}, {0, 80, 0}, {0, 89, 0}, {9, 99, 0}};
  const unsigned char bEnd[][3] = {{255, 208, 255}, {127, 128, 128}, {128, 127, 128}, {128, 128, 127}};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(0, memcmp(kPaletteA[i], a[i], 3)) << i;
    EXPECT_EQ(0, memcmp(kPaletteB[i], b[i], 3)) << i;
  }
  for (int i = 0; i < 4; i++) {
    // The offsets differ because the tables do: 232 + 3 = 235 is the last index of 236 entries,
    // and 233 + 3 = 236 the last of 237. Three bytes are compared, as the flag was checked above.
    EXPECT_EQ(0, memcmp(kPaletteA[232 + i], aEnd[i], 3)) << i;
    EXPECT_EQ(0, memcmp(kPaletteB[233 + i], bEnd[i], 3)) << i;
  }
}

}  // namespace
