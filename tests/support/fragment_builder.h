// Movies in fragments for tests: a movie built by BuildMovie (its tables
// empty or not) with an 'mvex' among its moov atoms, followed by moof and
// mdat pairs laid out from recipes. The builder works out every size and
// data offset; each fragment's data follows its moof in an mdat, traf after
// traf and run after run.
//
//   MovRecipe movie = EmptyMovieRecipe({FragVideoTrack(FCC_cvid)});
//   movie.moovExtra.push_back(MovieExtends({{1, 1, 40, 0, SAMPLE_NOT_KEY}}));
//   Bytes file = BuildMovie(movie);
//   TrafRecipe traf;
//   traf.trackId = 1;
//   traf.runs.push_back(RunOf({PatternBytes(300, 1), PatternBytes(90, 2)}));
//   AppendFragment(file, {{traf}});
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/mov_builder.h"

// Sample flags as fragments store them.
constexpr uint32_t SAMPLE_NOT_KEY = 0x01010000;  // depends on others, not a sync sample
constexpr uint32_t SAMPLE_KEY = 0x02000000;      // depends on no other

struct FragSample {
  Bytes data;
  uint32_t duration = 40;
  uint32_t flags = 0;
};

struct TrunRecipe {
  std::vector<FragSample> samples;
  bool dataOffset = true;  // without: the data follows the run before
  std::optional<uint32_t> firstFlags;
  // Per-sample fields written; those left out come from tfhd or trex.
  bool durations = true;
  bool sizes = true;
  bool flags = false;
  bool compositions = false;
  Bytes gapBefore;  // other bytes in the mdat ahead of this run's data
  std::optional<uint32_t> countWritten;  // a sample count other than the samples'
  std::optional<int64_t> offsetShift;    // added to the data offset written
};

enum FragBase {
  BASE_IMPLIED,   // no flag: the moof, or the data end of the traf before
  BASE_EXPLICIT,  // base-data-offset: the mdat's first data byte
  BASE_MOOF,      // default-base-is-moof
};

struct TrafRecipe {
  uint32_t trackId = 1;
  FragBase base = BASE_MOOF;
  std::optional<uint64_t> baseWritten;  // BASE_EXPLICIT: written instead of the true base
  std::optional<uint32_t> descriptionIndex;
  std::optional<uint32_t> defaultDuration;
  std::optional<uint32_t> defaultSize;
  std::optional<uint32_t> defaultFlags;
  bool tfdt = true;
  std::vector<TrunRecipe> runs;
};

struct FragmentRecipe {
  std::vector<TrafRecipe> trafs;
};

struct TrexRecipe {
  uint32_t trackId = 1;
  uint32_t descriptionIndex = 1;
  uint32_t duration = 0;
  uint32_t size = 0;
  uint32_t flags = 0;
};

// The 'mvex' atom, for MovRecipe::moovExtra; announced > 0 adds an 'mehd'.
Bytes MovieExtends(const std::vector<TrexRecipe>& trex, uint32_t announced = 0);

// Where AppendFragment put things.
struct FragmentLayout {
  size_t moof = 0;
  size_t mdat = 0;
  std::vector<std::vector<size_t>> runData;  // per traf, per run: its first data byte
};

// Appends one moof and its mdat to the file.
FragmentLayout AppendFragment(Bytes& file, const FragmentRecipe& recipe);

// A run of the given samples: sizes and durations per sample.
TrunRecipe RunOf(const std::vector<Bytes>& samples, uint32_t duration = 40);

// Tracks with no samples in their moov tables, as fragmenting writers leave
// them: the description only.
MovTrackRecipe FragVideoTrack(uint32_t format, uint16_t width = 16, uint16_t height = 16,
                              uint32_t timeScale = 600);
MovTrackRecipe FragSoundTrack(uint32_t format, uint16_t channels, uint16_t bits, uint32_t rate);
MovRecipe EmptyMovieRecipe(const std::vector<MovTrackRecipe>& tracks);
