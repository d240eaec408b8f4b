/*
 * Keeps one call counter and at most one pending failure per kind of operation in a shared table:
 * tests arm an entry, and FileFaultFor counts each call reported to it and hands back the error
 * when the armed call comes.
 */
#include "platform/file_faults.h"

#include <cerrno>

#include "platform/file_io.h"

namespace {

struct Fault {
  long calls;   // made since the reset
  long failAt;  // the call that fails; 0 = none
  int error;
};

Fault gFaults[FILE_OP_COUNT] = {};

}  // namespace

void FileInjectFault(FileOperation op, long n, int error) {
  if (op < 0 || op >= FILE_OP_COUNT) return;
  // Stored as an absolute call number: after 5 calls, n = 2 gives 7, so the sixth call passes and
  // the seventh fails.
  gFaults[op].failAt = n > 0 ? gFaults[op].calls + n : 0;
  gFaults[op].error = error;
}

long FileOperationCount(FileOperation op) { return op >= 0 && op < FILE_OP_COUNT ? gFaults[op].calls : 0; }

void FileResetFaults() {
  for (Fault& fault : gFaults) fault = Fault{};
}

const char* FileOperationName(FileOperation op) {
  // Indexed by op, so the names must keep the order of FileOperation.
  static const char* const kNames[FILE_OP_COUNT] = {"open",  "read",   "write",  "seek",      "flush",
                                                     "close", "rename", "delete", "disk write", "copy"};
  return op >= 0 && op < FILE_OP_COUNT ? kNames[op] : "?";
}

int FileFaultFor(FileOperation op) {
  Fault& fault = gFaults[op];
  // Counted before the comparison, so n = 1 hits the very next call, and a failed call counts too.
  fault.calls++;
  if (fault.failAt == 0 || fault.calls != fault.failAt) return 0;
  fault.failAt = 0;
  return fault.error;
}

// Arming again replaces the fault still pending for that operation; 0 disarms it.
void FileFailWriteAfter(long calls) { FileInjectFault(FILE_OP_DISK_WRITE, calls, ENOSPC); }
void FileFailSeekAfter(long calls) { FileInjectFault(FILE_OP_SEEK, calls, EIO); }
