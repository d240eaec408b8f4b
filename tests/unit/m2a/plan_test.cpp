/*
 * Checks the interleave plan, the list of chunks to copy from a movie into an AVI, in the order
 * they will be written. The tests lay out sample tables by hand, run PlanInterleave into a plan
 * file, then read the file back as index entries and compare these and the counts with the
 * expected ones. The plan file and the counts belong to the fixture, so a test with several cases
 * asks for a new file before each one that must start empty. The last test makes the plan again in
 * small slices and demands the same bytes and figures.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "avi/avi_format.h"
#include "core/job.h"
#include "core/convert_m2a.h"
#include "tests/support/job_fixture.h"
#include "tests/unit/m2a/m2a_support.h"

namespace {

class PlanTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    planPath_ = Path("plan");
    NewPlan();
  }
  // An empty plan file for the next case.
  void NewPlan() {
    // The old handle is closed before the same path is created again, so no handle is lost between
    // cases. The counts are not reset here.
    if (plan_ != NO_FILE) FileClose(plan_);
    plan_ = FileCreate(planPath_.c_str());
    ASSERT_NE(plan_, NO_FILE);
  }
  void TearDown() override {
    if (plan_ != NO_FILE) FileClose(plan_);
    JobTest::TearDown();
  }

  // Hands over counts_ as the last run left it, so the tests rely on PlanInterleave to start its
  // counts from zero.
  int Plan(HandMovie& movie) { return PlanInterleave(&movie.file, &counts_, plan_, movie.source); }

  std::vector<AVIINDEXENTRY> Records() {
    // The plan file is still open for writing while it is read through its path, so what is
    // buffered must go to disk first.
    FileFlush(plan_);
    return ParsePlan(ReadWholeFile(planPath_));
  }

  std::string planPath_;
  FileHandle plan_ = NO_FILE;
  InterleavePlan counts_{};
};

struct OrderCase {
  const char* name;
  std::vector<HandTrack> tracks;
  // Expected plan: (chunk id, source offset) in order.
  std::vector<std::pair<std::string, uint32_t>> expected;
};

// The plan merges the tracks by source offset, whatever their order in the list. The digits of an
// id are the track's index, so with sound first the sound is 00wb and the video 01dc. A tie goes
// to the lower index, which keeps the order fixed.
TEST_F(PlanTest, ChunksFollowTheirOffsetsInTheMovie) {
  const std::vector<OrderCase> cases = {
      {"interleaved",
       {HandVideo({100, 5000, 9000}, {10, 10, 10}), HandSound({2000, 7000}, 10)},
       {{"00dc", 100}, {"01wb", 2000}, {"00dc", 5000}, {"01wb", 7000}, {"00dc", 9000}}},
      {"all video first",
       {HandVideo({100, 200, 300}, {10, 10, 10}), HandSound({1000, 2000}, 10)},
       {{"00dc", 100}, {"00dc", 200}, {"00dc", 300}, {"01wb", 1000}, {"01wb", 2000}}},
      {"sound track first in the list",
       {HandSound({50, 400}, 10), HandVideo({300}, {10})},
       {{"00wb", 50}, {"01dc", 300}, {"00wb", 400}}},
      {"equal offsets go to the lower track",
       {HandSound({500}, 10), HandVideo({500, 600}, {10, 10})},
       {{"00wb", 500}, {"01dc", 500}, {"01dc", 600}}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    NewPlan();
    HandMovie movie(c.tracks, 10000);
    ASSERT_TRUE(Plan(movie));
    std::vector<AVIINDEXENTRY> records = Records();
    ASSERT_EQ(records.size(), c.expected.size());
    EXPECT_EQ(counts_.chunkCount, c.expected.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(ChunkIdText(records[i].ckid), c.expected[i].first) << i;
      EXPECT_EQ(records[i].dwChunkOffset, c.expected[i].second) << i;
    }
  }
}

TEST_F(PlanTest, VideoChunkBecomesOneRecordPerSample) {
  // The stsc entry says that from chunk 1 on a chunk holds 3 samples. Only the chunk's own offset
  // is stored, so each later sample starts where the one before ends: 1000, then 1000 + 100, then
  // 1100 + 200.
  HandMovie movie({HandVideo({1000}, {100, 200, 300}, {{1, 3, 1}})}, 2000);
  ASSERT_TRUE(Plan(movie));
  std::vector<AVIINDEXENTRY> records = Records();
  ASSERT_EQ(records.size(), 3u);
  const uint32_t offsets[] = {1000, 1100, 1300};
  const uint32_t lengths[] = {100, 200, 300};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ChunkIdText(records[i].ckid), "00dc");
    EXPECT_EQ(records[i].dwChunkOffset, offsets[i]);
    EXPECT_EQ(records[i].dwChunkLength, lengths[i]);
  }
  EXPECT_EQ(counts_.frameCount, 3u);
  EXPECT_EQ(counts_.chunkCount, 3u);
}

TEST_F(PlanTest, KeyFrameFlagsComeFromTheSyncTable) {
  HandTrack listed = HandVideo({100, 400}, {10, 10, 10, 10, 10, 10}, {{1, 3, 1}});
  // Sync samples are numbered from 1 and run on across chunks, so 1 and 4 are the first samples of
  // the two chunks and mark records 0 and 3. A track with no sync list has key frames throughout.
  listed.sync = {1, 4};
  HandTrack unlisted = HandVideo({100, 400}, {10, 10, 10, 10, 10, 10}, {{1, 3, 1}});
  const std::vector<std::pair<HandTrack, std::vector<uint32_t>>> cases = {
      {listed, {0x10, 0, 0, 0x10, 0, 0}},
      {unlisted, {0x10, 0x10, 0x10, 0x10, 0x10, 0x10}},
  };
  for (const auto& [track, flags] : cases) {
    NewPlan();
    HandMovie movie({track}, 1000);
    ASSERT_TRUE(Plan(movie));
    std::vector<AVIINDEXENTRY> records = Records();
    ASSERT_EQ(records.size(), flags.size());
    for (size_t i = 0; i < flags.size(); ++i) EXPECT_EQ(records[i].dwFlags, flags[i]) << i;
  }
}

TEST_F(PlanTest, SoundRecordHoldsTheWholeChunk) {
  struct Case {
    uint16_t channels, bits;
    uint32_t length;
  };
  // Sound is planned by the chunk, not by the sample: 2,205 sample frames of 2 channels at 2 bytes
  // are 8,820 bytes, and of 1 channel at 1 byte 2,205. Sound records carry no key frame flag and
  // add nothing to the frame count.
  for (const Case& c : {Case{2, 16, 8820}, Case{1, 8, 2205}}) {
    SCOPED_TRACE(c.length);
    NewPlan();
    HandMovie movie({HandSound({100}, 2205, c.channels, c.bits)}, 10000);
    ASSERT_TRUE(Plan(movie));
    std::vector<AVIINDEXENTRY> records = Records();
    ASSERT_GE(records.size(), 1u);
    EXPECT_EQ(records[0].dwChunkLength, c.length);
    EXPECT_EQ(records[0].dwFlags, 0u);
    EXPECT_EQ(counts_.frameCount, 0u);
  }
}

// The match on the format is sensitive to case: QX31 gives "qx", while qx31 falls back to "dc"
// like other formats without letters of their own. The track number is written in decimal, so
// track 11 is "11".
TEST(ChunkIdForTrack, TypeLettersFollowTheDataFormat) {
  struct Case {
    uint32_t mediaType, format, track;
    const char* id;
  };
  const Case cases[] = {
      {FCC_vide, FCC_QX31, 0, "00qx"}, {FCC_vide, FCC_QX32, 0, "00qx"}, {FCC_vide, FCC_QZ21, 0, "0021"},
      {FCC_vide, FCC_QWK9, 0, "00qz"}, {FCC_vide, FCC_QWK2, 0, "00db"}, {FCC_vide, FCC_DIB, 0, "00db"},
      {FCC_vide, FCC_cvid, 0, "00dc"}, {FCC_vide, FCC_msvc, 0, "00dc"}, {FCC_vide, FCC_raw, 0, "00dc"},
      {FCC_vide, FCC_qx31, 0, "00dc"}, {FCC_soun, FCC_twos, 1, "01wb"}, {FCC_soun, FCC_raw, 11, "11wb"},
      {FCC_vide, FCC_cvid, 99, "99dc"},
  };
  for (const Case& c : cases) {
    VideoDescription video{};
    video.dataFormat = c.format;
    MovTrack track{};
    track.mediaType = c.mediaType;
    // A sound track has no video description, so its "wb" has to come from the media type without
    // following this pointer.
    track.videoDescription = c.mediaType == FCC_vide ? &video : nullptr;
    EXPECT_EQ(ChunkIdText(ChunkIdForTrack(c.track, &track)), c.id);
  }
}

// Two video tracks each number their own samples: the second track's sync
// table answers for its own frames, and the frame count is the job's video
// track's.
TEST_F(PlanTest, EveryTrackNumbersItsOwnSamples) {
  HandTrack first = HandVideo({100, 300}, {10, 10});
  first.sync = {2};
  HandTrack second = HandVideo({200, 400, 500}, {20, 20, 20});
  second.sync = {1, 3};
  second.format = FCC_DIB;
  HandMovie movie({first, second}, 1000);
  ASSERT_EQ(movie.file.videoTrack, 1);
  ASSERT_TRUE(Plan(movie));
  std::vector<AVIINDEXENTRY> records = Records();
  ASSERT_EQ(records.size(), 5u);
  // By offset the tracks alternate at 100, 200, 300 and 400, and the second ends at 500. Its
  // sample at 200 is its own number 1 and thus a key frame; a number shared between the tracks
  // would make it 2 and give the wrong flag.
  const std::vector<std::pair<std::string, uint32_t>> expected = {
      {"00dc", 0}, {"01db", 0x10}, {"00dc", 0x10}, {"01db", 0}, {"01db", 0x10}};
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(ChunkIdText(records[i].ckid), expected[i].first) << i;
    EXPECT_EQ(records[i].dwFlags, expected[i].second) << i;
  }
  EXPECT_EQ(counts_.trackSamples[0], 2u);
  EXPECT_EQ(counts_.trackSamples[1], 3u);
  // The job's video track is the last one listed, so its 3 samples are the frame count and not the
  // 5 of both tracks.
  EXPECT_EQ(counts_.frameCount, 3u);
  EXPECT_EQ(counts_.chunkCount, 5u);
}

// The counts are the plan's own: a second run over the same record (as a
// second conversion of the same source) counts from zero again.
TEST_F(PlanTest, EveryRunCountsAfresh) {
  HandTrack video = HandVideo({100, 300}, {10, 10});
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    NewPlan();
    // The movie and the plan file are new in each run but counts_ is the same object, so totals
    // carried over would show as 6 chunks in the second run.
    HandMovie movie({video, HandSound({200}, 10)}, 1000);
    ASSERT_TRUE(Plan(movie));
    EXPECT_EQ(counts_.chunkCount, 3u);
    EXPECT_EQ(counts_.frameCount, 2u);
    EXPECT_EQ(counts_.trackSamples[0], 2u);
    EXPECT_EQ(Records().size(), 3u);
  }
}

struct RefusalCase {
  const char* name;
  std::vector<HandTrack> tracks;
  // Pattern bytes only. The tables follow them in the file, so data past this length is not yet
  // past the end: with 28 bytes of tables the file has 1,028 bytes, and the sample at 900 with 200
  // bytes ends at 1,100, beyond both.
  uint32_t dataLength;
  const char* message;  // null: fails without a message
};

TEST_F(PlanTest, DamagedTablesAreRefusedBeforeAnythingIsCopied) {
  const char kPastEnd[] = "The MOV file's sample tables point past the end of the file";
  // The first chunk is sound and the second has offset 0, so the failure has to be found in the
  // middle of a track.
  HandTrack lastChunkZero = HandVideo({100, 0}, {10, 10});
  const std::vector<RefusalCase> cases = {
      {"stsc lists more samples than stsz", {HandVideo({100}, {10, 10, 10}, {{1, 4, 1}})}, 1000,
       "The MOV file's sample tables list more samples than the track has"},
      {"video sample past the end of the file", {HandVideo({100, 900}, {10, 200})}, 1000, kPastEnd},
      {"samples of one chunk run past the end", {HandVideo({500}, {300, 300}, {{1, 2, 1}})}, 1000, kPastEnd},
      {"sound chunk longer than the file", {HandSound({100}, 1000000, 2, 16)}, 1000, kPastEnd},
      {"chunk offset of 0", {lastChunkZero}, 1000, nullptr},
      {"video chunk without samples", {HandVideo({100}, {10}, {{1, 0, 1}})}, 1000, nullptr},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Texts pile up over the cases, and the check below wants exactly one from this case or none.
    fake_.Clear();
    HandMovie movie(c.tracks, c.dataLength);
    EXPECT_FALSE(Plan(movie));
    if (c.message) {
      ASSERT_EQ(fake_.Texts().size(), 1u);
      EXPECT_EQ(fake_.Texts()[0], c.message);
    } else {
      EXPECT_TRUE(fake_.Texts().empty());
    }
  }
}

// Many chunks may name the same bytes. An AVI past 4 GiB, which one RIFF
// cannot describe, is planned in segments of at most 1 GiB.
TEST_F(PlanTest, AviBeyondFourGigabytesIsPlannedInSegments) {
  const uint32_t chunkBytes = 1u << 20;
  const uint32_t chunks = 4200;
  // All 4,200 chunks name the same 1 MiB at offset 100, so a source of little more than 1 MiB
  // plans an AVI of over 4,200 MiB.
  HandTrack video = HandVideo(std::vector<uint32_t>(chunks, 100), {});
  video.constantSize = chunkBytes;
  video.constantCount = chunks;
  HandMovie movie({video}, chunkBytes + 100);
  ASSERT_TRUE(Plan(movie));
  EXPECT_TRUE(fake_.Texts().empty());
  EXPECT_EQ(Records().size(), chunks);
  // 1,023 chunks of 1 MiB and their heads fill a segment.
  EXPECT_EQ(counts_.segmentCount, 5u);
  EXPECT_GE(counts_.superIndexEntries, 5u);
  EXPECT_EQ(counts_.firstSegmentFrames, 1023u);
}

TEST_F(PlanTest, TrackCountsAreBoundedByTwoDigitIds) {
  std::vector<HandTrack> many(101, HandVideo({100}, {10}));
  HandMovie tooMany(many, 1000);
  EXPECT_FALSE(Plan(tooMany));
  ASSERT_EQ(fake_.Texts().size(), 1u);
  EXPECT_EQ(fake_.Texts()[0], "The movie has more than 100 tracks, which AVI chunk ids cannot number");
  // The refusal comes before the first record, so the plan file is still empty and the second
  // movie can be planned into it without NewPlan.
  EXPECT_EQ(Records().size(), 0u);

  fake_.Clear();
  many.pop_back();
  HandMovie hundred(many, 1000);
  ASSERT_TRUE(Plan(hundred));
  std::vector<AVIINDEXENTRY> records = Records();
  ASSERT_EQ(records.size(), 100u);
  // The tracks share one offset, so ties put them in index order and the last record belongs to
  // track 99, the highest number two digits can hold.
  EXPECT_EQ(ChunkIdText(records.back().ckid), "99dc");
}

}  // namespace

namespace {

// A movie planned a few samples a step must come out as one planned at
// once: the same records and the same counts, segments and largest frame.
class SlicedPlanTest : public PlanTest {
 protected:
  // The limit is set outside the fixture and would carry over to later tests in the same process,
  // so it goes back to 0 here.
  void TearDown() override {
    SetAviSegmentLimit(0);
    PlanTest::TearDown();
  }
  // Plans in slices of `units`; the number of slices it took.
  int PlanInSlices(HandMovie& movie, uint32_t units) {
    // Begin prepares the counts, then Continue is called until PlanFinished says so. A return of 0
    // stands for failure, even when some slices had already gone through, and the caller checks
    // for it.
    if (!BeginInterleavePlan(&movie.file, &counts_, movie.source)) return 0;
    int slices = 0;
    while (!PlanFinished(&counts_)) {
      if (!ContinueInterleavePlan(&movie.file, &counts_, plan_, movie.source, units)) return 0;
      ++slices;
    }
    return slices;
  }
};

TEST_F(SlicedPlanTest, APlanMadeInSlicesIsThePlanMadeAtOnce) {
  // Chunks 1 and 2 hold three samples and chunk 3, under the second stsc entry, holds one: 3 + 3 +
  // 1 matches the seven sizes. The sync samples 1, 4 and 7 are the first of each chunk.
  HandTrack keyed = HandVideo({100, 400, 5000}, {10, 20, 30, 40, 50, 60, 70}, {{1, 3, 1}, {3, 1, 1}});
  keyed.sync = {1, 4, 7};
  struct Case {
    const char* name;
    std::vector<HandTrack> tracks;
    uint64_t segmentLimit;  // 0: one RIFF
  };
  HandTrack sameSize = HandVideo({100, 200, 300, 400}, {});
  sameSize.constantSize = 25;
  sameSize.constantCount = 4;
  const Case cases[] = {
      {"chunks of several frames among sound", {keyed, HandSound({50, 300, 4000, 6000}, 10, 2, 16)}, 0},
      {"frames of one size", {sameSize, HandSound({150, 350}, 10)}, 0},
      {"sound only", {HandSound({100, 200, 300}, 7)}, 0},
      // Small segments: the passes that count them go in slices too.
      {"in segments", {keyed, HandSound({50, 300, 4000, 6000}, 10, 2, 16)}, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the plan made at once and kept for the sliced ones, since plans with different
    // limits could not be compared.
    SetAviSegmentLimit(c.segmentLimit);
    NewPlan();
    HandMovie whole(c.tracks, 10000);
    ASSERT_TRUE(Plan(whole));
    FileFlush(plan_);
    const Bytes planned = ReadWholeFile(planPath_);
    ASSERT_FALSE(planned.empty());
    // The sliced runs below fill counts_ again, so the figures to compare with are kept apart.
    const InterleavePlan once = counts_;
    if (c.segmentLimit) {
      // Without a second segment the case would not reach the passes it is there for.
      EXPECT_GT(once.segmentCount, 1u);
    }
    // Slices of 1 and 2 can stop inside a chunk of three samples, so the place within the chunk
    // has to survive from one call to the next; 5 can run over into the next chunk.
    for (uint32_t units : {1u, 2u, 3u, 5u}) {
      SCOPED_TRACE(units);
      NewPlan();
      HandMovie movie(c.tracks, 10000);
      const int slices = PlanInSlices(movie, units);
      ASSERT_GT(slices, 0) << testing::PrintToString(fake_.Texts());
      // A sample a slice at the least.
      if (units == 1) {
        // One unit can yield no more than one record, so 7 frames and 4 sound chunks need at least
        // 11 slices. It is a lower bound because counting the segments can take slices too.
        EXPECT_GE(slices, static_cast<int>(once.chunkCount));
      }
      FileFlush(plan_);
      // Compared as a plain truth value, so a mismatch does not print both files in full.
      EXPECT_TRUE(ReadWholeFile(planPath_) == planned);
      EXPECT_EQ(counts_.chunkCount, once.chunkCount);
      EXPECT_EQ(counts_.frameCount, once.frameCount);
      EXPECT_EQ(counts_.aviBytes, once.aviBytes);
      EXPECT_EQ(counts_.segmentCount, once.segmentCount);
      EXPECT_EQ(counts_.superIndexEntries, once.superIndexEntries);
      EXPECT_EQ(counts_.firstSegmentFrames, once.firstSegmentFrames);
      EXPECT_EQ(counts_.largestSample, once.largestSample);
      for (uint32_t t = 0; t < c.tracks.size(); ++t) {
        EXPECT_EQ(counts_.trackSamples[t], once.trackSamples[t]) << t;
        EXPECT_EQ(counts_.trackRecords[t], once.trackRecords[t]) << t;
        // Checked track by track, since totals alone could agree while records were counted for
        // the wrong track.
        EXPECT_EQ(counts_.recordsBeforeVideo[t], once.recordsBeforeVideo[t]) << t;
      }
    }
  }
}

}  // namespace
