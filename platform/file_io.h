// Numeric file handles over POSIX, with a small cache per handle.
//
// The conversion code works on plain numeric handles (-1 = none) and asks for
// exact transfers: a read or write either moves the whole request or the
// caller treats it as a failure. Underneath, every handle keeps one buffer
// that serves reads and collects writes, so one-byte big-endian reads, 10-byte
// record reads and seeks inside cached data cost no system call. Reads and
// writes through the same handle always see each other (work files are read
// back after being written).
#pragma once

#include <cstddef>
#include <cstdint>

using FileHandle = int;
constexpr FileHandle NO_FILE = -1;

enum FileSeekOrigin { FILE_SEEK_SET = 0, FILE_SEEK_CUR = 1, FILE_SEEK_END = 2 };

// Opens an existing file for reading only. Returns NO_FILE on failure.
FileHandle FileOpenRead(const char* path);
// Creates or truncates a file for writing (and reading back), mode 0644 before umask.
FileHandle FileCreate(const char* path);
// Creates a new file that must not exist yet (O_CREAT|O_EXCL, never follows a
// link), read-write, mode 0600. Returns NO_FILE on failure; sets *exists to 1
// when the failure was because the name is taken.
FileHandle FileCreateExclusive(const char* path, int* exists);

// Reads up to count bytes; returns the number read (0 at end of file), or -1.
// Short only at end of file or on error.
long FileRead(FileHandle file, void* buffer, size_t count);
// Reads up to count bytes at offset at, the position left where it is,
// without loading a block for them: for a few bytes here and there in a
// large file, which blocks would read whole. As FileRead otherwise.
long FileReadAt(FileHandle file, int64_t at, void* buffer, size_t count);
// As FileRead, but a large count comes straight from the kernel into
// buffer, past the blocks (what the block used last holds of it comes from
// there): for bytes read once whole, which the blocks would only pass on.
long FileReadDirect(FileHandle file, void* buffer, size_t count);
// Writes count bytes; returns count, or -1 on failure.
long FileWrite(FileHandle file, const void* buffer, size_t count);
// Writes count bytes at offset at, the position left where it is (a field
// patched behind a record just read). As FileWrite otherwise.
long FileWriteAt(FileHandle file, int64_t at, const void* buffer, size_t count);
// Bytes of a gathered write.
struct FilePiece {
  const void* data;
  size_t size;
};
// Writes the pieces one after the other at the position, as FileWrite would
// write them joined: many bytes straight to the kernel in gathered writes
// (with what the blocks gathered just in front of them), a few through the
// blocks. Returns the bytes written, or -1 on failure (cause noted).
long FileWriteGather(FileHandle file, const FilePiece* pieces, size_t count);
// How a copy changes the bytes on their way (sound between byte orders).
// apply works in place on whole units: a copy hands it pieces that hold
// whole units, but for a last piece shorter than one.
struct FileCopyChange {
  size_t unit;  // 1 to 8 bytes
  void (*apply)(unsigned char* bytes, size_t count, int how);  // null: the bytes pass as they are
  int how;
};
// Copies count bytes of source, from offset at, to destination at its
// position; both positions end behind the bytes copied. Bytes that pass
// unchanged are copied inside the kernel (copy_file_range) where it can
// and it pays,
// else, and when changed, through the destination's own blocks. 1 on
// success; 0 on failure, with the cause noted (none when the source ends
// first, as for a short read).
int FileCopy(FileHandle source, int64_t at, FileHandle destination, uint64_t count,
             const FileCopyChange* change = nullptr);
// Where FileCopy asks the kernel to copy: into files in RAM only (tmpfs,
// where it pays), always (tests of the kernel's copy on any disk), never.
constexpr int FILE_KERNEL_COPY_WHERE_IT_PAYS = 0;
constexpr int FILE_KERNEL_COPY_ALWAYS = 1;
constexpr int FILE_KERNEL_COPY_NEVER = 2;
void FileSetKernelCopy(int mode);
// Cuts the file back to length bytes (not longer than it is); the position
// stays where it was. 1 on success, 0 on failure (cause noted).
int FileTruncate(FileHandle file, int64_t length);
// Moves the position; returns the new position or -1 (a position below 0 fails).
int64_t FileSeek(FileHandle file, int64_t offset, int origin);
int64_t FileTell(FileHandle file);
// Length of the file as it stands, cached writes included; -1 on failure.
int64_t FileLength(FileHandle file);
// Writes out cached data; 1 on success, 0 on failure.
int FileFlush(FileHandle file);
// Writes out cached data and waits until the disk holds it (fsync).
int FileSync(FileHandle file);
// Writes out cached data and gives the cache's memory back to the system,
// for a handle whose scattered reads are over; the cache fills again as the
// handle is used. 1 on success, 0 on failure.
int FileReleaseCache(FileHandle file);
// Flushes and closes; 1 on success, 0 on failure (the handle is gone either way).
int FileClose(FileHandle file);
// Removes a file by name; 1 on success.
int FileDelete(const char* path);
// Renames a file (replacing what the new name held, a link itself and not
// its target); 1 on success.
int FileRename(const char* from, const char* to);
// Makes a directory's entries (a rename into it) durable; 1 on success.
int FileSyncDirectory(const char* directory);

// Kinds of FileCreateUnique.
constexpr int FILE_UNIQUE_WORK = 0;         // private (0600), a small cache
constexpr int FILE_UNIQUE_DESTINATION = 1;  // a new file's usual mode (0666 less umask), a large cache
// Creates a new file under a name no file has yet: directory, prefix and a
// random decimal number (O_EXCL, never through a link; a taken name is
// passed over). The name goes to path; it is removed by RemoveCleanupFiles
// (platform/stop_flag.h) unless deleted or renamed first.
FileHandle FileCreateUnique(const char* directory, const char* prefix, int kind, char* path, size_t pathSize);

// The errno of the last failed operation (0 when none since the last clear),
// kept for the message that reports the failure.
int FileLastError();
void FileClearError();
// Notes a cause met outside the file layer (a stat, a check of a name).
void FileNoteError(int error);
// Causes that have no errno of their own.
constexpr int FILE_ERROR_NO_DIRECTORY = -2;
constexpr int FILE_ERROR_NOT_REGULAR = -3;
// The cause as shown to the user ("Disk full", "Permission denied"); null for 0.
const char* FileErrorCause(int error);

// The POSIX descriptor behind a handle (-1 for none), for fstat and fallocate.
int FileDescriptor(FileHandle file);
// Number of handles currently open (tests use it to prove nothing leaks).
int FileOpenCount();

// Test seams (platform/file_faults.h has the general one): the n-th
// following write system call (1-based) fails as if the disk were full, or
// the n-th following FileSeek fails. 0 turns it off.
void FileFailWriteAfter(long calls);
void FileFailSeekAfter(long calls);

// Fuzzing seam: while set, FileOpenRead of exactly `path` opens a read-only
// handle over the given bytes instead of a file, so that whole readers run
// without the disk. The bytes must outlive every handle opened on them.
// Only the fuzz targets set it; a null path turns it off.
void FileServeFromMemory(const char* path, const void* data, size_t size);
