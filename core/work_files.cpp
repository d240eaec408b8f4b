/*
 * Creates, hands out and removes the temporary files of a conversion. There are two independent
 * groups: one unnumbered file plus a set of numbered ones, made together by OpenTempFiles, and
 * table files added singly by OpenTableFile. Both get their files from CreateWorkFile and keep
 * each handle beside its name in file-wide state, since the name is needed again to delete the
 * file. Record reads and writes go through the numbered handles at their current position, so a
 * file just written must be rewound before it is read. Each group has its own closing function,
 * which also deletes the files.
 */
#include "core/work_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/job.h"
#include "platform/messages.h"

namespace {

// handles[i] and names[i] describe the same numbered file. An entry with NO_FILE and a null name
// is empty, and count never exceeds allocated.
struct WorkFiles {
  FileHandle unnumbered;
  char* unnumberedName;
  FileHandle* handles;
  char** names;
  uint32_t allocated;  // entries of both tables
  uint32_t count;      // numbered files recorded as open
};

WorkFiles gWork = {NO_FILE, nullptr, nullptr, nullptr, 0, 0};

// The table files, grown one at a time.
struct TableFiles {
  // Both tables hold at least count entries; one may be longer after a call to OpenTableFile that
  // failed.
  FileHandle* handles;
  char** names;
  uint32_t count;
};

TableFiles gTables = {nullptr, nullptr, 0};

// Creating a file in a directory takes both write and search permission, hence W_OK with X_OK. A
// null dir, as getenv gives for an unset variable, counts as not writable.
bool IsWritableDirectory(const char* dir) {
  struct stat st;
  if (!dir || !*dir) return false;
  if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return access(dir, W_OK | X_OK) == 0;
}

// First writable directory of TMP, TEMP, TMPDIR, /tmp, the current one.
bool WorkDirectory(std::string* dir) {
  static const char* const kVariables[] = {"TMP", "TEMP", "TMPDIR"};
  for (const char* name : kVariables) {
    const char* value = std::getenv(name);
    if (IsWritableDirectory(value)) {
      *dir = value;
      return true;
    }
  }
  // Assigning whole strings: GCC 12 at -O3 warns falsely (-Wrestrict) on literals here.
  if (IsWritableDirectory("/tmp")) {
    *dir = std::string("/tmp");
    return true;
  }
  if (IsWritableDirectory(".")) {
    *dir = std::string(".");
    return true;
  }
  return false;
}

// Lets each caller word its own message; CreateWorkFile reports nothing itself.
enum CreateResult { CREATED, NO_NAME, OPEN_FAILED, NO_MEMORY };

// Creates a new work file under a fresh "rizizu<n>" name (n random, a name
// taken being passed over), so that names never run out.
CreateResult CreateWorkFile(FileHandle* handle, char** name) {
  std::string dir;
  if (!WorkDirectory(&dir)) return NO_NAME;
  char path[PATH_BYTES];
  FileHandle h = FileCreateUnique(dir.c_str(), "rizizu", FILE_UNIQUE_WORK, path, sizeof path);
  if (h == NO_FILE) return OPEN_FAILED;
  char* copy = strdup(path);
  // The file already exists here, but without a stored name nothing could delete it later, so it
  // goes at once. The outputs are written only on success.
  if (!copy) {
    FileClose(h);
    FileDelete(path);
    return NO_MEMORY;
  }
  *handle = h;
  *name = copy;
  return CREATED;
}

}  // namespace

// Returns how many numbered files are usable. If the third of 3 cannot be opened, the result is 2
// and files 0 and 1 stay usable; a missing directory or lack of memory gives 0 instead. Files made
// before a failure stay open until CloseTempFiles.
uint32_t OpenTempFiles(uint32_t count) {
  // A set still open is closed and deleted first, or its handles and names would be lost.
  if (gWork.unnumbered != NO_FILE || gWork.handles) CloseTempFiles();

  switch (CreateWorkFile(&gWork.unnumbered, &gWork.unnumberedName)) {
    case CREATED:
      break;
    case NO_NAME:
      ReportFailure("Unable to create temporary file");
      return 0;
    case NO_MEMORY:
      DisplayMessage(MSG_ERROR, "Insufficient Memory\n");
      return 0;
    case OPEN_FAILED:
      ReportFailure("Could not open temp files");
      return 0;
  }

  // At least one entry, so a count of 0 still has tables to free.
  uint32_t entries = count ? count : 1;
  gWork.handles = static_cast<FileHandle*>(std::calloc(entries, sizeof(FileHandle)));
  gWork.names = static_cast<char**>(std::calloc(entries, sizeof(char*)));
  if (!gWork.handles || !gWork.names) {
    std::free(gWork.handles);
    std::free(gWork.names);
    gWork.handles = nullptr;
    gWork.names = nullptr;
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return 0;
  }
  // Set only once both tables exist, because CloseTempFiles walks this many entries of each.
  gWork.allocated = entries;
  for (uint32_t i = 0; i < entries; i++) gWork.handles[i] = NO_FILE;
  gWork.count = 0;
  // The unnumbered file is open at this point, even though the result is 0.
  if (count == 0) return 0;

  for (uint32_t i = 0; i < count; i++) {
    CreateResult result = CreateWorkFile(&gWork.handles[i], &gWork.names[i]);
    if (result == CREATED) {
      gWork.count = i + 1;
      continue;
    }
    // Files opened so far stay recorded, so that closing removes them.
    gWork.handles[i] = NO_FILE;
    if (result == NO_NAME) {
      ReportFailure("Unable to create temporary file");
      return 0;
    }
    if (result == NO_MEMORY) {
      DisplayMessage(MSG_ERROR, "Insufficient Memory");
      return 0;
    }
    ReportFailure("Could not open temporary files");
    return i;
  }
  return count;
}

// Checks against the files recorded as open, not the table size, so a number past the last one
// created yields NO_FILE.
FileHandle TempFileHandle(uint32_t n) {
  if (n >= gWork.count || !gWork.handles) return NO_FILE;
  return gWork.handles[n];
}

FileHandle WorkFileHandle() { return gWork.unnumbered; }

int WriteTempRecord(const unsigned char* record, uint32_t n) {
  FileHandle h = TempFileHandle(n);
  if (h == NO_FILE) return 0;
  return FileWrite(h, record, TEMP_RECORD_SIZE) == TEMP_RECORD_SIZE;
}

// A missing file or a short read gives a record of zeros, which the caller cannot tell from a
// stored record of zeros.
void ReadTempRecord(uint32_t n, unsigned char* record) {
  FileHandle h = TempFileHandle(n);
  if (h == NO_FILE || FileRead(h, record, TEMP_RECORD_SIZE) != TEMP_RECORD_SIZE)
    std::memset(record, 0, TEMP_RECORD_SIZE);
}

int RewindTempFile(uint32_t n) {
  FileHandle h = TempFileHandle(n);
  if (h == NO_FILE) return 0;
  return FileSeek(h, 0, FILE_SEEK_SET) == 0;
}

// Returns the number of numbered files closed, so 3 for three of them, 1 when there were none, and
// 0 after any failure. Calling it again is harmless.
uint32_t CloseTempFiles() {
  if (gWork.count == 0 && gWork.unnumbered == NO_FILE) {
    std::free(gWork.handles);
    std::free(gWork.names);
    gWork.handles = nullptr;
    gWork.names = nullptr;
    gWork.allocated = 0;
    return 1;
  }
  // A failed close still releases the handle, so deleting goes on: work
  // files never outlive the conversion. Any failure makes the result 0.
  bool closeFailed = false;
  bool deleteFailed = false;
  // Kept because the deletions that follow may replace the last error; it is noted again just
  // before the report.
  int closeError = 0;
  uint32_t closed = gWork.count;
  for (uint32_t i = 0; i < gWork.allocated; i++) {
    if (gWork.handles[i] != NO_FILE && !FileClose(gWork.handles[i])) {
      closeFailed = true;
      closeError = FileLastError();
    }
    gWork.handles[i] = NO_FILE;
    if (gWork.names[i]) {
      // Only the first failed deletion among the numbered files is reported, though the rest are
      // still tried.
      if (!FileDelete(gWork.names[i]) && !deleteFailed) {
        deleteFailed = true;
        ReportFailure("Could not delete temp files\n");
      }
      std::free(gWork.names[i]);
      gWork.names[i] = nullptr;
    }
  }
  std::free(gWork.handles);
  std::free(gWork.names);
  gWork.handles = nullptr;
  gWork.names = nullptr;
  gWork.allocated = 0;

  if (gWork.unnumbered != NO_FILE) {
    if (!FileClose(gWork.unnumbered)) {
      closeFailed = true;
      closeError = FileLastError();
    }
    gWork.unnumbered = NO_FILE;
    if (gWork.unnumberedName && !FileDelete(gWork.unnumberedName)) {
      deleteFailed = true;
      ReportFailure("Could not remove temp files\n");
    }
  }
  std::free(gWork.unnumberedName);
  gWork.unnumberedName = nullptr;
  gWork.count = 0;
  if (closeFailed) {
    FileNoteError(closeError);
    ReportFailure("Unable to close temporary files");
  }
  if (closeFailed || deleteFailed) return 0;
  // Only the unnumbered file closed still counts as success.
  return closed ? closed : 1;
}

uint32_t TempFileCount() { return gWork.count; }

FileHandle OpenTableFile() {
  // Each successful realloc is stored at once, since the old block is gone by then. If the second
  // one fails, the count is unchanged and the next call simply resizes both again.
  FileHandle* handles = static_cast<FileHandle*>(std::realloc(gTables.handles, (gTables.count + 1) * sizeof(FileHandle)));
  if (handles) gTables.handles = handles;
  char** names = handles ? static_cast<char**>(std::realloc(gTables.names, (gTables.count + 1) * sizeof(char*))) : nullptr;
  if (names) gTables.names = names;
  if (!handles || !names) {
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return NO_FILE;
  }
  // Created only after both tables have room, so a new file always has a slot to be recorded in.
  FileHandle handle = NO_FILE;
  char* name = nullptr;
  switch (CreateWorkFile(&handle, &name)) {
    case CREATED:
      break;
    case NO_NAME:
      ReportFailure("Unable to create temporary file");
      return NO_FILE;
    case NO_MEMORY:
      DisplayMessage(MSG_ERROR, "Insufficient Memory");
      return NO_FILE;
    case OPEN_FAILED:
      ReportFailure("Could not open temporary files");
      return NO_FILE;
  }
  gTables.handles[gTables.count] = handle;
  gTables.names[gTables.count] = name;
  gTables.count += 1;
  return handle;
}

// Carries on past failures so that every file is tried, and returns 0 if any close or deletion
// failed. The tables end up empty, ready for OpenTableFile to start afresh.
int CloseTableFiles() {
  int ok = 1;
  for (uint32_t i = 0; i < gTables.count; i++) {
    if (!FileClose(gTables.handles[i])) {
      ReportFailure("Unable to close temporary files");
      ok = 0;
    }
    if (!FileDelete(gTables.names[i])) {
      ReportFailure("Could not delete temp files\n");
      ok = 0;
    }
    std::free(gTables.names[i]);
  }
  std::free(gTables.handles);
  std::free(gTables.names);
  gTables = {nullptr, nullptr, 0};
  return ok;
}
