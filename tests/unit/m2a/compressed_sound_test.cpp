// Compressed sound of a movie in an AVI file: every packet a chunk of its
// own with strh and strf as readers expect them per codec, A-law and mu-law
// as bytes; what its edit list skips; and what is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "avi/avi_format.h"
#include "core/job.h"
#include "tests/support/job_fixture.h"
#include "tests/support/mov_builder.h"
#include "tests/support/riff_walk.h"

namespace {

// Reads two digits a byte and ignores an odd digit at the end. The cases pass adjacent string
// literals, which the language joins, so each quoted group can stand for one little-endian field:
// "22560000" is 22,050.
Bytes Hex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

Bytes Esds(uint8_t objectType, const Bytes& config) { return EsdsAtom(objectType, config); }

// The wave atom a movie keeps around it.
Bytes Wave(const Bytes& inner) {
  Bytes wave = Atom(FourCC("frma"), Bytes{'m', 'p', '4', 'a'});
  AppendBytes(wave, inner);
  return Atom(FCC_wave, wave);
}

// The sample tables of one track, from which SoundMovie lays out the media. Either sizes lists
// every packet or constant gives one size for all; sizes is not read when constant is set.
struct Packets {
  std::vector<uint32_t> sizes;
  // Each entry is first chunk (from 1), samples per chunk and sample description. First chunks
  // must rise, since SoundMovie subtracts neighbours to learn how many chunks an entry covers.
  std::vector<std::array<uint32_t, 3>> stsc;
  // Runs of a sample count and the duration of each sample, in units of the media time scale.
  std::vector<std::pair<uint32_t, uint32_t>> stts;
  uint32_t constant = 0;  // nonzero: stsz gives this size to every sample
};

// A sound-only movie; the packets' bytes follow a pattern, and a first
// packet can be given its own leading bytes.
MovRecipe SoundMovie(const MovSampleDescRecipe& desc, const Packets& packets, uint32_t timeScale,
                     const Bytes& lead = {}, const std::vector<MovEditRecipe>& edits = {}) {
  MovTrackRecipe track;
  track.handler = FCC_soun;
  track.mediaTimeScale = timeScale;
  track.descs = {desc};
  track.stts = packets.stts;
  track.stsc = packets.stsc;
  track.edits = edits;
  // With a constant size the count comes from the first stts run alone, so such packets need all
  // their samples in one run.
  const size_t count = packets.constant ? packets.stts[0].first : packets.sizes.size();
  if (packets.constant) {
    track.stszSampleSize = packets.constant;
    track.stszCount = static_cast<uint32_t>(count);
  } else {
    track.sampleSizes = packets.sizes;
  }
  // Samples go into chunks as stsc says.
  size_t sample = 0;
  for (size_t e = 0; e < packets.stsc.size(); ++e) {
    const uint32_t perChunk = packets.stsc[e][1];
    // Zero marks the last entry, which repeats until the samples run out. For kFivePackets the
    // first entry covers 2 - 1 = 1 chunk of two packets, and the last one puts the remaining three
    // in a second chunk.
    const uint32_t chunks = e + 1 < packets.stsc.size() ? packets.stsc[e + 1][0] - packets.stsc[e][0] : 0;
    for (uint32_t c = 0; (chunks == 0 ? sample < count : c < chunks); ++c) {
      Bytes chunk;
      for (uint32_t s = 0; s < perChunk && sample < count; ++s, ++sample) {
        // The seed changes with the sample number, so a packet that is copied twice or out of
        // order shows up in the comparison.
        Bytes data = PatternBytes(packets.constant ? packets.constant : packets.sizes[sample],
                                  static_cast<uint32_t>(sample + 1));
        // Overwrites the start of the first packet without a check, so that packet must be at
        // least as long as lead.
        if (sample == 0) std::copy(lead.begin(), lead.end(), data.begin());
        AppendBytes(chunk, data);
      }
      track.chunks.push_back(chunk);
    }
  }
  uint64_t duration = 0;
  for (const auto& run : packets.stts) duration += uint64_t{run.first} * run.second;
  track.mediaDuration = static_cast<uint32_t>(duration);
  // Converts to the movie's 600 units a second, rounding down: five packets of 1,024 at 22,050 Hz
  // give 5120 * 600 / 22050 = 139.
  track.duration = static_cast<uint32_t>(duration * 600 / timeScale);
  MovRecipe recipe;
  recipe.duration = track.duration;
  recipe.tracks.push_back(track);
  return recipe;
}

// Builds a sound description with the same general fields for every codec, so sampleSize says 16
// and samplesPerPacket 1,024 even for A-law or MP3. What is special to a codec arrives in extra,
// as atoms placed after the fields.
MovSampleDescRecipe Description(uint32_t format, uint16_t version, uint16_t channels, uint32_t rate, Bytes extra) {
  MovSampleDescRecipe d;
  d.format = format;
  d.version = version;
  d.channels = channels;
  d.sampleSize = 16;
  d.compressionId = version ? -2 : 0;
  // The field is 16.16 fixed point, so rate must stay below 65,536 to fit in 32 bits.
  d.sampleRate = rate << 16;
  d.samplesPerPacket = 1024;
  d.bytesPerPacket = 0;
  d.bytesPerFrame = 0;
  d.bytesPerSample = 2;
  d.extra = std::move(extra);
  return d;
}

// What Convert found in the finished AVI file. Empty chunks stand for a failed conversion or a
// file lacking one of its main parts, so tests look at them before trusting the other fields.
struct Converted {
  AVIStreamHeader strh{};
  Bytes strf;
  std::vector<Bytes> chunks;
  uint32_t indexEntries = 0;
  uint64_t plannedHead = 0;  // what the plan budgets for the head of the file
  uint64_t head = 0;         // and what it takes: RIFF head, hdrl, movi and idx1 heads
};

class CompressedSoundTest : public JobTest {
 protected:
  // Converts the movie; empty chunks when the conversion failed.
  Converted Convert(const MovRecipe& recipe, const std::string& name) {
    Converted seen;
    const Bytes movie = BuildMovie(recipe);
    movie_ = movie;
    const std::string source = WriteTempFile(movie, name + ".mov");
    const std::string out = Path(name + ".avi");
    SetWarnings(1);
    // Each step runs only if the one before it succeeded, and a failure in any of them ends in the
    // same empty result.
    const int ok = OpenSource(source.c_str(), (name + ".mov").c_str()) && BeginConversion(out.c_str()) &&
                   RunConversion();
    // The figure lives in the global job, so it is taken before CloseSource is called.
    seen.plannedHead = gJob.plan.headBytes;
    CloseSource();
    if (!ok) return seen;
    const Bytes avi = ReadWholeFile(out);
    const AviNode riff = WalkAvi(avi);
    const AviNode* hdrl = riff.Child(FCC_hdrl);
    const AviNode* movi = riff.Child(FCC_movi);
    const AviNode* idx1 = riff.Child(FCC_idx1);
    if (!hdrl || !movi || !idx1) return seen;
    const AviNode* strl = hdrl->Child(FCC_strl);
    // Relies on strh being the first child of strl and strf the second; the children are taken by
    // position, not by id.
    std::memcpy(&seen.strh, avi.data() + strl->children[0].Data(), sizeof seen.strh);
    const AviNode& strf = strl->children[1];
    seen.strf.assign(avi.begin() + strf.Data(), avi.begin() + strf.Data() + strf.size);
    for (const AviNode& chunk : movi->children)
      seen.chunks.push_back(Bytes(avi.begin() + chunk.Data(), avi.begin() + chunk.Data() + chunk.size));
    seen.indexEntries = idx1->size / 16;
    // The heads of RIFF and movi take 12 bytes each: id, size and type. hdrl adds 8 for its id and
    // size to its counted size, and idx1 has a head of 8. Chunk data and index entries are not
    // part of the sum.
    seen.head = 12 + 8 + hdrl->size + 12 + 8;
    return seen;
  }

  // The movie's bytes of each sample of the sound track, in order.
  std::vector<Bytes> StoredSamples(const MovRecipe& recipe) const {
    std::vector<Bytes> samples;
    const MovTrackRecipe& track = recipe.tracks[0];
    const std::vector<uint32_t> sizes =
        track.stszSampleSize ? std::vector<uint32_t>(track.stszCount, track.stszSampleSize) : track.sampleSizes;
    // Runs on across chunks. The same entry of sizes both cuts a sample and moves past it, because
    // next is raised only in the loop's step.
    size_t next = 0;
    for (const Bytes& chunk : track.chunks)
      for (size_t at = 0; at < chunk.size(); at += sizes[next++])
        samples.push_back(Bytes(chunk.begin() + at, chunk.begin() + at + sizes[next]));
    return samples;
  }

  std::string Warnings() const {
    std::string all;
    for (int i = 0; i < WarningLineCount(); ++i) all += std::string(WarningLine(i)) + "\n";
    return all;
  }

  Bytes movie_;
};

// Two packets in the first chunk and three in the second, so copying whole movie chunks would give
// the wrong count. The odd sizes 37 and 99 also bring in pad bytes. The 494 bytes last 5,120
// samples, which at 22,050 Hz is 2,127 bytes a second, the 4f080000 in the strf values below.
const Packets kFivePackets = {{100, 37, 250, 8, 99}, {{1, 2, 1}, {2, 3, 1}}, {{5, 1024}}};
// MPEG-2 layer III, 22,050 Hz, mono: the channels come from here.
const Bytes kMp3Mono = {0xFF, 0xF3, 0x40, 0xC4};

struct PacketCase {
  const char* name;
  MovSampleDescRecipe description;
  Packets packets;
  uint32_t timeScale;
  Bytes lead;
  // strh
  uint32_t dwScale, dwRate, dwSampleSize, dwLength;
  const char* strf;  // hex
};

TEST_F(CompressedSoundTest, EveryPacketIsAChunkDescribedAsItsReadersExpect) {
  const std::vector<PacketCase> cases = {
      {"AAC in a movie's wave atom", Description(FCC_mp4a, 1, 2, 22050, Wave(Esds(0x40, Hex("1390")))),
       kFivePackets, 22050, {}, 1024, 22050, 0, 5,
       // tag, channels, rate, bytes a second, 768 a channel, 16, cbSize, config
       "ff00" "0200" "22560000" "4f080000" "0006" "1000" "0200" "1390"},
      {"AAC whose configuration leaves the strf odd",
       Description(FCC_mp4a, 1, 1, 22050, Wave(Esds(0x40, Hex("138856e500")))), kFivePackets, 22050, {}, 1024,
       22050, 0, 5, "ff00" "0100" "22560000" "4f080000" "0003" "1000" "0500" "138856e500"},
      {"AAC in an MP4 file: its configuration gives one channel",
       Description(FCC_mp4a, 0, 2, 44100, Esds(0x40, Hex("1208"))), kFivePackets, 44100, {}, 1024, 44100, 0, 5,
       "ff00" "0100" "44ac0000" "9e100000" "0003" "1000" "0200" "1208"},
      {"MP3: the first frame's header gives one channel", Description(FCC_mp3, 0, 2, 22050, {}),
       {{104, 105, 104, 105, 104}, {{1, 5, 1}}, {{5, 576}}}, 22050, kMp3Mono, 576, 22050, 0, 5,
       // MPEGLAYER3WAVEFORMAT: id 1, flags 2, the largest packet, one frame a block, no delay
       "5500" "0100" "22560000" "9c0f0000" "4002" "0000" "0c00" "0100" "02000000" "6900" "0100" "0000"},
      {"MP3 inside 'mp4a'", Description(FCC_mp4a, 0, 2, 22050, Esds(0x6B, {})),
       {{104, 105, 104, 105, 104}, {{1, 5, 1}}, {{5, 576}}}, 22050, kMp3Mono, 576, 22050, 0, 5,
       "5500" "0100" "22560000" "9c0f0000" "4002" "0000" "0c00" "0100" "02000000" "6900" "0100" "0000"},
      {"AC-3 of one size: its dac3 gives one channel",
       Description(FCC_ac_3, 0, 2, 48000, Atom(FourCC("dac3"), Hex("9008c0"))), {{}, {{1, 3, 1}}, {{3, 1536}}, 128},
       48000, {}, 1536, 48000, 0, 3, "0020" "0100" "80bb0000" "a00f0000" "000f" "1000" "0000"},
      {"A-law whose sample size field says 16", Description(FCC_alaw, 0, 1, 8000, {}),
       {{}, {{1, 100, 1}, {2, 50, 1}}, {{150, 1}}, 1}, 8000, {}, 600, 4800000, 1, 150,
       "0600" "0100" "401f0000" "401f0000" "0100" "0800" "0000"},
      {"mu-law with a sample per run of sound", Description(FCC_ulaw, 1, 2, 8000, {}),
       {{200, 200, 100}, {{1, 2, 1}, {2, 1, 1}}, {{2, 100}, {1, 50}}}, 8000, {}, 600, 4800000, 2, 250,
       "0700" "0200" "401f0000" "803e0000" "0200" "0800" "0000"},
      // An empty sample carries no sound: the chunk holds the others' bytes.
      {"mu-law with an empty sample in a chunk", Description(FCC_ulaw, 1, 2, 8000, {}),
       {{200, 0, 100}, {{1, 2, 1}, {2, 1, 1}}, {{1, 100}, {1, 0}, {1, 50}}}, 8000, {}, 600, 4800000, 2, 150,
       "0700" "0200" "401f0000" "803e0000" "0200" "0800" "0000"},
      {"A-law with a chunk of one empty sample", Description(FCC_alaw, 1, 1, 8000, {}),
       {{200, 0, 100}, {{1, 1, 1}}, {{1, 200}, {1, 0}, {1, 100}}}, 8000, {}, 600, 4800000, 1, 300,
       "0600" "0100" "401f0000" "401f0000" "0100" "0800" "0000"},
  };
  for (const PacketCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left in the job and in the fake's recorded texts, so a failure
    // prints only its own messages.
    ResetForTest(&fake_);
    const MovRecipe recipe = SoundMovie(c.description, c.packets, c.timeScale, c.lead);
    const Converted avi = Convert(recipe, "sound");
    ASSERT_FALSE(avi.chunks.empty()) << ::testing::PrintToString(fake_.Texts());
    EXPECT_EQ(avi.strh.fccType, FCC_auds);
    EXPECT_EQ(avi.strh.dwScale, c.dwScale);
    EXPECT_EQ(avi.strh.dwRate, c.dwRate);
    EXPECT_EQ(avi.strh.dwSampleSize, c.dwSampleSize);
    EXPECT_EQ(avi.strh.dwLength, c.dwLength);
    EXPECT_EQ(avi.strf, Hex(c.strf));
    EXPECT_EQ(avi.plannedHead, avi.head) << "the segments are budgeted by it";
    // The packet codecs must give one AVI chunk for each stored sample, whatever the grouping in
    // the movie.
    std::vector<Bytes> want = StoredSamples(recipe);
    if (c.dwSampleSize) {
      // Bytes of samples: a chunk holds a movie chunk's samples; one
      // without any is left out.
      want.clear();
      for (const Bytes& chunk : recipe.tracks[0].chunks)
        if (!chunk.empty()) want.push_back(chunk);
    }
    EXPECT_EQ(avi.chunks, want);
    EXPECT_EQ(avi.indexEntries, want.size());
  }
}

// A skip of up to one packet at the start counts as encoder delay: all packets are kept and a
// warning gives the time, 1024 / 22050 = 0.046 s. A later start is a cut, and since packets cannot
// be split, copying begins at the packet that holds it: 3,082 / 1,024 falls in packet 3, counted
// from 0.
TEST_F(CompressedSoundTest, AnEncodersDelayIsKeptAndACutStartsAtThePacketHoldingIt) {
  struct EditCase {
    const char* name;
    // In units of the media time scale, here samples, unlike the edit's duration, which is in the
    // movie's 600 units a second.
    int64_t mediaTime;
    size_t firstPacket;
    const char* warning;  // "" when none is due
  };
  const std::vector<EditCase> cases = {
      {"a packet of delay", 1024, 0, "The edit list of trak #0 skips 0.046 s of encoder delay in its sound"},
      {"delay within the first packet", 300, 0, "The edit list of trak #0 skips 0.014 s of encoder delay in its sound"},
      {"a cut inside the fourth packet", 3 * 1024 + 10, 3, ""},
      {"a cut at the fifth packet", 4 * 1024, 4, ""},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTest(&fake_);
    const MovSampleDescRecipe d = Description(FCC_mp4a, 1, 2, 22050, Wave(Esds(0x40, Hex("1390"))));
    // The edit plays from mediaTime to the end of the media, so nothing is cut at the end and the
    // expected packets run to the last one.
    const uint32_t played = static_cast<uint32_t>((5 * 1024 - c.mediaTime) * 600 / 22050);
    const MovRecipe recipe = SoundMovie(d, kFivePackets, 22050, {}, {{played, c.mediaTime}});
    const Converted avi = Convert(recipe, "edited");
    const std::vector<Bytes> stored = StoredSamples(recipe);
    EXPECT_EQ(avi.chunks, std::vector<Bytes>(stored.begin() + static_cast<long>(c.firstPacket), stored.end()));
    EXPECT_EQ(avi.strh.dwLength, stored.size() - c.firstPacket);
    const std::string warnings = Warnings();
    if (*c.warning)
      EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
    else
      EXPECT_EQ(warnings.find("encoder delay"), std::string::npos) << warnings;
  }
}

TEST_F(CompressedSoundTest, ADelayStartsTheSoundPacketsLaterAtTheRateOfAVersion2Description) {
  // Version 2 keeps 1 Hz in the 16.16 field and the rate as a double.
  MovSampleDescRecipe d = Description(FCC_mp4a, 2, 3, 1, Wave(Esds(0x40, Hex("1390"))));
  // The true rate and channel count go here, while the older fields say 1 Hz and three channels.
  // Taking the rate from the wrong field would show in dwRate below.
  d.audioSampleRate = 22050.0;
  d.numAudioChannels = 2;
  // A media time of -1 makes an empty edit, so the sound waits 600 / 600 = 1 second; the 139 units
  // after it are the length of the five packets.
  const MovRecipe recipe = SoundMovie(d, kFivePackets, 22050, {}, {{600, -1}, {139, 0}});
  const Converted avi = Convert(recipe, "delayed");
  ASSERT_EQ(avi.chunks.size(), 5u) << ::testing::PrintToString(fake_.Texts());
  // One second of 22,050 samples is 21.5 packets of 1,024.
  EXPECT_EQ(avi.strh.dwStart, 22u);
  EXPECT_EQ(avi.strh.dwRate, 22050u);
}

// Each case must show its exact message and leave neither an AVI file nor work files behind, so
// the refusal has to come before the output exists or clean up after itself.
TEST_F(CompressedSoundTest, SoundTheAviCannotHoldAsItIsIsRefusedBeforeWriting) {
  struct Refusal {
    const char* name;
    MovSampleDescRecipe description;
    const char* message;
  };
  Bytes damaged = Esds(0x40, Hex("1390"));
  // Skips the atom's 8-byte head, 4 bytes of version and flags and the descriptor's tag. With its
  // top bit clear, 0x7F is a complete length of 127.
  damaged[8 + 4 + 1] = 0x7F;  // the ES descriptor's size runs past the atom
  const std::vector<Refusal> cases = {
      {"an object type no AVI codec names", Description(FCC_mp4a, 0, 2, 22050, Esds(0xDD, Hex("1390"))),
       "Vorbis sound cannot be stored in an AVI file without recompression"},
      {"an object type of no known name", Description(FCC_mp4a, 0, 2, 22050, Esds(0xC0, Hex("1390"))),
       "'mp4a' sound of object type 0xC0 cannot be stored in an AVI file without recompression"},
      {"'mp4a' without an esds", Description(FCC_mp4a, 0, 2, 22050, {}),
       "'mp4a' sound without an esds atom cannot be converted"},
      {"AAC without its configuration", Description(FCC_mp4a, 0, 2, 22050, Esds(0x40, {})),
       "AAC sound without its decoder configuration (esds) cannot be converted"},
      {"a damaged esds", Description(FCC_mp4a, 0, 2, 22050, damaged),
       "The movie's esds atom cannot be read: its descriptors are damaged"},
      {"MP3 of no channels", Description(FCC_mp3, 0, 0, 22050, {}), "MP3 sound of 0 channels cannot be converted"},
      {"MP3 a byte a sample", Description(FCC_mp3, 1, 1, 22050, {}),
       "MP3 sound stored a byte a sample cannot be copied packet for packet"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTest(&fake_);
    // One chunk of 522 samples of one byte each, the layout in which the tables no longer show
    // where an MP3 frame begins.
    const Packets bytes = {{}, {{1, 522, 1}}, {{522, 1}}, 1};
    // The layout is chosen by the case's name, so renaming that case means changing this string
    // too; otherwise it would quietly run with kFivePackets.
    const bool byBytes = std::string(c.name) == "MP3 a byte a sample";
    const Converted avi = Convert(SoundMovie(c.description, byBytes ? bytes : kFivePackets, 22050), "refused");
    EXPECT_TRUE(avi.chunks.empty());
    const std::vector<std::string> texts = fake_.Texts();
    // Compares whole texts, so any change to a message's wording has to be made in the table as
    // well.
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.message), texts.end()) << ::testing::PrintToString(texts);
    EXPECT_FALSE(std::filesystem::exists(Path("refused.avi")));
    EXPECT_EQ(WorkFilesLeft(), 0);
  }
}

}  // namespace
