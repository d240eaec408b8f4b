// make-sample-clip: writes a deterministic uncompressed AVI clip (a moving
// pattern and a tone) for demonstrations, tests and benchmarks. Everything is
// computed from the options, so a clip of any size is written in one pass
// with constant memory: the index is derived from the fixed chunk sizes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "avi/avi_format.h"
#include "platform/file_io.h"

namespace {

// Turns command-line options into a fixed layout and then into one sequential file write. main
// parses the options and fills ClipLayout, and the size arithmetic in HdrlBytes and FileBytes must
// match byte for byte what WriteHeaders and WriteClip emit, since nothing is patched afterwards.
// WriteClip sends the headers, then one picture chunk and one sound chunk per frame, then the
// index. Picture and sound depend only on the options and the frame number, so no state passes
// from frame to frame.
constexpr uint32_t kFrameRate = 15;
constexpr uint32_t kSampleRate = 11025;
constexpr uint32_t kSamplesPerFrame = kSampleRate / kFrameRate;   // 735
constexpr uint32_t kPaletteEntries = 256;
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kMaxRiffBytes = 0xF0000000u;   // sizes stay 32-bit

const char kUsage[] =
    "Usage: make-sample-clip OUT.avi [--frames N] [--bits 8|16] [--channels 1|2]\n"
    "                        [--depth 8|24] [--width W --height H] [--size-mib M]\n"
    "Writes an uncompressed AVI (DIB video, PCM sound, 15 frames per second,\n"
    "11025 Hz). --size-mib writes frames until the file reaches M MiB.\n";

struct ClipOptions {
  const char* path = nullptr;
  uint32_t frames = 30;
  uint32_t bits = 16;
  uint32_t channels = 2;
  uint32_t depth = 24;
  uint32_t width = 160;
  uint32_t height = 120;
  // Zero means unused; any other value makes main replace the frame count, which is why --frames 0
  // is accepted beside it.
  uint32_t sizeMib = 0;
};

// Sizes of everything, fixed by the options.
struct ClipLayout {
  uint32_t stride;         // bytes per DIB row, padded to 4
  uint32_t frameBytes;
  uint32_t audioBytes;     // per frame
  uint32_t paletteBytes;
  uint32_t hdrlBytes;      // the hdrl list with its header
  uint64_t perFrame;       // movi bytes per frame: both chunks with headers and pads
  uint32_t frames;
};

// RIFF chunks start on even offsets, so an odd payload takes one extra byte that its size field
// leaves out. Sound in 8-bit mono needs this: 735 bytes occupy 736.
uint32_t Padded(uint32_t n) { return n + (n & 1); }

// The hdrl list: LIST hdrl, avih (64), two strl lists (strh 64 + strf).
uint32_t HdrlBytes(const ClipLayout& c) {
  return 12 + 64 + (12 + 64 + 8 + 40 + c.paletteBytes) + (12 + 64 + 8 + 16);
}

// Total file size for a frame count.
uint64_t FileBytes(const ClipLayout& c, uint64_t frames) {
  // In order: RIFF header with its form type, hdrl, the movi list header, the frames, the idx1
  // header, and two 16-byte index entries per frame. With the default options 30 frames give 332 +
  // 30 * 60588 = 1817972 bytes.
  return 12 + c.hdrlBytes + 12 + frames * c.perFrame + 8 + frames * 2 * 16;
}

bool ParseNumber(const char* text, uint32_t* value) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  // The sign test is needed because strtoul accepts a minus and returns the negated value as
  // unsigned. Empty text and trailing characters are refused too.
  if (!text[0] || *end || v > 0xFFFFFFFFul || text[0] == '-') return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

bool ParseOptions(int argc, char** argv, ClipOptions* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    uint32_t* target = nullptr;
    if (a == "--frames") target = &o->frames;
    else if (a == "--bits") target = &o->bits;
    else if (a == "--channels") target = &o->channels;
    else if (a == "--depth") target = &o->depth;
    else if (a == "--width") target = &o->width;
    else if (a == "--height") target = &o->height;
    else if (a == "--size-mib") target = &o->sizeMib;
    if (target) {
      // The increment consumes the value, so the loop does not then take it for the output path.
      if (i + 1 >= argc || !ParseNumber(argv[++i], target)) return false;
    } else if (a.size() > 1 && a[0] == '-') {
      return false;
    } else if (!o->path) {
      o->path = argv[i];
    } else {
      return false;
    }
  }
  // The limits on width and height also keep the 32-bit arithmetic in range: 4096 x 4096 at 24
  // bits is 50331648 bytes per frame.
  return o->path && (o->bits == 8 || o->bits == 16) && (o->channels == 1 || o->channels == 2) &&
         (o->depth == 8 || o->depth == 24) && o->width >= 1 && o->width <= 4096 && o->height >= 1 &&
         o->height <= 4096 && (o->frames >= 1 || o->sizeMib > 0);
}

// Little-endian record building.
struct Out {
  std::vector<unsigned char> bytes;
  void U16(uint32_t v) {
    unsigned char b[2];
    StoreLE16(b, static_cast<uint16_t>(v));
    bytes.insert(bytes.end(), b, b + 2);
  }
  void U32(uint32_t v) {
    unsigned char b[4];
    StoreLE32(b, v);
    bytes.insert(bytes.end(), b, b + 4);
  }
  void Chunk(uint32_t id, uint32_t size) {
    U32(id);
    U32(size);
  }
};

void WriteHeaders(Out& o, const ClipOptions& opt, const ClipLayout& c) {
  const uint32_t blockAlign = opt.channels * opt.bits / 8;
  // A RIFF size leaves out its own 8-byte header. The cast loses nothing because main has already
  // refused files above kMaxRiffBytes.
  o.Chunk(FCC_RIFF, static_cast<uint32_t>(FileBytes(c, c.frames) - 8));
  o.U32(FCC_AVI);
  o.Chunk(FCC_LIST, c.hdrlBytes - 8);
  o.U32(FCC_hdrl);
  o.Chunk(FCC_avih, 56);
  // These 14 values must fill the 56 bytes just declared. The frame time is truncated to 66666
  // microseconds; the exact rate is the 1 and 15 pair in the video stream header.
  for (uint32_t v : {1000000u / kFrameRate, static_cast<uint32_t>(c.perFrame * kFrameRate), 0u,
                     AVIF_HASINDEX | 0x100u, c.frames, 0u, 2u, c.frameBytes + c.audioBytes + 16, opt.width,
                     opt.height, 0u, 0u, 0u, 0u})
    o.U32(v);

  o.Chunk(FCC_LIST, 4 + 64 + 8 + 40 + c.paletteBytes);
  o.U32(FCC_strl);
  o.Chunk(FCC_strh, 56);
  for (uint32_t v : {FCC_vids, FCC_DIB, 0u, 0u, 0u, 1u, kFrameRate, 0u, c.frames, c.frameBytes, 0xFFFFFFFFu, 0u})
    o.U32(v);
  o.U16(0), o.U16(0), o.U16(opt.width), o.U16(opt.height);
  o.Chunk(FCC_strf, 40 + c.paletteBytes);
  // A positive height marks the DIB as bottom-up, so row 0 of FramePicture is the lowest line on
  // screen.
  for (uint32_t v : {40u, opt.width, opt.height}) o.U32(v);
  o.U16(1), o.U16(opt.depth);
  for (uint32_t v : {BI_RGB, c.frameBytes, 0u, 0u, opt.depth == 8 ? kPaletteEntries : 0u, 0u}) o.U32(v);
  for (uint32_t i = 0; i < c.paletteBytes / 4; ++i) {
    // A smooth ramp so the pattern reads well: blue, green, red, reserved.
    o.bytes.push_back(static_cast<unsigned char>(i * 7));
    o.bytes.push_back(static_cast<unsigned char>(255 - i));
    o.bytes.push_back(static_cast<unsigned char>(i));
    o.bytes.push_back(0);
  }

  o.Chunk(FCC_LIST, 4 + 64 + 8 + 16);
  o.U32(FCC_strl);
  o.Chunk(FCC_strh, 56);
  // Sound is counted in samples, not video frames: scale 1, rate 11025, and a length of 735 per
  // frame.
  for (uint32_t v : {FCC_auds, 0u, 0u, 0u, 0u, 1u, kSampleRate, 0u, c.frames * kSamplesPerFrame, c.audioBytes,
                     0xFFFFFFFFu, blockAlign})
    o.U32(v);
  o.U32(0), o.U32(0);
  o.Chunk(FCC_strf, 16);
  o.U16(WAVE_FORMAT_PCM), o.U16(opt.channels);
  o.U32(kSampleRate), o.U32(kSampleRate * blockAlign);
  o.U16(blockAlign), o.U16(opt.bits);

  // Only the list header goes out here. Its size covers the movi type code and the frame chunks
  // that WriteClip writes next, but not the index.
  o.Chunk(FCC_LIST, static_cast<uint32_t>(4 + c.frames * c.perFrame));
  o.U32(FCC_movi);
}

void FramePicture(std::vector<unsigned char>& buf, const ClipOptions& opt, const ClipLayout& c, uint32_t f) {
  // Clearing the whole buffer also zeroes the row padding, which the pixel loops never touch, so
  // output stays reproducible.
  buf.assign(c.frameBytes, 0);
  for (uint32_t y = 0; y < opt.height; ++y) {
    unsigned char* row = buf.data() + static_cast<size_t>(y) * c.stride;
    for (uint32_t x = 0; x < opt.width; ++x) {
      if (opt.depth == 8) {
        row[x] = static_cast<unsigned char>(x + y + f * 4);
      } else {
        row[3 * x] = static_cast<unsigned char>(x + f * 3);
        row[3 * x + 1] = static_cast<unsigned char>(y * 2 + f);
        row[3 * x + 2] = static_cast<unsigned char>((x ^ y) + f * 5);
      }
    }
  }
}

// A triangle wave of 25 samples (441 Hz), the channels a quarter period apart.
int Tone(uint64_t n, uint32_t channel) {
  // Six samples stand in for a quarter of 25. Phase 0 gives -12, phases 12 and 13 both give 12,
  // and phase 24 gives -10 before the wave repeats.
  int phase = static_cast<int>((n + channel * 6) % 25);
  int tri = phase < 13 ? phase * 2 - 12 : 38 - phase * 2;   // -12 .. 12
  return tri;
}

void FrameSound(std::vector<unsigned char>& buf, const ClipOptions& opt, uint32_t f) {
  buf.clear();
  for (uint32_t i = 0; i < kSamplesPerFrame; ++i) {
    // The sample number runs on across frames because 735 is not a multiple of 25; restarting at
    // zero would break the wave at each frame boundary.
    uint64_t n = static_cast<uint64_t>(f) * kSamplesPerFrame + i;
    for (uint32_t ch = 0; ch < opt.channels; ++ch) {
      int t = Tone(n, ch);
      if (opt.bits == 8) {
        // 8-bit PCM is unsigned around 128, giving 32 to 224 here, while 16-bit is signed and
        // reaches 24000 either way.
        buf.push_back(static_cast<unsigned char>(128 + t * 8));
      } else {
        unsigned char s[2];
        StoreLE16(s, static_cast<uint16_t>(static_cast<int16_t>(t * 2000)));
        buf.insert(buf.end(), s, s + 2);
      }
    }
  }
}

bool WriteAll(FileHandle file, const std::vector<unsigned char>& bytes) {
  // A short write counts as failure, and an empty buffer succeeds without a call.
  return bytes.empty() || FileWrite(file, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
}

bool WriteClip(FileHandle file, const ClipOptions& opt, const ClipLayout& c) {
  Out head;
  WriteHeaders(head, opt, c);
  if (!WriteAll(file, head.bytes)) return false;

  std::vector<unsigned char> picture, sound;
  Out chunk;
  for (uint32_t f = 0; f < c.frames; ++f) {
    FramePicture(picture, opt, c, f);
    FrameSound(sound, opt, f);
    chunk.bytes.clear();
    chunk.Chunk(MakeChunkId(0, 'd', 'b'), c.frameBytes);
    chunk.bytes.insert(chunk.bytes.end(), picture.begin(), picture.end());
    if (c.frameBytes & 1) chunk.bytes.push_back(0);
    chunk.Chunk(MakeChunkId(1, 'w', 'b'), c.audioBytes);
    chunk.bytes.insert(chunk.bytes.end(), sound.begin(), sound.end());
    if (c.audioBytes & 1) chunk.bytes.push_back(0);
    if (!WriteAll(file, chunk.bytes)) return false;
  }

  // Every frame of uncompressed video is a key frame.
  chunk.bytes.clear();
  chunk.Chunk(FCC_idx1, c.frames * 32);
  for (uint32_t f = 0; f < c.frames; ++f) {
    // Index offsets count from the movi type code, so the first chunk is at 4. With default
    // options frame 1 has its picture at 60560 and its sound at 60560 + 8 + 57600 = 118168.
    uint64_t at = 4 + f * c.perFrame;
    chunk.U32(MakeChunkId(0, 'd', 'b')), chunk.U32(AVIIF_KEYFRAME);
    chunk.U32(static_cast<uint32_t>(at)), chunk.U32(c.frameBytes);
    chunk.U32(MakeChunkId(1, 'w', 'b')), chunk.U32(0);
    chunk.U32(static_cast<uint32_t>(at + 8 + Padded(c.frameBytes))), chunk.U32(c.audioBytes);
    // Flushing at 64 KiB keeps memory bounded however many frames there are.
    if (chunk.bytes.size() >= 1 << 16) {
      if (!WriteAll(file, chunk.bytes)) return false;
      chunk.bytes.clear();
    }
  }
  return WriteAll(file, chunk.bytes);
}

}  // namespace

int main(int argc, char** argv) {
  ClipOptions opt;
  if (!ParseOptions(argc, argv, &opt)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  ClipLayout c{};
  // Rounds up to a multiple of 4: 161 pixels at 24 bits are 483 bytes, stored as 484.
  c.stride = (opt.width * (opt.depth / 8) + 3) & ~3u;
  c.frameBytes = c.stride * opt.height;
  c.audioBytes = kSamplesPerFrame * opt.channels * opt.bits / 8;
  c.paletteBytes = opt.depth == 8 ? kPaletteEntries * 4 : 0;
  // HdrlBytes reads paletteBytes, and FileBytes below reads hdrlBytes and perFrame, so this order
  // matters.
  c.hdrlBytes = HdrlBytes(c);
  c.perFrame = 8 + Padded(c.frameBytes) + 8 + Padded(c.audioBytes);
  c.frames = opt.frames;
  if (opt.sizeMib > 0) {
    uint64_t target = opt.sizeMib * kMiB;
    uint64_t frames = 1;
    uint64_t fixed = FileBytes(c, 0);
    // Division rounding up, with 32 index bytes charged to each frame. For 1 MiB and default
    // options, 1048244 / 60588 gives 18 frames, or 1090916 bytes.
    if (target > fixed) frames = (target - fixed + c.perFrame + 31) / (c.perFrame + 32);
    if (frames == 0) frames = 1;
    // Tested while the count is still 64-bit, before it is narrowed below.
    if (FileBytes(c, frames) > kMaxRiffBytes) {
      std::fprintf(stderr, "make-sample-clip: %u MiB does not fit in one AVI file\n", opt.sizeMib);
      return 2;
    }
    c.frames = static_cast<uint32_t>(frames);
  }
  if (FileBytes(c, c.frames) > kMaxRiffBytes) {
    std::fputs("make-sample-clip: the clip does not fit in one AVI file\n", stderr);
    return 2;
  }

  // Creation waits until the options and size have passed, so a refused request does not touch the
  // output path.
  FileHandle file = FileCreate(opt.path);
  if (file == NO_FILE) {
    std::fprintf(stderr, "make-sample-clip: cannot create %s\n", opt.path);
    return 1;
  }
  bool ok = WriteClip(file, opt, c);
  // FileClose comes first in the expression so that it runs even after a failed write, and its own
  // failure counts as well.
  ok = FileClose(file) && ok;
  if (!ok) {
    std::fprintf(stderr, "make-sample-clip: could not write %s\n", opt.path);
    return 1;
  }
  return 0;
}
