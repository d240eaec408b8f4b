/*
 * Opens generated AVI files and checks what the header reader leaves behind in gJob: stream
 * indices, formats, palettes and the extra bytes of sound formats, or the messages and the cleared
 * state of a refusal. A test adjusts a recipe, BuildAvi turns it into bytes, and Open writes them
 * out and passes the path to OpenSource. Only the chunk search is tested on a bare file handle.
 * Both gJob and the recorded message boxes outlive one Open, so tests that open several files in a
 * loop close the source or clear the boxes between rounds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "avi/avi_format.h"
#include "core/convert_a2m.h"
#include "tests/support/avi_builder.h"
#include "tests/support/job_fixture.h"

namespace {

class ReaderTest : public JobTest {
 protected:
  // Writes the file and opens it as an AVI source.
  int Open(const Bytes& bytes) {
    // The path is the same for each call, so a source still open from an earlier round would have
    // its file rewritten underneath it; close it first.
    std::string path = Path("clip.AVI");
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return OpenSource(path.c_str(), "clip.AVI");
  }
  // Leaves gJob alone. The caller checks the handle against NO_FILE and closes it.
  FileHandle OpenRaw(const Bytes& bytes) {
    std::string path = Path("raw.bin");
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return FileOpenRead(path.c_str());
  }
};

TEST_F(ReaderTest, FindChunkEntersListsButJumpsOverMovi) {
  AviRecipe recipe = SimpleAviRecipe(2, true);
  recipe.junkInHdrl = true;
  recipe.chunks[0].data.push_back(1);  // odd frame: padded
  AviLayout layout;
  Bytes bytes = BuildAvi(recipe, &layout);
  FileHandle h = OpenRaw(bytes);
  ASSERT_NE(h, NO_FILE);

  struct Case {
    int64_t from;
    uint32_t code;
    uint32_t size;       // expected result
    int64_t positionAt;  // -1: not checked
  };
  // The list's size field sits just before its type code and counts those four bytes. FindChunk
  // returns the size without them: a list of 100 gives 96, with the position behind the code.
  uint32_t moviSize = GetLE32(bytes, layout.moviType - 4);
  // Searches run forward from the given position: starting behind the first strh yields the
  // second, and starting at the movi list's own head still reaches idx1. Code 0 finds nothing and
  // must leave the position where it was.
  const Case cases[] = {
      {0, FCC_avih, 56, static_cast<int64_t>(layout.avih)},
      {0, FCC_strh, 56, static_cast<int64_t>(layout.strhData[0])},
      {static_cast<int64_t>(layout.strhData[0] + 56), FCC_strh, 56, static_cast<int64_t>(layout.strhData[1])},
      {0, FCC_movi, moviSize - 4, static_cast<int64_t>(layout.moviType + 4)},
      {0, FCC_idx1, GetLE32(bytes, layout.idx1 + 4), static_cast<int64_t>(layout.idx1 + 8)},
      {static_cast<int64_t>(layout.moviType - 8), FCC_idx1, GetLE32(bytes, layout.idx1 + 4), -1},
      {0, FCC_hdrl, 0, -1},  // a list type other than movi is entered, not returned
      {0, FourCC("nope"), 0, -1},
      {0, 0, 0, 0},
      {static_cast<int64_t>(layout.idx1 + 8), FCC_avih, 0, -1},  // never rewinds
  };
  for (const Case& c : cases) {
    // Each search moves the position, so every case sets its own start.
    FileSeek(h, c.from, FILE_SEEK_SET);
    EXPECT_EQ(FindChunk(h, c.code), c.size) << c.code;
    if (c.positionAt >= 0) {
      EXPECT_EQ(FileTell(h), c.positionAt) << c.code;
    }
  }
  FileClose(h);
}

TEST_F(ReaderTest, StreamsAreReadInOrderAndTheLastOfEachKindWins) {
  AviRecipe recipe = SimpleAviRecipe(2, true);
  recipe.streams.push_back(VideoStreamRecipe(FCC_cvid, 24, 8, 8, 2));
  // Five bytes is an odd length, so the chunk is padded; a reader that missed the pad would lose
  // its place before the next stream.
  recipe.streams[0].strd = Bytes(5, 9);
  recipe.streams[0].strn = "first";
  recipe.streams[1].junkInStrl = true;
  recipe.junkInHdrl = true;
  ASSERT_TRUE(Open(BuildAvi(recipe)));
  EXPECT_EQ(gJob.conversionType, CONV_AVI_TO_MOV);
  EXPECT_EQ(gJob.sourceOpen, 1);
  // Streams 0 and 2 are both video, and the later one is chosen; stream 1 is the only sound.
  EXPECT_EQ(gJob.videoIndex, 2);
  EXPECT_EQ(gJob.audioIndex, 1);
  ASSERT_EQ(gJob.mainHeader->dwStreams, 3u);
  EXPECT_EQ(gJob.streams[2]->header->fccHandler, FCC_cvid);
  EXPECT_EQ(gJob.streams[1]->audioFormat->nSamplesPerSec, 11025u);
  // A stream has a format record of its own kind only; the other pointer stays null.
  EXPECT_EQ(gJob.streams[1]->videoFormat, nullptr);
  EXPECT_EQ(gJob.streams[0]->audioFormat, nullptr);
  EXPECT_EQ(gJob.tables.streamCount, 3u);
  EXPECT_EQ(MovieVideoVendor(gJob.mainHeader, gJob.streams), FCC_appl);
}

TEST_F(ReaderTest, NoStreamsOpensWithoutIndices) {
  AviRecipe recipe;
  ASSERT_TRUE(Open(BuildAvi(recipe)));
  // Index 0 is a real stream, so a missing one is marked by -1.
  EXPECT_EQ(gJob.videoIndex, -1);
  EXPECT_EQ(gJob.audioIndex, -1);
}

TEST_F(ReaderTest, PaletteEntriesComeFromTheFormatChunkSize) {
  struct Case {
    int paletteBytes;    // bytes after the bitmap header
    int strfSize;        // -1: whole chunk
    uint32_t entries;
  };
  // Entries are the chunk bytes behind the 40-byte bitmap header, divided by four and rounded
  // down: 1024 gives 256, 6 gives 1. A 20-byte chunk ends inside the header, so nothing may be
  // subtracted from it blindly.
  const Case cases[] = {
      {1024, -1, 256},
      {0, -1, 0},
      {6, -1, 1},      // a partial entry is not counted
      {0, 20, 0},      // shorter than a bitmap header: no palette
  };
  for (const Case& c : cases) {
    AviRecipe recipe = SimpleAviRecipe(1, false);
    recipe.streams[0].biBitCount = 8;
    recipe.streams[0].palette = PatternBytes(static_cast<size_t>(c.paletteBytes), 7);
    recipe.streams[0].strfSize = c.strfSize;
    ASSERT_TRUE(Open(BuildAvi(recipe))) << c.paletteBytes << " " << (fake_.boxes.empty() ? "" : fake_.boxes[0].text);
    AviVideoFormat* format = gJob.streams[0]->videoFormat;
    EXPECT_EQ(format->paletteEntries, c.entries);
    EXPECT_EQ(format->palette == nullptr, c.entries == 0);
    if (c.entries == 256) {
      Bytes expected = PatternBytes(1024, 7);
      EXPECT_EQ(0, memcmp(format->palette, expected.data(), 1024));
    }
    // Frees the path and gJob for the next round; format must not be used after this.
    CloseSource();
  }
}

TEST_F(ReaderTest, APaletteSizeTheFileCannotHoldIsNotAllocated) {
  AviRecipe recipe = SimpleAviRecipe(1, false);
  recipe.streams[0].biBitCount = 8;
  recipe.streams[0].palette = PatternBytes(16, 3);
  AviLayout layout;
  Bytes bytes = BuildAvi(recipe, &layout);
  // The size field is the four bytes before the chunk's data. Taken at its word it would mean
  // (0xFFFFFFF0 - 40) / 4 = 1073741810 palette entries.
  PutLE32(bytes, layout.strfData[0] - 4, 0xFFFFFFF0u);  // a strf "of 4 GB"
  // The chunk swallows the rest of the file; what opens holds no more palette
  // than the file has bytes.
  if (Open(bytes)) {
    EXPECT_LE(gJob.streams[0]->videoFormat->paletteEntries * 4, bytes.size());
  } else {
    ASSERT_FALSE(fake_.boxes.empty());
    EXPECT_EQ(fake_.Texts().back(), "Could not read video file headers");
  }
}

TEST_F(ReaderTest, RefusalsNameTheirReason) {
  struct Case {
    const char* what;
    std::function<void(AviRecipe&)> change;
    std::vector<std::string> messages;
  };
  // Where a specific reason is known it comes first, and the general message follows. Missing
  // stream lists give the general message alone.
  const Case cases[] = {
      {"too many streams", [](AviRecipe& s) { s.dwStreams = 16384; },
       {"The file has 16384 streams; at most 16383 can be converted", "Could not read video file headers"}},
      {"text stream",
       [](AviRecipe& s) {
         // Stream 1 was the sound; it becomes text, while the copied video stream lands behind it.
         // The message must therefore name 1.
         s.streams.push_back(s.streams[0]);
         s.streams[1].fccType = FourCC("txts");
       },
       {"Stream 1 not an audio or video stream", "Could not read video file headers"}},
      {"more streams than stream lists", [](AviRecipe& s) { s.dwStreams = 3; },
       {"Could not read video file headers"}},
      {"compressed audio", [](AviRecipe& s) { s.streams[1].wFormatTag = 0x02; },
       {"MS ADPCM sound cannot be stored in a movie without recompression", "Could not read video file headers"}},
  };
  for (const Case& c : cases) {
    fake_.boxes.clear();
    AviRecipe recipe = SimpleAviRecipe(2, true);
    c.change(recipe);
    EXPECT_FALSE(Open(BuildAvi(recipe))) << c.what;
    EXPECT_EQ(fake_.Texts(), c.messages) << c.what;
    // A refused file must leave no trace of a half-read one: no open source, no stream indices and
    // no tables.
    EXPECT_EQ(gJob.sourceOpen, 0);
    EXPECT_EQ(gJob.videoIndex, -1);
    EXPECT_EQ(gJob.audioIndex, -1);
    EXPECT_EQ(gJob.tables.sampleCounts, nullptr);
  }
  // Each refusal must also have closed its file, or the count would grow with the cases.
  EXPECT_EQ(FileOpenCount(), 0);
}

TEST_F(ReaderTest, AShortPcmFormatTakesItsSampleSizeFromTheBlock) {
  struct Case {
    uint16_t channels, bits;
    int strfSize;
    uint16_t readBits;
  };
  // Fourteen bytes end before wBitsPerSample, so the size is worked out from the block: 16-bit
  // stereo has blocks of 4 bytes, and 4 * 8 / 2 channels gives 16.
  const Case cases[] = {
      {1, 8, 14, 8},    // WAVEFORMAT without wBitsPerSample
      {2, 16, 14, 16},
      {2, 16, 16, 16},  // the whole record: as stored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " x " << c.bits << ", " << c.strfSize << " bytes");
    // Also runs before anything has been opened in the first round, so CloseSource has to cope
    // with no source.
    CloseSource();
    fake_.boxes.clear();
    AviRecipe recipe = SimpleAviRecipe(2, true);
    recipe.streams[1] = AudioStreamRecipe(c.channels, c.bits, 11025, 2 * 735);
    recipe.streams[1].strfSize = c.strfSize;
    ASSERT_TRUE(Open(BuildAvi(recipe))) << ::testing::PrintToString(fake_.Texts());
    ASSERT_NE(gJob.streams[1]->audioFormat, nullptr);
    EXPECT_EQ(gJob.streams[1]->audioFormat->wBitsPerSample, c.readBits);
  }
}

// cbSize, valid bits, channel mask and the subformat GUID of the standard
// family whose first two bytes are `subTag`.
Bytes Extensible(uint16_t cbSize, uint16_t validBits, uint16_t subTag) {
  // cbSize is written as passed, not measured, so a test can make it disagree with what follows.
  // The full extension is 22 bytes: 2 of valid bits, 4 of channel mask and 16 of GUID.
  Bytes b;
  AppendLE16(b, cbSize);
  AppendLE16(b, validBits);
  AppendLE32(b, 3);
  AppendLE16(b, subTag);
  AppendLE16(b, 0);
  AppendBytes(b, Bytes(kSubFormatBase, kSubFormatBase + sizeof kSubFormatBase));
  return b;
}

TEST_F(ReaderTest, WaveFormatExtensibleIsReadAsItsSubformat) {
  struct Case {
    const char* what;
    uint16_t bits, validBits, subTag, cbSize;
    int strfSize;  // -1: whole chunk
    const char* message;  // nullptr: opens, as PCM
  };
  // Valid bits may be fewer than the sample holds, or 0 for not given, but never more. The last
  // two cases lack the extension in different ways: one denies it in cbSize, the other claims 22
  // bytes though the chunk ends right behind cbSize, at byte 18.
  const Case cases[] = {
      {"24-bit PCM, as ffmpeg writes it", 24, 24, WAVE_FORMAT_PCM, 22, -1, nullptr},
      {"20 valid bits in 24", 24, 20, WAVE_FORMAT_PCM, 22, -1, nullptr},
      {"no valid bits given", 16, 0, WAVE_FORMAT_PCM, 22, -1, nullptr},
      {"more valid bits than the samples hold", 16, 24, WAVE_FORMAT_PCM, 22, -1,
       "The audio claims 24 valid bits in samples of 16 bits"},
      {"float", 24, 24, 3, 22, -1,
       "Compressed Audio is not supported: the WAVE_FORMAT_EXTENSIBLE subformat "
       "00000003-0000-0010-8000-00aa00389b71 is not PCM"},
      {"cbSize too small", 24, 24, WAVE_FORMAT_PCM, 0, -1,
       "The audio format is WAVE_FORMAT_EXTENSIBLE without its extension"},
      {"chunk cut before the extension", 24, 24, WAVE_FORMAT_PCM, 22, 18,
       "The audio format is WAVE_FORMAT_EXTENSIBLE without its extension"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CloseSource();
    fake_.boxes.clear();
    AviRecipe recipe = SimpleAviRecipe(2, true);
    recipe.streams[1] = AudioStreamRecipe(2, c.bits, 48000, 2 * 735);
    recipe.streams[1].wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    recipe.streams[1].audioExtra = Extensible(c.cbSize, c.validBits, c.subTag);
    recipe.streams[1].strfSize = c.strfSize;
    const int opened = Open(BuildAvi(recipe));
    if (!c.message) {
      ASSERT_TRUE(opened) << ::testing::PrintToString(fake_.Texts());
      // The reader replaces the extensible tag with the subformat's, so code that uses the format
      // afterwards sees plain PCM.
      EXPECT_EQ(gJob.streams[1]->audioFormat->wFormatTag, WAVE_FORMAT_PCM);
      // The size of the stored sample, not the valid bits: 20 valid bits in 24 still read as 24.
      EXPECT_EQ(gJob.streams[1]->audioFormat->wBitsPerSample, c.bits);
    } else {
      EXPECT_FALSE(opened);
      EXPECT_EQ(fake_.Texts(), (std::vector<std::string>{c.message, "Could not read video file headers"}));
    }
  }
}

TEST_F(ReaderTest, FurtherRiffSegmentsAskNothing) {
  // Every segment is converted, so there is nothing to agree to.
  AviRecipe recipe = SimpleAviRecipe(2, false);
  recipe.appendAvix = true;
  recipe.avixChunks.push_back({MakeChunkId(0, 'd', 'b'), PatternBytes(192, 5), AVIIF_KEYFRAME});
  EXPECT_TRUE(Open(BuildAvi(recipe)));
  EXPECT_TRUE(fake_.boxes.empty());
}

TEST_F(ReaderTest, BytesBehindTheSoundFormatAreKeptAsStored) {
  struct Case {
    const char* what;
    Bytes extra;   // cbSize and what follows
    int strfSize;  // -1: whole chunk
    Bytes kept;
  };
  // The first two bytes of extra are cbSize, low byte first. What is kept is the smaller of cbSize
  // and the bytes present: 5 claimed with 3 there keeps 3, 1 claimed with 2 there keeps 1. A
  // 16-byte format ends before cbSize, so nothing is kept.
  const Case cases[] = {
      {"an AudioSpecificConfig", {2, 0, 0x12, 0x10}, -1, {0x12, 0x10}},
      {"cbSize past the chunk: what it holds", {5, 0, 0x12, 0x10, 0x56}, -1, {0x12, 0x10, 0x56}},
      {"fewer than cbSize: only cbSize", {1, 0, 0x12, 0x10}, -1, {0x12}},
      {"cbSize 0", {0, 0, 0x12}, -1, {}},
      {"a 16-byte format", {2, 0, 0x12, 0x10}, 16, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CloseSource();
    fake_.boxes.clear();
    AviRecipe recipe = SimpleAviRecipe(2, true);
    recipe.streams[1].audioExtra = c.extra;
    recipe.streams[1].strfSize = c.strfSize;
    ASSERT_TRUE(Open(BuildAvi(recipe))) << ::testing::PrintToString(fake_.Texts());
    const AviStream* stream = gJob.streams[1];
    // When nothing is kept the pointer is null, and the size must then be 0 for this range to be
    // valid and empty.
    EXPECT_EQ(Bytes(stream->audioExtra, stream->audioExtra + stream->audioExtraSize), c.kept);
    EXPECT_EQ(stream->audioExtra == nullptr, c.kept.empty());
  }
}

TEST_F(ReaderTest, WaveFormatExtensibleNamesCodingsByTheirTags) {
  // ffmpeg writes AC-3 of more than two channels so.
  AviRecipe recipe = SimpleAviRecipe(2, true);
  recipe.streams[1].wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  recipe.streams[1].nChannels = 6;
  recipe.streams[1].wBitsPerSample = 16;
  // Unlike the float subformat, which is refused, this one opens and its own tag replaces the
  // extensible one. The valid bits are 0 here, which must not count as an error.
  recipe.streams[1].audioExtra = Extensible(22, 0, WAVE_FORMAT_AC3);
  ASSERT_TRUE(Open(BuildAvi(recipe))) << ::testing::PrintToString(fake_.Texts());
  EXPECT_EQ(gJob.streams[1]->audioFormat->wFormatTag, WAVE_FORMAT_AC3);
}

}  // namespace
