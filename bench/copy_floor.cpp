// The least a converter writing our layouts must do, to time beside ours
// and cat (bench/speed.sh). Standard library and POSIX only, so it owes
// nothing to the converter's own costs.
//
//   copy-floor plan SOURCE OURS [--kernel-from BYTES | --no-kernel] >PLAN
//     lists the frames and sound the converter copies, in the destination's
//     order: the source's chunks (an AVI's movi, or a movie's samples and
//     sound chunks by offset) paired one for one with the data of OURS, the
//     converter's result for SOURCE, whose heads and tables give the gaps.
//     Unchanged ranges of BYTES (16384) or more go to the kernel; smaller
//     ones are cheaper copied twice than one call each, and go with the
//     buffer, read together where they lie close in the source. On a disk
//     (ext4) the kernel's copy costs more than the buffer's two: --no-kernel.
//   copy-floor run PLAN SOURCE DEST [--fsync] [--check OURS]
//     writes DEST by the plan: a kernel copy (copy_file_range) per unchanged
//     range; a pread, the change in a buffer that stays in the cache and a
//     pwrite for swapped or flipped sound; a pread, a start-code pass and a
//     pwrite for a video stream that needs reframing; the heads and tables
//     between them gathered in that buffer into large writes. --check
//     compares the result with OURS range by range. --fsync makes the result
//     durable, handing it to the disk every 8 MiB on the way.
//
// Plan lines: "OP GAP SOURCE_OFFSET LENGTH OURS_OFFSET OURS_LENGTH READ", OP
// one of copy, move, swap16, swap24, flip8, scan; GAP the head bytes before
// the range; READ, where not 0, the source bytes to read from the range on,
// which hold it and the small ranges after it; then "tail BYTES OURS_SIZE".

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// copy: by the kernel; move: unchanged, through the buffer; scan: start
// codes looked for; prefix: 4-byte NAL lengths become 4-byte start codes,
// the units copied by the kernel (the lengths read where they lie).
enum Op { OP_COPY, OP_MOVE, OP_SWAP16, OP_SWAP24, OP_FLIP8, OP_SCAN, OP_PREFIX, OP_COUNT };
const char* const kOpNames[OP_COUNT] = {"copy", "move", "swap16", "swap24", "flip8", "scan", "prefix"};

constexpr size_t kBufferBytes = 256 * 1024;  // stays in the processor's cache
constexpr size_t kUnit = 6;                  // pieces keep 16- and 24-bit samples whole
constexpr size_t kWindowBytes = 1 << 20;     // the most of the source read at once
constexpr uint64_t kSmallRange = 64 * 1024;  // smaller ranges share their reads
constexpr uint64_t kNearBytes = 4096;        // and are read together across gaps this small
constexpr uint64_t kWritebackStep = 8 << 20; // --fsync: handed to the disk this often, so the fsync finds little

[[noreturn]] void Fail(const char* what, const char* detail = nullptr) {
  if (detail)
    std::fprintf(stderr, "copy-floor: %s: %s\n", what, detail);
  else
    std::fprintf(stderr, "copy-floor: %s\n", what);
  std::exit(1);
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }
constexpr uint32_t Tag(const char (&s)[5]) {  // file order, first character first
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}
uint32_t TagAt(const uint8_t* p) { return Be32(p); }

// Whole reads; a short one (the file ends) fails the caller.
bool ReadAt(int fd, uint64_t offset, void* to, size_t bytes) {
  auto* p = static_cast<uint8_t*>(to);
  while (bytes > 0) {
    const ssize_t got = pread(fd, p, bytes, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got, offset += uint64_t(got), bytes -= size_t(got);
  }
  return true;
}

void WriteAt(int fd, uint64_t offset, const void* from, size_t bytes) {
  const auto* p = static_cast<const uint8_t*>(from);
  while (bytes > 0) {
    const ssize_t put = pwrite(fd, p, bytes, off_t(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) Fail("write failed", std::strerror(errno));
    p += put, offset += uint64_t(put), bytes -= size_t(put);
  }
}

uint64_t FileSize(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) Fail("cannot stat a file", std::strerror(errno));
  return uint64_t(st.st_size);
}

int OpenRead(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail(path, std::strerror(errno));
  return fd;
}

// ---- what the converter copies: a source's chunks, or our result's ----

struct Range {
  uint64_t offset;
  uint64_t length;
  Op op;
};

// Video codes whose frames the converter reframes (start codes one side,
// length prefixes the other); everything else passes as it is.
const uint32_t kAviReframed[] = {Tag("H264"), Tag("h264"), Tag("X264"), Tag("x264"),
                                 Tag("HEVC"), Tag("hevc"), Tag("H265"), Tag("h265")};
const uint32_t kMovieReframed[] = {Tag("avc1"), Tag("avc3"), Tag("hvc1"), Tag("hev1")};

// A movie's PCM on its way into an AVI file, by data format and bits; what
// no row names is big-endian at 16 and 24 bits.
struct MovieSoundRule {
  uint32_t format;
  uint16_t bits;
  Op op;
};
const MovieSoundRule kMovieSound[] = {
    {Tag("twos"), 8, OP_FLIP8},   {Tag("sowt"), 8, OP_FLIP8},   {Tag("raw "), 8, OP_COPY},
    {Tag("twos"), 16, OP_SWAP16}, {Tag("raw "), 16, OP_SWAP16}, {Tag("sowt"), 16, OP_COPY},
    {Tag("twos"), 24, OP_SWAP24}, {Tag("raw "), 24, OP_SWAP24}, {Tag("sowt"), 24, OP_COPY},
};
const uint32_t kMoviePcm[] = {Tag("twos"), Tag("sowt"), Tag("raw "), Tag("in24"), Tag("NONE")};

template <size_t N>
bool Among(const uint32_t (&codes)[N], uint32_t code) {
  return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

struct AviWalk {
  int fd;
  uint64_t size;
  std::vector<Op> streamOps;  // by stream number, from the strl lists
  std::vector<Range>* out;
};

// An AVI stream's op on its way into a movie: 16-bit PCM is swapped; 8-bit
// (unsigned both sides) and 24-bit ('sowt') pass.
Op AviStreamOp(uint32_t type, uint32_t handler, const uint8_t* format, uint32_t formatBytes) {
  if (type == Tag("vids")) {
    const uint32_t compression = formatBytes >= 20 ? TagAt(format + 16) : 0;
    return Among(kAviReframed, compression) || Among(kAviReframed, handler) ? OP_SCAN : OP_COPY;
  }
  if (type == Tag("auds") && formatBytes >= 16) {
    const uint16_t tag = Le16(format);
    if ((tag == 1 || tag == 0xFFFE) && Le16(format + 14) == 16) return OP_SWAP16;
  }
  return OP_COPY;
}

void WalkAviList(AviWalk* walk, uint64_t from, uint64_t to, bool inMovi) {
  uint8_t head[12];
  uint64_t at = from;
  while (at + 8 <= to && ReadAt(walk->fd, at, head, 8)) {
    const uint32_t id = TagAt(head);
    const uint64_t bytes = Le32(head + 4);
    const uint64_t end = std::min(at + 8 + bytes, to);
    if (id == Tag("LIST") && bytes >= 4 && ReadAt(walk->fd, at + 8, head + 8, 4)) {
      const uint32_t type = TagAt(head + 8);
      if (type == Tag("strl")) {
        uint32_t streamType = 0, handler = 0;
        std::vector<uint8_t> format;
        uint64_t p = at + 12;
        uint8_t sub[16];
        while (p + 8 <= end && ReadAt(walk->fd, p, sub, 8)) {
          const uint32_t subBytes = Le32(sub + 4);
          if (TagAt(sub) == Tag("strh") && subBytes >= 8 && ReadAt(walk->fd, p + 8, sub + 8, 8)) {
            streamType = TagAt(sub + 8);
            handler = TagAt(sub + 12);
          } else if (TagAt(sub) == Tag("strf") && subBytes < (1u << 20)) {
            format.resize(subBytes);
            if (!ReadAt(walk->fd, p + 8, format.data(), subBytes)) format.clear();
          }
          p += 8 + uint64_t(subBytes) + (subBytes & 1);
        }
        walk->streamOps.push_back(
            AviStreamOp(streamType, handler, format.data(), static_cast<uint32_t>(format.size())));
      } else {
        WalkAviList(walk, at + 12, end, inMovi || type == Tag("movi"));
      }
    } else if (inMovi && bytes > 0 && head[0] >= '0' && head[0] <= '9' && head[1] >= '0' && head[1] <= '9') {
      const unsigned stream = unsigned(head[0] - '0') * 10 + unsigned(head[1] - '0');
      const Op op = stream < walk->streamOps.size() ? walk->streamOps[stream] : OP_COPY;
      walk->out->push_back({at + 8, bytes, op});
    }
    at = at + 8 + bytes + (bytes & 1);
  }
}

// Every RIFF segment's movi, the first segment's strl lists giving each
// stream's op.
void WalkAvi(int fd, std::vector<Range>* out) {
  AviWalk walk{fd, FileSize(fd), {}, out};
  uint8_t head[12];
  uint64_t at = 0;
  while (at + 12 <= walk.size && ReadAt(fd, at, head, 12) && TagAt(head) == Tag("RIFF")) {
    const uint64_t bytes = Le32(head + 4);
    const uint64_t end = std::min(at + 8 + bytes, walk.size);
    WalkAviList(&walk, at + 12, end, false);
    at = at + 8 + bytes + (bytes & 1);
  }
}

struct Atom {
  uint64_t body;  // first byte after the head
  uint64_t end;
  bool found;
};

// The first child of TYPE between from and to.
Atom FindAtom(int fd, uint64_t from, uint64_t to, uint32_t type) {
  uint8_t head[16];
  uint64_t at = from;
  while (at + 8 <= to && ReadAt(fd, at, head, 8)) {
    uint64_t bytes = Be32(head), headBytes = 8;
    if (bytes == 1) {
      if (!ReadAt(fd, at + 8, head + 8, 8)) break;
      bytes = Be64(head + 8), headBytes = 16;
    } else if (bytes == 0) {
      bytes = to - at;
    }
    if (bytes < headBytes) break;
    if (TagAt(head + 4) == type) return {at + headBytes, std::min(at + bytes, to), true};
    at += bytes;
  }
  return {0, 0, false};
}

std::vector<uint8_t> AtomBytes(int fd, Atom atom) {
  std::vector<uint8_t> bytes;
  if (!atom.found || atom.end - atom.body > (1ull << 31)) return bytes;
  bytes.resize(atom.end - atom.body);
  if (!ReadAt(fd, atom.body, bytes.data(), bytes.size())) bytes.clear();
  return bytes;
}

// One track: video sample by sample (each becomes an AVI chunk), sound
// chunk by chunk.
void WalkTrack(int fd, Atom trak, std::vector<Range>* out) {
  const Atom mdia = FindAtom(fd, trak.body, trak.end, Tag("mdia"));
  if (!mdia.found) return;
  const std::vector<uint8_t> hdlr = AtomBytes(fd, FindAtom(fd, mdia.body, mdia.end, Tag("hdlr")));
  if (hdlr.size() < 12) return;
  const uint32_t handler = TagAt(&hdlr[8]);
  const bool video = handler == Tag("vide"), sound = handler == Tag("soun");
  if (!video && !sound) return;
  const Atom minf = FindAtom(fd, mdia.body, mdia.end, Tag("minf"));
  const Atom stbl = minf.found ? FindAtom(fd, minf.body, minf.end, Tag("stbl")) : minf;
  if (!stbl.found) return;
  const std::vector<uint8_t> stsd = AtomBytes(fd, FindAtom(fd, stbl.body, stbl.end, Tag("stsd")));
  const std::vector<uint8_t> stsz = AtomBytes(fd, FindAtom(fd, stbl.body, stbl.end, Tag("stsz")));
  const std::vector<uint8_t> stsc = AtomBytes(fd, FindAtom(fd, stbl.body, stbl.end, Tag("stsc")));
  std::vector<uint8_t> stco = AtomBytes(fd, FindAtom(fd, stbl.body, stbl.end, Tag("stco")));
  bool wide = false;
  if (stco.empty()) stco = AtomBytes(fd, FindAtom(fd, stbl.body, stbl.end, Tag("co64"))), wide = true;
  if (stsd.size() < 16 || stsz.size() < 12 || stsc.size() < 8 || stco.size() < 8) return;

  // The description: its format and, for sound, how many bytes a sample takes.
  const uint8_t* entry = &stsd[8];
  const size_t entryBytes = stsd.size() - 8;
  const uint32_t format = TagAt(entry + 4);
  Op op = OP_COPY;
  uint64_t soundBytesPerSample = 0, samplesPerPacket = 0;
  if (video) {
    op = Among(kMovieReframed, format) ? OP_SCAN : OP_COPY;
  } else if (entryBytes >= 36) {
    const uint16_t version = Be16(entry + 16), channels = Be16(entry + 24), bits = Be16(entry + 26);
    if (Among(kMoviePcm, format)) {
      op = bits == 16 ? OP_SWAP16 : bits == 24 ? OP_SWAP24 : OP_COPY;
      for (const MovieSoundRule& rule : kMovieSound)
        if (rule.format == format && rule.bits == bits) op = rule.op;
      if (format == Tag("in24")) op = OP_SWAP24;
    }
    soundBytesPerSample = uint64_t(channels) * bits / 8;
    if (version == 1 && entryBytes >= 52 && Be32(entry + 36) > 0 && Be32(entry + 44) > 0)
      samplesPerPacket = Be32(entry + 36), soundBytesPerSample = Be32(entry + 44);
  }

  const uint32_t constantSize = Be32(&stsz[4]);
  const uint64_t sampleCount = Be32(&stsz[8]);
  if (constantSize == 0 && stsz.size() < 12 + 4 * sampleCount) Fail("a sample size table is short");
  const uint64_t chunkCount = Be32(&stco[4]);
  if (stco.size() < 8 + chunkCount * (wide ? 8 : 4)) Fail("a chunk offset table is short");
  const uint64_t runs = Be32(&stsc[4]);
  if (stsc.size() < 8 + runs * 12) Fail("a sample-to-chunk table is short");

  uint64_t sample = 0;
  for (uint64_t run = 0; run < runs; ++run) {
    const uint64_t first = Be32(&stsc[8 + run * 12]);
    const uint64_t last = run + 1 < runs ? Be32(&stsc[8 + (run + 1) * 12]) - 1 : chunkCount;
    const uint64_t perChunk = Be32(&stsc[8 + run * 12 + 4]);
    for (uint64_t chunk = first; chunk <= last && chunk >= 1 && chunk <= chunkCount; ++chunk) {
      uint64_t offset = wide ? Be64(&stco[8 + (chunk - 1) * 8]) : Be32(&stco[8 + (chunk - 1) * 4]);
      uint64_t chunkBytes = 0;
      for (uint64_t s = 0; s < perChunk && sample < sampleCount; ++s, ++sample) {
        const uint64_t bytes = constantSize ? constantSize : Be32(&stsz[12 + 4 * sample]);
        if (video) {
          if (bytes) out->push_back({offset, bytes, op});
          offset += bytes;
        } else {
          chunkBytes += bytes;
        }
      }
      if (sound) {
        // Old descriptions count sample frames of one byte each.
        if (samplesPerPacket)
          chunkBytes = perChunk / samplesPerPacket * soundBytesPerSample;
        else if (constantSize == 1 && soundBytesPerSample > 1)
          chunkBytes = perChunk * soundBytesPerSample;
        if (chunkBytes) out->push_back({offset, chunkBytes, op});
      }
    }
  }
}

void WalkMovie(int fd, std::vector<Range>* out) {
  const uint64_t size = FileSize(fd);
  const Atom moov = FindAtom(fd, 0, size, Tag("moov"));
  if (!moov.found) Fail("no moov atom (fragmented movies are not walked)");
  uint64_t at = moov.body;
  while (at < moov.end) {
    const Atom trak = FindAtom(fd, at, moov.end, Tag("trak"));
    if (!trak.found) break;
    WalkTrack(fd, trak, out);
    at = trak.end;
  }
  std::stable_sort(out->begin(), out->end(), [](const Range& a, const Range& b) { return a.offset < b.offset; });
}

// 'A' for an AVI file, 'M' for anything else (a movie).
char TypeOf(const char* path) {
  const int fd = OpenRead(path);
  uint8_t head[4] = {};
  const bool avi = ReadAt(fd, 0, head, 4) && TagAt(head) == Tag("RIFF");
  close(fd);
  return avi ? 'A' : 'M';
}

std::vector<Range> Walk(const char* path, uint64_t* size) {
  const int fd = OpenRead(path);
  *size = FileSize(fd);
  uint8_t head[4] = {};
  std::vector<Range> ranges;
  if (ReadAt(fd, 0, head, 4) && TagAt(head) == Tag("RIFF"))
    WalkAvi(fd, &ranges);
  else
    WalkMovie(fd, &ranges);
  close(fd);
  return ranges;
}

int Plan(const char* sourcePath, const char* oursPath, uint64_t kernelFrom) {
  uint64_t sourceSize = 0, oursSize = 0;
  std::vector<Range> source = Walk(sourcePath, &sourceSize);
  for (Range& range : source)
    if (range.op == OP_COPY && range.length < kernelFrom) range.op = OP_MOVE;
  const std::vector<Range> ours = Walk(oursPath, &oursSize);
  if (source.size() != ours.size()) {
    std::fprintf(stderr, "copy-floor: %s has %zu data chunks, %s %zu: not paired\n", sourcePath, source.size(),
                 oursPath, ours.size());
    return 1;
  }
  // Length prefixes of 4 bytes become start codes of 4 (ours as long):
  // only the prefixes change.
  if (TypeOf(sourcePath) == 'M')
    for (size_t k = 0; k < source.size(); ++k)
      if (source[k].op == OP_SCAN && source[k].length == ours[k].length) source[k].op = OP_PREFIX;
  std::printf("# copy-floor plan: %s -> the layout of %s, %zu ranges\n", sourcePath, oursPath, source.size());
  uint64_t end = 0, unequal = 0, counts[OP_COUNT] = {}, windowStart = 0, windowEnd = 0;
  for (size_t k = 0; k < source.size(); ++k) {
    const Range& s = source[k];
    const Range& o = ours[k];
    // Small ranges through the buffer: one read for those that follow close by.
    uint64_t read = 0;
    auto small = [](const Range& r) { return r.op != OP_COPY && r.op != OP_PREFIX && r.length < kSmallRange; };
    if (small(s) && !(s.offset >= windowStart && s.offset + s.length <= windowEnd)) {
      uint64_t e = s.offset + s.length;
      for (size_t j = k + 1; j < source.size() && small(source[j]) && source[j].offset >= e &&
                             source[j].offset - e <= kNearBytes &&
                             source[j].offset + source[j].length - s.offset <= kWindowBytes;
           ++j)
        e = source[j].offset + source[j].length;
      if (e - s.offset > s.length) read = e - s.offset, windowStart = s.offset, windowEnd = e;
    }
    if (o.offset < end) Fail("our result's chunks overlap");
    if (s.op != OP_SCAN && s.length != o.length) unequal++;
    counts[s.op]++;
    std::printf("%s %llu %llu %llu %llu %llu %llu\n", kOpNames[s.op], (unsigned long long)(o.offset - end),
                (unsigned long long)s.offset, (unsigned long long)s.length, (unsigned long long)o.offset,
                (unsigned long long)o.length, (unsigned long long)read);
    end = o.offset + o.length;
  }
  std::printf("tail %llu %llu\n", (unsigned long long)(oursSize - end), (unsigned long long)oursSize);
  std::fprintf(stderr, "copy-floor plan: %zu ranges (", source.size());
  for (int op = 0; op < OP_COUNT; ++op) std::fprintf(stderr, "%s%s %llu", op ? ", " : "", kOpNames[op],
                                                     (unsigned long long)counts[op]);
  std::fprintf(stderr, ")%s\n", unequal ? "; some lengths differ from ours" : "");
  if (unequal) std::fprintf(stderr, "copy-floor plan: %llu ranges not as long as ours\n", (unsigned long long)unequal);
  return unequal ? 1 : 0;
}

// ---- the plan, read a block at a time ----

struct PlanLine {
  Op op;
  bool tail;
  uint64_t gap, offset, length, oursOffset, oursLength, read;
};

struct PlanReader {
  int fd;
  std::vector<char> block;
  size_t at = 0, filled = 0;
  uint64_t line = 0;
};

uint64_t Number(const char** p, const char* end, uint64_t line) {
  while (*p < end && **p == ' ') ++*p;
  if (*p == end || **p < '0' || **p > '9') {
    std::fprintf(stderr, "copy-floor: plan line %llu: a number is missing\n", (unsigned long long)line);
    std::exit(1);
  }
  uint64_t value = 0;
  for (; *p < end && **p >= '0' && **p <= '9'; ++*p) value = value * 10 + uint64_t(**p - '0');
  return value;
}

// False at the end of the plan.
bool NextLine(PlanReader* reader, PlanLine* out) {
  for (;;) {
    const char* start = reader->block.data() + reader->at;
    const char* newline = static_cast<const char*>(std::memchr(start, '\n', reader->filled - reader->at));
    if (!newline) {
      std::memmove(reader->block.data(), start, reader->filled - reader->at);
      reader->filled -= reader->at, reader->at = 0;
      if (reader->filled == reader->block.size()) Fail("a plan line is too long");
      const ssize_t got = read(reader->fd, reader->block.data() + reader->filled, reader->block.size() - reader->filled);
      if (got < 0) Fail("cannot read the plan", std::strerror(errno));
      if (got == 0) {
        if (reader->filled) Fail("the plan's last line has no end");
        return false;
      }
      reader->filled += size_t(got);
      continue;
    }
    reader->at = size_t(newline - reader->block.data()) + 1;
    reader->line++;
    if (start == newline || *start == '#') continue;
    const char* word = start;
    const char* p = static_cast<const char*>(std::memchr(start, ' ', size_t(newline - start)));
    if (!p) p = newline;
    const size_t nameBytes = size_t(p - word);
    auto named = [&](const char* name) { return std::strlen(name) == nameBytes && std::memcmp(name, word, nameBytes) == 0; };
    *out = {};
    if (named("tail")) {
      out->tail = true;
      out->gap = Number(&p, newline, reader->line);
      out->oursLength = Number(&p, newline, reader->line);
      return true;
    }
    int op = 0;
    while (op < OP_COUNT && !named(kOpNames[op])) ++op;
    if (op == OP_COUNT) Fail("the plan names an unknown op", std::string(word, p).c_str());
    out->op = Op(op);
    out->gap = Number(&p, newline, reader->line);
    out->offset = Number(&p, newline, reader->line);
    out->length = Number(&p, newline, reader->line);
    out->oursOffset = Number(&p, newline, reader->line);
    out->oursLength = Number(&p, newline, reader->line);
    out->read = Number(&p, newline, reader->line);
    if (out->read > kWindowBytes || (out->read && out->read < out->length)) Fail("a plan line reads too much or too little");
    return true;
  }
}

// ---- the writer ----


struct Writer {
  int source, dest;
  bool kernelCopy;
  uint8_t* buffer;
  uint8_t* window;  // the source's bytes of small ranges close together, read at once
  uint64_t pendingAt = 0;  // where the buffer's bytes go
  size_t pending = 0;
  uint64_t windowAt = 0;
  size_t windowBytes = 0;
  bool durable = false;
  uint64_t writebackFrom = 0;
  uint64_t startCodes = 0, counts[OP_COUNT] = {}, kernelCopies = 0;
};

void SourceRead(Writer* w, uint64_t offset, uint8_t* to, size_t bytes) {
  if (offset >= w->windowAt && offset + bytes <= w->windowAt + w->windowBytes)
    std::memcpy(to, w->window + (offset - w->windowAt), bytes);
  else if (!ReadAt(w->source, offset, to, bytes))
    Fail("the source ends inside a range");
}

// Starts the disk writing what is done while the copy goes on; only a
// hint, the fsync at the end reports what fails.
void StartWriteback(Writer* w) {
  if (!w->durable || w->pendingAt - w->writebackFrom < kWritebackStep) return;
  sync_file_range(w->dest, off_t(w->writebackFrom), off_t(w->pendingAt - w->writebackFrom), SYNC_FILE_RANGE_WRITE);
  w->writebackFrom = w->pendingAt;
}

void Flush(Writer* w) {
  if (w->pending) WriteAt(w->dest, w->pendingAt, w->buffer, w->pending);
  w->pendingAt += w->pending;
  w->pending = 0;
  StartWriteback(w);
}

void Gap(Writer* w, uint64_t bytes) {
  while (bytes > 0) {
    if (w->pending == kBufferBytes) Flush(w);
    const size_t piece = size_t(std::min<uint64_t>(bytes, kBufferBytes - w->pending));
    std::memset(w->buffer + w->pending, 0, piece);
    w->pending += piece, bytes -= piece;
  }
}

// Every 00 00 01 in the bytes, 32 bytes at a time where the processor
// compares that many at once: the least a search for start codes does.
uint64_t CountStartCodes(const uint8_t* p, size_t n) {
  uint64_t found = 0;
  size_t at = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  auto mask = [](__m128i a, __m128i b, __m128i v) {
    return uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, v)))) |
           uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(b, v)))) << 16;
  };
  // Bit k of each mask: byte at + k; the two bytes past the 32 come in
  // with the next loads, so codes across the edge are counted once.
  for (; at + 34 <= n; at += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 16));
    const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 2));
    const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 18));
    const uint64_t zeros = mask(a, b, zero) | uint64_t(p[at + 32] == 0) << 32;
    const uint64_t ones = mask(a2, b2, one);
    for (uint64_t codes = zeros & (zeros >> 1) & ones & 0xffffffffu; codes != 0; codes &= codes - 1) found++;
  }
#endif
  for (; at + 3 <= n; ++at)
    if (p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1) found++;
  return found;
}

void Change(Writer* w, Op op, uint8_t* p, size_t n) {
  switch (op) {
    case OP_SWAP16: {
      // Eight bytes at a time: the least the swap costs.
      size_t i = 0;
      for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        v = (v & 0x00FF00FF00FF00FFull) << 8 | (v >> 8 & 0x00FF00FF00FF00FFull);
        std::memcpy(p + i, &v, 8);
      }
      for (; i + 1 < n; i += 2) std::swap(p[i], p[i + 1]);
      break;
    }
    case OP_SWAP24:
      for (size_t i = 0; i + 2 < n; i += 3) std::swap(p[i], p[i + 2]);
      break;
    case OP_FLIP8: {
      size_t i = 0;
      for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        v ^= 0x8080808080808080ull;
        std::memcpy(p + i, &v, 8);
      }
      for (; i < n; ++i) p[i] ^= 0x80;
      break;
    }
    case OP_SCAN: w->startCodes += CountStartCodes(p, n); break;
    default: break;
  }
}

// Through the buffer: read, change in place, write with what is around it.
void Buffered(Writer* w, Op op, uint64_t offset, uint64_t length) {
  if (length > kBufferBytes - w->pending) Flush(w);
  while (length > 0) {
    size_t piece = size_t(std::min<uint64_t>(length, kBufferBytes - w->pending));
    if (piece < length) piece -= piece % kUnit;
    if (piece == 0) {
      Flush(w);
      continue;
    }
    SourceRead(w, offset, w->buffer + w->pending, piece);
    Change(w, op, w->buffer + w->pending, piece);
    w->pending += piece, offset += piece, length -= piece;
  }
}

void KernelCopy(Writer* w, uint64_t offset, uint64_t length) {
  Flush(w);
  off_t from = off_t(offset), to = off_t(w->pendingAt);
  while (length > 0) {
    const ssize_t copied = copy_file_range(w->source, &from, w->dest, &to, size_t(length), 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) &&
        to == off_t(w->pendingAt)) {
      // The kernel or the filesystem refuses: the buffer from here on.
      w->kernelCopy = false;
      Buffered(w, OP_COPY, uint64_t(from), length);
      return;
    }
    if (copied < 0) Fail("copy_file_range failed", std::strerror(errno));
    if (copied == 0) Fail("the source ends inside a range");
    length -= uint64_t(copied);
  }
  w->kernelCopies++;
  w->pendingAt = uint64_t(to);
  StartWriteback(w);
}

void Put(Writer* w, const PlanLine& line) {
  Gap(w, line.gap);
  if (line.read) {
    if (!ReadAt(w->source, line.offset, w->window, line.read)) Fail("the source ends inside a range");
    w->windowAt = line.offset, w->windowBytes = line.read;
  }
  w->counts[line.op]++;
  if (line.length == 0) return;
  if (line.op == OP_PREFIX) {
    const uint64_t at = w->pendingAt + w->pending;
    if (w->kernelCopy) {
      KernelCopy(w, line.offset, line.length);
    } else {
      Buffered(w, OP_MOVE, line.offset, line.length);
      Flush(w);
    }
    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    uint8_t length[4];
    for (uint64_t unit = 0; unit + 4 <= line.length; unit += 4 + uint64_t(Be32(length))) {
      if (!ReadAt(w->source, line.offset + unit, length, 4)) Fail("the source ends inside a range");
      WriteAt(w->dest, at + unit, kStartCode, 4);
      w->startCodes++;
    }
  } else if (line.op == OP_COPY && w->kernelCopy) {
    KernelCopy(w, line.offset, line.length);
  } else {
    Buffered(w, line.op, line.offset, line.length);
  }
}

// Every range against our result: the same bytes (after the change), and
// whether at the same offset.
void Check(const char* planPath, int dest, const char* oursPath, uint64_t floorSize) {
  const int ours = OpenRead(oursPath);
  const uint64_t oursSize = FileSize(ours);
  PlanReader reader{OpenRead(planPath), std::vector<char>(1 << 20)};
  std::vector<uint8_t> a(1 << 20), b(1 << 20);
  uint64_t at = 0, compared = 0, same = 0, moved = 0, scanned = 0, ranges = 0;
  uint64_t firstDiffering = UINT64_MAX;
  PlanLine line;
  while (NextLine(&reader, &line)) {
    at += line.gap;
    if (line.tail) break;
    ranges++;
    if (at != line.oursOffset) moved++;
    if (line.op == OP_SCAN || line.length != line.oursLength) {
      scanned++;
    } else {
      compared++;
      bool equal = true;
      for (uint64_t done = 0; done < line.length && equal;) {
        const size_t piece = size_t(std::min<uint64_t>(line.length - done, a.size()));
        equal = ReadAt(dest, at + done, a.data(), piece) && ReadAt(ours, line.oursOffset + done, b.data(), piece) &&
                std::memcmp(a.data(), b.data(), piece) == 0;
        done += piece;
      }
      if (equal)
        same++;
      else if (firstDiffering == UINT64_MAX)
        firstDiffering = ranges;
    }
    at += line.length;
  }
  close(reader.fd);
  close(ours);
  const bool asOurs = same == compared;
  std::printf("check: %s: %llu of %llu ranges at ours' offsets, %llu of %llu byte for byte as ours",
              !asOurs                                   ? "NOT as ours"
              : floorSize == oursSize && moved == 0     ? "the same layout as ours"
                                                        : "ours but for the reframed lengths",
              (unsigned long long)(ranges - moved), (unsigned long long)ranges, (unsigned long long)same,
              (unsigned long long)compared);
  if (scanned) std::printf(" (%llu reframed not compared)", (unsigned long long)scanned);
  if (floorSize != oursSize) std::printf(", %llu bytes against ours' %llu", (unsigned long long)floorSize,
                                         (unsigned long long)oursSize);
  if (firstDiffering != UINT64_MAX) std::printf(", range %llu the first that differs", (unsigned long long)firstDiffering);
  std::printf("\n");
  if (same != compared) std::exit(1);
}

int Run(int argc, char** argv) {
  const char* planPath = argv[2];
  const char* sourcePath = argv[3];
  const char* destPath = argv[4];
  bool durable = false;
  const char* oursPath = nullptr;
  for (int i = 5; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fsync") == 0)
      durable = true;
    else if (std::strcmp(argv[i], "--check") == 0 && i + 1 < argc)
      oursPath = argv[++i];
    else
      Fail("unknown option", argv[i]);
  }
  const int source = OpenRead(sourcePath);
  struct stat sourceStat, destStat;
  if (fstat(source, &sourceStat) != 0) Fail(sourcePath, std::strerror(errno));
  // Truncating the destination must never empty the source.
  if (stat(destPath, &destStat) == 0 && destStat.st_dev == sourceStat.st_dev && destStat.st_ino == sourceStat.st_ino)
    Fail("the destination is the source", destPath);
  const int dest = open(destPath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (dest < 0) Fail(destPath, std::strerror(errno));
  void* memory = nullptr;
  void* window = nullptr;
  if (posix_memalign(&memory, 4096, kBufferBytes) != 0 || posix_memalign(&window, 4096, kWindowBytes) != 0)
    Fail("out of memory");
  Writer w{source, dest, true, static_cast<uint8_t*>(memory), static_cast<uint8_t*>(window)};
  w.durable = durable;
  PlanReader reader{OpenRead(planPath), std::vector<char>(1 << 20)};
  PlanLine line;
  uint64_t expected = 0, bytes = 0;
  bool ended = false;
  while (NextLine(&reader, &line)) {
    if (line.tail) {
      Gap(&w, line.gap);
      expected = line.oursLength;
      ended = true;
      break;
    }
    Put(&w, line);
    bytes += line.length;
  }
  close(reader.fd);
  if (!ended) Fail("the plan has no tail line");
  Flush(&w);
  if (durable && fsync(dest) != 0) Fail("fsync failed", std::strerror(errno));
  const uint64_t size = w.pendingAt;
  uint64_t ranges = 0;
  std::string ops;
  for (int op = 0; op < OP_COUNT; ++op) {
    ranges += w.counts[op];
    if (!w.counts[op]) continue;
    ops += (ops.empty() ? "" : ", ") + std::to_string(w.counts[op]) + " " + kOpNames[op];
    if (op == OP_COPY && w.kernelCopies != w.counts[op]) ops += " (" + std::to_string(w.kernelCopies) + " by the kernel)";
    if (op == OP_SCAN || op == OP_PREFIX) ops += " (" + std::to_string(w.startCodes) + " start codes)";
  }
  std::printf("copy-floor: %llu ranges (%s), %llu bytes of them; %llu bytes written, ours %llu\n",
              (unsigned long long)ranges, ops.c_str(), (unsigned long long)bytes, (unsigned long long)size,
              (unsigned long long)expected);
  if (oursPath) Check(planPath, dest, oursPath, size);
  free(memory);
  free(window);
  if (close(dest) != 0) Fail("closing the destination failed", std::strerror(errno));
  close(source);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "plan") == 0) {
    uint64_t kernelFrom = 16384;
    if (argc == 6 && std::strcmp(argv[4], "--kernel-from") == 0)
      kernelFrom = std::strtoull(argv[5], nullptr, 10);
    else if (argc == 5 && std::strcmp(argv[4], "--no-kernel") == 0)
      kernelFrom = UINT64_MAX;
    else if (argc != 4)
      Fail("usage: copy-floor plan SOURCE OURS [--kernel-from BYTES | --no-kernel]");
    return Plan(argv[2], argv[3], kernelFrom);
  }
  if (argc >= 5 && std::strcmp(argv[1], "run") == 0) return Run(argc, argv);
  std::fprintf(stderr,
               "usage: copy-floor plan SOURCE OURS [--kernel-from BYTES | --no-kernel] >PLAN\n"
               "       copy-floor run PLAN SOURCE DEST [--fsync] [--check OURS]\n");
  return 2;
}
