// Hand-built AVI records, work files and a movie file for the movie writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "avi/avi_format.h"
#include "core/job.h"
#include "core/convert_a2m.h"
#include "core/work_files.h"
#include "quicktime/atoms.h"
#include "quicktime/write/atom_writer.h"
#include "quicktime/write/movie_atoms.h"
#include "quicktime/write/sample_tables_write.h"
#include "tests/support/avi_builder.h"
#include "tests/support/job_fixture.h"

// One AVI stream's records, owned by the test.
struct TestStream {
  AVIStreamHeader header{};
  PCMWAVEFORMAT audio{};
  AviVideoFormat video{};
  Bytes palette;
  AviStream stream{};
};

// The atom walker is shared with the other tests.
#include "tests/support/atom_walk.h"

inline std::vector<uint32_t> Types(const std::vector<FoundAtom>& atoms) {
  std::vector<uint32_t> types;
  for (const FoundAtom& a : atoms) types.push_back(a.type);
  return types;
}

inline std::string FourChars(uint32_t code) {
  char c[5] = {};
  FourCcToChars(c, code);
  return c;
}

class WriterTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    moviePath_ = Path("out.mov");
    movie_ = FileCreate(moviePath_.c_str());
    ASSERT_NE(movie_, NO_FILE);
    Fresh();
  }

  void TearDown() override {
    gJob.streams = nullptr;  // the fixture's own records, not the job's to free
    gJob.mainHeader = nullptr;
    for (MovieTrack* tracks : movies_) std::free(tracks);
    if (movie_ != NO_FILE) FileClose(movie_);
    FileFailWriteAfter(0);
    FileFailSeekAfter(0);
    JobTest::TearDown();
  }

  TestStream* AddVideo(uint32_t compression, uint16_t bitCount, uint32_t length, uint32_t rate = 15,
                       uint32_t scale = 1) {
    TestStream* s = NewStream(FCC_vids, length, rate, scale);
    s->video.bmi.biSize = 40;
    s->video.bmi.biCompression = compression;
    s->video.bmi.biBitCount = bitCount;
    s->stream.videoFormat = &s->video;
    return s;
  }

  TestStream* AddSound(uint16_t channels, uint16_t bits, uint32_t samplesPerSec, uint32_t length) {
    TestStream* s = NewStream(FCC_auds, length, samplesPerSec, 1);
    s->audio.wFormatTag = WAVE_FORMAT_PCM;
    s->audio.nChannels = channels;
    s->audio.nSamplesPerSec = samplesPerSec;
    s->audio.wBitsPerSample = bits;
    s->audio.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    s->stream.audioFormat = &s->audio;
    return s;
  }

  void SetPalette(TestStream* s, const Bytes& entries) {
    s->palette = entries;
    s->video.palette = s->palette.data();
    s->video.paletteEntries = static_cast<uint32_t>(entries.size() / 4);
  }

  // Stream tables and one work file per stream, as the conversion has them
  // before the headers are written.
  void Prepare() {
    pointers_.clear();
    for (auto& s : streams_) pointers_.push_back(&s->stream);
    main_.dwStreams = static_cast<uint32_t>(streams_.size());
    ASSERT_EQ(CreateStreamTables(main_.dwStreams), 1);
    gJob.streams = pointers_.empty() ? nullptr : pointers_.data();
    gJob.mainHeader = &main_;
    if (!streams_.empty()) ASSERT_EQ(OpenTempFiles(main_.dwStreams), main_.dwStreams);
    else OpenTempFiles(0);
  }

  // A fresh job, records and movie file for the next case of a table.
  void Restart() {
    gJob.streams = nullptr;
    gJob.mainHeader = nullptr;
    CloseTempFiles();
    ReleaseStreamTables();
    ResetForTest(&fake_);
    streams_.clear();
    main_ = {};
    FileClose(movie_);
    movie_ = FileCreate(moviePath_.c_str());
    ASSERT_NE(movie_, NO_FILE);
    Fresh();
  }

  // A writer that starts afresh where the movie file stands.
  AtomWriter* Fresh() {
    EXPECT_EQ(StartAtomWriter(&writer_, movie_), 1);
    return &writer_;
  }
  // A writer that starts afresh at the start of the movie file.
  AtomWriter* Rewound() {
    EXPECT_EQ(FileSeek(movie_, 0, FILE_SEEK_SET), 0);
    return Fresh();
  }

  // The movie records of stream i, as the conversion fills them from the
  // job: the streams, their sample records and key frames as they stand.
  MovieTrack Track(size_t i) {
    pointers_.clear();
    for (auto& s : streams_) pointers_.push_back(&s->stream);
    main_.dwStreams = static_cast<uint32_t>(streams_.size());
    gJob.streams = pointers_.data();
    gJob.mainHeader = &main_;
    MovieTrack track{};
    EXPECT_EQ(MovieTrackFromAvi(static_cast<uint32_t>(i), &track), 1);
    return track;
  }
  MovieWrite Movie() {
    Track(0);  // the job's records, as above
    MovieWrite movie{};
    EXPECT_EQ(MovieWriteFromAvi(&movie), 1);
    movies_.push_back(movie.tracks);
    return movie;
  }

  // Sample records of copied chunks: sizes in order, at the offsets given.
  void AddRecords(uint32_t stream, const std::vector<uint32_t>& sizes, std::vector<uint32_t> offsets = {}) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      uint32_t offset = i < offsets.size() ? offsets[i] : 8 + 1000 * static_cast<uint32_t>(i);
      unsigned char record[TEMP_RECORD_SIZE] = {};
      StoreLE64(record, offset);
      StoreLE32(record + 8, sizes[i]);
      ASSERT_EQ(WriteTempRecord(record, stream), 1);
      gJob.tables.sampleCounts[stream]++;
    }
  }

  // Key frames of the collected video stream, as an index listed them.
  void AddKeyFrames(const std::vector<uint32_t>& numbers) {
    if (gJob.keyFrames.indexSize == 0) gJob.keyFrames.indexSize = 16;
    gJob.keyFrames.indexed = 1;
    for (uint32_t n : numbers) ASSERT_EQ(WriteLE32(WorkFileHandle(), n), 1);
    gJob.keyFrames.keyFrameCount += static_cast<uint32_t>(numbers.size());
  }

  // The movie file as it stands, with what the writer still holds.
  Bytes MovieBytes() {
    FlushAtoms(&writer_);
    EXPECT_EQ(FileFlush(movie_), 1);
    return ReadWholeFile(moviePath_);
  }

  AviStream* Stream(size_t i) { return &streams_[i]->stream; }

  MainAVIHeader main_{};
  std::vector<std::unique_ptr<TestStream>> streams_;
  std::vector<AviStream*> pointers_;
  std::string moviePath_;
  FileHandle movie_ = NO_FILE;
  AtomWriter writer_;

 private:
  std::vector<MovieTrack*> movies_;

  TestStream* NewStream(uint32_t type, uint32_t length, uint32_t rate, uint32_t scale) {
    streams_.push_back(std::make_unique<TestStream>());
    TestStream* s = streams_.back().get();
    s->header.fccType = type;
    s->header.dwLength = length;
    s->header.dwRate = rate;
    s->header.dwScale = scale;
    s->stream.header = &s->header;
    return s;
  }
};
