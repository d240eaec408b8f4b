// The destination is written under a work name in its own directory and
// renamed into place only once it is complete and on the disk: a failure
// leaves no new file, and an old destination stays whole until the new one
// replaces it. Nothing is ever written through a link: a link the user named
// as the destination is replaced by the new file, its target left alone.
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "core/job.h"
#include "platform/messages.h"

namespace {

// The directory part of a path, "." when it has none.
std::string DirectoryOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (!slash) return ".";
  if (slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}

const char* NameOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

void ReportFailure(const char* text) {
  const char* cause = FileErrorCause(FileLastError());
  FileClearError();
  if (!cause) {
    DisplayMessage(MSG_ERROR, text);
    return;
  }
  // The cause is a line of its own; a text that ends a line keeps doing so.
  std::string message = text;
  const bool endsLine = !message.empty() && message.back() == '\n';
  if (endsLine) message.pop_back();
  message += '\n';
  message += cause;
  if (endsLine) message += '\n';
  DisplayMessage(MSG_ERROR, message.c_str());
}

int DestinationProblem(const char* destinationPath) {
  const std::string directory = DirectoryOf(destinationPath);
  struct stat st;
  if (stat(directory.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? FILE_ERROR_NO_DIRECTORY : errno;
  if (!S_ISDIR(st.st_mode)) return FILE_ERROR_NO_DIRECTORY;
  if (*NameOf(destinationPath) == 0) return FILE_ERROR_NOT_REGULAR;
  // A FIFO, a device or a directory is never replaced; a link is.
  if (lstat(destinationPath, &st) == 0) {
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return FILE_ERROR_NOT_REGULAR;
  } else if (errno != ENOENT) {
    return errno;
  }
  return 0;
}

int CheckDiskSpace(const char* destinationPath) {
  const int problem = DestinationProblem(destinationPath);
  if (problem) {
    FileNoteError(problem);
    return 0;
  }
  // The filesystem that will hold the file: its directory's. Nothing is
  // created for the check, so nothing can land at a link's target.
  const int64_t needed = FileLength(gJob.sourceFile);
  struct statvfs fs;
  if (needed < 0 || statvfs(DirectoryOf(destinationPath).c_str(), &fs) != 0) {
    FileNoteError(errno ? errno : EIO);
    return 0;
  }
  const unsigned long long available = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
  if (available < static_cast<unsigned long long>(needed) + 1) {
    FileNoteError(ENOSPC);
    return 0;
  }
  return 1;
}

int CreateDestination(const char* destinationPath) {
  const std::string directory = DirectoryOf(destinationPath);
  // A hidden name beside the destination, cut so that it fits a file name.
  std::string prefix = std::string(".") + NameOf(destinationPath);
  if (prefix.size() > 200) prefix.resize(200);
  prefix += '.';
  gJob.destinationFile = FileCreateUnique(directory.c_str(), prefix.c_str(), FILE_UNIQUE_DESTINATION,
                                          gJob.destinationWorkPath, sizeof gJob.destinationWorkPath);
  if (gJob.destinationFile == NO_FILE) {
    if (FileLastError() == ENOENT) FileNoteError(FILE_ERROR_NO_DIRECTORY);
    return 0;
  }
  return 1;
}

int CommitDestination() {
  if (gJob.destinationFile == NO_FILE) return 0;
  const int synced = FileSync(gJob.destinationFile);
  const int closed = FileClose(gJob.destinationFile);
  gJob.destinationFile = NO_FILE;
  if (!synced || !closed || !FileRename(gJob.destinationWorkPath, gJob.destinationPath)) {
    DiscardDestination();
    return 0;
  }
  gJob.destinationWorkPath[0] = 0;
  // The new name is in place; its directory entry reaches the disk here.
  return FileSyncDirectory(DirectoryOf(gJob.destinationPath).c_str());
}

int DiscardDestination() {
  int ok = 1;
  if (gJob.destinationFile != NO_FILE) {
    FileClose(gJob.destinationFile);
    gJob.destinationFile = NO_FILE;
  }
  if (gJob.destinationWorkPath[0]) {
    if (!FileDelete(gJob.destinationWorkPath)) {
      ReportFailure("Could not remove the unfinished destination");
      ok = 0;
    }
    gJob.destinationWorkPath[0] = 0;
  }
  return ok;
}
