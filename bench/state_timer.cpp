// Converts SOURCE to DESTINATION like vevirevi-cli does and prints the wall
// time spent in each state of the step machine, one "state N seconds steps
// longest" line each, the longest being the longest single step: what
// Stop waits for at most in the window (bench/run.sh, bench/speed.sh).

#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/conversion.h"
#include "platform/messages.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: state_timer SOURCE DESTINATION\n");
    return 2;
  }
  const char* slash = std::strrchr(argv[1], '/');
  const char* title = slash ? slash + 1 : argv[1];
  const char* destinationSlash = std::strrchr(argv[2], '/');
  if (!SetSource(argv[1], title) ||
      !SetDestination(argv[2], destinationSlash ? destinationSlash + 1 : argv[2]) || !StartConversion()) {
    std::fprintf(stderr, "state_timer: could not start the conversion\n");
    return 1;
  }
  double seconds[STEP_M2A_INDEX + 1] = {};
  long steps[STEP_M2A_INDEX + 1] = {};
  double longest[STEP_M2A_INDEX + 1] = {};
  while (ConversionRunning()) {
    const int state = ConversionState();
    const auto start = std::chrono::steady_clock::now();
    const int ok = StepConversion(nullptr);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    seconds[state] += took;
    if (took > longest[state]) longest[state] = took;
    steps[state]++;
    if (!ok) {
      std::fprintf(stderr, "state_timer: step failed in state %d\n", state);
      FailConversion();
      return 1;
    }
  }
  for (int s = 1; s <= STEP_M2A_INDEX; s++)
    if (steps[s]) std::printf("state %d %.6f %ld %.6f\n", s, seconds[s], steps[s], longest[s]);
  CloseSource();
  return 0;
}
