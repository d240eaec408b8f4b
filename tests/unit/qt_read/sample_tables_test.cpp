// The sample-table readers and lookups over built movies.
#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/file_faults.h"
#include "tests/support/mov_builder.h"
#include "tests/unit/qt_read/qt_read_fixture.h"

namespace {

// Frame i is patterned from seed i. The builder gives each frame a chunk of its own unless a test
// sets the chunks, so Frames(3) also means three chunks.
std::vector<Bytes> Frames(size_t count, size_t size = 16) {
  std::vector<Bytes> frames;
  for (size_t i = 0; i < count; ++i) frames.push_back(PatternBytes(size, static_cast<uint32_t>(i)));
  return frames;
}

// header is where the atom's size field begins, and the type follows 4 bytes on. The size is left
// alone, so a walk still steps over the atom as before, just under another name. The array
// parameter makes the compiler insist on four characters and a terminator.
void Retype(Bytes& file, size_t header, const char (&type)[5]) { std::memcpy(&file[header + 4], type, 4); }

// Tests of the step after LoadMovie: finding the sample tables in the file and answering lookups
// from them. The order is to load the movie, allocate a record for each track, read the tables
// into the records and then ask. Until AllocTrackTables has run, Tables gives no record to read
// into. layout_ says where the builder put atoms and chunks, and most expected offsets come from
// it.
class SampleTablesTest : public MovieReaderTest {
 protected:
  // Builds, opens and loads the movie; the tables are not read yet.
  void Load(const MovRecipe& recipe) {
    // Tests that damage the bytes first call BuildMovie themselves and hand the result to
    // LoadBytes.
    file_ = BuildMovie(recipe, &layout_);
    LoadBytes(file_);
  }
  void LoadBytes(const Bytes& bytes) {
    OpenBytes(bytes, "tables.mov");
    ASSERT_EQ(LoadMovie(gJob.sourceFile, &gJob.movie), 1) << ::testing::PrintToString(fake_.Texts());
  }
  FileHandle File() const { return gJob.sourceFile; }
  // Reads the four tables of one track as LoadTrackTables does.
  int ReadTables(uint32_t track) {
    TrackTables* tables = Tables(track);
    // The chain stops at the first reader that fails, so the tables after it stay unread and add
    // no messages of their own.
    return ReadSyncSampleTable(File(), track, tables) && ReadSampleToChunkTable(File(), track, tables) &&
           ReadSampleSizeTable(File(), track, tables) && ReadChunkOffsetTable(File(), track, tables);
  }

  Bytes file_;
  MovLayout layout_;
};

MovRecipe OneVideoTrack(MovTrackRecipe track) {
  MovRecipe recipe;
  recipe.duration = 600;
  recipe.tracks.push_back(std::move(track));
  return recipe;
}

TEST_F(SampleTablesTest, SampleToChunkCursorConsumesOneEntryAtATime) {
  MovTrackRecipe track = VideoTrackRecipe(FourCC("cvid"), 8, 8, 24, Frames(8));
  // An entry is first chunk, samples per chunk and description number, and it holds until the next
  // entry's first chunk: chunks 1 to 4 have 10 samples, those from 5 on have 4.
  track.stsc = {{1, 10, 1}, {5, 4, 1}};
  Load(OneVideoTrack(track));
  ASSERT_EQ(AllocTrackTables(&gJob.movie.tables, 1), 1);
  ASSERT_EQ(ReadTables(0), 1);

  const std::vector<std::pair<uint32_t, uint32_t>> asks = {
      {1, 10}, {2, 10}, {3, 10}, {4, 10}, {5, 4}, {6, 4}, {8, 4}, {3, 0}, {9, 0}};
  // The lookup moves forward through the entries and does not go back. Chunk 3 gives 10 on the way
  // up but 0 after chunk 8 was asked, because the first entry has been used up by then.
  for (auto [chunk, samples] : asks) EXPECT_EQ(SamplesInChunk(Tables(0), chunk, File()), samples) << "chunk " << chunk;

  // A second pass needs the table read again.
  ASSERT_EQ(ReadSampleToChunkTable(File(), 0, Tables(0)), 1);
  // Reading the table again puts the cursor back on the first entry; without that the answer would
  // still be 0.
  EXPECT_EQ(SamplesInChunk(Tables(0), 3, File()), 10u);
}

TEST_F(SampleTablesTest, SyncSamplesAscendingResumeAndBackwardsAsks) {
  // Samples are numbered from 1 here, and 1, 5 and 9 of the twelve are key frames.
  Load(OneVideoTrack(VideoTrackRecipe(FourCC("cvid"), 8, 8, 24, Frames(12), 40, 600, {1, 5, 9})));
  ASSERT_EQ(AllocTrackTables(&gJob.movie.tables, 1), 1);
  ASSERT_EQ(ReadTables(0), 1);

  // (number, answer) in the order asked: fresh, ascending, then backwards.
  const std::vector<std::pair<uint32_t, int>> asks = {
      {3, 0}, {9, 1}, {10, 0}, {5, 1},  {1, 1},  {2, 0},  {4, 0},  {5, 1}, {6, 0},
      {8, 0}, {9, 1}, {12, 0}, {13, 0}, {5, 1},  {2, 0},  {9, 1},  {9, 1}, {1, 1},
  };
  // The order of the asks is the point. Unlike the sample-to-chunk cursor, this lookup has to
  // answer correctly after a step back, such as 5 after 9, and for the same number twice. Sample
  // 13 is past the last and counts as no key frame.
  for (auto [number, answer] : asks) EXPECT_EQ(IsSyncSample(Tables(0), number, File()), answer) << "sample " << number;
  EXPECT_EQ(fake_.boxes.size(), 0u);
  EXPECT_TRUE(WarningLines().empty());
}

TEST_F(SampleTablesTest, SizesAndOffsetsStayInsideTheirTables) {
  MovRecipe recipe;
  recipe.duration = 600;
  recipe.tracks.push_back(VideoTrackRecipe(FourCC("cvid"), 8, 8, 24, {Bytes(100, 1), Bytes(200, 2), Bytes(300, 3)}));
  MovTrackRecipe sound = SoundTrackRecipe(FCC_twos, 2, 16, 22050, {Bytes(4000, 0), Bytes(96, 0)});
  // With a common size, stsz stores no sizes of its own, just this value and a count. The count of
  // 500 is far more than the 4096 bytes of sound could hold; the reader takes it as it stands, and
  // cutting it down is left to LimitToPlacedSamples.
  sound.stszSampleSize = 1024;
  sound.stszCount = 500;
  recipe.tracks.push_back(sound);
  Load(recipe);
  ASSERT_EQ(AllocTrackTables(&gJob.movie.tables, 2), 1);
  ASSERT_EQ(ReadTables(0), 1);
  // The three readers are called one by one because ReadTables would read a sync table for the
  // sound track as well.
  ASSERT_EQ(ReadSampleToChunkTable(File(), 1, Tables(1)), 1);
  ASSERT_EQ(ReadSampleSizeTable(File(), 1, Tables(1)), 1);
  ASSERT_EQ(ReadChunkOffsetTable(File(), 1, Tables(1)), 1);

  EXPECT_EQ(SampleCount(Tables(0)), 3u);
  // Sizes and chunk offsets are asked by an index from 0, while IsSyncSample and SamplesInChunk
  // number from 1.
  EXPECT_EQ(SampleSize(Tables(0), 0, File()), 100u);
  EXPECT_EQ(SampleSize(Tables(0), 2, File()), 300u);
  EXPECT_EQ(SampleSize(Tables(0), 3, File()), 0u);  // the stco that follows is not a size
  EXPECT_EQ(ChunkCount(Tables(0)), 3u);
  EXPECT_EQ(ChunkOffset(Tables(0), 0, File()), layout_.chunkOffsets[0][0]);
  EXPECT_EQ(ChunkOffset(Tables(0), 2, File()), layout_.chunkOffsets[0][2]);
  EXPECT_EQ(ChunkOffset(Tables(0), 3, File()), 0u);

  EXPECT_EQ(SampleCount(Tables(1)), 500u);
  EXPECT_EQ(SampleSize(Tables(1), 0, File()), 1024u);
  // Index 499 is the last of 500. One further gives 0 even though no table entry is needed for the
  // answer.
  EXPECT_EQ(SampleSize(Tables(1), 499, File()), 1024u);
  EXPECT_EQ(SampleSize(Tables(1), 500, File()), 0u);
  EXPECT_EQ(ChunkCount(Tables(1)), 2u);
  EXPECT_EQ(ChunkOffset(Tables(1), 1, File()), layout_.chunkOffsets[1][1]);
  EXPECT_EQ(ChunkOffset(Tables(1), 2, File()), 0u);

  // A track number equal to the number of tracks answers 0 everywhere.
  EXPECT_EQ(ReadSyncSampleTable(File(), 2, Tables(2)), 0);
  EXPECT_EQ(ReadSampleToChunkTable(File(), 2, Tables(2)), 0);
  EXPECT_EQ(ReadSampleSizeTable(File(), 2, Tables(2)), 0);
  EXPECT_EQ(ReadChunkOffsetTable(File(), 2, Tables(2)), 0);
  EXPECT_EQ(IsSyncSample(Tables(2), 1, File()), 0);
  EXPECT_EQ(SamplesInChunk(Tables(2), 1, File()), 0u);
  EXPECT_EQ(SampleCount(Tables(2)), 0u);
  EXPECT_EQ(SampleSize(Tables(2), 0, File()), 0u);
  EXPECT_EQ(ChunkCount(Tables(2)), 0u);
  EXPECT_EQ(ChunkOffset(Tables(2), 0, File()), 0u);
  // So the readers and lookups above were all handed a null record, and have to answer 0 for it.
  EXPECT_EQ(Tables(2), nullptr);

  // The result tells whether there was a list to free: 1 the first time, 0 once it is gone.
  // Lookups after that answer 0.
  EXPECT_EQ(FreeTrackTables(&gJob.movie.tables), 1);
  EXPECT_EQ(FreeTrackTables(&gJob.movie.tables), 0);
  EXPECT_EQ(ChunkCount(Tables(0)), 0u);
}

TEST_F(SampleTablesTest, AConstantSizeCountsOnlyTheSamplesTheChunksPlace) {
  // Three chunks of PCM; stsz claims a count and stsc how the chunks hold it.
  const struct {
    const char* name;
    uint32_t claimed;
    // The count expected is the smaller of what is claimed and what the runs place in three
    // chunks. {1,4} and {3,2} give 4 + 4 + 2 = 10. With {7,2} as second run the first covers all
    // three chunks, 3 * 4 = 12. A first run from chunk 5 places nothing.
    std::vector<std::array<uint32_t, 3>> stsc;
    uint32_t counted;
  } cases[] = {
      {"as claimed", 30, {{1, 10, 1}}, 30},
      {"fewer claimed than placed", 25, {{1, 10, 1}}, 25},
      {"billions claimed", 0xC0000000u, {{1, 10, 1}}, 30},
      {"runs of chunks", 1000, {{1, 4, 1}, {3, 2, 1}}, 10},
      {"a run past the last chunk", 1000, {{1, 4, 1}, {7, 2, 1}}, 12},
      {"a run begins past the last chunk", 1000, {{5, 4, 1}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MovRecipe recipe;
    recipe.duration = 600;
    // Each chunk holds 20 bytes, which is ten samples of 2 bytes.
    MovTrackRecipe sound = SoundTrackRecipe(FCC_twos, 1, 16, 8000, {Bytes(20, 0), Bytes(20, 0), Bytes(20, 0)});
    sound.stszSampleSize = 2;
    sound.stszCount = c.claimed;
    sound.stsc = c.stsc;
    recipe.tracks.push_back(sound);
    Load(recipe);
    ASSERT_EQ(AllocTrackTables(&gJob.movie.tables, 1), 1);
    ASSERT_EQ(ReadSampleToChunkTable(File(), 0, Tables(0)), 1);
    ASSERT_EQ(ReadSampleSizeTable(File(), 0, Tables(0)), 1);
    ASSERT_EQ(ReadChunkOffsetTable(File(), 0, Tables(0)), 1);
    // Comes after the three reads because it weighs the count from stsz against the runs in stsc
    // and the number of chunks.
    ASSERT_EQ(LimitToPlacedSamples(Tables(0), File(), 0), 1);
    EXPECT_EQ(SampleCount(Tables(0)), c.counted);
    // The sample-to-chunk cursor still starts at the first entry.
    EXPECT_EQ(SamplesInChunk(Tables(0), 1, File()), c.stsc[0][0] == 1 ? c.stsc[0][1] : 0u);
    // Called by hand to release this case's movie before the next one is opened. It leaves
    // sourceFile at NO_FILE, so the call gtest makes at the end finds nothing open.
    TearDown();
  }
}

TEST_F(SampleTablesTest, NoMoreConstantSizeFramesThanTheFileHasRoomFor) {
  // stsc claims a billion frames a chunk, stsz as many frames of 16 bytes.
  MovTrackRecipe video = VideoTrackRecipe(FourCC("cvid"), 8, 8, 24, Frames(3, 16));
  // Here the chunks do not help as a limit: they place 3 * 1000000000 frames against 3221225472
  // claimed, and both are far beyond the file.
  video.stszSampleSize = 16;
  video.stszCount = 0xC0000000u;
  video.stsc = {{1, 1000000000, 1}};
  Load(OneVideoTrack(video));
  ASSERT_EQ(AllocTrackTables(&gJob.movie.tables, 1), 1);
  ASSERT_EQ(ReadTables(0), 1);
  ASSERT_EQ(LimitToPlacedSamples(Tables(0), File(), 1), 1);
  // What remains is the file's own length: a file of 1600 bytes could hold no more than 100 frames
  // of 16 bytes. The division rounds down.
  EXPECT_EQ(SampleCount(Tables(0)), file_.size() / 16);
  // The sample-to-chunk cursor still starts at the first entry.
  EXPECT_EQ(SamplesInChunk(Tables(0), 1, File()), 1000000000u);
}

TEST_F(SampleTablesTest, EveryTrackAnswersFromItsOwnTables) {
  // Two video tracks: the first without stss, the second with key frames 1 and 3.
  MovRecipe recipe;
  recipe.duration = 600;
  recipe.tracks.push_back(VideoTrackRecipe(FourCC("cvid"), 8, 8, 24, Frames(4, 10)));
  recipe.tracks.push_back(VideoTrackRecipe(FourCC("cvid"), 8, 8, 24, Frames(3, 20), 40, 600, {1, 3}));
  Load(recipe);
  ASSERT_EQ(LoadTrackTables(), 1) << ::testing::PrintToString(fake_.Texts());
  // The later of the two video tracks is the one chosen, yet the tables of both are read.
  EXPECT_EQ(gJob.movie.videoTrack, 1);

  // One warning, for the first track, as the second has an stss. The empty last line comes from
  // the newline that ends the message.
  EXPECT_EQ(WarningLines(), (std::vector<std::string>{"This video file does not contain an 'stss' atom",
                                                      "  -Assuming all the frames are key frames", ""}));
  for (uint32_t n = 1; n <= 4; ++n) EXPECT_EQ(IsSyncSample(Tables(0), n, File()), 1) << n;
  EXPECT_EQ(IsSyncSample(Tables(1), 1, File()), 1);
  EXPECT_EQ(IsSyncSample(Tables(1), 2, File()), 0);
  EXPECT_EQ(IsSyncSample(Tables(1), 3, File()), 1);
  EXPECT_EQ(SampleCount(Tables(0)), 4u);
  EXPECT_EQ(SampleCount(Tables(1)), 3u);
  // The frame sizes differ between the tracks, 10 and 20 bytes, so an answer from the wrong table
  // would show.
  EXPECT_EQ(SampleSize(Tables(1), 0, File()), 20u);
  EXPECT_EQ(ChunkOffset(Tables(0), 3, File()), layout_.chunkOffsets[0][3]);
  EXPECT_EQ(ChunkOffset(Tables(1), 0, File()), layout_.chunkOffsets[1][0]);
}

TEST_F(SampleTablesTest, ATrackDoesNotBorrowTheNextTracksTable) {
  MovRecipe recipe;
  recipe.duration = 600;
  recipe.tracks.push_back(VideoTrackRecipe(FourCC("cvid"), 8, 8, 24, Frames(2), 40, 600, {1}));
  recipe.tracks.push_back(SoundTrackRecipe(FCC_twos, 1, 16, 22050, {Bytes(100, 0)}));
  // Track 0 loses its stco and stss while track 1 keeps an stco. A search that ran on past the end
  // of track 0 would come upon that one.
  Bytes file = BuildMovie(recipe, &layout_);
  Retype(file, layout_.Offset("moov/trak0/mdia/minf/stbl/stco"), "free");
  Retype(file, layout_.Offset("moov/trak0/mdia/minf/stbl/stss"), "free");
  LoadBytes(file);
  ASSERT_EQ(AllocTrackTables(&gJob.movie.tables, 2), 1);

  EXPECT_EQ(ReadChunkOffsetTable(File(), 0, Tables(0)), 0);
  EXPECT_EQ(ChunkCount(Tables(0)), 0u);
  EXPECT_EQ(ReadChunkOffsetTable(File(), 1, Tables(1)), 1);
  EXPECT_EQ(ChunkOffset(Tables(1), 0, File()), layout_.chunkOffsets[1][0]);
  // Without its own stss the video track counts all frames as key frames.
  EXPECT_EQ(ReadSyncSampleTable(File(), 0, Tables(0)), 1);
  EXPECT_EQ(IsSyncSample(Tables(0), 2, File()), 1);
  // No sync table was read for the sound track, so its record has neither a list nor the mark that
  // all are key frames.
  EXPECT_EQ(IsSyncSample(Tables(1), 2, File()), 0);
}

TEST_F(SampleTablesTest, EmptyOrOversizedTablesAreRefused) {
  struct Case {
    const char* atom;
    // Some counts are chosen so that the byte length overflows 32 bits. 0x40000000 entries of 4
    // bytes are exactly 2^32, which would wrap to 0, and 0x15555555 entries of 12 bytes come to
    // 2^32 - 4. The check against the end of the file has to hold up against both.
    uint32_t count;
    const char* message;  // null: refused without one
  };
  const Case cases[] = {
      {"stss", 0, nullptr},
      {"stss", 0x40000000, "The 'stss' table of trak #0 runs past the end of the file"},
      {"stsc", 0x15555555, "The 'stsc' table of trak #0 runs past the end of the file"},
      {"stco", 0xFFFFFFFF, "The 'stco' table of trak #0 runs past the end of the file"},
      {"stsz", 1000, "The 'stsz' table of trak #0 runs past the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.atom);
    fake_.boxes.clear();
    MovLayout layout;
    Bytes file = BuildMovie(OneVideoTrack(VideoTrackRecipe(FourCC("cvid"), 8, 8, 24, Frames(3), 40, 600, {1})), &layout);
    const size_t header = layout.Offset(std::string("moov/trak0/mdia/minf/stbl/") + c.atom);
    // The count follows version and flags (and the common size in stsz).
    PutBE32(file, header + (std::string(c.atom) == "stsz" ? 16 : 12), c.count);
    // The movie still loads with the damaged count, since LoadMovie does not refuse it; that is
    // left to the table readers.
    LoadBytes(file);
    ASSERT_EQ(AllocTrackTables(&gJob.movie.tables, 1), 1);
    // ReadTables goes through stss, stsc, stsz and stco in that order, so the tables before the
    // damaged one are read normally and the single message is about the damaged one.
    EXPECT_EQ(ReadTables(0), 0);
    EXPECT_EQ(fake_.Texts(), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    FreeTrackTables(&gJob.movie.tables);
    ReleaseMovieRecords();
    FileClose(gJob.sourceFile);
    gJob.sourceFile = NO_FILE;
  }
}

TEST_F(SampleTablesTest, SixtyFourBitChunkOffsetsAreReadWhole) {
  MovRecipe recipe = OneVideoTrack(VideoTrackRecipe(FourCC("cvid"), 8, 8, 24, Frames(3), 40, 600, {1}));
  recipe.co64 = true;
  MovLayout layout;
  Bytes file = BuildMovie(recipe, &layout);
  // The last entry's high half: the chunk lies 4 GiB further on.
  PutBE32(file, layout.Offset("moov/trak0/mdia/minf/stbl/co64") + 16 + 2 * 8, 1);
  // The changed field is entry 2: 8 bytes of head, 4 of version and flags and 4 of count come
  // first, then two entries of 8 bytes. A 1 in its high half adds 2^32.
  LoadBytes(file);
  ASSERT_EQ(AllocTrackTables(&gJob.movie.tables, 1), 1);
  ASSERT_EQ(ReadChunkOffsetTable(gJob.sourceFile, 0, Tables(0)), 1);
  EXPECT_EQ(ChunkCount(Tables(0)), 3u);
  EXPECT_EQ(ChunkOffset(Tables(0), 0, gJob.sourceFile), layout.chunkOffsets[0][0]);
  EXPECT_EQ(ChunkOffset(Tables(0), 1, gJob.sourceFile), layout.chunkOffsets[0][1]);
  // The offset lies far past the end of this small file and is still returned as stored: the
  // reader checks where the table ends, not where its offsets lead.
  EXPECT_EQ(ChunkOffset(Tables(0), 2, gJob.sourceFile), (uint64_t{1} << 32) + layout.chunkOffsets[0][2]);
  EXPECT_EQ(ChunkOffset(Tables(0), 3, gJob.sourceFile), 0u);
  EXPECT_TRUE(fake_.Texts().empty());
}

// A video track of varied sizes in chunks of one to three samples and a key
// frame every third: each of its tables holds more entries than a lookup
// reads at once. perChunk gets the samples of each chunk.
MovTrackRecipe LongTablesTrack(uint32_t samples, uint32_t seed, std::vector<uint32_t>* perChunk) {
  std::vector<Bytes> frames;
  // Sizes run from 5 to 44 bytes and differ from one frame to the next, so an answer that is off
  // by one entry shows up.
  for (uint32_t i = 0; i < samples; ++i) frames.push_back(PatternBytes(5 + (i * 7 + seed) % 40, i + seed));
  std::vector<uint32_t> keys;
  for (uint32_t n = 1; n <= samples; n += 3) keys.push_back(n);
  MovTrackRecipe track = VideoTrackRecipe(FourCC("cvid"), 8, 8, 24, frames, 40, 600, keys);
  // VideoTrackRecipe has already laid out chunks of its own, which are replaced here.
  track.stsc.clear();
  track.chunks.clear();
  for (uint32_t chunk = 0, at = 0; at < samples; ++chunk) {
    // The chunks go 1, 2, 3, 1, 2, 3 and so on for seed 0, and start at 2 for seed 1. The last is
    // cut to what is left: 400 samples fill 200 chunks with 399, and chunk 201 gets the remaining
    // one.
    const uint32_t n = std::min(1 + (chunk + seed) % 3, samples - at);
    // An entry for each chunk, although stsc could do with fewer if neighbours were alike, keeps
    // this table as long as the chunk offsets.
    track.stsc.push_back({chunk + 1, n, 1});
    Bytes bytes;
    for (uint32_t k = 0; k < n; ++k) bytes.insert(bytes.end(), frames[at + k].begin(), frames[at + k].end());
    track.chunks.push_back(bytes);
    perChunk->push_back(n);
    at += n;
  }
  return track;
}

// Two tracks walked in turn as the plan walks them, then asked again out of
// order: every answer is the table's, and the file stays where it was.
TEST_F(SampleTablesTest, TablesLongerThanALookupReadsAnswerEveryEntryWalkedOrAskedAgain) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "co64" : "stco");
    MovRecipe recipe;
    recipe.duration = 600;
    recipe.co64 = wide;
    std::vector<uint32_t> perChunk[2];
    recipe.tracks.push_back(LongTablesTrack(400, 0, &perChunk[0]));
    recipe.tracks.push_back(LongTablesTrack(301, 1, &perChunk[1]));
    Load(recipe);
    ASSERT_EQ(AllocTrackTables(&gJob.movie.tables, 2), 1);
    ASSERT_EQ(ReadTables(0), 1);
    ASSERT_EQ(ReadTables(1), 1);
    // Any position other than the start would do. It is compared after the walk and again after
    // the backward asks, to show that lookups put the file position back.
    ASSERT_EQ(FileSeek(File(), 5, FILE_SEEK_SET), 5);
    auto size = [&](uint32_t t, uint32_t index) { return recipe.tracks[t].sampleSizes[index]; };
    // Mirrors the keys in LongTablesTrack: 1, 4, 7 and so on.
    auto key = [](uint32_t number) { return (number - 1) % 3 == 0 ? 1 : 0; };

    uint32_t chunk[2] = {0, 0}, sample[2] = {0, 0};
    // The tracks take turns chunk by chunk, so what a lookup keeps from one read must belong to
    // its track and not be shared. The shorter track runs out first and is then skipped.
    while (chunk[0] < perChunk[0].size() || chunk[1] < perChunk[1].size()) {
      for (uint32_t t = 0; t < 2; ++t) {
        if (chunk[t] >= perChunk[t].size()) continue;
        const uint32_t c = chunk[t]++;
        ASSERT_EQ(ChunkOffset(Tables(t), c, File()), layout_.chunkOffsets[t][c]) << "trak " << t << " chunk " << c;
        // c counts from 0 for the offset above, but chunks are numbered from 1 in stsc, hence c +
        // 1.
        ASSERT_EQ(SamplesInChunk(Tables(t), c + 1, File()), perChunk[t][c]) << "trak " << t << " chunk " << c;
        for (uint32_t k = 0; k < perChunk[t][c]; ++k, ++sample[t]) {
          ASSERT_EQ(SampleSize(Tables(t), sample[t], File()), size(t, sample[t])) << "trak " << t;
          ASSERT_EQ(IsSyncSample(Tables(t), sample[t] + 1, File()), key(sample[t] + 1)) << "trak " << t;
        }
      }
    }
    EXPECT_EQ(FileTell(File()), 5);

    // A read that fails answers 0; the next ask reads again.
    FileInjectFault(FILE_OP_READ, 1, EIO);
    // The walk ended at the last chunks, so asking for the first one needs a new read, which meets
    // the injected fault.
    EXPECT_EQ(ChunkOffset(Tables(0), 0, File()), 0u);
    // The failed read must not be kept as if it had filled anything; the same ask now succeeds.
    EXPECT_EQ(ChunkOffset(Tables(0), 0, File()), layout_.chunkOffsets[0][0]);
    FileResetFaults();

    // Steps back from 399 by 7 and ends exactly on 0. The index is unsigned, so the loop leaves
    // through the break before a subtraction could wrap.
    for (uint32_t index = 399;; index -= 7) {
      EXPECT_EQ(SampleSize(Tables(0), index, File()), size(0, index)) << index;
      EXPECT_EQ(IsSyncSample(Tables(0), index + 1, File()), key(index + 1)) << index;
      // There are 201 chunks for 400 samples, so the larger indexes are valid for samples alone.
      if (index < perChunk[0].size()) {
        EXPECT_EQ(ChunkOffset(Tables(0), index, File()), layout_.chunkOffsets[0][index]);
      }
      if (index < 7) break;
    }
    EXPECT_EQ(FileTell(File()), 5);
    EXPECT_TRUE(fake_.Texts().empty());
    ReleaseTrackTables();
    ReleaseMovieRecords();
    FileClose(gJob.sourceFile);
    gJob.sourceFile = NO_FILE;
  }
}

TEST_F(SampleTablesTest, AllocAndFreeKeepOnlyTheLastList) {
  MovieTables tables{};
  // An empty list counts as success, although there is nothing to free afterwards.
  ASSERT_EQ(AllocTrackTables(&tables, 0), 1);
  EXPECT_EQ(FreeTrackTables(&tables), 0);  // no record was created
  ASSERT_EQ(AllocTrackTables(&tables, 3), 1);
  // Marks the third record, so that the checks after the next alloc can tell a fresh list from the
  // old one.
  TrackTablesFor(&tables, 2)->chunkCount = 9;
  ASSERT_EQ(AllocTrackTables(&tables, 2), 1);  // a second alloc does not keep the first list
  EXPECT_EQ(TrackTablesFor(&tables, 2), nullptr);
  // Records of the new list start out cleared.
  EXPECT_EQ(ChunkCount(TrackTablesFor(&tables, 1)), 0u);
  EXPECT_EQ(FreeTrackTables(&tables), 1);
  EXPECT_EQ(TrackTablesFor(&tables, 0), nullptr);
}

// Every track's tables read with the index and by searching from the start
// for each track: the same records, results, position and messages, also
// where the search runs past a track or stops early.
TEST_F(SampleTablesTest, TheIndexFindsWhatTheSearchFromTheStartFinds) {
  struct Case {
    const char* name;
    std::function<void(Bytes&, const MovLayout&)> damage;
  };
  // The type is captured by reference, which holds beyond the call because the arguments are
  // string literals and live as long as the program.
  auto retype = [](const char* path, const char (&type)[5]) {
    return [path, &type](Bytes& file, const MovLayout& layout) { Retype(file, layout.Offset(path), type); };
  };
  // Changes just the size field and moves no bytes. Adding 0x10000 to the first trak makes it
  // reach over the atoms behind it, the second trak included.
  auto resize = [](const char* path, int64_t delta) {
    return [path, delta](Bytes& file, const MovLayout& layout) {
      const size_t at = layout.Offset(path);
      PutBE32(file, at, static_cast<uint32_t>(GetBE32(file, at) + delta));
    };
  };
  const Case cases[] = {
      {"as built", [](Bytes&, const MovLayout&) {}},
      {"no stss, no stco in the first track", [&](Bytes& file, const MovLayout& layout) {
         retype("moov/trak0/mdia/minf/stbl/stss", "free")(file, layout);
         retype("moov/trak0/mdia/minf/stbl/stco", "free")(file, layout);
       }},
      {"co64 in the second track", retype("moov/trak1/mdia/minf/stbl/stco", "co64")},
      {"the first trak holds the second", resize("moov/trak0", 0x10000)},
      {"a table of size 0 ends the walk", [](Bytes& file, const MovLayout& layout) {
         PutBE32(file, layout.Offset("moov/trak0/mdia/minf/stbl/stsc"), 0);
       }},
      {"a trak of size 0", [](Bytes& file, const MovLayout& layout) {
         PutBE32(file, layout.Offset("moov/trak2"), 0);
       }},
      {"a leaf that cannot be walked over", [](Bytes& file, const MovLayout& layout) {
         PutBE32(file, layout.Offset("moov/trak1/mdia/minf/stbl/stts"), 4);
       }},
  };
  MovRecipe recipe;
  recipe.duration = 600;
  recipe.tracks.push_back(VideoTrackRecipe(FourCC("cvid"), 8, 8, 24, Frames(2), 40, 600, {1}));
  recipe.tracks.push_back(SoundTrackRecipe(FCC_twos, 1, 16, 22050, {Bytes(100, 0)}));
  // This track has no stss, so the passes also have a warning to agree on.
  recipe.tracks.push_back(VideoTrackRecipe(FourCC("cvid"), 8, 8, 24, Frames(3)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovLayout layout;
    Bytes file = BuildMovie(recipe, &layout);
    c.damage(file, layout);
    // Opened without LoadMovie, since a damaged file need not load. The readers work from the file
    // and a track number, so no movie records are needed.
    OpenBytes(file, "index.mov");
    const uint32_t tracks = 4;  // one more than the movie holds
    struct Pass {
      std::vector<int> results;
      std::vector<TrackTables> records;
      std::vector<std::string> messages;
    } passes[2];
    // Pass 0 searches from the start and sets the answers that pass 1, with the index, has to
    // match.
    for (int indexed = 0; indexed < 2; ++indexed) {
      Pass& pass = passes[indexed];
      fake_.boxes.clear();
      ClearWarningLog();
      ASSERT_EQ(FileSeek(File(), 100, FILE_SEEK_SET), 100);
      // A fresh list for each pass, so the second cannot find anything the first one read.
      ASSERT_EQ(AllocTrackTables(&gJob.movie.tables, tracks), 1);
      if (indexed) {
        EXPECT_EQ(IndexTrackTables(File(), &gJob.movie.tables), 1);
      }
      for (uint32_t i = 0; i < tracks; ++i) {
        TrackTables* tables = Tables(i);
        // The readers run in the order ReadTables uses, but without stopping at a failure, so the
        // result of each one is compared.
        for (auto reader : {ReadSyncSampleTable, ReadSampleToChunkTable, ReadSampleSizeTable, ReadChunkOffsetTable}) {
          // A reader that fails may leave the position anywhere.
          const int result = reader(File(), i, tables);
          pass.results.push_back(result);
          if (result) {
            EXPECT_EQ(FileTell(File()), 100);
          }
          ASSERT_EQ(FileSeek(File(), 100, FILE_SEEK_SET), 100);
        }
        // Copied before the list is freed below.
        pass.records.push_back(*tables);
      }
      pass.messages = fake_.Texts();
      // Boxes and warnings are joined into one list, so a message moved from one place to the
      // other would show as a difference.
      for (const std::string& line : WarningLines()) pass.messages.push_back(line);
      FreeTrackTables(&gJob.movie.tables);
    }
    EXPECT_EQ(passes[1].results, passes[0].results);
    EXPECT_EQ(passes[1].messages, passes[0].messages);
    for (uint32_t i = 0; i < tracks; ++i) {
      SCOPED_TRACE(i);
      const TrackTables& a = passes[0].records[i];
      const TrackTables& b = passes[1].records[i];
      EXPECT_EQ(b.syncSampleCount, a.syncSampleCount);
      EXPECT_EQ(b.syncSamplePosition, a.syncSamplePosition);
      EXPECT_EQ(b.allKeyFrames, a.allKeyFrames);
      EXPECT_EQ(b.sampleToChunkCount, a.sampleToChunkCount);
      EXPECT_EQ(b.sampleToChunkPosition, a.sampleToChunkPosition);
      EXPECT_EQ(b.sampleCount, a.sampleCount);
      EXPECT_EQ(b.sampleSizePosition, a.sampleSizePosition);
      EXPECT_EQ(b.constantSize, a.constantSize);
      EXPECT_EQ(b.chunkCount, a.chunkCount);
      EXPECT_EQ(b.chunkOffsetPosition, a.chunkOffsetPosition);
    }
    // No movie was loaded here, so there are no movie records to release, just the file to close
    // before the next case opens its own.
    FileClose(gJob.sourceFile);
    gJob.sourceFile = NO_FILE;
  }
}

}  // namespace
