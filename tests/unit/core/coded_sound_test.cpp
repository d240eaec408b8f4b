// Compressed sound from an AVI file into a movie: a sample per packet, timed
// by what the packets decode to, described as the coding it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/conversion.h"
#include "quicktime/atoms.h"
#include "tests/support/atom_walk.h"
#include "tests/support/avi_builder.h"
#include "tests/support/job_fixture.h"

namespace {

// A packet: a frame header, then filler.
Bytes Packet(std::initializer_list<unsigned char> head, size_t size, uint32_t seed) {
  // PatternBytes fills the full size first and the header then overwrites the front, so `size`
  // counts the header too. Nothing checks it: `size` must be at least the length of `head`.
  Bytes packet = PatternBytes(size, seed);
  size_t i = 0;
  for (unsigned char b : head) packet[i++] = b;
  return packet;
}

const std::initializer_list<unsigned char> kMpeg2Layer3 = {0xFF, 0xF3, 0x40, 0xC4};
const std::initializer_list<unsigned char> kMpeg1Layer3 = {0xFF, 0xFB, 0xC0, 0xC4};
const std::initializer_list<unsigned char> kAc3Mono32k = {0x0B, 0x77, 0xBE, 0x58, 0x8C, 0x40, 0x2F, 0x84};

struct SoundSource {
  uint16_t tag;
  uint16_t channels;
  uint32_t rate;
  // Little-endian: {2, 0, 0x11, 0x90} is a cbSize of 2 and the two bytes it counts.
  Bytes extra;  // cbSize and what follows
  // Each becomes an AVI chunk of its own, an empty one included.
  std::vector<Bytes> packets;
};

// Two frames of video and the sound's chunks after them; the stream header
// claims a length the chunks do not hold.
Bytes BuildSource(const SoundSource& s) {
  AviRecipe recipe = SimpleAviRecipe(2, false);
  AviStreamRecipe sound = AudioStreamRecipe(s.channels, 16, s.rate, 999999);
  sound.wFormatTag = s.tag;
  // Every other coding goes in as 16 bits, A-law too. The A-law test still expects 8 in the movie,
  // so the depth there cannot be a copy of this field.
  sound.wBitsPerSample = s.tag == WAVE_FORMAT_MPEGLAYER3 ? 0 : 16;
  sound.audioExtra = s.extra;
  recipe.streams.push_back(sound);
  // Stream 1, because the sound is pushed after the single video stream of the recipe.
  for (const Bytes& packet : s.packets) recipe.chunks.push_back({MakeChunkId(1, 'w', 'b'), packet, 0});
  return BuildAvi(recipe);
}

class CodedSoundTest : public JobTest {
 protected:
  // Converts the source; the movie's bytes, empty when the conversion failed.
  Bytes Convert(const Bytes& source) {
    const std::string path = Path("clip.AVI");
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(source.data(), 1, source.size(), f);
    fclose(f);
    // Messages from an earlier case would otherwise show up among this one's.
    fake_.Clear();
    EXPECT_TRUE(SetSource(path.c_str(), "clip.AVI")) << ::testing::PrintToString(fake_.Texts());
    EXPECT_TRUE(SetDestination(Path("out.MOV").c_str(), "out.MOV"));
    if (!StartConversion()) return {};
    // The limit of 1,000 steps ends the loop even if a conversion never finishes.
    for (int i = 0; i < 1000 && ConversionRunning(); i++)
      if (!StepConversion(&fake_.display)) FailConversion();
    CloseSource();
    return ReadWholeFile(Path("out.MOV"));
  }
};

// The atom of `type` among `atoms`; one of size 0 when there is none.
FoundAtom Child(const std::vector<FoundAtom>& atoms, uint32_t type) {
  for (const FoundAtom& atom : atoms)
    if (atom.type == type) return atom;
  // Callers test for size 0 before descending, and Body turns it into an empty table.
  return FoundAtom{0, 0, 0};
}

// The sample table of the movie's sound track.
struct SoundTables {
  // Contents without the 8-byte atom header, so offset 0 is the version and flags. All stay empty
  // when no sound track is found.
  Bytes stsd, stts, stsc, stsz, stco, mdhd;
};

Bytes Body(const Bytes& bytes, const FoundAtom& atom) {
  if (atom.size < 8) return {};
  return Bytes(bytes.begin() + atom.offset + 8, bytes.begin() + atom.offset + atom.size);
}

// Walks moov, trak, mdia, minf, stbl. A container's children start 8 bytes in, after its size and
// type. A track lacking one of the atoms on the way is passed over, and a later sound track would
// replace an earlier one.
SoundTables SoundTablesOf(const Bytes& movie) {
  SoundTables tables;
  const FoundAtom moov = Child(ChildAtoms(movie, 0, movie.size()), FCC_moov);
  if (moov.size == 0) return tables;
  for (const FoundAtom& trak : ChildAtoms(movie, moov.offset + 8, moov.offset + moov.size)) {
    if (trak.type != FCC_trak) continue;
    const FoundAtom mdia = Child(ChildAtoms(movie, trak.offset + 8, trak.offset + trak.size), FCC_mdia);
    if (mdia.size == 0) continue;
    const std::vector<FoundAtom> media = ChildAtoms(movie, mdia.offset + 8, mdia.offset + mdia.size);
    const FoundAtom minf = Child(media, FCC_minf);
    const FoundAtom hdlr = Child(media, FCC_hdlr);
    // The subtype follows 8 bytes of header, 4 of version and flags and 4 of component type, hence
    // 16, and 20 bytes to hold it. It is read little-endian because the FCC_ constants keep their
    // first character in the low byte.
    if (minf.size == 0 || hdlr.size < 20 || GetLE32(movie, hdlr.offset + 16) != FCC_soun) continue;
    const FoundAtom stbl = Child(ChildAtoms(movie, minf.offset + 8, minf.offset + minf.size), FCC_stbl);
    if (stbl.size == 0) continue;
    const std::vector<FoundAtom> children = ChildAtoms(movie, stbl.offset + 8, stbl.offset + stbl.size);
    // The order must match the fields of SoundTables. The mdhd comes from the mdia's children, the
    // others from the stbl's.
    tables = {Body(movie, Child(children, FCC_stsd)), Body(movie, Child(children, FCC_stts)),
              Body(movie, Child(children, FCC_stsc)), Body(movie, Child(children, FCC_stsz)),
              Body(movie, Child(children, FCC_stco)), Body(movie, Child(media, FCC_mdhd))};
  }
  return tables;
}

Bytes BE32s(std::initializer_list<uint32_t> values) {
  Bytes out;
  for (uint32_t v : values) AppendBE32(out, v);
  return out;
}

TEST_F(CodedSoundTest, PacketsBecomeSamplesTimedByWhatTheyDecodeTo) {
  struct Case {
    const char* name;
    SoundSource source;
    uint32_t format;
    // Expected in three places: the sound description, the stts and, multiplied by the packet
    // count, the mdhd duration.
    uint32_t samplesPerPacket;
    std::vector<uint32_t> sizes;  // of the packets kept
    Bytes extensions;             // what follows the description's fields
  };
  // The leading 11 is the atom's own size: 8 bytes of header and 3 of content.
  const Bytes dac3 = {0, 0, 0, 11, 'd', 'a', 'c', '3', 0x90, 0x08, 0xC0};
  const Case cases[] = {
      {"MP3, MPEG-2: half the frame of MPEG-1; the empty chunk holds no packet",
       {WAVE_FORMAT_MPEGLAYER3, 1, 22050, {12, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {Packet(kMpeg2Layer3, 104, 1), Bytes{}, Packet(kMpeg2Layer3, 105, 2)}},
       FCC_mp3, 576, {104, 105}, {}},
      {"MP3, MPEG-1",
       {WAVE_FORMAT_MPEGLAYER3, 2, 44100, {}, {Packet(kMpeg1Layer3, 417, 1), Packet(kMpeg1Layer3, 418, 2)}},
       FCC_mp3, 1152, {417, 418}, {}},
      {"AC-3: the dac3 repeats the first sync frame's facts",
       {WAVE_FORMAT_AC3, 1, 32000, {}, {Packet(kAc3Mono32k, 384, 1), Packet(kAc3Mono32k, 384, 2)}},
       FCC_ac_3, 1536, {384, 384}, dac3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes movie = Convert(BuildSource(c.source));
    ASSERT_FALSE(movie.empty()) << ::testing::PrintToString(fake_.Texts());
    const SoundTables t = SoundTablesOf(movie);
    // 8 bytes of version, flags and entry count, 36 of a version 0 sound description, and the 16
    // that version 1 adds.
    ASSERT_GE(t.stsd.size(), 8u + 36 + 16);
    const Bytes fields(t.stsd.begin() + 8, t.stsd.begin() + 8 + 36 + 16);
    const Bytes wantFields = [&] {
      // The description's size takes in its extensions: 52 for MP3, 52 + 11 = 63 for AC-3.
      Bytes b = BE32s({static_cast<uint32_t>(t.stsd.size() - 8)});
      AppendFourCC(b, c.format);
      // Six reserved bytes, data reference 1, then version 1, revision 0 and no vendor.
      AppendBytes(b, Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0});
      // Channels, 16 bits, compression ID -2 and packet size 0. The -2 marks sound whose packets
      // are described by the sample tables.
      AppendBytes(b, Bytes{0, static_cast<unsigned char>(c.source.channels), 0, 16, 0xFF, 0xFE, 0, 0});
      // The rate is 16.16 fixed point, so a rate must be below 65,536 to survive the shift.
      // Samples a packet follow, then 0 bytes a packet and a frame, as packet sizes vary, and 2
      // bytes a decoded sample.
      AppendBytes(b, BE32s({c.source.rate << 16, c.samplesPerPacket, 0, 0, 2}));
      return b;
    }();
    EXPECT_EQ(fields, wantFields);
    EXPECT_EQ(Bytes(t.stsd.begin() + 8 + 36 + 16, t.stsd.end()), c.extensions);
    const uint32_t packets = static_cast<uint32_t>(c.sizes.size());
    // One run covers all packets: for the first case, 2 samples lasting 576 each.
    EXPECT_EQ(t.stts, BE32s({0, 1, packets, c.samplesPerPacket}));
    // A single entry: from chunk 1 on, one sample a chunk, description 1.
    EXPECT_EQ(t.stsc, BE32s({0, 1, 1, 1, 1}));
    // A uniform size of 0 means a size per sample follows. The AC-3 case expects the list too,
    // although both its packets are 384 bytes.
    Bytes sizes = BE32s({0, 0, packets});
    for (uint32_t size : c.sizes) AppendBytes(sizes, BE32s({size}));
    EXPECT_EQ(t.stsz, sizes);
    ASSERT_EQ(t.stco.size(), 8u + 4 * packets);
    EXPECT_EQ(GetBE32(t.stco, 4), packets);
    // The media lasts what the packets decode to, whatever the header says.
    ASSERT_EQ(t.mdhd.size(), 24u);
    EXPECT_EQ(GetBE32(t.mdhd, 12), c.source.rate);
    // For the first case 2 x 576 = 1,152, not the 999,999 of the stream header.
    EXPECT_EQ(GetBE32(t.mdhd, 16), packets * c.samplesPerPacket);
    // Each offset points at its packet's bytes.
    for (uint32_t i = 0; i < packets; ++i) {
      const uint32_t at = GetBE32(t.stco, 8 + 4 * i);
      ASSERT_LE(at + 4, movie.size());
      // The packets of a case share their first byte, so packet 0 stands for all. Indexing by i
      // would hit the empty chunk of the first case.
      EXPECT_EQ(movie[at], c.source.packets[0][0]);
    }
  }
}

TEST_F(CodedSoundTest, AacGetsItsConfigurationInAnEsdsInsideAWaveAtom) {
  SoundSource source{WAVE_FORMAT_AAC, 2, 48000, {2, 0, 0x11, 0x90}, {PatternBytes(300, 1), PatternBytes(200, 2)}};
  const Bytes movie = Convert(BuildSource(source));
  ASSERT_FALSE(movie.empty()) << ::testing::PrintToString(fake_.Texts());
  const SoundTables t = SoundTablesOf(movie);
  ASSERT_GE(t.stsd.size(), 8u + 36 + 16);
  EXPECT_EQ(GetLE32(t.stsd, 12), FCC_mp4a);
  EXPECT_EQ(GetBE32(t.stsd, 8 + 36), 1024u);  // samples a packet
  EXPECT_EQ(t.stts, BE32s({0, 1, 2, 1024}));
  const Bytes wave(t.stsd.begin() + 8 + 36 + 16, t.stsd.end());
  const std::vector<FoundAtom> outer = ChildAtoms(wave, 0, wave.size());
  ASSERT_EQ(outer.size(), 1u);
  EXPECT_EQ(outer[0].type, FCC_wave);
  const std::vector<FoundAtom> inside = ChildAtoms(wave, 8, wave.size());
  // Closed by a terminator: an atom of 8 bytes and type 0.
  ASSERT_EQ(inside.size(), 4u);
  EXPECT_EQ(inside[3].type, 0u);
  EXPECT_EQ(inside[3].size, 8u);
  EXPECT_EQ(inside[0].type, FCC_frma);
  EXPECT_EQ(GetLE32(wave, inside[0].offset + 8), FCC_mp4a);
  EXPECT_EQ(inside[1].type, FCC_mp4a);
  EXPECT_EQ(inside[2].type, FCC_esds);
  // The configuration, as the AVI holds it, in the decoder specific info.
  const Bytes esds(wave.begin() + inside[2].offset, wave.begin() + inside[2].offset + inside[2].size);
  // Tag 5, a length of 2, then the two configuration bytes that follow cbSize in the source.
  const Bytes specific = {0x05, 0x02, 0x11, 0x90};
  EXPECT_NE(std::search(esds.begin(), esds.end(), specific.begin(), specific.end()), esds.end());
  // Skips 12 bytes of atom header, version and flags, 2 of the ES descriptor's tag and length, 3
  // of its ID and flags, and 2 of the decoder configuration's tag and length. This counts on
  // one-byte lengths.
  EXPECT_EQ(esds[12 + 2 + 3 + 2], 0x40);  // object type: AAC
}

TEST_F(CodedSoundTest, ConstantRateCodingsKeepASamplePerSampleFrame) {
  // A-law: a byte a sample, as 8-bit PCM, and the bytes copied unchanged.
  SoundSource source{WAVE_FORMAT_ALAW, 1, 8000, {}, {Bytes{1, 2, 3, 4, 5}, Bytes{6, 7, 8}}};
  Bytes avi = BuildSource(source);
  const Bytes movie = Convert(avi);
  ASSERT_FALSE(movie.empty()) << ::testing::PrintToString(fake_.Texts());
  const SoundTables t = SoundTablesOf(movie);
  ASSERT_GE(t.stsd.size(), 8u + 36);
  EXPECT_EQ(GetLE32(t.stsd, 12), FCC_alaw);
  EXPECT_EQ(GetBE16(t.stsd, 8 + 16), 0u);      // version 0
  EXPECT_EQ(GetBE16(t.stsd, 8 + 26), 8u);      // bits a sample
  // Uniform size 1 and a count of 8, the 5 + 3 bytes of both chunks, so no size list follows.
  EXPECT_EQ(t.stsz, BE32s({0, 1, 8}));
  // Two entries, since the chunks differ: chunk 1 holds 5 samples, chunk 2 holds 3, both with
  // description 1.
  EXPECT_EQ(t.stsc, BE32s({0, 2, 1, 5, 1, 2, 3, 1}));
  const Bytes want = {1, 2, 3, 4, 5};
  EXPECT_NE(std::search(movie.begin(), movie.end(), want.begin(), want.end()), movie.end());
}

TEST_F(CodedSoundTest, WhatCannotBeDescribedFailsByNameAndLeavesNoMovie) {
  const struct {
    const char* name;
    SoundSource source;
    const char* message;
  } cases[] = {
      {"AC-3 without a sync frame first",
       {WAVE_FORMAT_AC3, 1, 32000, {}, {PatternBytes(384, 1)}}, "The AC-3 sound does not begin with a sync frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Convert(BuildSource(c.source)).empty());
    const std::vector<std::string> texts = fake_.Texts();
    // The message may stand anywhere in the list, as others can follow it.
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.message), texts.end()) << ::testing::PrintToString(texts);
    EXPECT_EQ(ConversionOutcome(), CONVERSION_FAILED);
    EXPECT_FALSE(std::filesystem::exists(Path("out.MOV")));
    EXPECT_EQ(WorkFilesLeft(), 0);
  }
}

}  // namespace
