// Times header reading against the number of tracks: a movie of N small
// video tracks (one frame each, no sync sample table and no colour table,
// as ffmpeg writes them) is opened (movie and track headers) and its File
// Statistics are taken (every track's sample tables, then the checks).
//
//   header-bench [N...]      default 1000 4000 32767
//
// Prints per N the seconds for opening and for the statistics (best of 3), and for each
// N after the first the growth of the total against the growth of N: a
// linear reader grows about as fast as N.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/conversion.h"
#include "core/file_stats.h"
#include "tests/support/avi_builder.h"
#include "tests/support/mov_builder.h"

namespace {

MovRecipe ManyTracks(uint32_t tracks) {
  MovRecipe recipe;
  recipe.duration = 40;
  for (uint32_t i = 0; i < tracks; ++i)
    recipe.tracks.push_back(VideoTrackRecipe(FourCC("cvid"), 8, 8, 24, {PatternBytes(16, i)}, 40, 600));
  return recipe;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
  if (counts.empty()) counts = {1000, 4000, 32767};

  std::printf("%-8s %10s %12s %10s %16s\n", "tracks", "open s", "statistics s", "total s", "growth (tracks)");
  double previousTotal = 0;
  uint32_t previousCount = 0;
  for (uint32_t count : counts) {
    const std::string path = WriteTempFile(BuildMovie(ManyTracks(count)), "tracks.mov");
    // Best of three, as the machine may be busy.
    double open = 0;
    double statistics = 0;
    for (int run = 0; run < 3; ++run) {
      auto start = std::chrono::steady_clock::now();
      if (!SetSource(path.c_str(), "tracks.mov")) {
        std::fprintf(stderr, "header-bench: the movie of %u tracks does not open\n", count);
        return 1;
      }
      const double opened = Seconds(start);
      start = std::chrono::steady_clock::now();
      static FileStats stats;
      if (!FillFileStats(&stats)) {
        std::fprintf(stderr, "header-bench: no statistics for %u tracks\n", count);
        return 1;
      }
      const double filled = Seconds(start);
      CloseSource();
      if (run == 0 || opened + filled < open + statistics) {
        open = opened;
        statistics = filled;
      }
    }
    const double total = open + statistics;
    if (previousCount)
      std::printf("%-8u %10.3f %12.3f %10.3f %7.2fx (%.2fx)\n", count, open, statistics, total, total / previousTotal,
                  static_cast<double>(count) / previousCount);
    else
      std::printf("%-8u %10.3f %12.3f %10.3f\n", count, open, statistics, total);
    std::fflush(stdout);
    previousTotal = total;
    previousCount = count;
  }
  return 0;
}
