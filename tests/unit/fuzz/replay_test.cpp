// The fuzz targets on their seeds and on every finding kept under
// fuzz/regressions/TARGET: each input must pass without a crash, a sanitizer
// report, a leak or a handle left open (the targets abort on the last; the
// sanitizer build replays them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/seeds.h"
#include "fuzz/targets.h"
#include "tests/support/avi_builder.h"

namespace {

using Target = int (*)(const uint8_t*, size_t);

std::vector<FuzzSeed> Findings(const char* target) {
  std::vector<FuzzSeed> findings;
  const char* source = std::getenv("VEVIREVI_SOURCE_DIR");
  const std::filesystem::path directory = std::filesystem::path(source ? source : ".") / "fuzz" / "regressions" / target;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (entry.is_regular_file()) findings.push_back({entry.path().filename().string(), ReadWholeFile(entry.path())});
  }
  std::sort(findings.begin(), findings.end(), [](const FuzzSeed& a, const FuzzSeed& b) { return a.name < b.name; });
  return findings;
}

void Replay(Target target, const std::vector<FuzzSeed>& inputs) {
  for (const FuzzSeed& input : inputs) {
    SCOPED_TRACE(input.name);
    EXPECT_EQ(target(input.bytes.data(), input.bytes.size()), 0);
  }
}

TEST(FuzzReplay, SeedsPassEveryTarget) {
  const std::vector<FuzzSeed> avi = AviSeeds();
  const std::vector<FuzzSeed> movie = MovieSeeds();
  std::vector<FuzzSeed> both = SelectorSeeds(avi, true);
  for (FuzzSeed& seed : SelectorSeeds(movie, false)) both.push_back(std::move(seed));
  Replay(FuzzAviReaders, avi);
  Replay(FuzzMovieReaders, movie);
  Replay(FuzzFileStats, both);
  Replay(FuzzConversion, both);
  // Each format's reader on the other's files, and nothing at all.
  Replay(FuzzAviReaders, movie);
  Replay(FuzzMovieReaders, avi);
  Replay(FuzzAviReaders, {{"empty", {}}});
  Replay(FuzzMovieReaders, {{"empty", {}}});
  Replay(FuzzFileStats, {{"empty", {}}, {"selector only", {1}}});
}

TEST(FuzzReplay, FindingsPassTheirTarget) {
  Replay(FuzzAviReaders, Findings("avi"));
  Replay(FuzzMovieReaders, Findings("movie"));
  Replay(FuzzFileStats, Findings("stats"));
  Replay(FuzzConversion, Findings("conversion"));
}

}  // namespace
