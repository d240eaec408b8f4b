// The whole converter: the source (served from memory) is opened, its File
// Statistics taken and it is converted to a scratch destination on disk.
#include <string>

#include "avi/avi_write.h"
#include "core/conversion.h"
#include "core/file_stats.h"
#include "core/job.h"
#include "fuzz/targets.h"
#include "platform/messages.h"
#include "quicktime/write/movie_write.h"

namespace {

// A step machine that stops advancing is a finding of its own; this bound
// only keeps one input from running forever.
constexpr long kMaxSteps = 50000000;

const char* const kTitles[] = {"SOURCE.AVI", "SOURCE.MOV", "source.bin", "source.avi"};

}  // namespace

int FuzzConversion(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks how the name tells the type, warnings, the
  // palette, AVI segments of a few KiB and 64-bit movie offsets past a few
  // KiB; the rest is the file.
  const uint8_t selector = data[0];
  const char* title = kTitles[selector % 4];
  const std::string source = std::string(FUZZ_INPUT_DIRECTORY) + "/" + title;
  const std::string destination = std::string(FuzzScratchDirectory()) + "/out.dst";
  ResetJob();
  ResetMessages();
  SetJobDisplay(nullptr);  // errors shown nowhere, every question answered No
  SetWarnings(selector & 4 ? 1 : 0);
  SetAviSegmentLimit(selector & 16 ? 4096 : 0);
  SetMovieSizeLimit(selector & 32 ? 4096 : MOVIE_32BIT_LIMIT);
  FileServeFromMemory(source.c_str(), data + 1, size - 1);
  if (SetSource(source.c_str(), title)) {
    static FileStats stats;
    FillFileStats(&stats);
    if ((selector & 8) && SourceType() == CONV_AVI_TO_MOV && SourceHasVideo()) SetPaletteAttached(1);
    if (SetDestination(destination.c_str(), "out.dst") && StartConversion()) {
      long steps = 0;
      while (ConversionRunning() && steps++ < kMaxSteps) {
        if (!StepConversion(nullptr)) break;
      }
    }
    StopConversion();
    CloseSource();
  }
  FileServeFromMemory(nullptr, nullptr, 0);
  SetAviSegmentLimit(0);
  SetMovieSizeLimit(MOVIE_32BIT_LIMIT);
  FuzzCheckHandles();
  FileDelete(destination.c_str());
  return 0;
}
