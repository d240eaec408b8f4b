// One AVI with everything the movie writer has to carry, converted by the
// step machine, and the movie checked atom by atom against a tree built here
// from the AVI's values, then as a whole against a recorded MD5.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/job.h"
#include "platform/messages.h"
#include "quicktime/atoms.h"
#include "tests/support/atom_walk.h"
#include "tests/support/avi_builder.h"
#include "tests/support/job_fixture.h"
#include "tests/support/md5.h"
#include "tests/support/mov_builder.h"

namespace {

constexpr uint32_t kEpoch = 1000000000;  // SOURCE_DATE_EPOCH of the run
// QuickTime counts seconds from 1904 and SOURCE_DATE_EPOCH from 1970; 2082844800 is the distance
// between them. The sum, 3082844800, still fits an unsigned 32-bit field but not a signed one.
constexpr uint32_t kStamp = kEpoch + 2082844800u;

// The reference: the MD5 of the whole movie the case writes. A regression in
// any byte shows here first; the atom walk below says where.
constexpr GoldenDigest kGolden = {"avi to movie, palette and two sound tracks", "1c8ced57fc0379ee18cf08863c7810ef"};

Bytes BE32s(std::initializer_list<uint32_t> values) {
  Bytes out;
  for (uint32_t v : values) AppendBE32(out, v);
  return out;
}
Bytes BE16s(std::initializer_list<uint16_t> values) {
  Bytes out;
  for (uint16_t v : values) AppendBE16(out, v);
  return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) AppendBytes(out, p);
  return out;
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The array bound takes a literal of exactly four characters, so a short code must carry its
// blank, as in "raw ". The closing zero is dropped.
Bytes Code(const char (&s)[5]) { return Text(std::string(s, 4)); }

// The unity matrix: 0x10000 is 1.0 in 16.16 fixed point, while the last column is 2.30, which
// makes 0x40000000 its 1.0.
const Bytes kIdentity = BE32s({0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000});

// ---- The source ----

struct Source {
  AviRecipe recipe;
  std::vector<std::vector<uint32_t>> sizes;    // per stream, chunk data sizes in order
  std::vector<std::vector<size_t>> dataAt;     // per stream, offset of each chunk's data in mdat's payload
  Bytes mediaData;                             // what mdat must hold
  Bytes palette;                               // RGBQUAD entries
};

// Works in two passes: the first lists the AVI's chunks, the second derives from that same list
// what the movie must hold, so source and expectation can't drift apart.
Source MakeSource() {
  Source s;
  AviRecipe& recipe = s.recipe;
  // At the movie's time scale of 6000 this is 400.002 ticks, hence the 400 per frame in stts and
  // 2400 for the six frames.
  recipe.dwMicroSecPerFrame = 66667;
  recipe.dwTotalFrames = 6;
  recipe.dwWidth = 16;  // the bitmap says 8 x 6: the main header is corrected and the old size clipped
  recipe.dwHeight = 12;

  AviStreamRecipe video = VideoStreamRecipe(FCC_cvid, 8, 8, 6, 6);
  // The three colours keep to separate ranges (blue 0x00 to 0x0F, green 0x40 to 0x4F, red 0xE1 to
  // 0xF0), so channels written in the wrong order show up in ctab.
  for (uint32_t k = 0; k < 16; ++k) {
    s.palette.push_back(static_cast<uint8_t>(k));            // blue
    s.palette.push_back(static_cast<uint8_t>(0x40 + k));     // green
    s.palette.push_back(static_cast<uint8_t>(0xF0 - k));     // red
    s.palette.push_back(0);
  }
  // Must come before the push_back, which copies the stream recipe.
  video.palette = s.palette;
  recipe.streams.push_back(video);
  // Both sound tracks last as long as the picture: 4410 / 11025 and 8820 / 22050 are 0.4 s, and so
  // are 2400 ticks at 6000.
  recipe.streams.push_back(AudioStreamRecipe(1, 8, 11025, 4410));
  recipe.streams.push_back(AudioStreamRecipe(2, 16, 22050, 8820));

  const uint32_t videoSizes[6] = {48, 101, 30, 48, 0, 22};  // an odd one and an empty one
  const uint32_t sound8Sizes[6] = {735, 735, 735, 735, 735, 735};
  // At 4 bytes a sample frame the chunks hold 1470, 1470, 1470, 735, 735 and 2939 whole frames.
  // The bytes add up to 35280, or 8820 frames, but the odd cuts leave only 8819 whole ones inside
  // their chunks.
  const uint32_t sound16Sizes[6] = {5880, 5880, 5880, 2941, 2940, 11759};  // three runs, odd lengths
  s.sizes.resize(3);
  s.dataAt.resize(3);
  for (uint32_t f = 0; f < 6; ++f) {
    // Frames 0 to 2 in 'rec ' lists, a JUNK chunk of odd size before frame 4.
    const int group = f < 3 ? static_cast<int>(f) : -1;
    if (f == 4) recipe.chunks.push_back({FCC_JUNK, Bytes(7, 0xEE), 0, false, -1});
    // Frames count from 0 here and from 1 in the movie, so these two become 1 and 4 in stss.
    const uint32_t key = (f == 0 || f == 3) ? AVIIF_KEYFRAME : 0;
    recipe.chunks.push_back({MakeChunkId(0, 'd', 'c'), PatternBytes(videoSizes[f], f), key, true, group});
    recipe.chunks.push_back({MakeChunkId(1, 'w', 'b'), PatternBytes(sound8Sizes[f], 100 + f), 0, true, group});
    recipe.chunks.push_back({MakeChunkId(2, 'w', 'b'), PatternBytes(sound16Sizes[f], 200 + f), 0, true, group});
  }
  for (const AviChunkRecipe& c : recipe.chunks) {
    // JUNK belongs to no stream and must leave no trace in mdat or in the chunk tables.
    if (c.ckid == FCC_JUNK) continue;
    const uint32_t stream = ChunkStreamNumber(c.ckid);
    s.sizes[stream].push_back(static_cast<uint32_t>(c.data.size()));
    // Taken before the append, so it is where this chunk starts. No padding is added after odd
    // sizes: frame 1 starts at 48 + 735 + 5880 = 6663, and its 101 bytes put the next sound chunk
    // at 6764.
    s.dataAt[stream].push_back(s.mediaData.size());
    AppendBytes(s.mediaData, stream == 2 ? Swapped(c.data) : c.data);
  }
  return s;
}

// ---- The movie the source must become ----

Bytes Atom(const char (&type)[5], const Bytes& payload) { return ::Atom(FourCC(type), payload); }

// The name is a Pascal string, one count byte and then the text with no closing zero, so it may
// have at most 255 characters.
Bytes HandlerAtom(const char (&type)[5], const char (&subtype)[5], const std::string& name) {
  return Atom("hdlr", Cat({BE32s({0}), Code(type), Code(subtype), Code("appl"), BE32s({0, 0}),
                           Bytes{static_cast<uint8_t>(name.size())}, Text(name)}));
}

// Width and height are 16.16 fixed point, so 8 becomes 0x80000. The duration is in the movie's
// time scale, not the media's.
Bytes TrackHeader(uint32_t id, uint32_t duration, bool sound, uint32_t width, uint32_t height) {
  return Atom("tkhd", Cat({BE32s({0x0F, kStamp, kStamp, id, 6000, duration, 0, 0}),
                           BE16s({static_cast<uint16_t>(sound ? 0xFFFF : 0), 0,
                                  static_cast<uint16_t>(sound ? 0xFF : 0), 0}),
                           kIdentity, BE32s({width << 16, height << 16})}));
}

// One edit that plays the whole track from media time 0 at rate 1.0 (0x10000).
Bytes EditAtom(uint32_t duration) { return Atom("edts", Atom("elst", BE32s({0, 1, duration, 0, 0x10000}))); }

// The duration counts in the timeScale given: ticks of 6000 for video, sample frames at the
// sampling rate for sound.
Bytes MediaHeader(uint32_t timeScale, uint32_t duration) {
  return Atom("mdhd", Cat({BE32s({0, kStamp, kStamp, timeScale, duration}), BE16s({0, 0})}));
}

// The one alis entry carries flag 1, which says that the media is in the movie file itself, so no
// alias data follows.
Bytes DataInfo() {
  return Atom("dinf", Atom("dref", Cat({BE32s({0, 1}), ::Atom(FCC_alis, BE32s({1}))})));
}

// Chunk offsets count from the start of the file. The 8 is mdat's header, which holds only while
// mdat is the first atom and has a 32-bit size: sound at 48 in the payload is listed as 56.
Bytes Offsets(const Source& s, uint32_t stream) {
  Bytes out = BE32s({0, static_cast<uint32_t>(s.dataAt[stream].size())});
  for (size_t at : s.dataAt[stream]) AppendBE32(out, static_cast<uint32_t>(8 + at));
  return Atom("stco", out);
}

Bytes SoundTrack(const Source& s, uint32_t stream, uint16_t channels, uint16_t bits, uint32_t rate,
                 uint32_t length, const std::vector<std::pair<uint32_t, uint32_t>>& runs) {
  Bytes stsc = BE32s({0, static_cast<uint32_t>(runs.size())});
  // Each run names its first chunk, counted from 1, and the samples per chunk from there up to the
  // next run.
  for (auto [first, samples] : runs) AppendBytes(stsc, BE32s({first, samples, 1}));
  // The last sample has an stts entry of its own although its duration is the same, so the counts
  // are length - 1 and 1. In stsz a nonzero common size, 2 x 16 / 8 = 4 for the stereo track,
  // stands in place of a size list.
  Bytes stbl = Cat({
      Atom("stsd", Cat({BE32s({0, 1, 36}), Code("raw "), Bytes(6, 0), BE16s({1, 0, 0}), Bytes(4, 0),
                        BE16s({channels, bits, 0, 0}), BE32s({rate << 16})})),
      Atom("stts", BE32s({0, 2, length - 1, 1, 1, 1})),
      Atom("stsc", stsc),
      Atom("stsz", BE32s({0, channels * (bits / 8u), length})),
      Offsets(s, stream),
  });
  Bytes minf = Cat({Atom("smhd", BE32s({0, 0})), HandlerAtom("dhlr", "alis", "Apple Alias Data Handler"),
                    DataInfo(), Atom("stbl", stbl)});
  Bytes mdia = Cat({MediaHeader(rate, length), HandlerAtom("mhlr", "soun", "Apple Sound Media Handler"),
                    Atom("minf", minf)});
  // 2400 fits the shorter stereo track too: 8819 sample frames at 22050 Hz are 2399.7 ticks,
  // rounded to the nearest.
  return Atom("trak", Cat({TrackHeader(stream + 1, 2400, true, 0, 0), EditAtom(2400), Atom("mdia", mdia)}));
}

Bytes VideoTrack(const Source& s) {
  // The zero common size means that a size per frame follows; the empty frame 4 keeps its entry.
  Bytes sizes = BE32s({0, 0, 6});
  for (uint32_t size : s.sizes[0]) AppendBE32(sizes, size);
  // Padded to 31 characters, 17 of text and 14 blanks, to fill the 32-byte name field together
  // with its count byte. The entry size of 86 in stsd depends on it.
  Bytes name = Text("Video Format cvid" + std::string(14, ' '));
  Bytes stbl = Cat({
      Atom("stsd", Cat({BE32s({0, 1, 86}), Code("cvid"), Bytes(6, 0), BE16s({1, 1, 1}), Code("appl"),
                        BE32s({1023, 1023}), BE16s({8, 6}), BE32s({0, 0, 0}), BE16s({0}), Bytes{31}, name,
                        BE16s({8, 0xFFFF})})),
      Atom("stts", BE32s({0, 2, 5, 400, 1, 400})),
      Atom("stss", BE32s({0, 2, 1, 4})),
      Atom("stsc", BE32s({0, 1, 1, 1, 1})),
      Atom("stsz", sizes),
      Offsets(s, 0),
  });
  Bytes minf = Cat({Atom("vmhd", Cat({BE32s({1}), BE16s({0x40, 0, 0, 0})})),
                    HandlerAtom("dhlr", "alis", "Apple Alias Data Handler"), DataInfo(), Atom("stbl", stbl)});
  Bytes mdia = Cat({MediaHeader(6000, 2400), HandlerAtom("mhlr", "vide", "Apple Video Media Handler"),
                    Atom("minf", minf)});
  // A region of 10 bytes is a bare rectangle: top 0, left 0, bottom 12, right 16. That is the main
  // header's 16 x 12, while the track header has the bitmap's 8 x 6.
  Bytes clip = Atom("clip", Atom("crgn", BE16s({10, 0, 0, 12, 16})));
  return Atom("trak", Cat({TrackHeader(1, 2400, false, 8, 6), clip, EditAtom(2400), Atom("mdia", mdia)}));
}

Bytes ExpectedMovie(const Source& s) {
  // ctab stores the number of entries less one, so 15 stands for 16 colours.
  Bytes ctab = Cat({BE32s({3957}), BE16s({0, 15})});
  for (uint16_t k = 0; k < 16; ++k) {
    const uint8_t* e = &s.palette[4 * k];
    // RGBQUAD starts with blue and ctab with red, so the bytes are taken backwards. Each moves to
    // the high half of 16 bits with the low half zero: entry 1 becomes 0xEF00, 0x4100, 0x0100.
    AppendBytes(ctab, BE16s({k, static_cast<uint16_t>(e[2] << 8), static_cast<uint16_t>(e[1] << 8),
                             static_cast<uint16_t>(e[0] << 8)}));
  }
  // The closing 4 is the next free track ID, after tracks 1 to 3.
  Bytes mvhd = Cat({BE32s({0, kStamp, kStamp, 6000, 2400, 0x10000}), BE16s({0xFF}), Bytes(10, 0), kIdentity,
                    BE32s({0, 0, 0, 0, 0, 0, 4})});
  Bytes moov = Cat({Atom("mvhd", mvhd), Atom("ctab", ctab), VideoTrack(s),
                    SoundTrack(s, 1, 1, 8, 11025, 4410, {{1, 735}}),
                    // The header says 8820 sample frames; the chunks hold 8819 whole ones
                    // (the last is 2939 and three quarters), and the track is what they hold.
                    SoundTrack(s, 2, 2, 16, 22050, 8819, {{1, 1470}, {4, 735}, {6, 2939}})});
  // mdat has to come first, since Offsets and the comparison in the test both count on it.
  return Cat({Atom("mdat", s.mediaData), Atom("moov", moov)});
}

// ---- Walking both trees ----

const std::set<uint32_t> kContainers = {FCC_moov, FCC_trak, FCC_mdia, FCC_minf, FCC_dinf,
                                        FCC_stbl, FCC_edts, FCC_clip, FCC_dref};

std::string Name(const Bytes& b, size_t at) { return std::string(b.begin() + at + 4, b.begin() + at + 8); }

// Children exactly fill [begin, end): every size lands on the end of its parent.
std::vector<size_t> Children(const Bytes& b, size_t begin, size_t end, const std::string& path) {
  const AtomWalk walk = WalkAtoms(b, begin, end);
  // Fewer than 8 bytes can't hold a size and a type, so they are reported without being read as an
  // atom; the other branch may read both.
  if (walk.stop + 8 > end && walk.stop < end)
    ADD_FAILURE() << path << ": " << end - walk.stop << " stray bytes";
  else if (walk.stop < end)
    ADD_FAILURE() << path << "/" << Name(b, walk.stop) << ": size " << GetBE32(b, walk.stop)
                  << " runs past its parent";
  std::vector<size_t> at;
  for (const FoundAtom& atom : walk.atoms) at.push_back(atom.offset);
  return at;
}

// dref holds 16 bytes of its own before its entries.
size_t FirstChild(const Bytes& b, size_t at) { return at + (Name(b, at) == "dref" ? 16 : 8); }

// path names repeated siblings by their place: moov/trak[2]/mdia.
void Compare(const Bytes& got, size_t g, const Bytes& want, size_t w, const std::string& path) {
  // An ASSERT leaves only this call: the caller goes on with the next sibling.
  ASSERT_EQ(Name(got, g), Name(want, w)) << "at " << path;
  const uint32_t gotSize = GetBE32(got, g), wantSize = GetBE32(want, w);
  EXPECT_EQ(gotSize, wantSize) << path;
  // Past this point the sizes are equal, so one index serves both trees.
  if (gotSize != wantSize) return;
  // Read little-endian to match the FCC_ constants, though the sizes beside it are big-endian.
  const uint32_t type = GetLE32(want, w + 4);
  if (!kContainers.count(type)) {
    // A leaf: every field, byte by byte.
    for (uint32_t i = 8; i < wantSize; ++i)
      if (got[g + i] != want[w + i]) {
        // Only the first differing byte of a leaf is reported, counted from the start of the atom
        // with its header.
        ADD_FAILURE() << path << ": byte " << i << " is " << int(got[g + i]) << ", wanted " << int(want[w + i]);
        return;
      }
    return;
  }
  const size_t gFirst = FirstChild(got, g), wFirst = FirstChild(want, w);
  // Covers what a container holds ahead of its children: dref's version and entry count, and
  // nothing for the others.
  EXPECT_EQ(Bytes(got.begin() + g + 8, got.begin() + gFirst), Bytes(want.begin() + w + 8, want.begin() + wFirst))
      << path;
  std::vector<size_t> gc = Children(got, gFirst, g + gotSize, path);
  std::vector<size_t> wc = Children(want, wFirst, w + wantSize, path);
  std::string gotTypes, wantTypes;
  for (size_t c : gc) gotTypes += Name(got, c) + " ";
  for (size_t c : wc) wantTypes += Name(want, c) + " ";
  // Comparing the joined names catches a missing, extra or misplaced child and prints both lists.
  // It also guarantees equal counts, which the pairing by index below needs.
  ASSERT_EQ(gotTypes, wantTypes) << path;
  for (size_t i = 0; i < gc.size(); ++i) {
    std::string child = path + "/" + Name(want, wc[i]);
    // For the second of three trak atoms same is 3 and before is 1, which gives trak[2]; an only
    // child gets no number.
    int same = 0, before = 0;
    for (size_t j = 0; j < wc.size(); ++j) {
      if (Name(want, wc[j]) != Name(want, wc[i])) continue;
      ++same;
      if (j < i) ++before;
    }
    if (same > 1) child += "[" + std::to_string(before + 1) + "]";
    Compare(got, gc[i], want, wc[i], child);
  }
}

// Pins SOURCE_DATE_EPOCH for the run, since the creation times in the headers, and with them the
// digest, depend on it.
class GoldenAviToMovie : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    const char* old = std::getenv("SOURCE_DATE_EPOCH");
    hadEpoch_ = old != nullptr;
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    if (old) oldEpoch_ = old;
    setenv("SOURCE_DATE_EPOCH", std::to_string(kEpoch).c_str(), 1);
  }
  void TearDown() override {
    // A variable that was set but empty is put back as empty; one that was not set is removed.
    if (hadEpoch_) setenv("SOURCE_DATE_EPOCH", oldEpoch_.c_str(), 1);
    else unsetenv("SOURCE_DATE_EPOCH");
    JobTest::TearDown();
  }
  bool hadEpoch_ = false;
  std::string oldEpoch_;
};

TEST_F(GoldenAviToMovie, EveryAtomAndFieldAsLaidOut) {
  const Source source = MakeSource();
  const std::string avi = Path("golden.avi");
  const std::string mov = Path("golden.mov");
  {
    Bytes bytes = BuildAvi(source.recipe);
    FILE* f = std::fopen(avi.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    // Closing flushes the buffered bytes, so it has to happen before OpenSource reads the file.
    std::fclose(f);
  }
  ASSERT_EQ(OpenSource(avi.c_str(), "golden.avi"), 1) << testing::PrintToString(fake_.Texts());
  ASSERT_EQ(BeginConversion(mov.c_str()), 1) << testing::PrintToString(fake_.Texts());
  ASSERT_EQ(RunConversion(), 1) << testing::PrintToString(fake_.Texts());
  EXPECT_STREQ(gJob.statusText, "Conversion Complete - Re-interleave for best performance");
  EXPECT_TRUE(fake_.Texts().empty()) << testing::PrintToString(fake_.Texts());
  EXPECT_EQ(WorkFilesLeft(), 0);

  const Bytes got = ReadWholeFile(mov);
  const Bytes want = ExpectedMovie(source);
  // Exactly mdat and moov, the second ending on the end of the file.
  std::vector<size_t> top = Children(got, 0, got.size(), "");
  // Fatal, because the checks below index top[1].
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(Name(got, top[0]), "mdat");
  EXPECT_EQ(top[0], 0u);
  EXPECT_EQ(Name(got, top[1]), "moov");
  EXPECT_EQ(top[1] + GetBE32(got, top[1]), got.size());
  // The media data: every chunk's bytes in the AVI's order, 16-bit sound swapped.
  EXPECT_EQ(GetBE32(got, 0), 8 + source.mediaData.size());
  // The size test comes first so that a movie cut short fails here instead of being read past its
  // end.
  EXPECT_TRUE(got.size() >= 8 + source.mediaData.size() &&
              Bytes(got.begin() + 8, got.begin() + 8 + source.mediaData.size()) == source.mediaData);
  // Starts at moov because mdat has just been checked. In the expected movie moov follows mdat's
  // 8-byte header and payload.
  Compare(got, top[1], want, 8 + source.mediaData.size(), "moov");
  EXPECT_EQ(got.size(), want.size());

  EXPECT_PRED_FORMAT2(OutputHasDigest, kGolden, got);
}

}  // namespace
