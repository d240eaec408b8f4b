// Converts a movie into an AVI file with the RIFF segment limit lowered, so
// that the reader scripts can hand small segmented files to other readers.
// Not installed.
//   convert-in-segments LIMIT-BYTES SOURCE.mov DESTINATION.avi
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "avi/avi_write.h"
#include "core/conversion.h"

namespace {

int ShowMessage(void*, const char* text, const char*, int) {
  std::fprintf(stderr, "%s\n", text);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: convert-in-segments LIMIT-BYTES SOURCE DESTINATION\n");
    return 2;
  }
  const unsigned long long limit = std::strtoull(argv[1], nullptr, 10);
  if (limit == 0) {
    std::fprintf(stderr, "convert-in-segments: the limit must be a number of bytes\n");
    return 2;
  }
  SetAviSegmentLimit(limit);
  JobDisplay display = {};
  display.MessageBox = ShowMessage;
  SetJobDisplay(&display);
  const char* slash = std::strrchr(argv[3], '/');
  if (!SetDestination(argv[3], slash ? slash + 1 : argv[3])) return 1;
  const char* sourceSlash = std::strrchr(argv[2], '/');
  if (!SetSource(argv[2], sourceSlash ? sourceSlash + 1 : argv[2]) || !StartConversion()) return 1;
  while (ConversionRunning())
    if (!StepConversion(&display)) FailConversion();
  const int complete = ConversionOutcome() == CONVERSION_COMPLETE;
  CloseSource();
  return complete ? 0 : 1;
}
