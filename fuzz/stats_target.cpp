// The File Statistics of a source opened through the job, as the desktop
// dialog takes them, or (selector + 8) as `info` looks at a source, its
// streams' typed values included.
#include <string>

#include "core/conversion.h"
#include "core/file_stats.h"
#include "core/job.h"
#include "fuzz/targets.h"
#include "platform/messages.h"

namespace {

// Every stream's typed values, as `info --json` takes them.
void SeeStream(void* context, const StreamFacts* facts) { *static_cast<uint64_t*>(context) += facts->index; }

// How the title tells the type: by extension (either case), or by content.
const char* const kTitles[] = {"SOURCE.AVI", "SOURCE.MOV", "source.bin", "source.avi"};

}  // namespace

int FuzzFileStats(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  const char* title = kTitles[selector % 4];
  const std::string name = std::string(FUZZ_INPUT_DIRECTORY) + "/" + title;
  ResetJob();
  ResetMessages();
  SetJobDisplay(nullptr);
  SetWarnings(selector & 4 ? 1 : 0);
  FileServeFromMemory(name.c_str(), data + 1, size - 1);
  static FileStats stats;
  if (selector & 8) {
    // A look only, as `info` takes it: refused sources are described too.
    if (SetSourceToLookAt(name.c_str(), title)) {
      DescribeSource(&stats);
      DescribeSource(&stats);
      FormatFacts format;
      uint64_t seen = 0;
      DescribeStreams(&format, SeeStream, &seen);
      CloseSource();
    }
  } else if (SetSource(name.c_str(), title)) {
    FillFileStats(&stats);
    // Taken twice, as a second Info command does: the movie's tables are
    // read afresh and freed again.
    FillFileStats(&stats);
    CloseSource();
  }
  FileServeFromMemory(nullptr, nullptr, 0);
  FuzzCheckHandles();
  return 0;
}
