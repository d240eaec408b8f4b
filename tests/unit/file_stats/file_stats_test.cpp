/*
 * Checks the description shown for a source before it is converted: its path, type, video and
 * audio format and length, and, for one that cannot be converted, the stream and the reason. Most
 * tests build a file from a recipe, open it, call FillFileStats or DescribeSource and compare
 * strings; the first fills the AVI header records by hand instead. The state lies in the global
 * gJob, so each test starts from ResetForTest, and a source must be open, or records installed,
 * before the stats are asked for. FakeDisplay collects the messages, which lets the tests tell a
 * reason returned in the stats from one shown to the user.
 */
#include "core/file_stats.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "core/job.h"
#include "platform/messages.h"
#include "tests/support/avi_builder.h"
#include "tests/support/fake_display.h"
#include "tests/support/mov_builder.h"

namespace {

// The four strings as the user sees them, compared character by character. A missing stream has
// "none" as its format and an empty length, not a null pointer, since the fields go to
// EXPECT_STREQ.
struct Expected {
  const char* videoFormat;
  const char* videoLength;
  const char* audioFormat;
  const char* audioLength;
};

// The path and the type are left to the callers, because the path differs from run to run and some
// tests have no interest in it.
void ExpectValues(const FileStats& stats, const Expected& expected) {
  EXPECT_STREQ(stats.videoFormat, expected.videoFormat);
  EXPECT_STREQ(stats.videoLength, expected.videoLength);
  EXPECT_STREQ(stats.audioFormat, expected.audioFormat);
  EXPECT_STREQ(stats.audioLength, expected.audioLength);
}

// A refused source: its values as for any source, then the stream and the
// reason, with nothing shown.
struct Refusal {
  // Index of the stream or track in the file, counted from 0 over all kinds. It is -1, with an
  // empty streamName, when the reason concerns the whole movie, such as a missing time scale.
  int stream;
  const char* streamName;
  const char* reason;
};

// Serves both AVI files and movies. The values are checked in full here too, because a refusal
// must not cost the user the rest of the description.
void ExpectRefused(const FileStats& stats, const char* type, const Expected& expected, const Refusal& refusal) {
  EXPECT_STREQ(stats.type, type);
  ExpectValues(stats, expected);
  EXPECT_EQ(stats.convertible, 0);
  EXPECT_EQ(stats.refusedStream, refusal.stream);
  EXPECT_STREQ(stats.refusedStreamName, refusal.streamName);
  EXPECT_STREQ(stats.refusal, refusal.reason);
}

// AVI records as the header reader leaves them, held here instead of the heap.
struct AviRecords {
  // gJob points into this object once Install has run, so it must outlive every use of gJob and
  // must not be copied or moved after that.
  MainAVIHeader main{};
  AVIStreamHeader headers[2]{};
  AviVideoFormat video{};
  PCMWAVEFORMAT audio{};
  AviStream streams[2]{};
  AviStream* list[2]{};

  // Both streams are put in the list in each case, and a missing one is expressed only by its
  // index of -1. This gives the reading code the same layout throughout: video is stream 0 and
  // sound is stream 1. The caller fills in the header and format values itself, before or after,
  // since only pointers are stored.
  void Install(bool withVideo, bool withAudio) {
    headers[0].fccType = FCC_vids;
    headers[1].fccType = FCC_auds;
    // The members are the stream header, the sound format and the picture format, in that order;
    // the format that does not apply to the stream is null.
    streams[0] = {&headers[0], nullptr, &video};
    streams[1] = {&headers[1], &audio, nullptr};
    list[0] = &streams[0];
    list[1] = &streams[1];
    main.dwStreams = 2;
    gJob.mainHeader = &main;
    gJob.streams = list;
    gJob.conversionType = CONV_AVI_TO_MOV;
    gJob.sourceOpen = 1;
    gJob.videoIndex = withVideo ? 0 : -1;
    gJob.audioIndex = withAudio ? 1 : -1;
  }
};

class FileStatsTest : public testing::Test {
 protected:
  void SetUp() override { ResetForTest(&fake_); }
  // The records are the test's own: drop the references without freeing.
  void TearDown() override {
    // Install sets sourceOpen but no sourceFile, so hand-made records skip CloseSource and never
    // reach code that could free them. A source opened from disk does have a file and must be
    // closed before ResetJob forgets the handle.
    if (gJob.sourceFile != NO_FILE) CloseSource();
    ResetJob();
  }
  FakeDisplay fake_;
};

// One set of header values and the strings they must give. The sound fields are left at 0 where
// withAudio is false, as they must not show up in the result.
struct AviCase {
  const char* name;
  uint32_t compression;
  uint32_t microSecPerFrame;
  uint32_t totalFrames;
  bool withVideo;
  bool withAudio;
  uint16_t channels;
  uint16_t bits;
  uint32_t rate;
  Expected expected;
};

TEST_F(FileStatsTest, AviValuesComeFromTheHeadersInTheDialogFormats) {
  const AviCase cases[] = {
      {"cinepak stereo", FCC_cvid, 66667, 150, true, true, 2, 16, 22050,
       {"cvid, 15.000 fps", "150 frames", "16 Bit, 22050 Hz, Stereo", "10.00 sec"}},
      {"mono 8 bit", FCC_msvc, 100000, 25, true, true, 1, 8, 11025,
       {"msvc, 10.000 fps", "25 frames", "8 Bit, 11025 Hz, Mono", "2.50 sec"}},
      {"no audio", FCC_cvid, 66667, 150, true, false, 0, 0, 0, {"cvid, 15.000 fps", "150 frames", "none", ""}},
      {"audio only", FCC_cvid, 66667, 150, false, true, 1, 8, 8000, {"none", "", "8 Bit, 8000 Hz, Mono", "10.00 sec"}},
      {"any other channel count is stereo", FCC_cvid, 66667, 1, true, true, 4, 16, 44100,
       {"cvid, 15.000 fps", "1 frames", "16 Bit, 44100 Hz, Stereo", "0.07 sec"}},
      // The product of frames and microseconds passes 2^32: no wrap.
      {"long file", FCC_cvid, 66667, 100000, true, true, 1, 8, 11025,
       {"cvid, 15.000 fps", "100000 frames", "8 Bit, 11025 Hz, Mono", "6666.70 sec"}},
      // An uncompressed code is four zero bytes: printed as blanks.
      {"uncompressed", BI_RGB, 40000, 10, true, false, 0, 0, 0, {"    , 25.000 fps", "10 frames", "none", ""}},
      {"zero frame time", FCC_cvid, 0, 10, true, true, 1, 8, 11025,
       {"cvid, 0.000 fps", "10 frames", "8 Bit, 11025 Hz, Mono", "0.00 sec"}},
  };
  for (const AviCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTest(&fake_);
    // Declared inside the loop so that each case starts from zeroed records and nothing carries
    // over from the case before.
    AviRecords records;
    records.main.dwMicroSecPerFrame = c.microSecPerFrame;
    records.main.dwTotalFrames = c.totalFrames;
    records.video.bmi.biCompression = c.compression;
    // The average byte rate and the block alignment stay 0: the expected strings depend only on
    // the channels, the rate and the bits.
    records.audio = {WAVE_FORMAT_PCM, c.channels, c.rate, 0, 0, c.bits};
    records.Install(c.withVideo, c.withAudio);
    std::snprintf(gJob.sourcePath, sizeof gJob.sourcePath, "/videos/CLIP.AVI");
    FileStats stats;
    ASSERT_EQ(FillFileStats(&stats), 1);
    EXPECT_STREQ(stats.file, "/videos/CLIP.AVI");
    EXPECT_STREQ(stats.type, "AVI");
    ExpectValues(stats, c.expected);
    // Must run before the end of the loop body, where records is destroyed, or gJob would keep
    // pointers to a dead object.
    ResetJob();
  }
  EXPECT_TRUE(fake_.boxes.empty());
}

// The same values from a file read by the real header reader.
TEST_F(FileStatsTest, AviSourceOpenedFromAFile) {
  // Six frames of 66667 microseconds make 0.400002 seconds, hence the expected 0.40 sec.
  AviRecipe recipe = SimpleAviRecipe(6, true);
  recipe.dwMicroSecPerFrame = 66667;
  recipe.dwTotalFrames = 6;
  recipe.streams[0].biCompression = FCC_cvid;
  std::string path = WriteTempFile(BuildAvi(recipe), "STATS.AVI");
  ASSERT_EQ(OpenSource(path.c_str(), "STATS.AVI"), 1) << testing::PrintToString(fake_.Texts());
  // OpenSource is called directly here, so the test fills in gJob.sourcePath itself; that is the
  // field stats.file is expected to repeat.
  std::snprintf(gJob.sourcePath, sizeof gJob.sourcePath, "%s", path.c_str());
  FileStats stats;
  ASSERT_EQ(FillFileStats(&stats), 1);
  EXPECT_EQ(std::string(stats.file), path);
  EXPECT_STREQ(stats.type, "AVI");
  ExpectValues(stats, {"cvid, 15.000 fps", "6 frames", "8 Bit, 11025 Hz, Mono", "0.40 sec"});
}

// The frames shown are the frames stored, as the conversion copies them:
// the header's count is only a hint, and a file cut short counts the
// frames it still holds whole.
TEST_F(FileStatsTest, AviFramesAreCountedFromTheChunksStored) {
  // The same six stored frames are described under different header counts, with and without an
  // index, so only the chunks themselves can give the right answer in each case.
  struct Case {
    const char* name;
    uint32_t totalFrames;
    bool index;
    bool cutInLastFrame;
    Expected expected;
  };
  const Case cases[] = {
      {"no index and no count (MEncoder -noidx)", 0, false, false,
       {"cvid, 15.000 fps", "6 frames", "8 Bit, 11025 Hz, Mono", "0.40 sec"}},
      {"a count of all bits set", 0xFFFFFFFF, true, false,
       {"cvid, 15.000 fps", "6 frames", "8 Bit, 11025 Hz, Mono", "0.40 sec"}},
      {"a count too small", 2, true, false, {"cvid, 15.000 fps", "6 frames", "8 Bit, 11025 Hz, Mono", "0.40 sec"}},
      {"cut inside the last frame", 6, false, true,
       {"cvid, 15.000 fps", "5 frames", "8 Bit, 11025 Hz, Mono", "0.33 sec"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTest(&fake_);
    AviRecipe recipe = SimpleAviRecipe(6, true);
    recipe.dwMicroSecPerFrame = 66667;
    recipe.dwTotalFrames = c.totalFrames;
    recipe.writeIndex = c.index;
    recipe.streams[0].biCompression = FCC_cvid;
    if (c.cutInLastFrame) {
      // The file is built twice: once only to learn where each chunk header lies, then again with
      // truncateTo set from that layout.
      AviLayout layout;
      BuildAvi(recipe, &layout);
      ASSERT_EQ(layout.chunkHeaders.size(), 12u);
      // Twelve chunks for six frames means video and sound alternate, with video at the even
      // numbers. Skipping the 8-byte chunk header and 10 bytes of data ends the file inside frame
      // 5. Frames 0 to 4 remain, and 5 x 66667 microseconds gives the expected 0.33 sec for the
      // sound as well.
      recipe.truncateTo = layout.chunkHeaders[10] + 8 + 10;  // frame 5 is chunk 10
    }
    std::string path = WriteTempFile(BuildAvi(recipe), "COUNTS.AVI");
    ASSERT_EQ(OpenSource(path.c_str(), "COUNTS.AVI"), 1) << testing::PrintToString(fake_.Texts());
    // Taken after opening and before the stats are filled, since counting the stored chunks may
    // move the file position.
    const int64_t at = FileTell(gJob.sourceFile);
    FileStats stats;
    ASSERT_EQ(FillFileStats(&stats), 1);
    ExpectValues(stats, c.expected);
    // A conversion may be reading the source: its position stays.
    EXPECT_EQ(FileTell(gJob.sourceFile), at);
    // TearDown closes only the source still open at the end of the test, so each round has to
    // close its own.
    CloseSource();
  }
}

// Returns the path with the source left open, or an empty string if it was refused, so callers can
// assert on empty(). The caller closes the source, or leaves the last one to TearDown.
std::string OpenMovie(const MovRecipe& recipe, const char* name) {
  std::string path = WriteTempFile(BuildMovie(recipe), name);
  if (!OpenSource(path.c_str(), name)) return "";
  std::snprintf(gJob.sourcePath, sizeof gJob.sourcePath, "%s", path.c_str());
  return path;
}

TEST_F(FileStatsTest, MovieValuesComeFromTheSampleTablesAndAreFreedAfter) {
  // 150 frames of 40 at 600 per second: duration 6000, 15 per second.
  MovRecipe recipe = SimpleMovieRecipe(150, true);
  // A guard on the recipe: 6000 units at 600 per second are 10 seconds, and 150 frames in 10
  // seconds are 15 per second. If the builder's defaults change, this fails first and explains the
  // rest.
  ASSERT_EQ(recipe.duration, 6000u);
  std::string path = OpenMovie(recipe, "STATS.MOV");
  ASSERT_FALSE(path.empty()) << testing::PrintToString(fake_.Texts());
  FileStats stats;
  ASSERT_EQ(FillFileStats(&stats), 1) << testing::PrintToString(fake_.Texts());
  EXPECT_EQ(std::string(stats.file), path);
  EXPECT_STREQ(stats.type, "MOV");
  ExpectValues(stats, {"raw , 15.000 fps", "150 frames", "8 Bit, 11025 Hz, Mono", "10.00 sec"});
  // Idle: the tables were loaded for the purpose only.
  EXPECT_EQ(ChunkCount(TrackTablesFor(&gJob.movie.tables, static_cast<uint32_t>(gJob.movie.videoTrack))), 0u);
  // A second look gives the same again.
  FileStats again;
  // The first call freed the tables, so this one has to load them again from the still open
  // source.
  ASSERT_EQ(FillFileStats(&again), 1);
  EXPECT_STREQ(again.videoLength, "150 frames");
}

TEST_F(FileStatsTest, MovieWithoutSoundAndStereoSound) {
  struct Case {
    const char* name;
    bool withSound;
    uint16_t channels;
    uint16_t bits;
    Expected expected;
    bool twoFramesAChunk = false;
  } cases[] = {
      {"video only", false, 0, 0, {"raw , 15.000 fps", "30 frames", "none", ""}},
      {"stereo 16 bit", true, 2, 16, {"raw , 15.000 fps", "30 frames", "16 Bit, 22050 Hz, Stereo", "2.00 sec"}},
      // As ffmpeg groups frames: the frames are counted, not the chunks.
      {"two frames a chunk", false, 0, 0, {"raw , 15.000 fps", "30 frames", "none", ""}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTest(&fake_);
    MovRecipe recipe = SimpleMovieRecipe(30, false);
    if (c.twoFramesAChunk) {
      std::vector<Bytes>& chunks = recipe.tracks[0].chunks;
      std::vector<Bytes> pairs;
      // Joins neighbours: chunks 0 and 1 become the first pair, 2 and 3 the second, until 30
      // chunks of one frame are 15 chunks of two. An odd last chunk would be dropped, so the frame
      // count must be even.
      for (size_t i = 0; i + 1 < chunks.size(); i += 2) {
        Bytes pair = chunks[i];
        pair.insert(pair.end(), chunks[i + 1].begin(), chunks[i + 1].end());
        pairs.push_back(pair);
      }
      chunks = pairs;
      // One sample-to-chunk entry: from chunk 1 on, 2 samples a chunk, sample description 1.
      // Without it the table would not match the joined chunks.
      recipe.tracks[0].stsc = {{1, 2, 1}};
    }
    if (c.withSound) {
      std::vector<Bytes> chunks;
      // Each chunk holds 735 sample frames, for 16-bit stereo 735 x 2 x 16 / 8 = 2940 bytes.
      // Thirty of them are 22050 sample frames, one second of sound, yet 2.00 sec is expected: the
      // length shown is that of the 30 frames at 15 per second, not of the stored sound.
      for (int i = 0; i < 30; i++) chunks.push_back(PatternBytes(735 * c.channels * c.bits / 8, i));
      recipe.tracks.push_back(SoundTrackRecipe(FCC_twos, c.channels, c.bits, 22050, chunks));
    }
    ASSERT_FALSE(OpenMovie(recipe, "SOUND.MOV").empty()) << testing::PrintToString(fake_.Texts());
    FileStats stats;
    ASSERT_EQ(FillFileStats(&stats), 1) << testing::PrintToString(fake_.Texts());
    ExpectValues(stats, c.expected);
    CloseSource();
  }
}

TEST_F(FileStatsTest, MovieWhoseTablesCannotBeReadFailsAfterFillingFileAndType) {
  MovRecipe recipe = SimpleMovieRecipe(4, false);
  recipe.omit.push_back(FCC_stco);  // no chunk offsets at all
  std::string path = WriteTempFile(BuildMovie(recipe), "BROKEN.MOV");
  // Either step may be the one to notice the missing offsets. If opening already refuses the movie
  // there is nothing to describe, so the test is skipped rather than failed.
  if (!OpenSource(path.c_str(), "BROKEN.MOV")) GTEST_SKIP() << "refused already when opened";
  FileStats stats;
  EXPECT_EQ(FillFileStats(&stats), 0);
  EXPECT_STREQ(stats.type, "MOV");
  // The format stays an empty string on failure, which differs from "none", the text for a movie
  // without video.
  EXPECT_STREQ(stats.videoFormat, "");
}

// What the checks refuse is described all the same: the values as for any
// source, then the checks' own message and the stream it concerns, and
// nothing shown. An AVI's checks run when it is opened to be looked at.
TEST_F(FileStatsTest, RefusedAviIsDescribedWithTheStreamAndTheReason) {
  // Each case starts from the same AVI, with video as stream 0 and sound as stream 1, and change
  // spoils one thing in it. The lambdas capture nothing, so they convert to the plain function
  // pointer.
  struct Case {
    const char* name;
    void (*change)(AviRecipe*);
    Expected expected;
    int refusedStream;
    const char* streamName;
    const char* refusal;
  } cases[] = {
      {"ms adpcm", [](AviRecipe* r) { r->streams[1].wFormatTag = 0x0002; },
       {"cvid, 15.000 fps", "6 frames", "MS ADPCM, 11025 Hz, Mono", "0.40 sec"}, 1,
       "audio stream 1 (format 0x0002, MS ADPCM)", "MS ADPCM sound cannot be stored in a movie without recompression"},
      {"float", [](AviRecipe* r) { r->streams[1].wFormatTag = 0x0003, r->streams[1].wBitsPerSample = 32; },
       {"cvid, 15.000 fps", "6 frames", "32 Bit, 11025 Hz, Mono", "0.40 sec"}, 1,
       "audio stream 1 (format 0x0003, IEEE float)", "Compressed Audio is not supported"},
      {"a tag without a name", [](AviRecipe* r) { r->streams[1].wFormatTag = 0x1234; },
       {"cvid, 15.000 fps", "6 frames", "8 Bit, 11025 Hz, Mono", "0.40 sec"}, 1, "audio stream 1 (format 0x1234)",
       "Compressed Audio is not supported"},
      {"three channels", [](AviRecipe* r) { r->streams[1].nChannels = 3; },
       {"cvid, 15.000 fps", "6 frames", "8 Bit, 11025 Hz, Stereo", "0.40 sec"}, 1,
       "audio stream 1 (format 0x0001, PCM)", "The audio trak contains 3 channels"},
      {"sound without a rate",
       [](AviRecipe* r) { r->streams[1].dwRate = 0, r->streams[1].dwLength = 0; },
       {"cvid, 15.000 fps", "6 frames", "8 Bit, 11025 Hz, Mono", "0.40 sec"}, 1,
       "audio stream 1 (format 0x0001, PCM)", "Stream 1 has no rate, so its timing cannot be converted"},
      // The refused stream is not the one shown: the last sound stream is.
      {"the first of two sound streams",
       [](AviRecipe* r) {
         // The copy must be taken before stream 1 gets its new tag, so that stream 2 stays PCM.
         // Its block alignment of 4 is 2 channels x 16 bits / 8.
         r->streams.push_back(r->streams[1]);
         r->streams[2].nChannels = 2, r->streams[2].wBitsPerSample = 16, r->streams[2].nBlockAlign = 4;
         r->streams[1].wFormatTag = 0x0011;
       },
       {"cvid, 15.000 fps", "6 frames", "16 Bit, 11025 Hz, Stereo", "0.40 sec"}, 1,
       "audio stream 1 (format 0x0011, IMA ADPCM)", "IMA ADPCM sound cannot be stored in a movie without recompression"},
      // Without a file length the video stream keeps its missing rate.
      {"video without a rate",
       [](AviRecipe* r) {
         r->dwTotalFrames = 0, r->streams[0].dwRate = 0;
         // A compression of 0 prints as four blanks. The 15.000 fps still expected cannot come
         // from this stream's rate, which is 0.
         r->streams[0].biCompression = 0, r->streams[0].fccHandler = 0;
       },
       {"    , 15.000 fps", "6 frames", "8 Bit, 11025 Hz, Mono", "0.40 sec"}, 0, "video stream 0",
       "Stream 0 has no rate, so its timing cannot be converted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTest(&fake_);
    AviRecipe recipe = SimpleAviRecipe(6, true);
    recipe.dwTotalFrames = 6;
    recipe.streams[0].biCompression = FCC_cvid;
    // Applied after the common settings, because the last case overrides both the frame count and
    // the compression set just above.
    c.change(&recipe);
    std::string path = WriteTempFile(BuildAvi(recipe), "REFUSED.AVI");
    ASSERT_EQ(SetSourceToLookAt(path.c_str(), "REFUSED.AVI"), 1) << testing::PrintToString(fake_.Texts());
    FileStats stats;
    // A result of 1 means that the description could be made, not that the source converts; that
    // is told by the convertible field.
    ASSERT_EQ(DescribeSource(&stats), 1);
    ExpectRefused(stats, "AVI", c.expected, {c.refusedStream, c.streamName, c.refusal});
    EXPECT_TRUE(fake_.boxes.empty()) << testing::PrintToString(fake_.Texts());
    CloseSource();
  }
}

// Looking changes nothing for a source that converts, nor for one whose
// headers cannot be read, nor for the conversion's own way of opening.
TEST_F(FileStatsTest, LookingOnlyKeepsWhatConvertsAndWhatCannotBeRead) {
  AviRecipe recipe = SimpleAviRecipe(6, true);
  recipe.dwTotalFrames = 6;
  std::string path = WriteTempFile(BuildAvi(recipe), "FINE.AVI");
  ASSERT_EQ(SetSourceToLookAt(path.c_str(), "FINE.AVI"), 1);
  FileStats stats;
  ASSERT_EQ(DescribeSource(&stats), 1);
  EXPECT_EQ(stats.convertible, 1);
  // With -1 and two empty strings the refusal fields are defined for a convertible source too, and
  // can be read without looking at convertible first.
  EXPECT_EQ(stats.refusedStream, -1);
  EXPECT_STREQ(stats.refusedStreamName, "");
  EXPECT_STREQ(stats.refusal, "");
  CloseSource();

  recipe.truncateTo = 60;  // inside the stream headers
  path = WriteTempFile(BuildAvi(recipe), "CUT.AVI");
  // Unreadable headers leave nothing to describe, so even looking fails: the message is shown and
  // no source stays open.
  EXPECT_EQ(SetSourceToLookAt(path.c_str(), "CUT.AVI"), 0);
  EXPECT_EQ(fake_.Texts(), std::vector<std::string>{"Could not read video file headers"});
  EXPECT_EQ(SourceIsOpen(), 0);

  // Drops the message of the cut file, so that the comparison below sees only what SetSource
  // shows.
  fake_.boxes.clear();
  recipe = SimpleAviRecipe(6, true);
  recipe.streams[1].wFormatTag = 0x00FF;
  path = WriteTempFile(BuildAvi(recipe), "AAC.AVI");
  // Opening for a conversion turns a refused stream into a failure, with the specific reason shown
  // first and the general message after it.
  EXPECT_EQ(SetSource(path.c_str(), "AAC.AVI"), 0);
  EXPECT_EQ(fake_.Texts(), (std::vector<std::string>{"The AAC sound has no decoder configuration behind its format",
                                                      "Could not read video file headers"}));
}

// A source kept open for a look only is never converted: Start says why and
// makes no destination.
TEST_F(FileStatsTest, ARefusedSourceOpenedToLookAtDoesNotStart) {
  AviRecipe recipe = SimpleAviRecipe(6, true);
  recipe.streams[1].wFormatTag = 0x0002;
  std::string path = WriteTempFile(BuildAvi(recipe), "ADPCM.AVI");
  ASSERT_EQ(SetSourceToLookAt(path.c_str(), "ADPCM.AVI"), 1);
  const std::string destination = TempPath("ADPCM.mov");
  // Accepting a destination does not create it, and does not check the source either; the refusal
  // comes from StartConversion.
  ASSERT_EQ(SetDestination(destination.c_str(), "ADPCM.mov"), 1);
  EXPECT_EQ(StartConversion(), 0);
  EXPECT_EQ(fake_.Texts(), std::vector<std::string>{"MS ADPCM sound cannot be stored in a movie without recompression"});
  EXPECT_TRUE(ReadWholeFile(destination).empty());
  // An empty result from ReadWholeFile would also fit a file created with nothing in it. Only this
  // check proves that no destination was made.
  EXPECT_NE(access(destination.c_str(), F_OK), 0);
  EXPECT_EQ(ConversionOutcome(), CONVERSION_FAILED);
}

// Builds the given number of video tracks, each with two 8 x 8 frames of 24 bits, 192 bytes a
// frame. A count of 0 is allowed and gives a movie without tracks; the duration is set either way.
MovRecipe MovieWithTracks(uint32_t videoTracks) {
  MovRecipe recipe;
  for (uint32_t t = 0; t < videoTracks; t++) {
    std::vector<Bytes> frames;
    for (int i = 0; i < 2; i++) frames.push_back(PatternBytes(8 * 8 * 3, i + t));
    recipe.tracks.push_back(VideoTrackRecipe(FCC_raw, 8, 8, 24, frames));
  }
  recipe.duration = 80;  // two frames of 40 at 600 per second
  return recipe;
}

// Appends a mono track of two chunks with 24 samples each at 600 Hz, so 48 bytes a chunk for 16
// bits and 24 for 8. That is 0.08 seconds of sound, while the cases expect 0.13 sec, the movie's
// 80 / 600. Behind one video track the first sound track added is number 1.
void AddSound(MovRecipe* recipe, uint32_t format, uint16_t bits) {
  std::vector<Bytes> chunks;
  for (int i = 0; i < 2; i++) chunks.push_back(PatternBytes(24 * bits / 8, i));
  recipe->tracks.push_back(SoundTrackRecipe(format, 1, bits, 600, chunks));
}

// A movie's tracks are checked while it is described; the tables are freed
// again and nothing is shown.
TEST_F(FileStatsTest, RefusedMovieIsDescribedWithTheTrackAndTheReason) {
  struct Case {
    const char* name;
    MovRecipe recipe;
    Expected expected;
    int refusedStream;
    const char* streamName;
    const char* refusal;
    // True where FillFileStats itself fails and shows the reason; false where it still succeeds
    // silently and only DescribeSource reports the refusal.
    bool dialogRefuses = true;  // the desktop dialog leaves the rest to the conversion
  };
  std::vector<Case> cases;
  {
    MovRecipe recipe = MovieWithTracks(1);
    AddSound(&recipe, FourCC("ima4"), 16);
    cases.push_back({"ima4", recipe, {"raw , 15.000 fps", "2 frames", "IMA ADPCM, 600 Hz, Mono", "0.13 sec"}, 1,
                     "sound track 1 (ima4)", "IMA ADPCM sound cannot be stored in an AVI file without recompression"});
  }
  {
    // The refused track is not the one shown: the last sound track is.
    MovRecipe recipe = MovieWithTracks(1);
    AddSound(&recipe, FourCC("ima4"), 16);
    AddSound(&recipe, FCC_twos, 8);
    cases.push_back({"the first of two sound tracks", recipe,
                     {"raw , 15.000 fps", "2 frames", "8 Bit, 600 Hz, Mono", "0.13 sec"}, 1, "sound track 1 (ima4)",
                     "IMA ADPCM sound cannot be stored in an AVI file without recompression"});
  }
  {
    MovRecipe recipe = MovieWithTracks(1);
    // With no time scale neither a rate nor a length can be worked out, so 0.000 fps is expected
    // while the two frames are still counted.
    recipe.timeScale = 0;
    cases.push_back({"no time scale", recipe, {"raw , 0.000 fps", "2 frames", "none", ""}, -1, "",
                     "The movie has no time scale"});
  }
  {
    MovRecipe recipe = MovieWithTracks(1);
    // The chunks, sizes, times and sample-to-chunk entries are emptied together, so the tables
    // agree on zero frames. The track itself remains and can be named in the refusal.
    recipe.tracks[0].chunks.clear();
    recipe.tracks[0].sampleSizes.clear();
    recipe.tracks[0].stts.clear();
    recipe.tracks[0].stsc.clear();
    cases.push_back({"video without frames", recipe, {"raw , 0.000 fps", "0 frames", "none", ""}, 0,
                     "video track 0 (raw )", "The video trak has no frames"});
  }
  // Refused by the conversion before it plans a chunk.
  cases.push_back({"101 tracks", MovieWithTracks(101), {"raw , 15.000 fps", "2 frames", "none", ""}, -1, "",
                   "The movie has more than 100 tracks, which AVI chunk ids cannot number", false});
  cases.push_back({"no tracks", MovieWithTracks(0), {"none", "", "none", ""}, -1, "",
                   "The movie has no video or sound track", false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTest(&fake_);
    // Even these movies open without complaint; their tracks are checked only when the stats are
    // asked for.
    ASSERT_FALSE(OpenMovie(c.recipe, "REFUSED.MOV").empty()) << testing::PrintToString(fake_.Texts());
    FileStats stats;
    ASSERT_EQ(DescribeSource(&stats), 1) << testing::PrintToString(fake_.Texts());
    ExpectRefused(stats, "MOV", c.expected, {c.refusedStream, c.streamName, c.refusal});
    // Has to come before the FillFileStats call below, which does show the message for most of the
    // cases.
    EXPECT_TRUE(fake_.boxes.empty()) << testing::PrintToString(fake_.Texts());
    EXPECT_EQ(gJob.movie.tables.count, 0u) << "tables left loaded";
    // The desktop dialog's way still fails after the checks' message.
    EXPECT_EQ(FillFileStats(&stats), c.dialogRefuses ? 0 : 1);
    EXPECT_EQ(fake_.Texts(), c.dialogRefuses ? std::vector<std::string>{c.refusal} : std::vector<std::string>{});
    CloseSource();
  }
}

// A movie that converts says so, and its tables are still read as before.
TEST_F(FileStatsTest, MovieThatConvertsIsDescribedAsConvertible) {
  ASSERT_FALSE(OpenMovie(SimpleMovieRecipe(30, true), "FINE.MOV").empty());
  FileStats stats;
  ASSERT_EQ(DescribeSource(&stats), 1);
  EXPECT_EQ(stats.convertible, 1);
  EXPECT_EQ(stats.refusedStream, -1);
  EXPECT_STREQ(stats.refusal, "");
  EXPECT_STREQ(stats.videoLength, "30 frames");
}

// A stream or track of another kind (text, time code, MIDI) is read past
// when looking only: the rest is shown, and the first such one refuses the
// file with the reader's own message. The conversion's way of opening still
// stops there.
TEST_F(FileStatsTest, StreamsOfOtherKindsAreReadPastWhenLookingOnly) {
  AviRecipe avi = SimpleAviRecipe(6, true);
  avi.dwTotalFrames = 6;
  avi.streams[0].biCompression = FCC_cvid;
  // Copied from the video stream and then given another type, so the type is what the reader must
  // object to. Inserted at 1, it pushes the sound to stream 2, and the sound must still be found
  // there.
  AviStreamRecipe text = avi.streams[0];
  text.fccType = FourCC("txts");
  text.fccHandler = 0;
  avi.streams.insert(avi.streams.begin() + 1, text);
  MovRecipe movie = SimpleMovieRecipe(30, true);
  // The same arrangement for a movie: a complete copy of the video track under another handler,
  // placed between video and sound.
  MovTrackRecipe timeCode = movie.tracks[0];
  timeCode.handler = FourCC("tmcd");
  movie.tracks.insert(movie.tracks.begin() + 1, timeCode);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* title;
    Expected expected;
    int refusedStream;
    const char* streamName;
    const char* refusal;
  } cases[] = {
      {"text stream", BuildAvi(avi), "TEXT.AVI", {"cvid, 15.000 fps", "6 frames", "8 Bit, 11025 Hz, Mono", "0.40 sec"},
       1, "txts stream 1", "Stream 1 not an audio or video stream"},
      {"time code track", BuildMovie(movie), "CODE.MOV",
       {"raw , 15.000 fps", "30 frames", "8 Bit, 11025 Hz, Mono", "2.00 sec"}, 1, "tmcd track 1",
       "Trak #1 is not an audio or video trak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTest(&fake_);
    std::string path = WriteTempFile(c.bytes, c.title);
    ASSERT_EQ(SetSourceToLookAt(path.c_str(), c.title), 1) << testing::PrintToString(fake_.Texts());
    FileStats stats;
    ASSERT_EQ(DescribeSource(&stats), 1) << testing::PrintToString(fake_.Texts());
    ExpectValues(stats, c.expected);
    EXPECT_EQ(stats.convertible, 0);
    EXPECT_EQ(stats.refusedStream, c.refusedStream);
    EXPECT_STREQ(stats.refusedStreamName, c.streamName);
    EXPECT_STREQ(stats.refusal, c.refusal);
    EXPECT_TRUE(fake_.boxes.empty()) << testing::PrintToString(fake_.Texts());
    CloseSource();

    // The same file again, opened for conversion this time: the text that was returned as the
    // refusal is now shown as a message, followed by the general one.
    EXPECT_EQ(SetSource(path.c_str(), c.title), 0);
    EXPECT_EQ(fake_.Texts(), (std::vector<std::string>{c.refusal, "Could not read video file headers"}));
  }
}

}  // namespace
