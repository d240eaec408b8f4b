// Test seam of the file layer: makes the n-th following call of one kind of
// file operation fail, so that tests can prove what every failure leaves
// behind. Off unless a test arms it.
#pragma once

enum FileOperation {
  FILE_OP_OPEN,
  FILE_OP_READ,        // each FileRead
  FILE_OP_WRITE,       // each FileWrite
  FILE_OP_SEEK,        // each FileSeek
  FILE_OP_FLUSH,       // each FileFlush or FileSync, and a directory's sync
  FILE_OP_CLOSE,
  FILE_OP_RENAME,
  FILE_OP_DELETE,
  FILE_OP_DISK_WRITE,  // each write of cached bytes to the kernel, each copy_file_range, each truncate
  // Each FileCopy. EXDEV, ENOSYS, EINVAL or EOPNOTSUPP: the kernel refuses
  // to copy and the copy goes through memory; FILE_FAULT_SHORT: the kernel
  // copies only part of the first request; any other error fails the copy.
  FILE_OP_COPY,
  FILE_OP_COUNT
};

// In place of an errno value: a read that stops short (as at the end of the
// file), a write that stores part of its bytes and then finds the disk full.
constexpr int FILE_FAULT_SHORT = -1;

// The n-th following call of op fails once with error (an errno value or
// FILE_FAULT_SHORT); n = 0 disarms op.
void FileInjectFault(FileOperation op, long n, int error);
// Calls of op made since the last FileResetFaults.
long FileOperationCount(FileOperation op);
// Disarms every fault and sets the counts to 0.
void FileResetFaults();
const char* FileOperationName(FileOperation op);

// For the file layer: counts a call of op; 0 to go on, else the error to
// fail it with.
int FileFaultFor(FileOperation op);
