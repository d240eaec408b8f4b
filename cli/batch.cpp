/*
 * Plans a batch of conversions and runs each one in a forked child. PlanBatch settles a
 * destination per source and refuses the whole batch on a clash. RunBatchInChildren then keeps up
 * to the given number of jobs going, collects what each child writes through two pipes, and turns
 * its exit into a result that is counted and reported. The signal handler shares the table of pids
 * and the signal count with that loop: one signal stops new starts, a second ends the run.
 */
#include "cli/batch.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/output.h"
#include "core/conversion.h"

namespace {

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// 'name', for a message.
std::string Quoted(const std::string& text) {
  std::string out(1, '\'');
  out.append(Printable(text.c_str()));
  out.push_back('\'');
  return out;
}

// Device and inode together identify a file, so a link or another spelling of the same path still
// matches.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The children running, by slot, for the signal handler to pass signals on
// to; 0 is a free slot. A slot is cleared before its child is reaped, so a
// signal never reaches a pid that was given to another process.
volatile pid_t gChildren[BATCH_MAX_JOBS];
// Written by the handler and read by the loop in RunBatchInChildren, which starts nothing more at
// 1 and gives up at 2.
volatile sig_atomic_t gSignalCount = 0;
volatile sig_atomic_t gLastSignal = 0;

void OnBatchSignal(int signal) {
  gLastSignal = signal;
  gSignalCount = gSignalCount + 1;
  for (int i = 0; i < BATCH_MAX_JOBS; i++)
    if (gChildren[i] > 0) kill(gChildren[i], signal);
}

void InstallBatchHandlers() {
  struct sigaction action {};
  action.sa_handler = OnBatchSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the wait for the children's output wakes at once.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Holds SIGINT and SIGTERM pending rather than dropping them; one that arrives while blocked is
// delivered on unblocking.
void SetStopSignalsBlocked(bool blocked) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigprocmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// One slot of the running table. A pid of 0 means the slot is free, a descriptor of -1 that the
// pipe has been read to its end. Slots are reused, so StartChild clears both strings.
struct Child {
  pid_t pid = 0;
  size_t item = 0;
  int errFd = -1;     // the child's stderr
  int resultFd = -1;  // the reason it failed, written as it ends
  std::string err;
  std::string reason;
};

// A pipe may take only part of the text, so this goes on from where the last write ended. An
// interrupted write is tried again; any other error drops the rest without telling the caller.
void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<size_t>(wrote);
  }
}

// Reads what is there; closes the descriptor at its end.
void Drain(int* fd, std::string* into) {
  char buffer[4096];
  // One read per call: poll has reported the descriptor ready, and a second read could block on an
  // empty pipe. Anything beyond 4096 bytes waits for the next round.
  const ssize_t got = read(*fd, buffer, sizeof buffer);
  if (got > 0) {
    into->append(buffer, static_cast<size_t>(got));
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    close(*fd);
    *fd = -1;
  }
}

// 0 when the child could not be started (then the item has failed).
int StartChild(const std::vector<BatchItem>& items, size_t item, int slot, std::vector<Child>* children,
               const BatchCallbacks& callbacks) {
  int errPipe[2];
  int resultPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) return 0;
  if (pipe2(resultPipe, O_CLOEXEC) != 0) {
    close(errPipe[0]);
    close(errPipe[1]);
    return 0;
  }
  // Nothing buffered may be written twice.
  std::fflush(stdout);
  std::fflush(stderr);
  // Blocked from before the fork until the pid is in gChildren. A signal handled in between would
  // not find the new child and so would not be passed on to it.
  SetStopSignalsBlocked(true);
  const pid_t pid = fork();
  if (pid == 0) {
    // Its own process group: a Ctrl+C on the terminal reaches the parent
    // only, which passes it on once, so that the child stops rather than ends.
    setpgid(0, 0);
    // The fork copies the read ends of the other children's pipes too. They belong to the parent
    // alone, and a copy here would keep those pipes open for reading after the parent had closed
    // them.
    for (const Child& other : *children) {
      if (other.errFd >= 0) close(other.errFd);
      if (other.resultFd >= 0) close(other.resultFd);
    }
    close(errPipe[0]);
    close(resultPipe[0]);
    dup2(errPipe[1], STDERR_FILENO);
    close(errPipe[1]);
    // Questions cannot be asked from outside the terminal's process group.
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) {
      dup2(devnull, STDIN_FILENO);
      close(devnull);
    }
    // Runs with the stop signals still blocked, so one that came since the fork takes effect only
    // after this preparation.
    callbacks.prepareChild();
    SetStopSignalsBlocked(false);
    std::string reason;
    const int code = callbacks.convert(items[item], &reason);
    // _exit does not flush stdio, so buffered output has to go out here. It also skips the exit
    // handlers and static destructors inherited from the parent.
    std::fflush(stdout);
    std::fflush(stderr);
    WriteAll(resultPipe[1], reason);
    _exit(code);
  }
  // While the parent held a write end, the pipe would never report its end and the child would
  // never be reaped. Closing both before the next fork also keeps them out of later children.
  close(errPipe[1]);
  close(resultPipe[1]);
  if (pid < 0) {
    SetStopSignalsBlocked(false);
    close(errPipe[0]);
    close(resultPipe[0]);
    return 0;
  }
  gChildren[slot] = pid;
  SetStopSignalsBlocked(false);
  Child& child = (*children)[static_cast<size_t>(slot)];
  child.pid = pid;
  child.item = item;
  child.errFd = errPipe[0];
  child.resultFd = resultPipe[0];
  child.err.clear();
  child.reason.clear();
  return 1;
}

BatchResult Reap(Child* child, int slot) {
  gChildren[slot] = 0;
  int status = 0;
  // The handlers are installed without SA_RESTART, so a signal can interrupt this wait; it is then
  // taken up again.
  while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  child->pid = 0;
  if (WIFEXITED(status)) return ResultOfExit(WEXITSTATUS(status));
  // A child ended by the signal itself counts as stopped, like one that exits with 128 plus its
  // number. Death by another signal is a failure.
  if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM)) return BATCH_STOPPED;
  return BATCH_FAILED;
}

}  // namespace

// Gives the bare file name with its extension swapped, in capitals only if the old one has letters
// and none is lower case: CLIP.AVI becomes CLIP.MOV, but clip.Avi becomes clip.mov. With no
// extension the new one is appended in lower case. Types other than the two conversions give an
// empty string.
std::string BatchDestinationName(const std::string& source, int type) {
  if (type != CONV_AVI_TO_MOV && type != CONV_MOV_TO_AVI) return "";
  std::string name = FileNameOf(source);
  const size_t dot = name.rfind('.');
  bool upper = false;
  // A leading dot is a hidden file's name, not an extension.
  if (dot != std::string::npos && dot > 0) {
    upper = true;
    bool letters = false;
    for (size_t i = dot + 1; i < name.size(); i++) {
      const char c = name[i];
      if (c >= 'a' && c <= 'z') upper = false;
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters = true;
    }
    upper = upper && letters;
    name.resize(dot);
  }
  const char* extension = type == CONV_AVI_TO_MOV ? (upper ? ".MOV" : ".mov") : (upper ? ".AVI" : ".avi");
  return name + extension;
}

// Returns 0 with the reason in clash at the first conflict, leaving items only partly filled. A
// source without a destination name is still listed, with an empty destination.
int PlanBatch(const std::vector<std::string>& sources, const std::string& dir, std::vector<BatchItem>* items,
              std::string* clash) {
  items->clear();
  const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  std::map<std::string, size_t> taken;
  std::vector<struct stat> sourceInfo(sources.size());
  std::vector<bool> sourceKnown(sources.size());
  // All sources are looked up first, so that a destination is also checked against sources further
  // down the list.
  for (size_t i = 0; i < sources.size(); i++) sourceKnown[i] = stat(sources[i].c_str(), &sourceInfo[i]) == 0;
  for (size_t i = 0; i < sources.size(); i++) {
    BatchItem item;
    item.source = sources[i];
    item.type = TellFileType(sources[i].c_str(), FileNameOf(sources[i]).c_str());
    const std::string name = BatchDestinationName(sources[i], item.type);
    if (!name.empty()) item.destination = prefix + name;
    if (!item.destination.empty()) {
      // With the directory out, a/x.avi and b/x.avi both lead to out/x.mov. The map keeps the
      // index of the first, so the message can name both.
      auto [at, fresh] = taken.emplace(item.destination, i);
      if (!fresh) {
        clash->assign(Quoted(sources[at->second]));
        clash->append(" and ").append(Quoted(sources[i])).append(" would both be converted to ");
        clash->append(Quoted(item.destination));
        return 0;
      }
      struct stat destinationInfo {};
      if (stat(item.destination.c_str(), &destinationInfo) == 0) {
        for (size_t k = 0; k < sources.size(); k++) {
          if (sourceKnown[k] && SameFile(sourceInfo[k], destinationInfo)) {
            clash->assign(Quoted(sources[i]));
            clash->append(" would be converted to ").append(Quoted(item.destination));
            clash->append(", which is the source ").append(Quoted(sources[k]));
            return 0;
          }
        }
      }
    }
    items->push_back(item);
  }
  return 1;
}

// For example 130 (128 + SIGINT) and 143 (128 + SIGTERM) mean stopped.
BatchResult ResultOfExit(int code) {
  if (code == 0) return BATCH_CONVERTED;
  if (code == 128 + SIGINT || code == 128 + SIGTERM) return BATCH_STOPPED;
  return BATCH_FAILED;
}

// Returns 0, or the last signal if one came. Results are added to counts without clearing it, so
// the caller sets its starting values. Items are reported as they finish, which with several jobs
// need not be list order.
int RunBatchInChildren(const std::vector<BatchItem>& items, int jobs, const BatchCallbacks& callbacks,
                       int counts[4]) {
  if (jobs < 1) jobs = 1;
  if (jobs > BATCH_MAX_JOBS) jobs = BATCH_MAX_JOBS;
  for (int i = 0; i < BATCH_MAX_JOBS; i++) gChildren[i] = 0;
  gSignalCount = 0;
  InstallBatchHandlers();
  std::vector<Child> children(static_cast<size_t>(jobs));
  size_t next = 0;
  int running = 0;
  auto finish = [&](size_t item, BatchResult result, const std::string& err, const std::string& reason) {
    // The child's messages were held back until now, so those of parallel conversions do not mix.
    std::fputs(err.c_str(), stderr);
    std::fflush(stderr);
    counts[result]++;
    callbacks.report(items[item], result, reason);
  };
  while (next < items.size() || running > 0) {
    if (gSignalCount >= 2) {
      // The children end by the same second signal; wait for them to take
      // their work files along, then end the same way.
      for (int slot = 0; slot < jobs; slot++)
        if (children[static_cast<size_t>(slot)].pid > 0) Reap(&children[static_cast<size_t>(slot)], slot);
      const int signal = gLastSignal;
      struct sigaction restore {};
      // With the default action back in place, raising the signal ends this process by it, and
      // whoever waits for the process sees that.
      restore.sa_handler = SIG_DFL;
      sigemptyset(&restore.sa_mask);
      sigaction(signal, &restore, nullptr);
      raise(signal);
      return signal;
    }
    for (int slot = 0; slot < jobs && gSignalCount == 0 && next < items.size(); slot++) {
      if (children[static_cast<size_t>(slot)].pid > 0) continue;
      const size_t item = next++;
      if (StartChild(items, item, slot, &children, callbacks)) {
        running++;
      } else {
        std::string reason = std::string("Could not start a conversion: ") + std::strerror(errno);
        std::fprintf(stderr, "error: %s\n", reason.c_str());
        finish(item, BATCH_FAILED, "", reason);
      }
    }
    // After one signal the running children are still waited for; the loop ends once the last is
    // reaped.
    if (gSignalCount && running == 0) break;
    std::vector<pollfd> fds;
    for (const Child& child : children) {
      if (child.pid <= 0) continue;
      if (child.errFd >= 0) fds.push_back({child.errFd, POLLIN, 0});
      if (child.resultFd >= 0) fds.push_back({child.resultFd, POLLIN, 0});
    }
    // A signal that lands just before poll does not interrupt it, so the 200 ms limit bounds how
    // long the loop takes to notice.
    if (!fds.empty() && poll(fds.data(), fds.size(), 200) > 0) {
      for (const pollfd& p : fds) {
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        for (Child& child : children) {
          if (child.pid <= 0) continue;
          if (child.errFd == p.fd) Drain(&child.errFd, &child.err);
          else if (child.resultFd == p.fd) Drain(&child.resultFd, &child.reason);
        }
      }
    }
    for (int slot = 0; slot < jobs; slot++) {
      Child& child = children[static_cast<size_t>(slot)];
      // Both pipes must have reached their end first, so that no message or reason is lost. The
      // result pipe closes only as the child ends, so the wait in Reap is short.
      if (child.pid <= 0 || child.errFd >= 0 || child.resultFd >= 0) continue;
      const BatchResult result = Reap(&child, slot);
      running--;
      finish(child.item, result, child.err, child.reason);
    }
  }
  // Only a signal leaves items here; otherwise next has reached the end of the list.
  for (size_t i = next; i < items.size(); i++) {
    counts[BATCH_NOT_STARTED]++;
    callbacks.report(items[i], BATCH_NOT_STARTED, "");
  }
  return gSignalCount ? static_cast<int>(gLastSignal) : 0;
}
