/*
 * Holds a stop flag and a growing array of file names to unlink. The flag is one sig_atomic_t, so
 * a handler can set it while a loop polls it. Changes to the array run under SignalsBlocked, and
 * RemoveCleanupFiles walks it without changing or freeing anything.
 */
#include "platform/stop_flag.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

volatile sig_atomic_t gStopRequested = 0;

// A plain array of owned strings: a handler can walk it without allocating.
char** gCleanup = nullptr;
size_t gCleanupCount = 0;
size_t gCleanupCapacity = 0;

// Blocks signals for its scope, then restores the earlier mask, so a caller's own blocking
// survives.
struct SignalsBlocked {
  sigset_t saved;
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &saved);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
};

}  // namespace

void RequestStop() { gStopRequested = 1; }
int StopRequested() { return gStopRequested != 0; }
void ClearStopRequest() { gStopRequested = 0; }

void AddCleanupFile(const char* path) {
  if (!path) return;
  char* copy = strdup(path);
  if (!copy) return;
  SignalsBlocked blocked;
  if (gCleanupCount == gCleanupCapacity) {
    // Room grows 16, 32, 64 and so on.
    size_t capacity = gCleanupCapacity ? gCleanupCapacity * 2 : 16;
    char** grown = static_cast<char**>(std::realloc(gCleanup, capacity * sizeof(char*)));
    if (!grown) {
      std::free(copy);
      return;
    }
    gCleanup = grown;
    gCleanupCapacity = capacity;
  }
  gCleanup[gCleanupCount++] = copy;
}

void ForgetCleanupFile(const char* path) {
  if (!path) return;
  char* gone = nullptr;
  {
    SignalsBlocked blocked;
    for (size_t i = 0; i < gCleanupCount; i++) {
      if (std::strcmp(gCleanup[i], path) != 0) continue;
      gone = gCleanup[i];
      // The last name fills the gap, so order is not kept.
      gCleanup[i] = gCleanup[--gCleanupCount];
      break;
    }
    if (gCleanupCount == 0) {
      std::free(gCleanup);
      gCleanup = nullptr;
      gCleanupCapacity = 0;
    }
  }
  std::free(gone);
}

void RemoveCleanupFiles() {
  for (size_t i = 0; i < gCleanupCount; i++) unlink(gCleanup[i]);
}
