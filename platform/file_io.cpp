#include "platform/file_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <linux/magic.h>
#include <vector>

#include "platform/file_faults.h"
#include "platform/stop_flag.h"

namespace {

// Source and destination get a few large blocks so that copying runs at the
// speed of the page cache; work files are many and get smaller ones, large
// enough that streaming a record a chunk through them (the plan, the sample
// records) costs few system calls.
constexpr size_t LARGE_BLOCK = 128 * 1024;
constexpr int LARGE_BLOCKS = 12;
constexpr size_t SMALL_BLOCK = 16 * 1024;
constexpr int SMALL_BLOCKS = 2;
// Powers of two: a block's start is a mask away, not a division.
static_assert((LARGE_BLOCK & (LARGE_BLOCK - 1)) == 0 && (SMALL_BLOCK & (SMALL_BLOCK - 1)) == 0);

// What a read that misses loads first after a kernel copy: enough for a
// chunk head and what usually follows it.
constexpr size_t HEAD_WINDOW = 512;
// Below this a copy goes through the blocks: for a few kilobytes the
// kernel's copy costs more in calls than the extra copy in memory.
constexpr uint64_t KERNEL_COPY_MIN = 16 * 1024;
// Copies from this size are read straight into the destination's blocks,
// past the source's own: they would only pass through them once.
constexpr size_t DIRECT_READ_MIN = 4096;
// A destination on a disk hands each this many bytes written to writeback
// at once, so that the fsync before its rename finds little left to write.
constexpr int64_t WRITEBACK_STEP = 8 << 20;
// One copy_file_range asks for at most this much; the kernel may take less.
constexpr size_t KERNEL_COPY_PIECE = size_t{1} << 30;
// A write of at most this many bytes over bytes the kernel holds and no
// block does (a size or a header patched far behind) goes straight to the
// kernel: loading a whole block for it costs a read and a block's pages.
constexpr size_t PATCH_MAX = 64;
// So many patches in a row at most; past them the blocks gather the writes.
constexpr int PATCH_RUN = 64;
// Gathered copies (below): pieces and own bytes a gather holds at most (a
// run is about a source block's worth), the bytes after which it is written
// all the same, and the least worth a write of its own when the copies go
// on another way.
constexpr int GATHER_PIECES = 512;
constexpr size_t GATHER_OWN = 16 * 1024;
constexpr size_t GATHER_RUN = 256 * 1024;
constexpr size_t GATHER_WRITE_MIN = 16 * 1024;
// A write of at most this many bytes joins a gather (a chunk head, a pad).
constexpr size_t GATHER_WRITE_MAX = 64;
// A gathered copy of at most this many bytes goes into the gather's own.
constexpr size_t GATHER_COPY_MAX = 512;
// A gathered write of fewer bytes goes through the blocks: a system call
// costs more than copying them there.
constexpr uint64_t GATHER_MIN = 16 * 1024;
// Pieces one gathered write hands the kernel at most.
#ifdef IOV_MAX
constexpr int GATHER_BATCH = IOV_MAX;
#else
constexpr int GATHER_BATCH = 1024;
#endif

struct Block {
  int64_t start = -1;  // aligned file offset of data[0]; -1 = empty
  // data[validLo, length) holds the file's bytes there. Bytes below validLo
  // were not read (a small read loads a page), or the kernel copied over them.
  size_t validLo = 0;
  size_t length = 0;
  size_t dirtyLo = 0, dirtyHi = 0;  // dirtyHi == 0: clean
  uint64_t lastUse = 0;
  unsigned char* data = nullptr;
};

struct Gather;

struct Slot {
  int fd = -1;
  int64_t position = 0;
  int64_t physicalLength = 0;  // what the kernel holds
  size_t blockSize = 0;
  int blockCount = 0;
  Block* blocks = nullptr;
  int recent = 0;  // the block found last
  uint64_t clock = 0;
  const unsigned char* memory = nullptr;  // a handle over bytes in memory: no fd, no blocks
  // Bytes a read that misses loads. Right after a kernel copy from this
  // file the next read is likely a chunk head: a little, doubling from there.
  size_t window = 0;
  // Where the last large read past the blocks (a kernel copy, a frame read
  // straight) ended; -1: none yet. What was read between two of them (a
  // sound chunk and the heads around it) is likely read again between the
  // next two: the window behind one takes it in one read.
  int64_t passedTo = -1;
  int refusedFrom = -1;  // a source descriptor copy_file_range refused to copy from into this file
  // The kernel's copy into this file pays: in RAM (tmpfs) it spares a copy
  // through memory; on a disk filesystem its splice costs more than the
  // blocks (measured on ext4: a third more system time for chunks of 56 KiB
  // to 2.6 MiB).
  bool kernelCopies = false;
  // A destination on a disk: the bytes written from here on have not been
  // handed to the disk's writeback yet (-1: the file is left to the kernel).
  int64_t writebackFrom = -1;
  // Bytes were ever written through the blocks: until then none is dirty
  // (a source), and its length is the kernel's.
  bool written = false;
  int patches = 0;  // patches written straight in a row
  Gather* gather = nullptr;  // a destination's gathered copies, made on first use
  Slot* gatheredBy = nullptr;  // the destination whose gather points into one of this slot's blocks
};

// Small copies that pass unchanged (a long run of small frames and sound
// chunks) are gathered instead of copied into the destination's blocks: the
// destination notes where the bytes lie in the source's block and, once a
// run is together, hands them to the kernel in one gathered write, which
// spares a copy through memory. The few bytes written between them (chunk
// heads, pad bytes) go into the gather's own bytes. Any other use of the
// destination, or of the source's block, first puts what is gathered into
// the destination's blocks, as the copies would have: a small file stays
// cached to its end as before.
struct Gather {
  bool open = false;  // the destination is being written by gathers
  Slot* source = nullptr;  // whose block the pieces lie in, while any do
  Block* block = nullptr;
  int64_t start = 0;  // where the first byte gathered goes
  size_t bytes = 0;
  int count = 0;
  size_t own = 0;
  iovec pieces[GATHER_PIECES];
  unsigned char ownBytes[GATHER_OWN];
};

bool Gathering(const Slot* d) { return d->gather && d->gather->open; }
bool Pinned(const Slot* s, const Block* b) { return s->gatheredBy && s->gatheredBy->gather->block == b; }
int SpillGather(Slot* d);
// The source's blocks are about to change: what a gather holds of them is
// put into its destination's blocks first.
int Unpin(Slot* s) { return !s->gatheredBy || SpillGather(s->gatheredBy); }

int gKernelCopyMode = FILE_KERNEL_COPY_WHERE_IT_PAYS;

std::vector<Slot*> gSlots;
int gLastError = 0;

// Keeps the cause of a failure for the message that reports it.
void NoteError(int error) {
  if (error) gLastError = error;
}

// Fails a call with this cause, as the kernel would.
int Fail(int error) {
  NoteError(error);
  errno = error;
  return -1;
}

// Gives the slot the lowest free handle.
FileHandle TakeSlot(Slot* s) {
  for (size_t i = 0; i < gSlots.size(); i++) {
    if (!gSlots[i]) {
      gSlots[i] = s;
      return static_cast<FileHandle>(i);
    }
  }
  gSlots.push_back(s);
  return static_cast<FileHandle>(gSlots.size() - 1);
}

// An injected fault fails the call as the kernel would.
bool Injected(FileOperation op) {
  int error = FileFaultFor(op);
  if (error == 0) return false;
  errno = error == FILE_FAULT_SHORT ? EIO : error;
  return true;
}

// The one file name served from memory (FileServeFromMemory).
struct MemoryFile {
  char* path = nullptr;
  const unsigned char* data = nullptr;
  size_t size = 0;
};
MemoryFile gMemoryFile;

Slot* SlotOf(FileHandle file) {
  if (file < 0 || static_cast<size_t>(file) >= gSlots.size()) return nullptr;
  return gSlots[file];
}

ssize_t SysWrite(int fd, const void* data, size_t count, int64_t offset) {
  const int fault = FileFaultFor(FILE_OP_DISK_WRITE);
  if (fault == FILE_FAULT_SHORT) {
    // Part of the bytes reach the disk, then it is full.
    const ssize_t partial = count > 1 ? pwrite(fd, data, count / 2, offset) : 0;
    (void)partial;
    return Fail(ENOSPC);
  }
  if (fault) return Fail(fault);
  const unsigned char* p = static_cast<const unsigned char*>(data);
  size_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(fd, p + done, count - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      NoteError(errno);
      return -1;
    }
    if (n == 0) {
      return Fail(ENOSPC);
    }
    done += n;
  }
  return static_cast<ssize_t>(done);
}

// Part of the bytes reach the disk, then it is full: the first half of
// them, whatever the pieces.
void WriteHalf(int fd, const iovec* pieces, int count, int64_t offset) {
  size_t total = 0;
  for (int i = 0; i < count; i++) total += pieces[i].iov_len;
  size_t left = total / 2;
  for (int i = 0; i < count && left > 0; i++) {
    const size_t n = pieces[i].iov_len < left ? pieces[i].iov_len : left;
    if (n == 0) continue;
    if (pwrite(fd, pieces[i].iov_base, n, offset) != static_cast<ssize_t>(n)) return;
    offset += static_cast<int64_t>(n);
    left -= n;
  }
}

// Writes the pieces, in order, from offset on: what the kernel takes short
// is written on (pieces written in part are moved on past what was
// written), an interrupted call is made again. Each call to the kernel
// passes the fault seam. The bytes written, or -1 (cause noted).
ssize_t SysWritev(int fd, iovec* pieces, int count, int64_t offset) {
  size_t done = 0;
  int first = 0;
  for (;;) {
    // Empty pieces would make a call that writes nothing look like a full disk.
    while (first < count && pieces[first].iov_len == 0) first++;
    if (first == count) break;
    const int fault = FileFaultFor(FILE_OP_DISK_WRITE);
    if (fault == FILE_FAULT_SHORT) {
      WriteHalf(fd, pieces + first, count - first, offset + static_cast<int64_t>(done));
      return Fail(ENOSPC);
    }
    ssize_t n;
    if (fault) {
      errno = fault;
      n = -1;
    } else {
      n = pwritev(fd, pieces + first, count - first, offset + static_cast<int64_t>(done));
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      NoteError(errno);
      return -1;
    }
    if (n == 0) return Fail(ENOSPC);
    done += static_cast<size_t>(n);
    size_t left = static_cast<size_t>(n);
    while (first < count && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
    if (left != 0) {
      pieces[first].iov_base = static_cast<unsigned char*>(pieces[first].iov_base) + left;
      pieces[first].iov_len -= left;
    }
  }
  return static_cast<ssize_t>(done);
}

ssize_t SysRead(int fd, void* data, size_t count, int64_t offset) {
  unsigned char* p = static_cast<unsigned char*>(data);
  size_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd, p + done, count - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      NoteError(errno);
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return static_cast<ssize_t>(done);
}

// Starts writing what a destination on a disk has gathered, without waiting
// for it: the copy goes on while the disk writes. Only a hint; the fsync
// that makes the file durable reports what fails.
void StartWriteback(Slot* s) {
  if (s->writebackFrom < 0 || s->physicalLength - s->writebackFrom < WRITEBACK_STEP) return;
  sync_file_range(s->fd, s->writebackFrom, s->physicalLength - s->writebackFrom, SYNC_FILE_RANGE_WRITE);
  s->writebackFrom = s->physicalLength;
}

int FlushBlock(Slot* s, Block* b) {
  if (b->dirtyHi == 0) return 1;
  size_t lo = b->dirtyLo, hi = b->dirtyHi;
  b->dirtyLo = b->dirtyHi = 0;
  if (SysWrite(s->fd, b->data + lo, hi - lo, b->start + lo) < 0) return 0;
  if (b->start + static_cast<int64_t>(hi) > s->physicalLength)
    s->physicalLength = b->start + hi;
  StartWriteback(s);
  return 1;
}

int FlushAll(Slot* s) {
  int ok = 1;
  for (int i = 0; i < s->blockCount; i++) ok &= FlushBlock(s, &s->blocks[i]);
  return ok;
}

int64_t LogicalLength(const Slot* s) {
  int64_t length = s->physicalLength;
  if (!s->written) return length;
  for (int i = 0; i < s->blockCount; i++) {
    const Block& b = s->blocks[i];
    if (b.start >= 0 && b.dirtyHi != 0 && b.start + static_cast<int64_t>(b.length) > length)
      length = b.start + b.length;
  }
  return length;
}

// The bytes [from, to) of s were read or copied past its blocks: the next
// read that misses loads a head's window, or behind a large read what was
// read between the last two large ones, unless that was far (a seek).
void PassedBlocks(Slot* s, int64_t from, int64_t to) {
  s->window = HEAD_WINDOW;
  if (to - from < static_cast<int64_t>(KERNEL_COPY_MIN)) return;
  const int64_t between = s->passedTo >= 0 ? from - s->passedTo : 0;
  s->passedTo = to;
  if (between <= 0 || between > static_cast<int64_t>(s->blockSize / 2)) return;
  // From a window's boundary below the position to past the bytes.
  s->window = (static_cast<size_t>(between) + 2 * HEAD_WINDOW - 1) / HEAD_WINDOW * HEAD_WINDOW;
}

// Fills b with the file's bytes at its start (only what the kernel has; the
// caller's other dirty blocks never overlap it).
int LoadBlock(Slot* s, Block* b, int64_t start) {
  if (Pinned(s, b) && !Unpin(s)) return 0;
  b->start = start;
  b->validLo = 0;
  b->length = 0;
  b->dirtyLo = b->dirtyHi = 0;
  if (start >= s->physicalLength) return 1;
  ssize_t n = SysRead(s->fd, b->data, s->blockSize, start);
  if (n < 0) {
    b->start = -1;
    return 0;
  }
  b->length = static_cast<size_t>(n);
  return 1;
}

// Loads the bytes of b's block around position for a read: the whole block,
// or after a kernel copy only the window from about the position on. b is clean.
int LoadAround(Slot* s, Block* b, int64_t start, int64_t position) {
  if (s->window >= s->blockSize) return LoadBlock(s, b, start);
  if (Pinned(s, b) && !Unpin(s)) return 0;
  const size_t lo = static_cast<size_t>(position - start) / HEAD_WINDOW * HEAD_WINDOW;
  const size_t hi = lo + s->window < s->blockSize ? lo + s->window : s->blockSize;
  s->window *= 2;
  b->start = start;
  b->validLo = b->length = lo;
  b->dirtyLo = b->dirtyHi = 0;
  if (start + static_cast<int64_t>(lo) >= s->physicalLength) return 1;
  ssize_t n = SysRead(s->fd, b->data + lo, hi - lo, start + lo);
  if (n < 0) {
    b->start = -1;
    return 0;
  }
  b->length = lo + static_cast<size_t>(n);
  return 1;
}

Block* FindBlock(Slot* s, int64_t position, bool forRead) {
  const int64_t start = position & -static_cast<int64_t>(s->blockSize);
  // Most lookups (a record read field by field, chunk after chunk in one
  // block) land in the block found last.
  Block* recent = &s->blocks[s->recent];
  if (recent->start == start) {
    recent->lastUse = ++s->clock;
    return recent;
  }
  Block* victim = nullptr;
  Block* predecessor = nullptr;
  Block* latest = nullptr;
  Block* unpinned = nullptr;  // the one used last of those no gather points into, else an empty one
  for (int i = 0; i < s->blockCount; i++) {
    Block* b = &s->blocks[i];
    if (b->start == start) {
      b->lastUse = ++s->clock;
      s->recent = i;
      return b;
    }
    if (b->start >= 0 && b->start + static_cast<int64_t>(s->blockSize) == start) predecessor = b;
    if (!victim || (victim->start >= 0 && (b->start < 0 || b->lastUse < victim->lastUse))) victim = b;
    if (!Pinned(s, b) && (!unpinned || (b->start >= 0 && (unpinned->start < 0 || b->lastUse > unpinned->lastUse))))
      unpinned = b;
    if (b->start >= 0 && (!latest || b->lastUse > latest->lastUse)) latest = b;
  }
  // A scan that crosses into the next block no longer needs the one behind
  // it: reusing that buffer keeps streaming in one block that stays hot in
  // the processor's cache, and leaves the others to the scattered lookups.
  // A read past a kernel copy leaves the last block behind just as well;
  // taking the least used instead would touch every block's memory in turn.
  if (predecessor) victim = predecessor;
  else if (forRead && s->window < s->blockSize && latest) victim = latest;
  // A block a gather points into stays as it is while another will do: the
  // one used before it, so that a scan takes turns in two blocks.
  if (Pinned(s, victim) && unpinned) victim = unpinned;
  if (!FlushBlock(s, victim)) return nullptr;
  if (!(forRead ? LoadAround(s, victim, start, position) : LoadBlock(s, victim, start))) return nullptr;
  victim->lastUse = ++s->clock;
  s->recent = static_cast<int>(victim - s->blocks);
  return victim;
}

FileHandle NewSlot(int fd, size_t blockSize, int blockCount) {
  Slot* s = new (std::nothrow) Slot;
  if (!s) return NO_FILE;
  s->blocks = new (std::nothrow) Block[blockCount];
  // Pages of their own, aligned like the kernel's page cache (a buffer a
  // few bytes off a page boundary makes every kernel copy into it stall on
  // address aliasing), and given back whole by FileReleaseCache.
  void* mapped = s->blocks ? mmap(nullptr, blockSize * blockCount, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                           : MAP_FAILED;
  if (mapped == MAP_FAILED) {
    delete[] s->blocks;
    delete s;
    return NO_FILE;
  }
  unsigned char* memory = static_cast<unsigned char*>(mapped);
  for (int i = 0; i < blockCount; i++) s->blocks[i].data = memory + i * blockSize;
  s->fd = fd;
  s->blockSize = blockSize;
  s->blockCount = blockCount;
  s->window = blockSize;
  struct statfs fs;
  s->kernelCopies = fstatfs(fd, &fs) == 0 && fs.f_type == TMPFS_MAGIC;
  struct stat st;
  s->physicalLength = (fstat(fd, &st) == 0) ? st.st_size : 0;
  return TakeSlot(s);
}

FileHandle OpenWith(const char* path, int flags, mode_t mode, size_t blockSize, int blockCount) {
  if (!path) return NO_FILE;
  if (Injected(FILE_OP_OPEN)) {
    NoteError(errno);
    return NO_FILE;
  }
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A name taken is the caller's to handle, not a failure to report.
    if (errno != EEXIST) NoteError(errno);
    return NO_FILE;
  }
  FileHandle h = NewSlot(fd, blockSize, blockCount);
  if (h == NO_FILE) {
    close(fd);
    NoteError(ENOMEM);
    errno = ENOMEM;
  }
  return h;
}

FileHandle NewMemorySlot(const unsigned char* data, size_t size) {
  Slot* s = new (std::nothrow) Slot;
  if (!s) return NO_FILE;
  // A non-null pointer marks the handle even for empty contents.
  static const unsigned char kEmpty = 0;
  s->memory = data ? data : &kEmpty;
  s->physicalLength = static_cast<int64_t>(size);
  return TakeSlot(s);
}

long ReadMemory(Slot* s, void* buffer, size_t count) {
  if (s->position >= s->physicalLength) return 0;
  const uint64_t left = static_cast<uint64_t>(s->physicalLength - s->position);
  const size_t n = count < left ? count : static_cast<size_t>(left);
  std::memcpy(buffer, s->memory + s->position, n);
  s->position += static_cast<int64_t>(n);
  return static_cast<long>(n);
}

}  // namespace

FileHandle FileOpenRead(const char* path) {
  if (path && gMemoryFile.path && std::strcmp(path, gMemoryFile.path) == 0)
    return NewMemorySlot(gMemoryFile.data, gMemoryFile.size);
  // Not blocking: a FIFO would wait for a writer here.
  FileHandle h = OpenWith(path, O_RDONLY | O_NONBLOCK, 0, LARGE_BLOCK, LARGE_BLOCKS);
  if (h != NO_FILE) {
    struct stat st;
    // A directory opens read-only on Linux, a FIFO or a device too, but
    // none is a file to read.
    if (fstat(gSlots[h]->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      FileClose(h);
      NoteError(FILE_ERROR_NOT_REGULAR);
      errno = EISDIR;
      return NO_FILE;
    }
  }
  return h;
}

FileHandle FileCreate(const char* path) {
  return OpenWith(path, O_RDWR | O_CREAT | O_TRUNC, 0644, LARGE_BLOCK, LARGE_BLOCKS);
}

FileHandle FileCreateExclusive(const char* path, int* exists) {
  if (exists) *exists = 0;
  FileHandle h = OpenWith(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, SMALL_BLOCK, SMALL_BLOCKS);
  if (h == NO_FILE && exists && errno == EEXIST) *exists = 1;
  return h;
}

namespace {

// The body of FileRead, without its fault.
long ReadSlot(Slot* s, void* buffer, size_t count) {
  if (s->memory) return ReadMemory(s, buffer, count);
  // Most reads (a chunk head, a record, a small chunk) lie whole in the
  // block used last.
  Block* recent = &s->blocks[s->recent];
  if (recent->start >= 0 && count <= recent->length &&
      s->position >= recent->start + static_cast<int64_t>(recent->validLo) &&
      s->position - recent->start <= static_cast<int64_t>(recent->length - count)) {
    std::memcpy(buffer, recent->data + (s->position - recent->start), count);
    s->position += static_cast<int64_t>(count);
    recent->lastUse = ++s->clock;
    return static_cast<long>(count);
  }
  unsigned char* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    size_t want = count - done;
    if (want >= s->blockSize && s->position % static_cast<int64_t>(s->blockSize) == 0) {
      // Large aligned transfer: straight from the kernel, after making it current.
      if (!FlushAll(s)) return -1;
      size_t whole = want - want % s->blockSize;
      ssize_t n = SysRead(s->fd, out + done, whole, s->position);
      if (n < 0) return -1;
      done += n;
      s->position += n;
      if (static_cast<size_t>(n) < whole) break;
      continue;
    }
    Block* b = FindBlock(s, s->position, true);
    if (!b) return -1;
    size_t offset = static_cast<size_t>(s->position - b->start);
    if (offset < b->validLo || offset >= b->length) {
      // Outside what this block holds: bytes may sit in another dirty block
      // beyond a hole; make the kernel current and look once more.
      if (s->position >= LogicalLength(s)) break;
      if (!FlushAll(s) || !LoadAround(s, b, b->start, s->position)) return -1;
      if (offset < b->validLo || offset >= b->length) break;
    }
    size_t n = b->length - offset;
    if (n > want) n = want;
    std::memcpy(out + done, b->data + offset, n);
    done += n;
    s->position += n;
  }
  return static_cast<long>(done);
}

// The block that takes n bytes at the slot's position, holding the file's
// bytes on both sides of them; *offset is where they go in it.
Block* WritableBlock(Slot* s, size_t* offset, size_t* n, size_t count) {
  Block* b = FindBlock(s, s->position, false);
  if (!b) return nullptr;
  *offset = static_cast<size_t>(s->position - b->start);
  *n = s->blockSize - *offset;
  if (*n > count) *n = count;
  // Bytes between the write and what the block holds are unknown to it
  // (not read, or copied by the kernel): it reads the whole block first.
  const bool gapBelow = *offset < b->validLo && *offset + *n < b->validLo;
  const bool gapAbove = *offset > b->length && b->start + static_cast<int64_t>(b->length) < s->physicalLength;
  if ((gapBelow || gapAbove) && (!FlushBlock(s, b) || !LoadBlock(s, b, b->start))) return nullptr;
  if (*offset > b->length) std::memset(b->data + b->length, 0, *offset - b->length);
  return b;
}

// The n bytes put at offset in b are the file's now.
int CommitWrite(Slot* s, Block* b, size_t offset, size_t n) {
  s->written = true;
  if (offset < b->validLo) b->validLo = offset;
  if (offset + n > b->length) b->length = offset + n;
  if (b->dirtyHi == 0) {
    b->dirtyLo = offset;
    b->dirtyHi = offset + n;
  } else {
    if (offset < b->dirtyLo) b->dirtyLo = offset;
    if (offset + n > b->dirtyHi) b->dirtyHi = offset + n;
  }
  s->position += n;
  // A block filled end to end goes to the kernel at once, while it is still
  // hot in the processor's cache; streaming writes then cost one copy.
  return !(b->dirtyLo == 0 && b->dirtyHi == s->blockSize) || FlushBlock(s, b);
}

// The body of FileWrite, without its fault.
long WriteSlot(Slot* s, const void* buffer, size_t count) {
  // Most writes (a chunk head, a record) go on from what the block used
  // last holds, within it.
  Block* recent = &s->blocks[s->recent];
  if (recent->start >= 0 && count != 0 && count <= s->blockSize &&
      s->position >= recent->start + static_cast<int64_t>(recent->validLo) &&
      s->position <= recent->start + static_cast<int64_t>(recent->length) &&
      s->position - recent->start <= static_cast<int64_t>(s->blockSize - count)) {
    const size_t offset = static_cast<size_t>(s->position - recent->start);
    std::memcpy(recent->data + offset, buffer, count);
    recent->lastUse = ++s->clock;
    return CommitWrite(s, recent, offset, count) ? static_cast<long>(count) : -1;
  }
  const unsigned char* in = static_cast<const unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    size_t offset = 0, n = 0;
    Block* b = WritableBlock(s, &offset, &n, count - done);
    if (!b) return -1;
    std::memcpy(b->data + offset, in + done, n);
    done += n;
    if (!CommitWrite(s, b, offset, n)) return -1;
  }
  return static_cast<long>(done);
}

// What the kernel says when it cannot copy between these two files (another
// filesystem, an old kernel, a file kind it does not copy): the copy then
// goes through memory.
bool KernelRefuses(int error) { return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP; }

// The kernel wrote the destination's bytes [from, to): blocks over them no
// longer hold the file. The one the copy ends in keeps what lies behind it.
void ForgetCopied(Slot* d, int64_t from, int64_t to) {
  if (to > d->physicalLength) d->physicalLength = to;
  const int64_t blockSize = static_cast<int64_t>(d->blockSize);
  bool endHeld = false;
  for (int i = 0; i < d->blockCount; i++) {
    Block* b = &d->blocks[i];
    if (b->start < 0 || b->start + blockSize <= from || b->start >= to) continue;
    if (to < b->start + blockSize) {
      const size_t keep = static_cast<size_t>(to - b->start);
      if (b->length < keep) b->length = keep;
      if (b->validLo < keep) b->validLo = keep;
      endHeld = true;
    } else {
      b->start = -1;
      b->validLo = b->length = 0;
    }
  }
  // A copy that ends the file mid-block: the block it ends in knows there
  // is nothing behind, so writing on there reads nothing back.
  if (endHeld || to != d->physicalLength || to % blockSize == 0) return;
  // The block used last is in memory already; all are clean by now.
  Block* victim = &d->blocks[0];
  for (int i = 1; i < d->blockCount; i++)
    if (d->blocks[i].lastUse > victim->lastUse) victim = &d->blocks[i];
  if (victim->dirtyHi != 0) return;
  victim->start = to - to % blockSize;
  victim->validLo = victim->length = static_cast<size_t>(to - victim->start);
  victim->lastUse = ++d->clock;
}

// What a gather holds is let go; the destination stays open for gathers.
void ClearGather(Slot* d) {
  Gather* g = d->gather;
  if (g->source) g->source->gatheredBy = nullptr;
  g->source = nullptr;
  g->block = nullptr;
  g->bytes = 0;
  g->count = 0;
  g->own = 0;
}

int BufferedCopy(Slot* s, Slot* d, uint64_t left, const FileCopyChange* change);

int SpillGather(Slot* d) {
  if (!Gathering(d)) return 1;
  Gather* g = d->gather;
  g->open = false;
  const int64_t end = d->position;
  d->position = g->start;
  int ok = 1;
  for (int i = 0; ok && i < g->count; i++)
    ok = WriteSlot(d, g->pieces[i].iov_base, g->pieces[i].iov_len) == static_cast<long>(g->pieces[i].iov_len);
  d->position = end;
  ClearGather(d);
  return ok;
}

// Hands what is gathered to the kernel in one gathered write.
int WriteGather(Slot* d) {
  Gather* g = d->gather;
  if (g->count == 0) return 1;
  // The kernel must hold what the blocks hold first: blocks over the bytes
  // written are then forgotten, as after a kernel copy.
  const int ok = FlushAll(d) && SysWritev(d->fd, g->pieces, g->count, g->start) >= 0;
  if (ok) {
    ForgetCopied(d, g->start, g->start + static_cast<int64_t>(g->bytes));
    StartWriteback(d);
  }
  ClearGather(d);
  return ok;
}

// The run of gathered copies ends where the copies go on another way: a
// run worth it is written, what little is left goes into the blocks.
int EndRun(Slot* d) {
  if (!Gathering(d)) return 1;
  if (d->gather->bytes >= GATHER_WRITE_MIN && !WriteGather(d)) return 0;
  return SpillGather(d);
}

// Adds n bytes at p to the gather, behind the last piece when they follow it.
void AddPiece(Slot* d, const unsigned char* p, size_t n) {
  Gather* g = d->gather;
  if (g->count == 0) g->start = d->position;
  iovec* last = g->count ? &g->pieces[g->count - 1] : nullptr;
  if (last && static_cast<const unsigned char*>(last->iov_base) + last->iov_len == p) {
    last->iov_len += n;
  } else {
    g->pieces[g->count].iov_base = const_cast<unsigned char*>(p);
    g->pieces[g->count].iov_len = n;
    g->count++;
  }
  g->bytes += n;
  d->position += static_cast<int64_t>(n);
}

// Room for one more piece of n bytes, the gather written first when full.
int GatherRoom(Slot* d, size_t n, size_t own) {
  Gather* g = d->gather;
  if (g->count < GATHER_PIECES && g->bytes + n <= GATHER_RUN && g->own + own <= GATHER_OWN) return 1;
  return WriteGather(d);
}

// A small write at the end of a destination being gathered joins the gather:
// 1 when it did, 0 when it is not one to gather, -1 on failure.
int GatherWrite(Slot* d, const void* buffer, size_t count) {
  if (count == 0 || count > GATHER_WRITE_MAX) return 0;
  if (!GatherRoom(d, count, count)) return -1;
  Gather* g = d->gather;
  unsigned char* at = g->ownBytes + g->own;
  std::memcpy(at, buffer, count);
  g->own += count;
  AddPiece(d, at, count);
  return 1;
}

// A small unchanged copy whose bytes lie in one of the source's blocks
// joins the destination's gather: 1 when it did, 0 when it is not one to
// gather (nothing is changed then), -1 on failure.
int GatherCopy(Slot* s, Slot* d, int64_t at, size_t count) {
  const int64_t span = static_cast<int64_t>(s->blockSize);
  Block* from = &s->blocks[s->recent];
  auto holds = [&](const Block* b) {
    return b->start >= 0 && at >= b->start + static_cast<int64_t>(b->validLo) && count <= b->length &&
           at - b->start <= static_cast<int64_t>(b->length - count);
  };
  if (!holds(from)) {
    const int64_t bound = (at & -span) + span;
    if (at + static_cast<int64_t>(count) > bound) {
      // Across two block spans: the part in the first ends the run there,
      // the rest begins the next; what cannot be gathered goes through the
      // blocks behind the run.
      const size_t first = static_cast<size_t>(bound - at);
      const int began = GatherCopy(s, d, at, first);
      if (began <= 0) return began;
      const int rest = GatherCopy(s, d, bound, count - first);
      if (rest != 0) return rest;
      s->position = bound;
      return EndRun(d) && Unpin(d) && BufferedCopy(s, d, count - first, nullptr) ? 1 : -1;
    }
    // Bytes in one block span are loaded into it (a block no gather
    // points into), as a read would.
    from = FindBlock(s, at, true);
    if (!from) return -1;
    if (!holds(from)) return 0;
  }
  if (!d->gather) {
    d->gather = new (std::nothrow) Gather;
    if (!d->gather) return 0;
  }
  Gather* g = d->gather;
  // A few bytes (a sound chunk) are copied into the gather's own, where
  // they make one piece with the heads around them: the kernel pays for
  // every piece of a gathered write.
  const bool own = count <= GATHER_COPY_MAX;
  if (!own) {
    // Another source's gather, or this source's gather of another block.
    if (s->gatheredBy && s->gatheredBy != d && !SpillGather(s->gatheredBy)) return -1;
    // The source went on to another block: the run so far is written.
    if (g->open && g->source && (g->source != s || g->block != from) && !WriteGather(d)) return -1;
  }
  if (!g->open) {
    // The first gathered bytes follow what the destination's blocks hold.
    g->open = true;
    ClearGather(d);
  }
  if (!GatherRoom(d, count, own ? count : 0)) return -1;
  if (own) {
    unsigned char* to = g->ownBytes + g->own;
    std::memcpy(to, from->data + (at - from->start), count);
    g->own += count;
    AddPiece(d, to, count);
  } else {
    g->source = s;
    g->block = from;
    s->gatheredBy = d;
    AddPiece(d, from->data + (at - from->start), count);
  }
  s->position = at + static_cast<int64_t>(count);
  from->lastUse = ++s->clock;
  return 1;
}

// Copies up to *left bytes inside the kernel, from the source's position to
// the destination's; *left keeps what remains when the kernel refuses.
// halfFirst asks the kernel for half the bytes first (a short copy).
int KernelCopy(Slot* s, Slot* d, uint64_t* left, bool halfFirst) {
  // The kernel must see every byte the blocks still hold for either file.
  if (!FlushAll(d) || !FlushAll(s)) return 0;
  loff_t in = s->position, out = d->position;
  const int64_t from = out;
  int ok = 1;
  while (*left > 0) {
    size_t want = *left < KERNEL_COPY_PIECE ? static_cast<size_t>(*left) : KERNEL_COPY_PIECE;
    if (halfFirst && want > 1) want /= 2;
    halfFirst = false;
    const int fault = FileFaultFor(FILE_OP_DISK_WRITE);
    if (fault == FILE_FAULT_SHORT) {
      // Part of the bytes reach the disk, then it is full.
      const ssize_t partial = copy_file_range(s->fd, &in, d->fd, &out, want / 2, 0);
      (void)partial;
      Fail(ENOSPC);
      ok = 0;
      break;
    }
    if (fault) {
      Fail(fault);
      ok = 0;
      break;
    }
    const ssize_t n = copy_file_range(s->fd, &in, d->fd, &out, want, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (KernelRefuses(errno)) {
        d->refusedFrom = s->fd;
        break;
      }
      NoteError(errno);
      ok = 0;
      break;
    }
    // The source ends before the bytes asked for, as a short read does.
    if (n == 0) {
      ok = 0;
      break;
    }
    *left -= static_cast<uint64_t>(n);
  }
  ForgetCopied(d, from, out);
  StartWriteback(d);
  d->position = out;
  PassedBlocks(s, s->position, in);
  s->position = in;
  return ok;
}

// A few bytes over what the kernel holds, none of them in a block.
bool IsPatch(const Slot* s, size_t count) {
  if (count == 0 || count > PATCH_MAX || s->patches >= PATCH_RUN || s->position + static_cast<int64_t>(count) > s->physicalLength)
    return false;
  const int64_t span = static_cast<int64_t>(s->blockSize);
  for (int i = 0; i < s->blockCount; i++) {
    const Block& b = s->blocks[i];
    if (b.start >= 0 && b.start < s->position + static_cast<int64_t>(count) && s->position < b.start + span) return false;
  }
  return true;
}

// One of the slot's blocks holds the n bytes at position.
bool Holds(const Slot* s, int64_t position, size_t n) {
  for (int i = 0; i < s->blockCount; i++) {
    const Block& b = s->blocks[i];
    if (b.start >= 0 && position >= b.start + static_cast<int64_t>(b.validLo) &&
        position + static_cast<int64_t>(n) <= b.start + static_cast<int64_t>(b.length))
      return true;
  }
  return false;
}

// A small copy (a chunk of a few kilobytes) whose bytes the source's block
// used last holds and that the destination's block used last takes on from
// what it holds: one copy between the two, without the general loop. 1 when
// copied, -1 when the write failed, 0 when either block does not fit
// (nothing is changed then).
int CopyBetweenRecent(Slot* s, Slot* d, int64_t at, size_t count, const FileCopyChange* change) {
  Block* from = &s->blocks[s->recent];
  Block* to = &d->blocks[d->recent];
  if (from->start < 0 || at < from->start + static_cast<int64_t>(from->validLo) || count > from->length ||
      at - from->start > static_cast<int64_t>(from->length - count))
    return 0;
  if (to->start < 0 || count > d->blockSize || d->position < to->start + static_cast<int64_t>(to->validLo) ||
      d->position > to->start + static_cast<int64_t>(to->length) ||
      d->position - to->start > static_cast<int64_t>(d->blockSize - count))
    return 0;
  const size_t offset = static_cast<size_t>(d->position - to->start);
  std::memcpy(to->data + offset, from->data + (at - from->start), count);
  if (change) change->apply(to->data + offset, count, change->how);
  s->position = at + static_cast<int64_t>(count);
  from->lastUse = ++s->clock;
  to->lastUse = ++d->clock;
  return CommitWrite(d, to, offset, count) ? 1 : -1;
}

// Copies left bytes through the destination's blocks, changing them on the
// way when asked: the source is read straight into the block that writes them.
int BufferedCopy(Slot* s, Slot* d, uint64_t left, const FileCopyChange* change) {
  const size_t unit = change ? change->unit : 1;
  unsigned char sample[8];
  if (unit == 0 || unit > sizeof sample) return 0;
  const bool direct = left >= DIRECT_READ_MIN && !s->memory;
  if (direct && !FlushAll(s)) return 0;
  while (left > 0) {
    // Pieces hold whole samples: one that straddles the block's end is
    // gathered on its own.
    const size_t room = d->blockSize - (static_cast<size_t>(d->position) & (d->blockSize - 1));
    if (unit > 1 && room < unit && left > room) {
      if (ReadSlot(s, sample, unit) != static_cast<long>(unit)) return 0;
      change->apply(sample, unit, change->how);
      if (WriteSlot(d, sample, unit) != static_cast<long>(unit)) return 0;
      left -= unit;
      continue;
    }
    size_t offset = 0, n = 0;
    Block* b = WritableBlock(d, &offset, &n, left < room ? static_cast<size_t>(left) : room);
    if (!b) return 0;
    if (unit > 1 && n < left) n -= n % unit;
    long got;
    if (direct && n >= unit && !Holds(s, s->position, n)) {
      got = SysRead(s->fd, b->data + offset, n, s->position);
      if (got > 0) {
        PassedBlocks(s, s->position, s->position + got);
        s->position += got;
      }
    } else {
      got = ReadSlot(s, b->data + offset, n);
    }
    if (got != static_cast<long>(n)) return 0;
    if (change) change->apply(b->data + offset, n, change->how);
    if (!CommitWrite(d, b, offset, n)) return 0;
    left -= n;
  }
  return 1;
}

// The pieces straight to the kernel at the position. The dirty bytes of a
// block that end where the pieces begin (a sound chunk in front of a frame)
// go in the same call; every other dirty block is written first, and the
// blocks over the bytes written forget them as after a kernel copy.
long GatherToKernel(Slot* s, const FilePiece* pieces, size_t count, uint64_t total) {
  Block* tail = nullptr;
  for (int i = 0; i < s->blockCount; i++) {
    Block* b = &s->blocks[i];
    if (b->start >= 0 && b->dirtyHi != 0 && b->start + static_cast<int64_t>(b->dirtyHi) == s->position) tail = b;
  }
  for (int i = 0; i < s->blockCount; i++)
    if (&s->blocks[i] != tail && !FlushBlock(s, &s->blocks[i])) return -1;
  const int64_t from = tail ? tail->start + static_cast<int64_t>(tail->dirtyLo) : s->position;
  struct iovec batch[GATHER_BATCH];
  int used = 0;
  int64_t at = from;
  uint64_t batchBytes = 0;
  if (tail) {
    batch[used++] = {tail->data + tail->dirtyLo, tail->dirtyHi - tail->dirtyLo};
    batchBytes = tail->dirtyHi - tail->dirtyLo;
  }
  for (size_t i = 0; i <= count; i++) {
    if (used == GATHER_BATCH || (i == count && used > 0)) {
      if (SysWritev(s->fd, batch, used, at) < 0) return -1;
      at += static_cast<int64_t>(batchBytes);
      used = 0;
      batchBytes = 0;
      if (tail) tail->dirtyLo = tail->dirtyHi = 0;
    }
    if (i == count) break;
    if (pieces[i].size == 0) continue;
    batch[used++] = {const_cast<void*>(pieces[i].data), pieces[i].size};
    batchBytes += pieces[i].size;
  }
  const int64_t to = s->position + static_cast<int64_t>(total);
  ForgetCopied(s, from, to);
  StartWriteback(s);
  s->position = to;
  return static_cast<long>(total);
}

}  // namespace

long FileRead(FileHandle file, void* buffer, size_t count) {
  Slot* s = SlotOf(file);
  if (!s) return -1;
  const int fault = FileFaultFor(FILE_OP_READ);
  // A short read ends as the end of the file does.
  if (fault == FILE_FAULT_SHORT) count /= 2;
  if (fault && fault != FILE_FAULT_SHORT) return Fail(fault);
  if (Gathering(s) && !SpillGather(s)) return -1;
  return ReadSlot(s, buffer, count);
}

long FileReadAt(FileHandle file, int64_t at, void* buffer, size_t count) {
  Slot* s = SlotOf(file);
  if (!s || at < 0) return -1;
  const int fault = FileFaultFor(FILE_OP_READ);
  if (fault == FILE_FAULT_SHORT) count /= 2;
  if (fault && fault != FILE_FAULT_SHORT) return Fail(fault);
  if (Gathering(s) && !SpillGather(s)) return -1;
  if (s->memory || Holds(s, at, count)) {
    const int64_t position = s->position;
    s->position = at;
    const long n = ReadSlot(s, buffer, count);
    s->position = position;
    return n;
  }
  // The kernel must hold every byte written first.
  if (!FlushAll(s)) return -1;
  return static_cast<long>(SysRead(s->fd, buffer, count, at));
}

long FileWrite(FileHandle file, const void* buffer, size_t count) {
  Slot* s = SlotOf(file);
  if (!s || s->memory) return -1;
  const int fault = FileFaultFor(FILE_OP_WRITE);
  if (fault == FILE_FAULT_SHORT) {
    // Part of the bytes are taken, then the disk is full.
    if (!SpillGather(s) || !Unpin(s)) return -1;
    if (count > 1) WriteSlot(s, buffer, count / 2);
    return Fail(ENOSPC);
  }
  if (fault) return Fail(fault);
  if (Gathering(s)) {
    const int gathered = GatherWrite(s, buffer, count);
    if (gathered != 0) return gathered > 0 ? static_cast<long>(count) : -1;
    if (!SpillGather(s)) return -1;
  }
  if (!Unpin(s)) return -1;
  if (IsPatch(s, count)) {
    if (SysWrite(s->fd, buffer, count, s->position) < 0) return -1;
    s->position += static_cast<int64_t>(count);
    s->patches++;
    return static_cast<long>(count);
  }
  s->patches = 0;
  return WriteSlot(s, buffer, count);
}

long FileWriteAt(FileHandle file, int64_t at, const void* buffer, size_t count) {
  Slot* s = SlotOf(file);
  if (!s || s->memory || at < 0) return -1;
  // Not at the end of a gather: what it holds goes before.
  if (!SpillGather(s)) return -1;
  const int64_t position = s->position;
  s->position = at;
  const long n = FileWrite(file, buffer, count);
  s->position = position;
  return n;
}

long FileReadDirect(FileHandle file, void* buffer, size_t count) {
  Slot* s = SlotOf(file);
  if (!s) return -1;
  const int fault = FileFaultFor(FILE_OP_READ);
  if (fault == FILE_FAULT_SHORT) count /= 2;
  if (fault && fault != FILE_FAULT_SHORT) return Fail(fault);
  if (Gathering(s) && !SpillGather(s)) return -1;
  if (s->memory || count < DIRECT_READ_MIN) return ReadSlot(s, buffer, count);
  unsigned char* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  // The block that held the chunk's head often holds the first bytes too.
  const Block* recent = &s->blocks[s->recent];
  const int64_t offset = s->position - recent->start;
  if (recent->start >= 0 && offset >= static_cast<int64_t>(recent->validLo) &&
      offset < static_cast<int64_t>(recent->length)) {
    done = recent->length - static_cast<size_t>(offset);
    if (done > count) done = count;
    std::memcpy(out, recent->data + offset, done);
    s->position += static_cast<int64_t>(done);
    if (done == count) return static_cast<long>(done);
  }
  // The kernel must hold every byte written first.
  if (!FlushAll(s)) return -1;
  const ssize_t n = SysRead(s->fd, out + done, count - done, s->position);
  if (n < 0) return -1;
  // What follows is likely the next chunk's head: a little is loaded for it.
  PassedBlocks(s, s->position, s->position + n);
  s->position += n;
  return static_cast<long>(done + static_cast<size_t>(n));
}

long FileWriteGather(FileHandle file, const FilePiece* pieces, size_t count) {
  Slot* s = SlotOf(file);
  if (!s || s->memory || (count && !pieces)) return -1;
  uint64_t total = 0;
  for (size_t i = 0; i < count; i++) total += pieces[i].size;
  const int fault = FileFaultFor(FILE_OP_WRITE);
  if (fault == FILE_FAULT_SHORT) {
    // Part of the bytes are taken, then the disk is full.
    if (!SpillGather(s) || !Unpin(s)) return -1;
    if (count > 0 && pieces[0].size > 1) WriteSlot(s, pieces[0].data, pieces[0].size / 2);
    return Fail(ENOSPC);
  }
  if (fault) return Fail(fault);
  // What a run of gathered copies holds goes before, as for FileWrite.
  if (!SpillGather(s) || !Unpin(s)) return -1;
  if (total > static_cast<uint64_t>(LONG_MAX) || static_cast<int64_t>(total) > INT64_MAX - s->position)
    return Fail(EFBIG);
  s->patches = 0;
  if (total >= GATHER_MIN) return GatherToKernel(s, pieces, count, total);
  for (size_t i = 0; i < count; i++)
    if (pieces[i].size > 0 && WriteSlot(s, pieces[i].data, pieces[i].size) < 0) return -1;
  return static_cast<long>(total);
}

int FileCopy(FileHandle source, int64_t at, FileHandle destination, uint64_t count, const FileCopyChange* change) {
  Slot* s = SlotOf(source);
  Slot* d = SlotOf(destination);
  if (!s || !d || s == d || d->memory || at < 0) return 0;
  if (change && !change->apply) change = nullptr;
  const int fault = FileFaultFor(FILE_OP_COPY);
  // A refusal or a short copy is the kernel's to make; the copy goes on.
  const bool refused = fault != 0 && fault != FILE_FAULT_SHORT && KernelRefuses(fault);
  if (fault && fault != FILE_FAULT_SHORT && !refused) {
    Fail(fault);
    return 0;
  }
  if (count > static_cast<uint64_t>(INT64_MAX - at) || count > static_cast<uint64_t>(INT64_MAX - d->position)) {
    Fail(EFBIG);
    return 0;
  }
  s->position = at;
  if (count == 0) return 1;
  uint64_t left = count;
  if (count < KERNEL_COPY_MIN && !s->memory && !change) {
    if (Gathering(s) && !SpillGather(s)) return 0;
    const int gathered = GatherCopy(s, d, at, static_cast<size_t>(count));
    if (gathered != 0) return gathered > 0;
  }
  // Every other copy goes after what is gathered, over blocks no gather points into.
  if (!EndRun(d) || !SpillGather(s) || !Unpin(d)) return 0;
  if (count != 0 && count < KERNEL_COPY_MIN && !s->memory) {
    const int copied = CopyBetweenRecent(s, d, at, static_cast<size_t>(count), change);
    if (copied != 0) return copied > 0;
  }
  const bool kernel = gKernelCopyMode == FILE_KERNEL_COPY_ALWAYS ||
                      (gKernelCopyMode == FILE_KERNEL_COPY_WHERE_IT_PAYS && d->kernelCopies);
  if (kernel && !change && !s->memory && count >= KERNEL_COPY_MIN && !refused && d->refusedFrom != s->fd &&
      !KernelCopy(s, d, &left, fault == FILE_FAULT_SHORT))
    return 0;
  return left == 0 || BufferedCopy(s, d, left, change);
}

int FileReleaseCache(FileHandle file) {
  Slot* s = SlotOf(file);
  if (!s) return 0;
  if (!s->blocks) return 1;
  if (!SpillGather(s) || !Unpin(s) || !FlushAll(s)) return 0;
  for (int i = 0; i < s->blockCount; i++) {
    unsigned char* data = s->blocks[i].data;
    s->blocks[i] = Block();
    s->blocks[i].data = data;
  }
  s->window = s->blockSize;
  // The pages leave the resident set now and come back zeroed when used.
  madvise(s->blocks[0].data, s->blockSize * s->blockCount, MADV_DONTNEED);
  return 1;
}

int FileTruncate(FileHandle file, int64_t length) {
  Slot* s = SlotOf(file);
  if (!s || s->memory || !SpillGather(s) || !Unpin(s) || length < 0 || length > LogicalLength(s)) return 0;
  const int fault = FileFaultFor(FILE_OP_DISK_WRITE);
  if (fault) {
    Fail(fault == FILE_FAULT_SHORT ? EIO : fault);
    return 0;
  }
  if (!FlushAll(s)) return 0;
  int result;
  do {
    result = ftruncate(s->fd, length);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    NoteError(errno);
    return 0;
  }
  s->physicalLength = length;
  for (int i = 0; i < s->blockCount; i++) {
    Block* b = &s->blocks[i];
    if (b->start < 0) continue;
    if (b->start >= length) {
      b->start = -1;
      b->validLo = b->length = 0;
    } else if (b->start + static_cast<int64_t>(b->length) > length) {
      b->length = static_cast<size_t>(length - b->start);
      if (b->validLo > b->length) b->validLo = b->length;
    }
  }
  return 1;
}

int64_t FileSeek(FileHandle file, int64_t offset, int origin) {
  Slot* s = SlotOf(file);
  if (!s) return -1;
  if (Injected(FILE_OP_SEEK)) {
    NoteError(errno);
    return -1;
  }
  if (Gathering(s) && !SpillGather(s)) return -1;
  int64_t base;
  switch (origin) {
    case FILE_SEEK_SET: base = 0; break;
    case FILE_SEEK_CUR: base = s->position; break;
    case FILE_SEEK_END: base = LogicalLength(s); break;
    default: return -1;
  }
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) return -1;
  s->position = base + offset;
  return s->position;
}

int64_t FileTell(FileHandle file) {
  Slot* s = SlotOf(file);
  return s ? s->position : -1;
}

int64_t FileLength(FileHandle file) {
  Slot* s = SlotOf(file);
  if (!s) return -1;
  const int64_t length = LogicalLength(s);
  // Gathered bytes are the file's too.
  if (Gathering(s) && s->gather->count != 0) return std::max(length, s->gather->start + static_cast<int64_t>(s->gather->bytes));
  return length;
}

int FileFlush(FileHandle file) {
  Slot* s = SlotOf(file);
  if (!s) return 0;
  if (Injected(FILE_OP_FLUSH)) {
    NoteError(errno);
    return 0;
  }
  return SpillGather(s) && FlushAll(s);
}

int FileSync(FileHandle file) {
  Slot* s = SlotOf(file);
  if (!s) return 0;
  if (Injected(FILE_OP_FLUSH)) {
    NoteError(errno);
    return 0;
  }
  if (!SpillGather(s) || !FlushAll(s)) return 0;
  if (fsync(s->fd) != 0) {
    NoteError(errno);
    return 0;
  }
  return 1;
}

int FileClose(FileHandle file) {
  Slot* s = SlotOf(file);
  if (!s) return 0;
  // What is gathered into this file, or from its blocks, is written first.
  int ok = SpillGather(s);
  if (!Unpin(s)) ok = 0;
  if (!FlushAll(s)) ok = 0;
  // The descriptor goes either way; an injected fault only fails the result.
  if (Injected(FILE_OP_CLOSE)) {
    NoteError(errno);
    ok = 0;
  }
  if (s->fd >= 0 && close(s->fd) != 0) {
    NoteError(errno);
    ok = 0;
  }
  if (s->blocks) munmap(s->blocks[0].data, s->blockSize * s->blockCount);
  delete[] s->blocks;
  delete s->gather;
  delete s;
  gSlots[file] = nullptr;
  return ok;
}

int FileDelete(const char* path) {
  if (!path) return 0;
  if (Injected(FILE_OP_DELETE) || unlink(path) != 0) {
    if (errno != ENOENT) {
      NoteError(errno);
      return 0;
    }
    // Gone already: nothing is left to remove at an abrupt end.
    ForgetCleanupFile(path);
    return 0;
  }
  ForgetCleanupFile(path);
  return 1;
}

int FileRename(const char* from, const char* to) {
  if (!from || !to) return 0;
  if (Injected(FILE_OP_RENAME) || rename(from, to) != 0) {
    NoteError(errno);
    return 0;
  }
  ForgetCleanupFile(from);
  return 1;
}

int FileSyncDirectory(const char* directory) {
  if (!directory) return 0;
  if (Injected(FILE_OP_OPEN)) {
    NoteError(errno);
    return 0;
  }
  int fd = open(*directory ? directory : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    NoteError(errno);
    return 0;
  }
  int ok = 1;
  if (Injected(FILE_OP_FLUSH) || fsync(fd) != 0) {
    // Some filesystems cannot sync a directory; the rename stands there.
    if (errno != EINVAL && errno != ENOTSUP) {
      NoteError(errno);
      ok = 0;
    }
  }
  if (Injected(FILE_OP_CLOSE) || close(fd) != 0) {
    NoteError(errno);
    ok = 0;
  }
  return ok;
}

FileHandle FileCreateUnique(const char* directory, const char* prefix, int kind, char* path, size_t pathSize) {
  if (!directory || !prefix || !path || pathSize == 0) return NO_FILE;
  path[0] = 0;
  const bool work = kind == FILE_UNIQUE_WORK;
  const char* separator = *directory && directory[std::strlen(directory) - 1] != '/' ? "/" : "";
  // A name is taken only once the file exists: another process cannot slip
  // in between, and a planted file or link is passed over, never opened.
  for (int attempt = 0; attempt < 1000; attempt++) {
    uint32_t number = 0;
    if (getrandom(&number, sizeof number, 0) != sizeof number)
      number = static_cast<uint32_t>(getpid()) * 2654435761u ^ static_cast<uint32_t>(attempt * 40503u + gSlots.size());
    char candidate[4096];
    int length = std::snprintf(candidate, sizeof candidate, "%s%s%s%lu", directory, separator, prefix,
                               static_cast<unsigned long>(number % 100000000u));
    if (length < 0 || static_cast<size_t>(length) >= sizeof candidate || static_cast<size_t>(length) >= pathSize) {
      NoteError(ENAMETOOLONG);
      errno = ENAMETOOLONG;
      return NO_FILE;
    }
    // Signals wait until the name is registered, so a handler that removes
    // the registered files never misses this one.
    sigset_t all, saved;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &saved);
    FileHandle h = OpenWith(candidate, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, work ? 0600 : 0666,
                            work ? SMALL_BLOCK : LARGE_BLOCK, work ? SMALL_BLOCKS : LARGE_BLOCKS);
    const int error = errno;
    if (h != NO_FILE) AddCleanupFile(candidate);
    if (h != NO_FILE && !work && !gSlots[h]->kernelCopies) gSlots[h]->writebackFrom = 0;
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    if (h != NO_FILE) {
      std::memcpy(path, candidate, static_cast<size_t>(length) + 1);
      return h;
    }
    if (error != EEXIST) {
      errno = error;
      return NO_FILE;
    }
  }
  NoteError(EEXIST);
  errno = EEXIST;
  return NO_FILE;
}

void FileSetKernelCopy(int mode) { gKernelCopyMode = mode; }

int FileLastError() { return gLastError; }
void FileClearError() { gLastError = 0; }
void FileNoteError(int error) { NoteError(error); }

const char* FileErrorCause(int error) {
  switch (error) {
    case 0: return nullptr;
    case FILE_ERROR_NO_DIRECTORY:
    case ENOTDIR: return "No such directory";
    case FILE_ERROR_NOT_REGULAR:
    case EISDIR: return "Not a regular file";
    case ENOENT: return "No such file";
    case ENOSPC:
    case EDQUOT: return "Disk full";
    case EFBIG: return "File too large";
    case EACCES:
    case EPERM: return "Permission denied";
    case EROFS: return "Read-only file system";
    case EIO: return "Input/output error";
    case ENAMETOOLONG: return "File name too long";
    case EMFILE:
    case ENFILE: return "Too many open files";
    case ENOMEM: return "Out of memory";
    case ELOOP: return "Too many levels of symbolic links";
    case EEXIST: return "No free work file name";
    default: return std::strerror(error);
  }
}

int FileDescriptor(FileHandle file) {
  Slot* s = SlotOf(file);
  return s ? s->fd : -1;
}

int FileOpenCount() {
  int n = 0;
  for (Slot* s : gSlots) n += s != nullptr;
  return n;
}

void FileServeFromMemory(const char* path, const void* data, size_t size) {
  std::free(gMemoryFile.path);
  gMemoryFile = MemoryFile();
  if (!path) return;
  gMemoryFile.path = strdup(path);
  gMemoryFile.data = static_cast<const unsigned char*>(data);
  gMemoryFile.size = size;
}
