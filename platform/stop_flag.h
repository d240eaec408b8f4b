// A request to stop, set from a signal handler and polled by the long loops
// (header reading, planning), which give up early when it is set; and the
// names of the files that must not outlive the program even when it is
// ended at once.
#pragma once

// Safe to call from a signal handler.
void RequestStop();
int StopRequested();
void ClearStopRequest();

// Files made under work names: removed by RemoveCleanupFiles unless they
// were deleted or renamed into place first. Registering and forgetting are
// done with signals blocked, so a handler always sees a whole list.
void AddCleanupFile(const char* path);
void ForgetCleanupFile(const char* path);
// Unlinks every registered file; async-signal-safe (no allocation, no locks).
void RemoveCleanupFiles();
