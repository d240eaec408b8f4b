// libFuzzer target: arbitrary bytes as a source file. When the file opens,
// its File Statistics are taken and it is converted to a scratch destination.
// Any crash, leak, sanitizer report or leftover handle is a finding.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "core/file_stats.h"
#include "core/conversion.h"
#include "core/job.h"
#include "platform/messages.h"
#include "platform/file_io.h"

namespace {

// A step machine that stops advancing is a finding of its own; this bound
// only keeps one input from running forever.
constexpr long kMaxSteps = 50000000;

std::string gDirectory;

const std::string& ScratchDirectory() {
  if (gDirectory.empty()) {
    const char* base = std::getenv("TMPDIR");
    char pattern[4096];
    std::snprintf(pattern, sizeof pattern, "%s/vevirevi-fuzz-XXXXXX", base && *base ? base : "/tmp");
    if (!mkdtemp(pattern)) std::abort();
    gDirectory = pattern;
    // Work files go here too.
    setenv("TEMP", pattern, 1);
  }
  return gDirectory;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FileHandle file = FileCreate(path.c_str());
  if (file == NO_FILE) return false;
  bool ok = size == 0 || FileWrite(file, data, size) == static_cast<long>(size);
  return FileClose(file) && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks how the name tells the type; the rest is the file.
  static const char* const kNames[] = {"SOURCE.AVI", "SOURCE.MOV", "source.bin", "source.avi"};
  const uint8_t selector = data[0];
  const char* title = kNames[selector % 4];
  const std::string& directory = ScratchDirectory();
  const std::string source = directory + "/" + title;
  const std::string destination = directory + "/out.dst";
  if (!WriteFile(source, data + 1, size - 1)) return 0;

  ResetJob();
  ResetMessages();
  SetJobDisplay(nullptr);  // errors shown nowhere, every question answered No
  SetWarnings(selector & 4 ? 1 : 0);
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
  if (FileOpenCount() != 0) {
    std::fprintf(stderr, "%d file handles left open\n", FileOpenCount());
    std::abort();
  }
  FileDelete(destination.c_str());
  FileDelete(source.c_str());
  return 0;
}
