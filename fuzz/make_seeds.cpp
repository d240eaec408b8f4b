// Writes the builders' seed corpora: DIR/avi, DIR/movie, DIR/stats and
// DIR/conversion, one file per seed (fuzz/run.sh).
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fuzz/seeds.h"

namespace {

// A directory that cannot be created shows up when the first seed's stream fails to open, which
// returns false. An existing file of the same name is overwritten.
bool WriteAll(const std::filesystem::path& directory, const std::vector<FuzzSeed>& seeds) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  for (const FuzzSeed& seed : seeds) {
    std::ofstream out(directory / seed.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
    if (!out) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-fuzz-seeds DIR\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::vector<FuzzSeed> avi = AviSeeds();
  const std::vector<FuzzSeed> movie = MovieSeeds();
  std::vector<FuzzSeed> both = SelectorSeeds(avi, true);
  // Movie seeds follow the AVI ones in the same list. Both sets have a seed called "simple"; the
  // avi- and mov- prefixes from SelectorSeeds keep them from overwriting each other in stats and
  // conversion.
  for (FuzzSeed& seed : SelectorSeeds(movie, false)) both.push_back(std::move(seed));
  if (!WriteAll(root / "avi", avi) || !WriteAll(root / "movie", movie) || !WriteAll(root / "stats", both) ||
      !WriteAll(root / "conversion", both)) {
    std::fprintf(stderr, "make-fuzz-seeds: cannot write under %s\n", argv[1]);
    return 1;
  }
  return 0;
}
