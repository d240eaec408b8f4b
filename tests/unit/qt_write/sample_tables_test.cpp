/*
 * Checks, byte for byte, the atoms that describe a movie track's samples, and the conversion of
 * stream lengths to movie time. Most tests put AVI stream headers and chunk records into the
 * global job, have Track() turn them into a MovieTrack, and pass that to one atom writer.
 * MovieBytes() then flushes the writer and reads the file back for comparison with bytes built by
 * the helpers below. Order matters: streams are added first, Prepare() creates the tables and work
 * files, AddRecords() fills them, and Track() comes last because it takes the job as it stands.
 * Tests that loop over cases call Restart() where the job or file must begin empty.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <utility>

#include "tests/unit/qt_write/writer_fixture.h"

namespace {

Bytes BE32s(std::initializer_list<uint32_t> values) {
  Bytes out;
  for (uint32_t v : values) AppendBE32(out, v);
  return out;
}

// The first eight bytes of an atom: a big-endian size that counts these eight bytes too, then the
// type. The array reference admits just four characters and their terminator, so a type of another
// length does not compile.
Bytes Header(uint32_t size, const char (&type)[5]) {
  Bytes out;
  AppendBE32(out, size);
  AppendFourCC(out, FourCC(type));
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) AppendBytes(out, p);
  return out;
}

// The expected value is length * scale * 6000 / rate: 30 frames at 15 per second give 30 * 6000 /
// 15 = 12000. The last case is the largest whole number of seconds that fits, as 715828 * 6000
// would pass 4294967295.
TEST(ToMovieTime, ConvertsAStreamLengthToSixThousandthsRoundingHalfDown) {
  struct Case {
    uint32_t length, scale, rate, expected;
  } cases[] = {
      {30, 1, 15, 12000},
      {1, 1000, 29970, 200},  // 200.2
      {1, 1, 32, 187},        // exactly 187.5 rounds down
      {1, 1, 64, 94},         // 93.75
      {44100, 1, 22050, 12000},
      {0, 1, 15, 0},
      {30, 1, 0, 0},  // no rate: no time rather than a division by zero
      {0xFFFFFFFF, 1, 1, 0xFFFFFFFF},  // too long for 32 bits: saturates
      {715827, 1, 1, 4294962000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " " << c.scale << "/" << c.rate);
    EXPECT_EQ(ToMovieTime(c.length, c.scale, c.rate), c.expected);
  }
}

// A track's header and edit cover every sound sample: rounded to the
// nearest 1/6000 s they could end inside the last ones, which readers that
// follow the edit then drop. Video keeps the plain rounding.
TEST(TrackMovieTime, SoundIsNeverShortOfItsLastSample) {
  // For sound any fraction goes up, so 22000 * 6000 / 22050 = 5986.39 becomes 5987, while an exact
  // result such as 6000 gains nothing. The video case of 200.2 stays at 200, which shows that the
  // media type picks the rounding.
  struct Case {
    uint32_t mediaType, length, scale, rate, expected;
  } cases[] = {
      {FCC_soun, 22000, 1, 22050, 5987},  // 5986.39: 5986 would end 1.5 samples early
      {FCC_soun, 22050, 1, 22050, 6000},  // exact
      {FCC_soun, 11025, 1, 44100, 1500},
      {FCC_soun, 1, 1, 44100, 1},         // 0.136
      {FCC_soun, 0, 1, 22050, 0},
      {FCC_soun, 100, 1, 0, 0},
      {FCC_soun, 0xFFFFFFFF, 1, 1, 0xFFFFFFFF},
      {FCC_vide, 1, 1000, 29970, 200},     // a frame starts before the edit ends
      {FCC_vide, 30, 1, 15, 12000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " " << c.scale << "/" << c.rate);
    MovieTrack track{};
    track.mediaType = c.mediaType;
    track.length = c.length;
    track.scale = c.scale;
    track.rate = c.rate;
    EXPECT_EQ(TrackMovieTime(&track), c.expected);
  }
}

class SampleTablesTest : public WriterTest {};

// The movie time of the stream is divided by its frames, and the last frame takes what the
// division leaves. In the second case 1/6 s is 1000 units; 1000 / 7 is 142, six frames use 852 and
// the last gets 148. Sound is timed in its own samples, each lasting 1, and with no samples both
// counts stay 0 instead of wrapping below zero.
TEST_F(SampleTablesTest, TimeToSampleAlwaysHasTwoEntriesThatAddUp) {
  struct Case {
    const char* name;
    bool sound;
    uint32_t totalFrames, length, scale, rate, chunks;
    std::array<uint32_t, 4> entries;  // count 1, duration 1, count 2, duration 2
  } cases[] = {
      {"15 fps, 30 frames", false, 30, 30, 1, 15, 30, {29, 400, 1, 400}},
      {"remainder to the last frame", false, 7, 1, 1, 6, 7, {6, 142, 1, 148}},
      {"no frame count: chunks counted", false, 0, 4, 1, 15, 4, {3, 400, 1, 400}},
      {"sound", true, 30, 44100, 1, 22050, 3, {44099, 1, 1, 1}},
      {"empty sound", true, 30, 0, 1, 22050, 1, {0, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the streams of earlier cases would remain, and Track(0) would go on describing
    // the first case.
    Restart();
    c.sound ? AddSound(2, 16, c.rate, c.length) : AddVideo(FCC_cvid, 24, c.length, c.rate, c.scale);
    Prepare();
    // The number of records matters in the case without a frame count, where the chunks stand in
    // for the frames. Four bytes are one sample frame of 16-bit stereo.
    AddRecords(0, std::vector<uint32_t>(c.chunks, 4));
    main_.dwTotalFrames = c.totalFrames;
    // The writer times what it is given: the length and frame count here.
    MovieTrack track = Track(0);
    // Set by hand so that the expected sums follow from the case alone, whatever Track() worked
    // out from the small records above.
    track.length = c.length;
    if (!c.sound) track.frameCount = c.totalFrames;
    ASSERT_EQ(WriteTimeToSampleAtom(Fresh(), &track), 32u);
    Bytes expected = Cat({Header(32, "stts"), BE32s({0, 2, c.entries[0], c.entries[1], c.entries[2], c.entries[3]})});
    Bytes written = MovieBytes();
    written.resize(32);
    EXPECT_EQ(written, expected);
  }
}

// With neither a frame count nor records there is nothing to divide the time by, so the writer
// returns 0 instead of a size.
TEST_F(SampleTablesTest, VideoWithoutFramesOrChunksHasNoTimeToSample) {
  AddVideo(FCC_cvid, 24, 0);
  Prepare();
  const MovieTrack track = Track(0);
  EXPECT_EQ(WriteTimeToSampleAtom(Fresh(), &track), 0u);
}

// A new run begins where the samples per chunk change. With 4 bytes per sample frame, 8820 bytes
// hold 2205 and the last 4410 hold 1102, the half frame being dropped, hence runs at chunks 1 and
// 3.
TEST_F(SampleTablesTest, SoundSampleToChunkIsARunTableCoveringEveryChunk) {
  struct Case {
    const char* name;
    uint16_t channels, bits;
    std::vector<uint32_t> sizes;
    std::vector<std::pair<uint32_t, uint32_t>> runs;  // first chunk, samples per chunk
  } cases[] = {
      {"16-bit stereo with a short last chunk", 2, 16, {8820, 8820, 4410}, {{1, 2205}, {3, 1102}}},
      {"equal chunks", 1, 8, {100, 100, 100}, {{1, 100}}},
      // Chunks without a whole sample frame are left out of the track, so
      // the chunk numbers count only the others.
      {"less than a sample frame first", 2, 16, {2, 8820, 8820}, {{1, 2205}}},
      {"every chunk less than a frame", 2, 16, {1, 3}, {}},
      {"an empty chunk between", 1, 16, {10, 0, 10}, {{1, 5}}},
      {"an empty chunk between different runs", 1, 16, {10, 0, 12}, {{1, 5}, {2, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    AddSound(c.channels, c.bits, 22050, 1000);
    Prepare();
    AddRecords(0, c.sizes);
    const MovieTrack track = Track(0);
    // Header, version and run count take 16 bytes and each run 12. When every chunk is too short
    // the result is still a valid atom of 16 bytes with no runs, not a failure.
    const uint32_t size = 16 + 12 * static_cast<uint32_t>(c.runs.size());
    ASSERT_EQ(WriteSoundSampleToChunkAtom(Fresh(), &track), size);
    Bytes expected = Cat({Header(size, "stsc"), BE32s({0, static_cast<uint32_t>(c.runs.size())})});
    // The third number of a run is the sample description it uses, counted from 1; a track here
    // has one description.
    for (auto [first, samples] : c.runs) AppendBytes(expected, BE32s({first, samples, 1}));
    // The next atom goes where the file stands, so a writer that went back to fill in a size or
    // count must return to the end, or that atom would overwrite this one.
    EXPECT_EQ(FileTell(movie_), FileLength(movie_));
    Bytes written = MovieBytes();
    written.resize(size);
    EXPECT_EQ(written, expected);
  }
}

// Each case must give 0. Four bits in one channel and eight bits in no channel both come to a
// sample frame of 0 whole bytes, which cannot divide a chunk. No chunks at all is a failure too,
// unlike chunks that are merely too short.
TEST_F(SampleTablesTest, SoundSampleToChunkFailures) {
  struct Case {
    const char* name;
    uint16_t channels, bits;
    uint32_t records, counted;
  } cases[] = {
      {"no chunks", 1, 8, 0, 0},
      {"fewer than 8 bits per sample", 1, 4, 2, 2},
      {"no channels", 0, 8, 2, 2},
      {"a record missing", 1, 8, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    AddSound(c.channels, c.bits, 22050, 1000);
    Prepare();
    AddRecords(0, std::vector<uint32_t>(c.records, 10));
    MovieTrack track = Track(0);
    // In the last case the track claims three chunks while the work file holds two records, so
    // reading the third fails.
    track.sampleCount = c.counted;
    EXPECT_EQ(WriteSoundSampleToChunkAtom(Fresh(), &track), 0u);
  }
}

// The writer has three outcomes: the atom's size, 0 for failure, and NO_ATOM_NEEDED when every
// frame is a key frame. A caller must tell the last two apart. The track is filled again after
// each change to the job's key frames, since it holds the values of the moment it was made.
TEST_F(SampleTablesTest, SyncSamplesOnlyWhenNotEveryFrameIsKey) {
  AddVideo(FCC_cvid, 24, 40);
  Prepare();
  AddRecords(0, std::vector<uint32_t>(40, 10));

  // No key frame at all: the table cannot be written.
  MovieTrack track = Track(0);
  // Asks for the table by hand although the job lists no key frames.
  track.syncSamples = 1;
  EXPECT_EQ(WriteSyncSampleAtom(Fresh(), &track), 0u);

  AddKeyFrames({1, 16, 31});
  track = Track(0);
  ASSERT_EQ(WriteSyncSampleAtom(Fresh(), &track), 28u);
  // Comparing the whole file also shows that the failed attempt above left no bytes in it. Frame
  // numbers count from 1, and three of them make 16 + 3 * 4 = 28 bytes.
  EXPECT_EQ(MovieBytes(), Cat({Header(28, "stss"), BE32s({0, 3, 1, 16, 31})}));

  // The count promises more numbers than the file holds.
  gJob.keyFrames.keyFrameCount = 4;
  track = Track(0);
  EXPECT_EQ(WriteSyncSampleAtom(Fresh(), &track), 0u);

  // As many key frames as frames. The work file still holds just three numbers, so success here
  // means that they are not needed.
  gJob.keyFrames.keyFrameCount = 40;
  track = Track(0);
  const int64_t before = FileLength(movie_);
  EXPECT_EQ(WriteSyncSampleAtom(Fresh(), &track), NO_ATOM_NEEDED);
  EXPECT_EQ(FileLength(movie_), before);
}

// Video lists a size for each frame, and an empty frame keeps its entry so that later frames keep
// their numbers. Sound gives one constant size and a count, without a list, which is why its stsz
// stays at 20 bytes.
TEST_F(SampleTablesTest, SizesAndOffsetsComeFromTheRecords) {
  AddVideo(FCC_cvid, 24, 3);
  AddSound(1, 8, 11025, 777);
  Prepare();
  AddRecords(0, {101, 0, 7}, {8, 200, 300});
  AddRecords(1, {50, 60}, {109, 250});

  // The sound's count is the sample frames its chunks hold (50 + 60), not
  // the 777 its header announces.
  const MovieTrack video = Track(0);
  const MovieTrack sound = Track(1);
  // One writer takes all four atoms, so the comparison below also checks that they follow each
  // other without a gap.
  AtomWriter* w = Fresh();
  ASSERT_EQ(WriteSampleSizeAtom(w, &video), 32u);
  ASSERT_EQ(WriteChunkOffsetAtom(w, &video), 28u);
  ASSERT_EQ(WriteSampleSizeAtom(w, &sound), 20u);
  ASSERT_EQ(WriteChunkOffsetAtom(w, &sound), 24u);
  EXPECT_EQ(MovieBytes(), Cat({Header(32, "stsz"), BE32s({0, 0, 3, 101, 0, 7}), Header(28, "stco"),
                               BE32s({0, 3, 8, 200, 300}), Header(20, "stsz"), BE32s({0, 1, 110}),
                               Header(24, "stco"), BE32s({0, 2, 109, 250})}));
}

// A sample frame is 4 bytes here, so the chunks of 0 and 3 bytes drop out and the offsets 8 and 19
// remain. The sample-to-chunk table skips the same chunks; if the two differed, its chunk numbers
// would point at the wrong offsets.
TEST_F(SampleTablesTest, SoundChunksWithoutAFrameAreLeftOutOfTheOffsets) {
  AddSound(2, 16, 22050, 10);
  Prepare();
  AddRecords(0, {8, 0, 3, 32}, {8, 16, 16, 19});
  const MovieTrack track = Track(0);
  ASSERT_EQ(WriteChunkOffsetAtom(Fresh(), &track), 24u);
  EXPECT_EQ(MovieBytes(), Cat({Header(24, "stco"), BE32s({0, 2, 8, 19})}));
}

TEST_F(SampleTablesTest, SizesAndOffsetsNeedCopiedChunks) {
  AddVideo(FCC_cvid, 24, 3);
  AddSound(1, 8, 11025, 777);
  Prepare();
  for (uint32_t stream : {0u, 1u}) {
    const MovieTrack track = Track(stream);
    EXPECT_EQ(WriteSampleSizeAtom(Fresh(), &track), 0u);
    EXPECT_EQ(WriteChunkOffsetAtom(Fresh(), &track), 0u);
  }
  // A record that cannot be read ends the table.
  gJob.tables.sampleCounts[0] = 1;
  // Filled again to pick up the raised count. The work file of stream 0 is still empty, so the
  // very first read fails.
  const MovieTrack track = Track(0);
  EXPECT_EQ(WriteSampleSizeAtom(Fresh(), &track), 0u);
  EXPECT_EQ(WriteChunkOffsetAtom(Fresh(), &track), 0u);
}

// The name follows the code exactly, so lowercase qx31 gets the general form. A zero byte ends the
// code: "Video Format ab" is 15 characters, 14 spaces follow, and the last two of the 31 bytes
// stay zero.
TEST_F(SampleTablesTest, VideoDescriptionNamesTheCompressor) {
  struct Case {
    uint32_t code;
    std::string name;  // the 31 characters after the length byte, zero-filled
  } cases[] = {
      {FCC_cvid, "Video Format cvid              "},
      {FCC_QX31, "Veraz Dadid(TM) R3.1           "},
      {FCC_QX32, "Veraz Dadid(TM) R3.2           "},
      {FCC_QZ21, "Veraz Dadid(TM) R2.1           "},
      {FCC_QWK9, "Veraz Raw Video                "},
      {FCC_QWK2, "Veraz Raw Video QWK2           "},
      {FourCC("qx31"), "Video Format qx31              "},
      {MakeFourCC('a', 'b', 0, 'c'), std::string("Video Format ab              ") + std::string(2, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieTrack track{};
    track.mediaType = FCC_vide;
    track.codec = c.code;
    track.width = 320;
    track.height = 240;
    track.depth = 8;
    // Rewinding makes each case overwrite the atom before it. Appended instead, the later atoms
    // would lie behind the first one and the fixed positions below would keep reading the first
    // name.
    ASSERT_EQ(WriteVideoDescriptionAtom(Rewound(), &track), 102u);
    Bytes atom = MovieBytes();
    ASSERT_GE(atom.size(), 102u);
    // The length byte counts the padding as well, so it is 31 for every name.
    EXPECT_EQ(atom[66], 31);
    EXPECT_EQ(std::string(atom.begin() + 67, atom.begin() + 98), c.name);
  }
}

TEST_F(SampleTablesTest, VideoDescriptionLayout) {
  MovieTrack track{};
  track.mediaType = FCC_vide;
  track.codec = FCC_cvid;
  track.width = 0x10140;  // only the low 16 bits count
  track.height = 0x200F0;
  track.depth = 8;
  track.vendor = FCC_vavi;
  ASSERT_EQ(WriteVideoDescriptionAtom(Fresh(), &track), 102u);
  Bytes expected = Cat({Header(102, "stsd"), BE32s({0, 1, 86}), Bytes{'c', 'v', 'i', 'd', 0, 0, 0, 0, 0, 0, 0, 1,
                                                                      0, 1, 0, 1, 'v', 'a', 'v', 'i'},
                        BE32s({1023, 1023}), Bytes{0x01, 0x40, 0x00, 0xF0}, BE32s({0, 0, 0}), Bytes{0, 0, 31}});
  for (char ch : std::string("Video Format cvid              ")) expected.push_back(static_cast<uint8_t>(ch));
  // The depth, then a colour table id of -1, which says that no table follows; the description
  // therefore ends here at 86 bytes.
  AppendBytes(expected, Bytes{0, 8, 0xFF, 0xFF});
  EXPECT_EQ(MovieBytes(), expected);
}

TEST_F(SampleTablesTest, SoundDescriptionLayout) {
  AddSound(2, 16, 22050, 100);
  const MovieTrack track = Track(0);
  // The description needs no chunk records, so Prepare() is left out; Track() gives the job its
  // streams itself.
  ASSERT_EQ(WriteSoundDescriptionAtom(Fresh(), &track), 52u);
  Bytes expected = Cat({Header(52, "stsd"), BE32s({0, 1, 36}),
                        Bytes{'r', 'a', 'w', ' ', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 16, 0, 0,
                              0, 0},
                        BE32s({22050u << 16})});
  EXPECT_EQ(MovieBytes(), expected);
}

// 24-bit sound takes version 1, a rate past 16.16 version 2 ('lpcm', the
// rate a double, flags saying what the copied bytes are); the stsz of
// version 2 gives a frame's bytes.
TEST_F(SampleTablesTest, SoundDescriptionVersionsByBitsAndRate) {
  // The description's fields behind its size: format, reserved, index,
  // version, revision, vendor.
  const auto head = [](const char* format, uint8_t version) {
    return Bytes{static_cast<uint8_t>(format[0]), static_cast<uint8_t>(format[1]), static_cast<uint8_t>(format[2]),
                 static_cast<uint8_t>(format[3]), 0, 0, 0, 0, 0, 0, 0, 1, 0, version, 0, 0, 0, 0, 0, 0};
  };
  // Version 2 puts fixed values where the older versions keep channels and bits, and gives the
  // real ones further on. The 72 is the length of the whole description: 4 bytes of size, 20 from
  // head and 48 from here.
  const auto v2 = [](double rate, uint32_t channels, uint32_t bits, uint32_t flags) {
    uint64_t rateBits = 0;
    // Copies the bits of the double, where a cast would convert its value. The upper half is
    // written first, which makes the eight bytes big-endian.
    std::memcpy(&rateBits, &rate, sizeof rate);
    return Cat({Bytes{0, 3, 0, 16, 0xFF, 0xFE, 0, 0}, BE32s({0x00010000, 72, static_cast<uint32_t>(rateBits >> 32),
                                                              static_cast<uint32_t>(rateBits), channels, 0x7F000000,
                                                              bits, flags, channels * bits / 8, 1})});
  };
  // The version 2 flags differ by what the bytes are: 0xE for signed big-endian, 0xC for signed
  // little-endian, 0x8 for unsigned. 65535 Hz is the highest whole rate that the 16.16 field
  // holds, so it marks the border to version 2.
  struct Case {
    const char* name;
    uint16_t channels, bits;
    uint32_t rate;
    Bytes description;  // behind its size
    uint32_t stszSize;
  } cases[] = {
      {"24-bit stereo: sowt, version 1", 2, 24, 48000,
       Cat({head("sowt", 1), Bytes{0, 2, 0, 24, 0, 0, 0, 0}, BE32s({48000u << 16, 1, 3, 6, 3})}), 6},
      {"16-bit at 96 kHz: big-endian lpcm", 1, 16, 96000, Cat({head("lpcm", 2), v2(96000, 1, 16, 0xE)}), 2},
      {"24-bit at 192 kHz: little-endian lpcm", 2, 24, 192000, Cat({head("lpcm", 2), v2(192000, 2, 24, 0xC)}), 6},
      {"8-bit at 96 kHz: unsigned lpcm", 1, 8, 96000, Cat({head("lpcm", 2), v2(96000, 1, 8, 0x8)}), 1},
      {"16-bit at 65535 Hz stays version 0", 1, 16, 65535,
       Cat({head("raw ", 0), Bytes{0, 1, 0, 16, 0, 0, 0, 0}, BE32s({65535u << 16})}), 2},
      // The constant size is one sample frame's bytes, in every version.
      {"16-bit stereo: version 0", 2, 16, 22050,
       Cat({head("raw ", 0), Bytes{0, 2, 0, 16, 0, 0, 0, 0}, BE32s({22050u << 16})}), 4},
      {"8-bit stereo", 2, 8, 11025, Cat({head("raw ", 0), Bytes{0, 2, 0, 8, 0, 0, 0, 0}, BE32s({11025u << 16})}), 2},
      {"8-bit mono", 1, 8, 11025, Cat({head("raw ", 0), Bytes{0, 1, 0, 8, 0, 0, 0, 0}, BE32s({11025u << 16})}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    AddSound(c.channels, c.bits, c.rate, 100);
    Prepare();
    // Exactly 100 sample frames in one chunk, for example 100 * 2 * 3 = 600 bytes for 24-bit
    // stereo, so the stsz count must be 100.
    AddRecords(0, {100u * c.channels * (c.bits / 8)});
    const MovieTrack track = Track(0);
    const uint32_t size = static_cast<uint32_t>(16 + 4 + c.description.size());
    ASSERT_EQ(WriteSoundDescriptionAtom(Fresh(), &track), size);
    // Goes on with the writer that Fresh() started in the line above, so that both atoms stand one
    // behind the other in the file.
    ASSERT_EQ(WriteSampleSizeAtom(&writer_, &track), 20u);
    const Bytes expected =
        Cat({Header(size, "stsd"), BE32s({0, 1, size - 16}), c.description, Header(20, "stsz"), BE32s({0, c.stszSize, 100})});
    EXPECT_EQ(MovieBytes(), expected);
  }
}

// The sync table appears between stts and stsc when some frames are not key frames, and is absent
// for sound and for video made of key frames alone.
TEST_F(SampleTablesTest, SampleTableHoldsItsChildrenInOrder) {
  struct Case {
    const char* name;
    bool sound;
    std::vector<uint32_t> keyFrames;  // empty: every frame
    std::vector<uint32_t> types;
  } cases[] = {
      {"video, every frame key", false, {}, {FCC_stsd, FCC_stts, FCC_stsc, FCC_stsz, FCC_stco}},
      {"video with key frames", false, {1, 3}, {FCC_stsd, FCC_stts, FCC_stss, FCC_stsc, FCC_stsz, FCC_stco}},
      {"sound", true, {}, {FCC_stsd, FCC_stts, FCC_stsc, FCC_stsz, FCC_stco}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    // These have to follow Restart(), which clears the main header.
    main_.dwTotalFrames = 4;
    main_.dwWidth = 8;
    main_.dwHeight = 8;
    c.sound ? AddSound(1, 8, 11025, 400) : AddVideo(FCC_cvid, 24, 4);
    Prepare();
    AddRecords(0, {100, 100, 100, 100});
    // A count equal to the four frames marks them all as key; the call below then adds no numbers.
    if (c.keyFrames.empty()) gJob.keyFrames.keyFrameCount = 4;
    AddKeyFrames(c.keyFrames);
    const MovieTrack track = Track(0);
    uint32_t size = WriteSampleTableAtom(Fresh(), &track);
    Bytes bytes = MovieBytes();
    ASSERT_EQ(size, bytes.size());
    EXPECT_EQ(GetBE32(bytes, 0), size);
    // Sizes are big-endian, but the type constants hold their first character in the lowest byte,
    // so types are read as little-endian.
    EXPECT_EQ(GetLE32(bytes, 4), FCC_stbl);
    std::vector<FoundAtom> children = ChildAtoms(bytes, 8, bytes.size());
    EXPECT_EQ(Types(children), c.types);
    ASSERT_FALSE(children.empty());
    // The last child must end where the parent does, so no stray bytes follow it inside the atom.
    EXPECT_EQ(children.back().offset + children.back().size, bytes.size());
  }
}

}  // namespace
