/*
 * Keeps the scratch directory and scratch file that the fuzz targets share for the life of the
 * process. Both are made on first use, the file inside the directory, and an exit handler closes
 * the file before removing the directory. The handle check leaves the scratch file out of its
 * count, because it stays open from one input to the next.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "fuzz/targets.h"

namespace {

FileHandle gScratchFile = NO_FILE;
std::string gDirectory;

void RemoveScratchDirectory() {
  if (gScratchFile != NO_FILE) FileClose(gScratchFile);
  gScratchFile = NO_FILE;
  std::error_code ignored;
  if (!gDirectory.empty()) std::filesystem::remove_all(gDirectory, ignored);
}

}  // namespace

const char* FuzzScratchDirectory() {
  std::string& directory = gDirectory;
  if (directory.empty()) {
    const char* base = std::getenv("TMPDIR");
    char pattern[4096];
    std::snprintf(pattern, sizeof pattern, "%s/vevirevi-fuzz-XXXXXX", base && *base ? base : "/tmp");
    if (!mkdtemp(pattern)) std::abort();
    directory = pattern;
    std::atexit(RemoveScratchDirectory);
    // Work files go here too.
    setenv("TEMP", pattern, 1);
  }
  return directory.c_str();
}

FileHandle FuzzScratchFile() {
  if (gScratchFile == NO_FILE) {
    const std::string path = std::string(FuzzScratchDirectory()) + "/scratch";
    gScratchFile = FileCreate(path.c_str());
    // The name goes at once; the open handle keeps the storage until it is closed.
    FileDelete(path.c_str());
    if (gScratchFile == NO_FILE) std::abort();
  }
  return gScratchFile;
}

void FuzzCheckHandles() {
  const int open = FileOpenCount() - (gScratchFile != NO_FILE ? 1 : 0);
  if (open != 0) {
    std::fprintf(stderr, "%d file handles left open\n", open);
    std::abort();
  }
}
