// vevirevi-cli: converts between AVI and QuickTime movies from the command
// line, and shows a source's File Statistics.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/batch.h"
#include "cli/info_json.h"
#include "cli/output.h"
#include "cli/terminal_display.h"
#include "core/file_stats.h"
#include "core/conversion.h"
#include "platform/messages.h"
#include "platform/stop_flag.h"

namespace {

// The usage text documents these numbers, and ResultOfExit turns them into batch results, so a
// changed value has to be followed in both places.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
// info: the values were printed, but the conversion refuses the file.
constexpr int EXIT_REFUSED = 3;

// Printed as it stands by --help. The job limit and the exit codes are written out by hand here,
// so a change to BATCH_MAX_JOBS or to the constants above has to be repeated in this text, and the
// limit also in the --jobs error of ParseOptions.
const char kUsage[] =
    "Usage: vevirevi-cli convert [OPTIONS] SOURCE DESTINATION\n"
    "       vevirevi-cli convert [OPTIONS] SOURCE... -o DIR\n"
    "       vevirevi-cli info [OPTIONS] SOURCE...\n"
    "       vevirevi-cli --help | --version\n"
    "\n"
    "Converts video files between AVI and QuickTime movie (.mov) without\n"
    "recompressing them, or shows a file's File Statistics.\n"
    "\n"
    "Commands:\n"
    "  convert SOURCE DESTINATION  AVI to movie or movie to AVI, by the source's type\n"
    "  convert SOURCE... -o DIR    each SOURCE into DIR, named after it: .avi becomes\n"
    "                              .mov and a movie .avi; one result line per file\n"
    "                              and a summary on stdout\n"
    "  info SOURCE...              file, type, video and audio format and length\n"
    "\n"
    "Options:\n"
    "  --silent          do not print errors\n"
    "  --warnings        print warnings as they arise\n"
    "  --yes             answer Yes to every question\n"
    "  --no              answer No to every question (the answer when no terminal\n"
    "                    is there, and in conversions run side by side)\n"
    "  --overwrite       (convert) replace an existing destination\n"
    "  --palette         (convert) attach the Dadid palette to an AVI source's video\n"
    "  --reorder-rows    (convert) uncompressed video as a picture the other\n"
    "                    format's readers show: an AVI's DIB frames become 'raw '\n"
    "                    frames (rows top-down, red first), a movie's 'raw ' frames\n"
    "                    DIB frames (rows bottom-up, blue first, padded to 4 bytes);\n"
    "                    nothing else changes\n"
    "  -o, --output DIR  (convert) the folder the destinations are written to\n"
    "  -j, --jobs N      (convert -o) convert up to N files at a time (1 to 64)\n"
    "  --progress-json   (convert) one JSON line per progress step on stdout\n"
    "  --json            (info) print the values as JSON, in the shape of ffprobe's\n"
    "                    -show_format -show_streams (an array for several sources)\n"
    "  --help            print this text\n"
    "  --version         print the version\n"
    "\n"
    "SIGINT or SIGTERM stops the conversion: what was copied is kept as a\n"
    "complete destination (nothing, when nothing was copied yet), and a batch\n"
    "starts no further file; a second one ends the program at once, leaving no\n"
    "new file of the conversion it interrupts.\n"
    "\n"
    "Exit status: 0 done, 1 failed (in a batch: any file failed), 2 usage error\n"
    "(also two sources of a batch that would have the same destination), 3 (info)\n"
    "read but cannot be converted, 130/143 stopped by SIGINT/SIGTERM.\n";

// The command line as ParseOptions read it. The strings point into argv and are not copied. Zero
// or null means that an option was not given, which is what lets the checks at the end of
// ParseOptions tell which options were used.
struct Options {
  const char* command;
  std::vector<const char*> operands;
  // Null for a single conversion; when set, every operand is a source and RunConvert runs a batch.
  const char* outputDir;
  // Stays 0 while parsing so that info can refuse --jobs, and becomes 1 at the end when it was not
  // given.
  int jobs;
  int progressJson;
  int silent;
  int warnings;
  // Holds ANSWER_ALWAYS_YES or ANSWER_ALWAYS_NO once --yes or --no was seen. The test for both
  // being given relies on neither constant being zero.
  int autoAnswer;
  int overwrite;
  int palette;
  int reorderRows;
  int json;
};

// Zero until a stop is asked for, then the number of the first signal. It is written inside a
// signal handler, hence the type; the rest of the program polls it between steps and derives the
// exit code from it.
volatile sig_atomic_t gStopSignal = 0;

// The first signal asks for a stop: the loops that read headers or plan give
// up, and the conversion is stopped between steps. A second one ends the
// program at once, in the middle of anything, and takes the files made under
// work names with it.
void OnStopSignal(int signal) {
  if (gStopSignal) {
    RemoveCleanupFiles();
    // With the default action back in place, raising the signal again ends the process by that
    // signal, so a parent process or shell sees a death by signal and not an ordinary exit code.
    struct sigaction restore {};
    restore.sa_handler = SIG_DFL;
    sigemptyset(&restore.sa_mask);
    sigaction(signal, &restore, nullptr);
    raise(signal);
    return;
  }
  // Recorded before RequestStop, so that a call which gives up because of the request finds
  // gStopSignal already set, and its caller takes the stopped path and not the failed one.
  gStopSignal = signal;
  RequestStop();
}

// Called by main before any source is opened, and again in each batch child by PrepareBatchChild.
void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a question waiting on the terminal gives up as No. The
  // handler may run again within itself: the second signal is not held back.
  action.sa_flags = SA_NODEFER;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Past a file-size limit a write fails (EFBIG) and is reported, instead of
  // the signal ending the program with the destination half written.
  signal(SIGXFSZ, SIG_IGN);
}

// Prints straight to stderr and so ignores --silent; it also works before main has set up the
// terminal. The exit code is returned so that a caller can write `return UsageError(...)`.
int UsageError(const char* text) {
  std::fprintf(stderr, "vevirevi-cli: %s\nTry 'vevirevi-cli --help'.\n", text);
  return EXIT_USAGE;
}

// The value of an option given as "--name VALUE", "--name=VALUE", "-n VALUE"
// or "-nVALUE"; null when arg is not that option (*missing set when it is,
// but its value is not there).
const char* OptionValue(int argc, char** argv, int* i, const char* longName, const char* shortName, bool* missing) {
  const char* arg = argv[*i];
  const size_t length = std::strlen(longName);
  // The "=" has to follow the name directly: "--jobs=8" gives "8", while "--jobsx" falls through
  // and ends up as an unknown option. "--output=" gives an empty string, not null, which
  // ParseOptions then refuses.
  if (std::strncmp(arg, longName, length) == 0 && arg[length] == '=') return arg + length + 1;
  if (shortName && std::strncmp(arg, shortName, 2) == 0 && arg[2] != 0) return arg + 2;
  if (std::strcmp(arg, longName) != 0 && (!shortName || std::strcmp(arg, shortName) != 0)) return nullptr;
  // Null is returned here too, so the caller must look at *missing before it takes null to mean
  // "some other option".
  if (*i + 1 >= argc) {
    *missing = true;
    return nullptr;
  }
  // Moves the caller's loop index past the value, so that it is not read again as an operand. The
  // value is taken even when it starts with a dash: "-o --silent" names a folder called
  // "--silent".
  return argv[++*i];
}

// 0 on success, else the exit code of a usage error.
int ParseOptions(int argc, char** argv, Options* options) {
  *options = {};
  // Set by "--". From then on every argument is a command or an operand, which lets a file name
  // begin with a dash.
  bool operandsOnly = false;
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    // A lone "-" has nothing after the dash and counts as an operand.
    if (!operandsOnly && arg[0] == '-' && arg[1] != 0) {
      bool missing = false;
      if (std::strcmp(arg, "--") == 0) {
        operandsOnly = true;
      } else if (const char* dir = OptionValue(argc, argv, &i, "--output", "-o", &missing)) {
        if (dir[0] == 0) return UsageError("-o needs a folder");
        options->outputDir = dir;
      } else if (const char* jobs = OptionValue(argc, argv, &i, "--jobs", "-j", &missing)) {
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(jobs, &end, 10);
        // strtol would accept leading blanks and a sign, so the first character has to be a digit.
        // "8" passes; "+8", "8x", "0" and "65" are refused, and errno catches a number too large
        // for long.
        if (jobs[0] < '0' || jobs[0] > '9' || *end != 0 || errno != 0 || n < 1 || n > BATCH_MAX_JOBS)
          return UsageError("--jobs takes a number from 1 to 64");
        options->jobs = static_cast<int>(n);
      } else if (missing) {
        std::string text = "option '" + Printable(arg) + "' needs a value";
        return UsageError(text.c_str());
      } else if (std::strcmp(arg, "--silent") == 0) {
        options->silent = 1;
      } else if (std::strcmp(arg, "--warnings") == 0) {
        options->warnings = 1;
      } else if (std::strcmp(arg, "--yes") == 0 || std::strcmp(arg, "--no") == 0) {
        const int answer = arg[2] == 'y' ? ANSWER_ALWAYS_YES : ANSWER_ALWAYS_NO;
        // Repeating the same answer is accepted; only the opposite one is an error.
        if (options->autoAnswer && options->autoAnswer != answer) return UsageError("--yes and --no exclude each other");
        options->autoAnswer = answer;
      } else if (std::strcmp(arg, "--overwrite") == 0) {
        options->overwrite = 1;
      } else if (std::strcmp(arg, "--palette") == 0) {
        options->palette = 1;
      } else if (std::strcmp(arg, "--reorder-rows") == 0) {
        options->reorderRows = 1;
      } else if (std::strcmp(arg, "--json") == 0) {
        options->json = 1;
      } else if (std::strcmp(arg, "--progress-json") == 0) {
        options->progressJson = 1;
      } else {
        std::string text = "unknown option '" + Printable(arg) + "'";
        return UsageError(text.c_str());
      }
      continue;
    }
    // The first argument that is not an option is the command and the later ones are its operands,
    // so options may stand before, between or after them.
    if (!options->command) {
      options->command = arg;
    } else {
      options->operands.push_back(arg);
    }
  }
  if (!options->command) return UsageError("no command given");
  const bool convert = std::strcmp(options->command, "convert") == 0;
  const bool info = std::strcmp(options->command, "info") == 0;
  if (!convert && !info) {
    std::string text = "unknown command '" + Printable(options->command) + "'";
    return UsageError(text.c_str());
  }
  // The operand count depends on the form: "convert a.avi b.mov" needs exactly two, with -o one or
  // more will do, and info takes one or more. Three operands without -o are refused, since the
  // last one is not guessed to be a folder.
  const size_t operands = options->operands.size();
  if (convert && options->outputDir && operands < 1) return UsageError("convert -o DIR needs at least one SOURCE");
  if (convert && !options->outputDir && operands < 2) return UsageError("convert needs SOURCE and DESTINATION");
  if (convert && !options->outputDir && operands > 2)
    return UsageError("too many operands (several sources go into a folder: SOURCE... -o DIR)");
  if (info && operands < 1) return UsageError("info needs a SOURCE");
  if (convert && options->json) return UsageError("--json belongs to info");
  if (info && (options->overwrite || options->palette || options->reorderRows))
    return UsageError("--overwrite, --palette and --reorder-rows belong to convert");
  if (info && (options->outputDir || options->jobs || options->progressJson))
    return UsageError("-o, --jobs and --progress-json belong to convert");
  // Only now, after the check that info was not given --jobs, can 0 be replaced by the default.
  if (!options->jobs) options->jobs = 1;
  return 0;
}

// Opens the source under the names the Open dialog gives: the full path and
// the file name without directory.
bool OpenNamedSource(const char* path, bool lookOnly = false) {
  char resolved[PATH_MAX];
  // When realpath fails, the path is used as given, and the attempt to open it decides. The title
  // comes from the given path and not the resolved one, so a symbolic link shows under its own
  // name.
  const char* full = realpath(path, resolved) ? resolved : path;
  const char* slash = std::strrchr(path, '/');
  const char* title = slash ? slash + 1 : path;
  // Both names have to be shorter than the fixed sizes; a longer one is refused here, not cut off.
  if (std::strlen(full) >= PATH_BYTES || std::strlen(title) >= TITLE_BYTES) {
    DisplayMessage(MSG_ERROR, "Could not open source file");
    return false;
  }
  return lookOnly ? SetSourceToLookAt(full, title) : SetSource(full, title);
}

// Ends a conversion after a stop signal and gives its exit code: 143 for SIGTERM, 130 for SIGINT.
// If finishing the copied part fails, the result is a plain failure, so that nobody takes the
// destination for a complete one.
int StoppedExit(TerminalDisplay* terminal) {
  const int signal = gStopSignal;
  // Finishing what was copied reports its own failures again.
  ClearStopRequest();
  StopConversion();
  // Read after StopConversion, which may still fail, and before the source is closed.
  const bool failed = ConversionOutcome() == CONVERSION_FAILED;
  CloseSource();
  if (failed) return EXIT_FAILED;
  if (!IsSilent()) PrintNote(terminal, "Conversion stopped");
  return signal == SIGTERM ? 128 + SIGTERM : 128 + SIGINT;
}

// Null until main has set up the display; PrintError checks for that.
TerminalDisplay* gTerminal = nullptr;

void PrintError(const char* text) {
  if (IsSilent()) return;
  // NoteError is given the text as well as stderr, since a batch's result line and the JSON for an
  // unreadable source take their reason from the terminal's firstError.
  if (gTerminal) NoteError(gTerminal, text);
  PrintLines(stderr, "error: ", "  ", text);
}

// Refuses a destination that exists (unless overwriting is asked for) and
// one that is the source itself under another name, which would be lost.
bool DestinationAllowed(const char* source, const char* destination, int overwrite) {
  struct stat destinationInfo {};
  // lstat looks at the name itself, so a symbolic link that leads nowhere still counts as an
  // existing destination.
  if (lstat(destination, &destinationInfo) != 0) return true;
  struct stat sourceInfo {};
  // stat follows links on both sides, and equal device and inode numbers mean one file, whether
  // reached through a symbolic link, a hard link or another spelling of the path. This comes
  // before the overwrite test, so --overwrite cannot replace the source.
  if (stat(source, &sourceInfo) == 0 && stat(destination, &destinationInfo) == 0 &&
      sourceInfo.st_dev == destinationInfo.st_dev && sourceInfo.st_ino == destinationInfo.st_ino) {
    PrintError("The destination is the source file itself");
    return false;
  }
  if (overwrite) return true;
  std::string text = "Destination file '" + std::string(destination) + "' exists (use --overwrite to replace it)";
  PrintError(text.c_str());
  return false;
}

// The exit code of one conversion; "stopped" and "failed" progress lines
// are printed by the caller, "done" here while the source is still open.
int ConvertFile(const Options& options, const char* source, const char* destination, TerminalDisplay* terminal) {
  // Checked before the source is opened, so a refusal leaves nothing to close.
  if (!DestinationAllowed(source, destination, options.overwrite)) return EXIT_FAILED;
  const char* slash = std::strrchr(destination, '/');
  if (!SetDestination(destination, slash ? slash + 1 : destination)) {
    PrintError("Destination file name too long");
    return EXIT_FAILED;
  }
  // Opening can fail because it was interrupted, and only gStopSignal tells that from a real
  // error.
  if (!OpenNamedSource(source)) return gStopSignal ? StoppedExit(terminal) : EXIT_FAILED;
  if (gStopSignal) return StoppedExit(terminal);
  // The palette options can be judged only once the source is open, as they depend on its type and
  // streams. Each way out from here closes the source first.
  if (options.palette) {
    if (SourceType() != CONV_AVI_TO_MOV) {
      CloseSource();
      return UsageError("--palette works on AVI sources only");
    }
    if (!SourceHasVideo()) {
      PrintError("The source has no video stream to attach a palette to");
      CloseSource();
      return EXIT_FAILED;
    }
    if (!SetPaletteAttached(1)) {
      CloseSource();
      return EXIT_FAILED;
    }
  }
  if (!StartConversion()) {
    CloseSource();
    if (gStopSignal) return StoppedExit(terminal);
    return EXIT_FAILED;
  }
  // One step at a time, so that a signal is noticed between steps. A failed step is marked with
  // FailConversion before the loop is left, which settles the outcome read below.
  while (ConversionRunning()) {
    if (gStopSignal) return StoppedExit(terminal);
    if (!StepConversion(&terminal->display)) {
      // A step that gave up for the stop has not failed.
      if (gStopSignal) return StoppedExit(terminal);
      FailConversion();
      break;
    }
  }
  const bool complete = ConversionOutcome() == CONVERSION_COMPLETE;
  // A signal that arrives during the last step does not undo a finished conversion: a complete
  // outcome stays a success and a failed one a failure. Only an outcome that is neither counts as
  // stopped.
  if (gStopSignal && !complete && ConversionOutcome() != CONVERSION_FAILED) return StoppedExit(terminal);
  FinishProgress(terminal);
  if (complete) EndProgressJson(terminal, "done");
  if (complete && terminal->progressOnTerminal) PrintNote(terminal, StatusText());
  CloseSource();
  return complete ? EXIT_OK : EXIT_FAILED;
}

// A batch item whose type could not be told has no destination: opening it
// gives the reason.
int ConvertItem(const Options& options, const BatchItem& item, TerminalDisplay* terminal) {
  ResetProgressJson(terminal, item.source.c_str());
  int code;
  if (item.destination.empty()) {
    code = OpenNamedSource(item.source.c_str()) ? EXIT_FAILED : gStopSignal ? StoppedExit(terminal) : EXIT_FAILED;
    // Still open means that the source opened after all although its type could not be told when
    // the batch was planned. It fails with a general message, since opening gave no reason.
    if (SourceIsOpen()) {
      CloseSource();
      PrintError("Could not read video file headers");
    }
  } else {
    code = ConvertFile(options, item.source.c_str(), item.destination.c_str(), terminal);
  }
  if (code != EXIT_OK) EndProgressJson(terminal, ResultOfExit(code) == BATCH_STOPPED ? "stopped" : "failed");
  return code;
}

// Set by main. The batch callbacks have no parameter for the options and read them here.
const Options* gOptions = nullptr;

void PrepareBatchChild() {
  InstallStopHandlers();
  gStopSignal = 0;
  ClearStopRequest();
  gTerminal->progressOnTerminal = 0;
  // Children run side by side and cannot share one terminal for questions, so "ask" becomes No; an
  // explicit --yes or --no is kept.
  if (gTerminal->autoAnswer == ANSWER_ASK) gTerminal->autoAnswer = ANSWER_ALWAYS_NO;
}

int ConvertInChild(const BatchItem& item, std::string* reason) {
  const int code = ConvertItem(*gOptions, item, gTerminal);
  *reason = gTerminal->firstError;
  return code;
}

void ReportResult(const BatchItem& item, BatchResult result, const std::string& reason) {
  // Indexed by BatchResult, so the order has to follow the enum's values 0 to 3.
  static const char* const kWords[] = {"converted", "failed", "stopped", "not started"};
  std::string line;
  if (gOptions->progressJson) {
    line = "{\"file\": " + JsonString(item.source.c_str()) + ", \"destination\": " +
           (item.destination.empty() ? std::string("null") : JsonString(item.destination.c_str())) +
           ", \"result\": " + JsonString(kWords[result]);
    // Only a failure carries the "error" key, with null when no reason was noted.
    if (result == BATCH_FAILED) line += ", \"error\": " + (reason.empty() ? "null" : JsonString(reason.c_str()));
    line += "}\n";
  } else {
    line = Printable(item.source.c_str());
    if (!item.destination.empty()) line += " -> " + Printable(item.destination.c_str());
    line += std::string(": ") + kWords[result];
    if (result == BATCH_FAILED && !reason.empty()) line += " (" + Printable(reason.c_str()) + ")";
    line += "\n";
  }
  // Each line is flushed at once, so a program reading stdout through a pipe sees a result when
  // its item ends and not when the buffer fills.
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

int RunBatch(const Options& options, TerminalDisplay* terminal) {
  struct stat dirInfo {};
  const bool found = stat(options.outputDir, &dirInfo) == 0;
  if (!found || !S_ISDIR(dirInfo.st_mode)) {
    const std::string dir = Printable(options.outputDir);
    std::string text = found ? "'" + dir + "' is not a folder"
                             : "Output folder '" + dir + "' cannot be used\n" + std::strerror(errno);
    PrintError(text.c_str());
    return EXIT_FAILED;
  }
  std::vector<std::string> sources(options.operands.begin(), options.operands.end());
  std::vector<BatchItem> items;
  std::string clash;
  if (!PlanBatch(sources, options.outputDir, &items, &clash)) {
    // Refused before anything is converted, whatever --silent says.
    std::fprintf(stderr, "vevirevi-cli: %s\n", clash.c_str());
    return EXIT_USAGE;
  }
  int counts[4] = {};
  int stopSignal = 0;
  // A single item is converted in this process even with --jobs 4, so it keeps the terminal's
  // progress display and can still ask questions, which PrepareBatchChild turns off.
  if (options.jobs > 1 && items.size() > 1) {
    const BatchCallbacks callbacks = {PrepareBatchChild, ConvertInChild, ReportResult};
    stopSignal = RunBatchInChildren(items, options.jobs, callbacks, counts);
  } else {
    for (const BatchItem& item : items) {
      // After a signal the remaining items are still walked through, so that each gets its "not
      // started" line and the counts add up to the number of sources.
      if (gStopSignal) {
        counts[BATCH_NOT_STARTED]++;
        ReportResult(item, BATCH_NOT_STARTED, "");
        continue;
      }
      const BatchResult result = ResultOfExit(ConvertItem(options, item, terminal));
      counts[result]++;
      ReportResult(item, result, terminal->firstError);
    }
    stopSignal = gStopSignal;
  }
  // The summary goes to stdout after the last result line, as JSON when the result lines are JSON.
  // In plain text the stopped and not started counts appear only when they are not zero: "3
  // converted, 1 failed".
  if (options.progressJson) {
    std::printf("{\"converted\": %d, \"failed\": %d, \"stopped\": %d, \"not_started\": %d}\n",
                counts[BATCH_CONVERTED], counts[BATCH_FAILED], counts[BATCH_STOPPED], counts[BATCH_NOT_STARTED]);
  } else {
    std::printf("%d converted, %d failed", counts[BATCH_CONVERTED], counts[BATCH_FAILED]);
    if (counts[BATCH_STOPPED]) std::printf(", %d stopped", counts[BATCH_STOPPED]);
    if (counts[BATCH_NOT_STARTED]) std::printf(", %d not started", counts[BATCH_NOT_STARTED]);
    std::printf("\n");
  }
  std::fflush(stdout);
  // A stop outranks failures: a batch with failed files that was also interrupted by SIGTERM exits
  // with 143, not 1.
  if (stopSignal) return 128 + (stopSignal == SIGTERM ? SIGTERM : SIGINT);
  return counts[BATCH_FAILED] ? EXIT_FAILED : EXIT_OK;
}

int RunConvert(const Options& options, TerminalDisplay* terminal) {
  if (options.outputDir) return RunBatch(options, terminal);
  ResetProgressJson(terminal, nullptr);
  const int code = ConvertFile(options, options.operands[0], options.operands[1], terminal);
  // Success is left out because ConvertFile has already printed its own "done" line.
  if (code != EXIT_OK) EndProgressJson(terminal, ResultOfExit(code) == BATCH_STOPPED ? "stopped" : "failed");
  return code;
}

// A refused source gets the reason after its values, as one more line.
void PrintStats(const FileStats& stats) {
  // Labels and values are paired by position and have to stay in the same order.
  const char* const labels[] = {"File", "Type", "Video Format", "Video Length", "Audio Format", "Audio Length"};
  const char* const values[] = {stats.file,        stats.type,        stats.videoFormat,
                                stats.videoLength, stats.audioFormat, stats.audioLength};
  for (int i = 0; i < 6; i++) std::printf("%s: %s\n", labels[i], Printable(values[i]).c_str());
  if (!stats.convertible) {
    const bool named = stats.refusedStreamName[0] != 0;
    std::string reason = named ? std::string(stats.refusedStreamName) + ": " + stats.refusal : stats.refusal;
    // A multi-line message stays on the one line.
    for (char& c : reason)
      if (c == '\n') c = ' ';
    std::printf("Cannot be converted: %s\n", Printable(reason.c_str()).c_str());
  }
  std::fflush(stdout);
}

// One source's values, printed (after `separator`); EXIT_OK, EXIT_REFUSED
// or EXIT_FAILED. In a JSON array a source that cannot be read still takes
// its place, with the reason.
int InfoOfOne(const char* source, bool json, bool inArray, const char* separator, TerminalDisplay* terminal,
              FileStats* stats) {
  // Cleared for each source, so that the reason given for an unreadable one is its own and not
  // left over from the source before.
  terminal->firstError[0] = 0;
  int result = EXIT_OK;
  std::string text;
  if (!OpenNamedSource(source, true)) {
    result = EXIT_FAILED;
  } else if (!DescribeSource(stats) || (json && !SourceJson(source, *stats, &text))) {
    DisplayMessage(MSG_ERROR, "Invalid video header information");
    result = EXIT_FAILED;
  } else if (!stats->convertible) {
    result = EXIT_REFUSED;
  }
  CloseSource();
  if (result == EXIT_FAILED) {
    // Returns before the separator is written: outside an array a failed source leaves no trace on
    // stdout. This also keeps PrintStats from being reached with values that were not read, as
    // inArray is true only together with json.
    if (!inArray) return result;
    text = UnreadableJson(source, terminal->firstError);
  }
  // Written only now, when it is certain that something follows it. The JSON text was built in
  // full beforehand, so a failure cannot leave half an object on stdout.
  std::fputs(separator, stdout);
  if (json)
    std::fputs(text.c_str(), stdout);
  else
    PrintStats(*stats);
  std::fflush(stdout);
  return result;
}

int RunInfo(const Options& options, TerminalDisplay* terminal) {
  // One object, handed to InfoOfOne for each source in turn.
  FileStats* stats = new (std::nothrow) FileStats();
  if (!stats) {
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return EXIT_FAILED;
  }
  // Several sources: a JSON array, or blocks of lines with a blank line
  // between them.
  const bool many = options.operands.size() > 1;
  const bool json = options.json;
  bool failed = false;
  bool refused = false;
  bool printed = false;
  if (json && many) std::fputs("[\n", stdout);
  for (const char* source : options.operands) {
    if (gStopSignal) break;
    // Depends on what was printed and not on the position. With three sources as text and the
    // first unreadable, the second gets no blank line before it and the third gets one.
    const char* separator = !printed ? "" : json ? ",\n" : "\n";
    const int result = InfoOfOne(source, json, json && many, separator, terminal, stats);
    failed = failed || result == EXIT_FAILED;
    refused = refused || result == EXIT_REFUSED;
    // A failed source counts as printed only in an array, where its error object takes up a place
    // and the next one needs a comma.
    printed = printed || result != EXIT_FAILED || (json && many);
  }
  // The objects carry no line break of their own, so the last one gets it here. An array stopped
  // before its first source is still closed, as "[" and "]" on two lines.
  if (json && printed) std::fputs("\n", stdout);
  if (json && many) std::fputs("]\n", stdout);
  std::fflush(stdout);
  delete stats;
  if (gStopSignal) return StoppedExit(terminal);
  // One unreadable source outweighs any number of refused ones: the exit code is 1 then, and 3
  // only when every source was read but at least one was refused.
  return failed ? EXIT_FAILED : refused ? EXIT_REFUSED : EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
  // Looked for before ParseOptions, so that help and version work even when the rest of the
  // command line is wrong, as in "convert --help". After "--" these words are operands.
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return EXIT_OK;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("vevirevi-cli %s\n", VEVIREVI_VERSION);
      return EXIT_OK;
    }
  }
  Options options;
  if (int usage = ParseOptions(argc, argv, &options)) return usage;

  // In place before a source is opened or a question asked, so that the first signal already leads
  // to an orderly stop.
  InstallStopHandlers();
  TerminalDisplay terminal;
  InitTerminalDisplay(&terminal, options.autoAnswer);
  SetJobDisplay(&terminal.display);
  SetSilent(options.silent);
  SetWarnings(options.warnings);
  SetReorderRows(options.reorderRows);
  terminal.progressJson = options.progressJson;
  // Both globals point at locals of main, which outlive every use because the commands run before
  // main returns.
  gTerminal = &terminal;
  gOptions = &options;

  if (std::strcmp(options.command, "convert") == 0) return RunConvert(options, &terminal);
  return RunInfo(options, &terminal);
}
