// Shared by the movie-to-AVI tests: a source file whose sample tables are
// laid out by hand (so offsets such as 100 or 5,000 can be chosen exactly),
// and a walker over a written AVI file.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/job.h"
#include "quicktime/read/movie_read.h"
#include "tests/support/avi_builder.h"

struct HandTrack {
  uint32_t mediaType = FCC_vide;
  uint32_t format = FCC_cvid;
  // sound
  uint16_t channels = 1;
  uint16_t bits = 8;
  uint32_t sampleRate = 22050u << 16;
  // video
  uint32_t width = 160;
  uint32_t height = 120;
  uint16_t depth = 24;
  Bytes colourTable;  // the ctab body (seed, flags, size, entries)
  // tables
  std::vector<uint32_t> chunkOffsets;
  std::vector<std::array<uint32_t, 3>> stsc = {{1, 1, 1}};
  std::vector<uint32_t> sampleSizes;  // one per sample; empty: constant size
  uint32_t constantSize = 0;
  uint32_t constantCount = 0;
  std::vector<uint32_t> sync;  // empty: every sample is a key frame
};

inline HandTrack HandVideo(std::vector<uint32_t> offsets, std::vector<uint32_t> sizes,
                           std::vector<std::array<uint32_t, 3>> stsc = {{1, 1, 1}}) {
  HandTrack t;
  t.chunkOffsets = std::move(offsets);
  t.sampleSizes = std::move(sizes);
  t.stsc = std::move(stsc);
  return t;
}

// Sound stored as PCM: stsz gives the constant 1 and the number of sample frames.
inline HandTrack HandSound(std::vector<uint32_t> offsets, uint32_t samplesPerChunk, uint16_t channels = 1,
                           uint16_t bits = 8, uint32_t format = FCC_raw) {
  HandTrack t;
  t.mediaType = FCC_soun;
  t.format = format;
  t.channels = channels;
  t.bits = bits;
  t.chunkOffsets = std::move(offsets);
  t.stsc = {{1, samplesPerChunk, 1}};
  t.constantSize = 1;
  t.constantCount = samplesPerChunk * static_cast<uint32_t>(t.chunkOffsets.size());
  return t;
}

// The source file: dataLength pattern bytes, then every track's tables. The
// movie record (header, tracks, track numbers, tables) is filled as the movie
// reader and LoadTrackTables would.
class HandMovie {
 public:
  HandMovie(const std::vector<HandTrack>& tracks, uint32_t dataLength, uint32_t timeScale = 600,
            uint32_t duration = 6000) {
    bytes_ = PatternBytes(dataLength, 7);
    struct Positions {
      uint32_t stss, stsc, stsz, stco;
    };
    std::vector<Positions> at;
    for (const HandTrack& t : tracks) {
      Positions p{};
      p.stss = Here();
      for (uint32_t s : t.sync) AppendBE32(bytes_, s);
      p.stsc = Here();
      for (const auto& e : t.stsc)
        for (uint32_t v : e) AppendBE32(bytes_, v);
      p.stsz = Here();
      if (t.sampleSizes.empty())
        AppendBE32(bytes_, t.constantSize);
      else
        for (uint32_t s : t.sampleSizes) AppendBE32(bytes_, s);
      p.stco = Here();
      for (uint32_t o : t.chunkOffsets) AppendBE32(bytes_, o);
      at.push_back(p);
    }
    path_ = WriteTempFile(bytes_, "hand-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".mov");
    source = FileOpenRead(path_.c_str());

    movie = MovieHeader{};
    movie.timeScale = timeScale;
    movie.duration = duration;
    movie.trackCount = static_cast<uint32_t>(tracks.size());
    file.videoTrack = file.soundTrack = -1;
    AllocTrackTables(&file.tables, movie.trackCount);
    for (size_t i = 0; i < tracks.size(); ++i) {
      const HandTrack& t = tracks[i];
      auto rec = std::make_unique<Records>();
      rec->track.mediaType = t.mediaType;
      rec->header.trackWidth = t.width << 16;
      rec->header.trackHeight = t.height << 16;
      rec->track.trackHeader = &rec->header;
      if (t.mediaType == FCC_soun) {
        rec->sound.dataFormat = t.format;
        rec->sound.numberOfChannels = t.channels;
        rec->sound.sampleSize = t.bits;
        rec->sound.sampleRate = t.sampleRate;
        rec->track.soundDescription = &rec->sound;
        file.soundTrack = static_cast<int32_t>(i);
      } else {
        rec->video.dataFormat = t.format;
        rec->video.depth = t.depth;
        rec->track.videoDescription = &rec->video;
        file.videoTrack = static_cast<int32_t>(i);
      }
      rec->colours = t.colourTable;
      if (!rec->colours.empty()) {
        rec->track.colourTable = rec->colours.data();
        rec->track.colourTableLength = static_cast<uint32_t>(rec->colours.size());
      }
      TrackTables* tables = TrackTablesFor(&file.tables, static_cast<uint32_t>(i));
      tables->allKeyFrames = t.sync.empty();
      tables->syncSampleCount = static_cast<uint32_t>(t.sync.size());
      tables->syncSamplePosition = at[i].stss;
      tables->sampleToChunkCount = static_cast<uint32_t>(t.stsc.size());
      tables->sampleToChunkPosition = at[i].stsc;
      tables->constantSize = t.sampleSizes.empty();
      tables->sampleCount = t.sampleSizes.empty() ? t.constantCount : static_cast<uint32_t>(t.sampleSizes.size());
      tables->sampleSizePosition = at[i].stsz;
      tables->chunkCount = static_cast<uint32_t>(t.chunkOffsets.size());
      tables->chunkOffsetPosition = at[i].stco;
      pointers_.push_back(&rec->track);
      records_.push_back(std::move(rec));
    }
    file.header = &movie;
    file.tracks = pointers_.data();
  }
  ~HandMovie() {
    if (source != NO_FILE) FileClose(source);
    FreeTrackTables(&file.tables);
  }
  HandMovie(const HandMovie&) = delete;
  HandMovie& operator=(const HandMovie&) = delete;

  MovTrack** tracks() { return pointers_.data(); }
  const Bytes& bytes() const { return bytes_; }

  FileHandle source = NO_FILE;
  MovieHeader movie{};
  MovieFile file{};

 private:
  struct Records {
    MovTrack track{};
    TrackHeader header{};
    SoundDescription sound{};
    VideoDescription video{};
    Bytes colours;
  };
  uint32_t Here() const { return static_cast<uint32_t>(bytes_.size()); }

  Bytes bytes_;
  std::string path_;
  std::vector<std::unique_ptr<Records>> records_;
  std::vector<MovTrack*> pointers_;
};

inline std::string ChunkIdText(uint32_t id) {
  char text[5] = {static_cast<char>(id), static_cast<char>(id >> 8), static_cast<char>(id >> 16),
                  static_cast<char>(id >> 24), 0};
  return text;
}

inline std::vector<AVIINDEXENTRY> ParseEntries(const Bytes& bytes, size_t at = 0, size_t count = SIZE_MAX) {
  std::vector<AVIINDEXENTRY> out;
  for (size_t i = 0; i < count && at + 16 <= bytes.size(); ++i, at += 16)
    out.push_back({GetLE32(bytes, at), GetLE32(bytes, at + 4), GetLE32(bytes, at + 8), GetLE32(bytes, at + 12)});
  return out;
}

// The plan file's records as index entries: chunk id, flags, the data's
// offset in the source (its low 32 bits) and its length there.
inline std::vector<AVIINDEXENTRY> ParsePlan(const Bytes& bytes) {
  std::vector<AVIINDEXENTRY> out;
  for (size_t at = 0; at + PLANNED_CHUNK_BYTES <= bytes.size(); at += PLANNED_CHUNK_BYTES)
    out.push_back({GetLE32(bytes, at), GetLE32(bytes, at + 4), GetLE32(bytes, at + 8), GetLE32(bytes, at + 16)});
  return out;
}

// The walker over a written AVI is shared with the other tests.
#include "tests/support/riff_walk.h"
