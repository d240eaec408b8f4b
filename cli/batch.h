// Many sources into one folder: the destination names, and running several
// conversions at a time, each in a child process of its own (the job is one
// record per process).
#pragma once

#include <string>
#include <vector>

constexpr int BATCH_MAX_JOBS = 64;

enum BatchResult { BATCH_CONVERTED = 0, BATCH_FAILED = 1, BATCH_STOPPED = 2, BATCH_NOT_STARTED = 3 };

struct BatchItem {
  std::string source;       // as given
  std::string destination;  // "" when the source's type cannot be told
  int type;                 // CONV_AVI_TO_MOV, CONV_MOV_TO_AVI or 0
};

// The destination's file name for a source of the given type: the name
// without its extension, then ".mov" or ".avi" (upper case when the source's
// extension is). "" for type 0.
std::string BatchDestinationName(const std::string& source, int type);

// Names every source's destination in dir. A destination that two sources
// would share, or that is one of the sources, is a clash: its text goes to
// *clash and the result is 0.
int PlanBatch(const std::vector<std::string>& sources, const std::string& dir, std::vector<BatchItem>* items,
              std::string* clash);

struct BatchCallbacks {
  // In the child, before it converts: installs its own signal handlers.
  void (*prepareChild)();
  // Converts one item in the child; returns the exit code of a single
  // conversion and puts the first error's text in *reason.
  int (*convert)(const BatchItem& item, std::string* reason);
  // In the parent, once an item has ended: prints its result.
  void (*report)(const BatchItem& item, BatchResult result, const std::string& reason);
};

// The exit code of a single conversion as a batch result.
BatchResult ResultOfExit(int code);

// Converts the items, up to `jobs` at a time, each in a child process whose
// messages are printed as a block once it ends. SIGINT and SIGTERM are passed
// on to every child (which stops and keeps what it copied), and no further
// child starts; a second signal ends the children and then the program.
// Counts the results into counts[BatchResult]. Returns the signal that
// stopped the batch, 0 when none did.
int RunBatchInChildren(const std::vector<BatchItem>& items, int jobs, const BatchCallbacks& callbacks,
                       int counts[4]);
