// Movies converted into AVI files past the first segment's limit (lowered
// here to a few KiB): RIFF AVIX segments, super and standard indexes, idx1
// for the first segment, dmlh, and what a stop or a failure leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "avi/avi_format.h"
#include "avi/avi_write.h"
#include "core/conversion.h"
#include "core/job.h"
#include "tests/support/job_fixture.h"
#include "tests/support/mov_builder.h"
#include "tests/unit/m2a/m2a_support.h"

namespace {

struct DataChunk {
  uint32_t id;
  Bytes data;
  bool operator==(const DataChunk&) const = default;
};

// What a segmented file holds, gathered while its every index is checked
// against the chunks it points at.
struct SegmentedFile {
  std::vector<AviNode> segments;            // the RIFF lists
  std::vector<std::vector<DataChunk>> chunks;  // data chunks per segment
  uint32_t totalFrames = 0;                 // avih
  uint32_t grandFrames = 0;                 // dmlh
  std::vector<uint32_t> lengths;            // strh dwLength per stream
  std::vector<uint32_t> superEntries;       // super index entries in use per stream
};

std::vector<DataChunk> AllChunks(const SegmentedFile& file) {
  std::vector<DataChunk> all;
  for (const auto& segment : file.chunks) all.insert(all.end(), segment.begin(), segment.end());
  return all;
}

bool IsDataChunk(uint32_t id) { return ChunkIdHasDigits(id); }

uint16_t GetLE16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

void CheckStandardIndex(const Bytes& out, const AviNode& ix, const AviNode& movi, uint32_t ckid,
                        const std::vector<uint32_t>& keyFrames, uint32_t* listed, uint64_t* bytes) {
  const size_t at = ix.Data();
  EXPECT_EQ(GetLE16(out, at), AVI_STD_INDEX_LONGS);
  EXPECT_EQ(out[at + 3], AVI_INDEX_OF_CHUNKS);
  const uint32_t count = GetLE32(out, at + 4);
  EXPECT_EQ(GetLE32(out, at + 8), ckid);
  EXPECT_EQ(GetLE32(out, at + 12) | uint64_t{GetLE32(out, at + 16)} << 32, movi.at + 8) << "base offset";
  ASSERT_EQ(ix.size, AVI_INDEX_HEAD + 8 * count);
  // Entries in the order of the stream's chunks in the segment.
  std::vector<const AviNode*> own;
  for (const AviNode& c : movi.children)
    if (c.id == ckid) own.push_back(&c);
  ASSERT_EQ(own.size(), count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = GetLE32(out, at + 24 + 8 * i);
    const uint32_t size = GetLE32(out, at + 28 + 8 * i);
    EXPECT_EQ(movi.at + 8 + offset, own[i]->Data()) << "entry " << i;
    EXPECT_EQ(size & ~AVI_INDEX_DELTA_FRAME, own[i]->size);
    if (!keyFrames.empty()) {
      EXPECT_EQ((size & AVI_INDEX_DELTA_FRAME) == 0, keyFrames[*listed + i] != 0) << i;
    } else {
      EXPECT_EQ(size & AVI_INDEX_DELTA_FRAME, 0u) << "sound is never a delta frame";
    }
    *bytes += own[i]->size;
  }
  *listed += count;
}

// Walks the file, checks it and gathers what it holds. keyFrames[s] holds,
// per chunk of stream s in file order, 1 for a key frame (empty: sound).
SegmentedFile ReadSegmentedFile(const Bytes& out, uint64_t limit, const std::vector<std::vector<uint32_t>>& keyFrames) {
  SegmentedFile file;
  WalkChunks(out, 0, out.size(), &file.segments);
  if (file.segments.empty()) ADD_FAILURE() << "no RIFF";
  for (size_t k = 0; k < file.segments.size(); ++k) {
    const AviNode& riff = file.segments[k];
    EXPECT_EQ(riff.id, FCC_RIFF);
    EXPECT_EQ(riff.listType, k == 0 ? FCC_AVI : FCC_AVIX) << k;
    EXPECT_LE(riff.size + 8u, limit) << "segment " << k;
    const AviNode* movi = riff.Child(FCC_movi);
    if (!movi) {
      ADD_FAILURE() << "no movi in segment " << k;
      return file;
    }
    // idx1 only in the first: its entries are the first segment's chunks.
    EXPECT_EQ(riff.Child(FCC_idx1) != nullptr, k == 0) << k;
    std::vector<DataChunk> chunks;
    for (const AviNode& c : movi->children)
      if (IsDataChunk(c.id))
        chunks.push_back({c.id, Bytes(out.begin() + c.Data(), out.begin() + c.Data() + c.size)});
    if (k == 0) {
      const AviNode* idx1 = riff.Child(FCC_idx1);
      const std::vector<AVIINDEXENTRY> entries = ParseEntries(out, idx1->Data(), idx1->size / 16);
      EXPECT_EQ(entries.size(), chunks.size());
      size_t n = 0;
      for (const AviNode& c : movi->children) {
        if (!IsDataChunk(c.id) || n >= entries.size()) continue;
        EXPECT_EQ(entries[n].ckid, c.id);
        EXPECT_EQ(movi->at + 8 + entries[n].dwChunkOffset, c.at);
        EXPECT_EQ(entries[n].dwChunkLength, c.size);
        ++n;
      }
    }
    file.chunks.push_back(chunks);
  }
  const AviNode& first = file.segments[0];
  const AviNode* hdrl = first.Child(FCC_hdrl);
  if (!hdrl) {
    ADD_FAILURE() << "no hdrl";
    return file;
  }
  file.totalFrames = GetLE32(out, hdrl->Child(FCC_avih)->Data() + 16);
  const AviNode* odml = hdrl->Child(FCC_odml);
  if (odml && odml->Child(FCC_dmlh)) {
    EXPECT_EQ(odml->Child(FCC_dmlh)->size, ODML_HEADER_BYTES);
    file.grandFrames = GetLE32(out, odml->Child(FCC_dmlh)->Data());
  } else {
    ADD_FAILURE() << "no odml list with dmlh";
  }
  uint32_t stream = 0;
  for (const AviNode& strl : hdrl->children) {
    if (strl.listType != FCC_strl) continue;
    const AviNode* strh = strl.Child(FCC_strh);
    file.lengths.push_back(GetLE32(out, strh->Data() + 32));
    const uint32_t sampleSize = GetLE32(out, strh->Data() + 44);
    const AviNode* indx = strl.Child(FCC_indx);
    if (!indx) {
      ADD_FAILURE() << "no indx in strl " << stream;
      return file;
    }
    const size_t at = indx->Data();
    EXPECT_EQ(GetLE16(out, at), AVI_SUPER_INDEX_LONGS);
    EXPECT_EQ(out[at + 3], AVI_INDEX_OF_INDEXES);
    const uint32_t inUse = GetLE32(out, at + 4);
    const uint32_t ckid = GetLE32(out, at + 8);
    file.superEntries.push_back(inUse);
    EXPECT_GE((indx->size - AVI_INDEX_HEAD) / AVI_SUPER_INDEX_ENTRY, inUse) << "room";
    // One standard index per segment, in the segment's movi list.
    EXPECT_EQ(inUse, file.segments.size());
    uint32_t listed = 0;
    for (uint32_t k = 0; k < inUse && k < file.segments.size(); ++k) {
      const size_t entry = at + AVI_INDEX_HEAD + AVI_SUPER_INDEX_ENTRY * k;
      const uint64_t ixAt = GetLE32(out, entry) | uint64_t{GetLE32(out, entry + 4)} << 32;
      const uint32_t ixSize = GetLE32(out, entry + 8);
      const uint32_t duration = GetLE32(out, entry + 12);
      const AviNode* movi = file.segments[k].Child(FCC_movi);
      const AviNode* ix = nullptr;
      for (const AviNode& c : movi->children)
        if (c.at == ixAt) ix = &c;
      if (!ix) {
        ADD_FAILURE() << "super index entry " << k << " of stream " << stream << " finds no chunk";
        continue;
      }
      EXPECT_EQ(ix->id, StandardIndexId(stream));
      EXPECT_EQ(ixSize, ix->size + 8);
      const uint32_t before = listed;
      uint64_t bytes = 0;
      CheckStandardIndex(out, *ix, *movi, ckid, stream < keyFrames.size() ? keyFrames[stream] : std::vector<uint32_t>{},
                         &listed, &bytes);
      EXPECT_EQ(duration, sampleSize ? bytes / sampleSize : listed - before) << "segment " << k;
    }
    ++stream;
  }
  return file;
}

class SegmentsTest : public JobTest {
 protected:
  void TearDown() override {
    SetAviSegmentLimit(0);
    FileFailSeekAfter(0);
    FileFailWriteAfter(0);
    JobTest::TearDown();
  }

  void Begin(const MovRecipe& recipe, const std::string& out, int reorderRows = 0) {
    ResetForTest(&fake_);
    SetReorderRows(reorderRows);
    sourcePath_ = WriteTempFile(BuildMovie(recipe), "source.mov");
    ASSERT_TRUE(OpenSource(sourcePath_.c_str(), "source.mov"));
    outPath_ = Path(out);
    ASSERT_TRUE(BeginConversion(outPath_.c_str()));
    gJob.outcome = CONVERSION_RUNNING;
  }

  // Converts with the given limit (0: the shipped one) and returns the file.
  Bytes Convert(const MovRecipe& recipe, uint64_t limit, const std::string& out, int reorderRows = 0) {
    SetAviSegmentLimit(limit);
    Begin(recipe, out, reorderRows);
    EXPECT_TRUE(RunConversion()) << (fake_.Texts().empty() ? "" : fake_.Texts()[0]);
    EXPECT_TRUE(fake_.Texts().empty()) << fake_.Texts()[0];
    EXPECT_EQ(WorkFilesLeft(), 0);
    CloseSource();
    SetAviSegmentLimit(0);
    return ReadWholeFile(outPath_);
  }

  // Steps until the copy has reached the given segment.
  void CopyInto(uint32_t segment) {
    // The segment begun: the one before it closed (over several steps).
    for (int i = 0; i < 10000 && !(gJob.state == STEP_M2A_COPY && gJob.segments.index >= segment &&
                                   gJob.planDone > 0 && !gJob.closingSegment);
         ++i)
      ASSERT_TRUE(StepConversion(&fake_.display));
    ASSERT_EQ(gJob.state, STEP_M2A_COPY);
  }

  std::string sourcePath_;
  std::string outPath_;
};

// Video with key frames every third frame, odd-sized, and 16-bit stereo
// sound between the frames.
MovRecipe Interleaved(uint32_t frames, uint32_t frameBytes) {
  MovRecipe recipe;
  std::vector<Bytes> pictures, sound;
  std::vector<uint32_t> keys;
  for (uint32_t i = 0; i < frames; ++i) {
    pictures.push_back(PatternBytes(frameBytes + i % 5, i));
    sound.push_back(PatternBytes(4 * 147, 500 + i));
    if (i % 3 == 0) keys.push_back(i + 1);
  }
  recipe.tracks.push_back(VideoTrackRecipe(FCC_cvid, 64, 48, 24, pictures, 40, 600, keys));
  recipe.tracks.push_back(SoundTrackRecipe(FCC_twos, 2, 16, 3675, sound));
  recipe.duration = frames * 40;
  return recipe;
}

std::vector<uint32_t> KeyFlags(uint32_t frames) {
  std::vector<uint32_t> keys;
  for (uint32_t i = 0; i < frames; ++i) keys.push_back(i % 3 == 0);
  return keys;
}

struct SegmentCase {
  const char* name;
  MovRecipe recipe;
  uint64_t limit;
  std::vector<std::vector<uint32_t>> keyFrames;
  uint32_t frames;  // of the framed stream
  int reorderRows = 0;
};

// The chunks of a segmented file are those of the single RIFF the movie
// makes without the limit, in the same order, and every index finds them.
TEST_F(SegmentsTest, SegmentsHoldTheChunksOfTheWholeFileAndIndexThem) {
  MovRecipe videoOnly = Interleaved(40, 301);
  videoOnly.tracks.pop_back();
  MovRecipe soundOnly;
  std::vector<Bytes> sound;
  for (int i = 0; i < 30; ++i) sound.push_back(PatternBytes(2 * 301, i));
  soundOnly.tracks.push_back(SoundTrackRecipe(FCC_twos, 1, 16, 11025, sound));
  soundOnly.duration = 600;
  // 'raw ' rows of 3 pixels padded to 10 bytes become DIB rows of 12: the
  // segments must budget the longer frames.
  MovRecipe rawFrames = Interleaved(40, 301);
  std::vector<Bytes> pictures;
  for (uint32_t i = 0; i < 40; ++i) pictures.push_back(PatternBytes(10 * 40, i));
  rawFrames.tracks[0] = VideoTrackRecipe(FCC_raw, 3, 40, 24, pictures, 40, 600);
  // AAC a packet per chunk, of many sizes, behind an odd strf (its
  // configuration has 5 bytes).
  MovRecipe packets = Interleaved(40, 301);
  MovTrackRecipe& aac = packets.tracks[1];
  aac.descs[0].format = FCC_mp4a;
  aac.descs[0].extra = EsdsAtom(0x40, {0x13, 0x88, 0x56, 0xE5, 0x00});
  aac.mediaTimeScale = 22050;
  aac.mediaDuration = 40 * 3 * 1024;
  aac.duration = aac.mediaDuration * 600 / 22050;
  aac.stts = {{40 * 3, 1024}};
  aac.stsc = {{1, 3, 1}};
  aac.stszSampleSize = 0;
  aac.sampleSizes.clear();
  for (uint32_t i = 0; i < 40 * 3; ++i) aac.sampleSizes.push_back(60 + i % 7);
  for (uint32_t i = 0; i < 40; ++i)
    aac.chunks[i] = PatternBytes(aac.sampleSizes[3 * i] + aac.sampleSizes[3 * i + 1] + aac.sampleSizes[3 * i + 2], 700 + i);
  // H.264 behind 1-byte lengths becomes start codes of 4, with the
  // parameter sets in front of every key frame: longer frames again.
  MovRecipe h264 = Interleaved(60, 301);
  std::vector<Bytes> units;
  std::vector<uint32_t> keys;
  for (uint32_t i = 0; i < 60; ++i) {
    Bytes frame = {200};
    Bytes slice = PatternBytes(200, i);
    slice[0] = i % 3 == 0 ? 0x65 : 0x41;
    frame.insert(frame.end(), slice.begin(), slice.end());
    frame.push_back(static_cast<uint8_t>(100 + i % 5));
    Bytes more = PatternBytes(100 + i % 5, 100 + i);
    more[0] = 0x41;
    frame.insert(frame.end(), more.begin(), more.end());
    units.push_back(frame);
    if (i % 3 == 0) keys.push_back(i + 1);
  }
  h264.tracks[0] = VideoTrackRecipe(FourCC("avc1"), 64, 48, 24, units, 40, 600, keys);
  const Bytes avcC = {1, 0x42, 0xC0, 0x0B, 0xFC, 0xE1, 0, 4, 0x67, 0x42, 0xC0, 0x0B, 1, 0, 3, 0x68, 0xCE, 0x3C};
  h264.tracks[0].descs[0].extra = Atom(FourCC("avcC"), avcC);
  const std::vector<SegmentCase> cases = {
      {"interleaved", Interleaved(60, 301), 4096, {KeyFlags(60), {}}, 60},
      {"packets of sound", packets, 4096, {KeyFlags(40), {}}, 40},
      {"H.264 reframed", h264, 4096, {KeyFlags(60), {}}, 60},
      {"video only", videoOnly, 2048, {KeyFlags(40)}, 40},
      // Each frame alone passes the limit: one per segment.
      {"frames larger than the limit", Interleaved(6, 3000), 2048, {KeyFlags(6), {}}, 6},
      {"sound only", soundOnly, 2048, {{}}, 30},
      {"rows reordered", rawFrames, 4096, {std::vector<uint32_t>(40, 1), {}}, 40, 1},
  };
  for (const SegmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes whole = Convert(c.recipe, 0, "whole.avi", c.reorderRows);
    const Bytes out = Convert(c.recipe, c.limit, "segmented.avi", c.reorderRows);
    const AviNode plain = WalkAvi(whole);
    ASSERT_EQ(plain.listType, FCC_AVI);
    const uint64_t limit = c.name == std::string("frames larger than the limit") ? UINT32_MAX : c.limit;
    const SegmentedFile file = ReadSegmentedFile(out, limit, c.keyFrames);
    ASSERT_GT(file.segments.size(), 2u);
    std::vector<DataChunk> expected;
    for (const AviNode& chunk : plain.Child(FCC_movi)->children)
      expected.push_back({chunk.id, Bytes(whole.begin() + chunk.Data(), whole.begin() + chunk.Data() + chunk.size)});
    EXPECT_TRUE(AllChunks(file) == expected);
    if (c.reorderRows) {
      EXPECT_EQ(expected[0].data.size(), 12u * 40);
    }
    if (c.name == std::string("H.264 reframed")) {
      // The parameter sets (8 + 7), two units of 4 + 200 and 4 + 100.
      EXPECT_EQ(expected[0].data.size(), 15u + 204 + 104);
    }
    // avih counts the first segment's frames, dmlh all; strh all.
    uint32_t firstFrames = 0;
    for (const DataChunk& chunk : file.chunks[0]) firstFrames += ChunkStreamNumber(chunk.id) == 0;
    EXPECT_EQ(file.totalFrames, firstFrames);
    EXPECT_EQ(file.grandFrames, c.frames);
    EXPECT_EQ(file.lengths[0], GetLE32(whole, WalkAvi(whole).Child(FCC_hdrl)->Child(FCC_strl)->Child(FCC_strh)->Data() + 32));
    if (c.name == std::string("frames larger than the limit")) {
      for (const auto& chunks : file.chunks) EXPECT_LE(chunks.size(), 2u);
    }
  }
}

// A file that fits stays one RIFF, byte for byte what it always was; one
// byte less and it is written in segments.
TEST_F(SegmentsTest, FileThatFitsTheLimitIsWrittenAsAlways) {
  const MovRecipe recipe = Interleaved(30, 301);
  const Bytes whole = Convert(recipe, 0, "whole.avi");
  EXPECT_EQ(Convert(recipe, whole.size(), "fits.avi"), whole);
  const Bytes segmented = Convert(recipe, whole.size() - 1, "segmented.avi");
  std::vector<AviNode> riffs;
  WalkChunks(segmented, 0, segmented.size(), &riffs);
  ASSERT_EQ(riffs.size(), 2u);
  EXPECT_EQ(riffs[1].listType, FCC_AVIX);
}

// A stop in a later segment closes it with its indexes: the file is whole,
// and its counts are those of the chunks copied.
TEST_F(SegmentsTest, StopInALaterSegmentLeavesAWholeFile) {
  SetAviSegmentLimit(4096);
  ASSERT_NO_FATAL_FAILURE(Begin(Interleaved(60, 301), "stopped.avi"));
  ASSERT_NO_FATAL_FAILURE(CopyInto(2));
  // Into the segment, past its first chunk.
  ASSERT_TRUE(StepConversion(&fake_.display));
  ASSERT_EQ(gJob.segments.index, 2u);
  const uint32_t copied = gJob.planDone;
  StopConversion();
  EXPECT_TRUE(fake_.Texts().empty()) << fake_.Texts()[0];
  EXPECT_EQ(ConversionOutcome(), CONVERSION_STOPPED);
  EXPECT_EQ(WorkFilesLeft(), 0);
  const Bytes out = ReadWholeFile(outPath_);
  const SegmentedFile file = ReadSegmentedFile(out, 4096, {KeyFlags(60), {}});
  ASSERT_EQ(file.segments.size(), 3u);
  const std::vector<DataChunk> chunks = AllChunks(file);
  ASSERT_EQ(chunks.size(), copied);
  uint32_t frames = 0, firstFrames = 0, soundBytes = 0;
  for (const DataChunk& chunk : chunks) {
    if (ChunkStreamNumber(chunk.id) == 0) {
      frames++;
    } else {
      soundBytes += static_cast<uint32_t>(chunk.data.size());
    }
  }
  for (const DataChunk& chunk : file.chunks[0]) firstFrames += ChunkStreamNumber(chunk.id) == 0;
  EXPECT_EQ(file.totalFrames, firstFrames);
  EXPECT_EQ(file.grandFrames, frames);
  EXPECT_EQ(file.lengths, (std::vector<uint32_t>{frames, soundBytes / 4}));
}

// A write or seek that fails anywhere from a later segment on, the
// indexes and the super index included, leaves no file; one that does not
// come leaves a whole one.
TEST_F(SegmentsTest, FailureInALaterSegmentLeavesNothing) {
  const MovRecipe recipe = Interleaved(24, 301);
  int failed = 0, completed = 0;
  for (int kind = 0; kind < 2; ++kind) {
    for (long n = 1; n <= 240; n += 2) {
      SCOPED_TRACE((kind ? "write " : "seek ") + std::to_string(n));
      SetAviSegmentLimit(4096);
      // A complete one from the case before would be kept as it is.
      std::filesystem::remove(Path("failing.avi"));
      ASSERT_NO_FATAL_FAILURE(Begin(recipe, "failing.avi"));
      ASSERT_NO_FATAL_FAILURE(CopyInto(1));
      if (kind) {
        FileFailWriteAfter(n);
      } else {
        FileFailSeekAfter(n);
      }
      const int complete = RunConversion();
      FileFailSeekAfter(0);
      FileFailWriteAfter(0);
      EXPECT_EQ(WorkFilesLeft(), 0);
      if (complete) {
        completed++;
        ReadSegmentedFile(ReadWholeFile(outPath_), 4096, {KeyFlags(24), {}});
      } else {
        failed++;
        EXPECT_FALSE(std::filesystem::exists(outPath_));
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
          EXPECT_EQ(entry.path().filename().string().find("failing.avi"), std::string::npos) << entry.path();
      }
      CloseSource();
    }
  }
  // The sweep reaches past the end of the file for both kinds.
  EXPECT_GT(failed, 40);
  EXPECT_GT(completed, 1);
}

}  // namespace
