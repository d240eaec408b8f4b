// Sound descriptions as writers lay them out (versions 0, 1 and 2, 'in24'
// with and without a wave atom, 'lpcm' by its flags) load and check into the
// PCM they hold, or are refused with the cause.
#include <cmath>
#include <functional>
#include <limits>

#include "core/job.h"
#include "tests/support/mov_builder.h"
#include "tests/unit/qt_read/qt_read_fixture.h"

namespace {

// A 'wave' atom as ffmpeg writes it for 'in24': frma, then enda.
Bytes WaveWithEnda(uint16_t littleEndian) {
  // The payload is a single big-endian 16-bit word. The cases below expect 0 to give big-endian
  // samples (FCC_twos) and 1 little-endian ones (FCC_sowt).
  Bytes enda;
  AppendBE16(enda, littleEndian);
  Bytes wave = Atom(FourCC("frma"), Bytes{'i', 'n', '2', '4'});
  AppendBytes(wave, Atom(FCC_enda, enda));
  return Atom(FCC_wave, wave);
}

// The same word as in WaveWithEnda, but with no wave atom around it, for a description that
// carries enda directly.
Bytes Enda(uint16_t littleEndian) {
  Bytes enda;
  AppendBE16(enda, littleEndian);
  return Atom(FCC_enda, enda);
}

// Fills only the counts that version 1 adds. A packet is fixed at one sample of one channel, so
// 24-bit stereo is 3 bytes a packet and 6 a frame. Format, channels, sample size and rate stay as
// they were, and the caller sets them where the defaults of Load do not fit.
void Version1(MovSampleDescRecipe& d, uint32_t bytesPerPacket, uint32_t bytesPerFrame, uint32_t bytesPerSample) {
  d.version = 1;
  d.samplesPerPacket = 1;
  d.bytesPerPacket = bytesPerPacket;
  d.bytesPerFrame = bytesPerFrame;
  d.bytesPerSample = bytesPerSample;
}

// 'lpcm' as version 2 lays it out: the old fields hold 3, 16, -2, 0, 1.0.
void Lpcm(MovSampleDescRecipe& d, double rate, uint32_t channels, uint32_t bits, uint32_t flags) {
  // The real layout goes into the version 2 fields further down. A reader that took the old fields
  // at their word would see 3 channels at 1 Hz, since 0x00010000 is 1.0 in 16.16.
  d.format = FCC_lpcm;
  d.version = 2;
  d.channels = 3;
  d.sampleSize = 16;
  d.compressionId = -2;
  d.sampleRate = 0x00010000;
  d.audioSampleRate = rate;
  d.numAudioChannels = channels;
  d.constBitsPerChannel = bits;
  d.formatSpecificFlags = flags;
  // One packet is one interleaved frame: 2 channels of 24 bits give 2 * (24 / 8) = 6 bytes. A case
  // that needs a mismatch must overwrite the field after calling Lpcm.
  d.constBytesPerAudioPacket = channels * (bits / 8);
  d.constLPCMFramesPerAudioPacket = 1;
}

// Without LPCM_FLAG_BIG_ENDIAN these flags mean little-endian samples, so the big-endian cases add
// that flag themselves.
constexpr uint32_t kSignedPacked = LPCM_FLAG_SIGNED | LPCM_FLAG_PACKED;

class SoundDescriptionTest : public MovieReaderTest {
 protected:
  // A sound-only movie of two chunks of `frameBytes`-byte frames whose
  // description `change` lays out.
  int Load(uint32_t frameBytes, const std::function<void(MovTrackRecipe&)>& change,
           const std::function<void(Bytes&, const MovLayout&)>& patch = nullptr) {
    // The tables below have to agree with the chunk data: 100 frames in the first chunk and 50 in
    // the second make 150 samples of one tick each. With 6-byte frames the chunks hold 600 and 300
    // bytes.
    MovRecipe recipe;
    MovTrackRecipe track = SoundTrackRecipe(FCC_twos, 1, 8, 22050,
                                            {PatternBytes(frameBytes * 100, 1), PatternBytes(frameBytes * 50, 2)});
    track.stsc = {{1, 100, 1}, {2, 50, 1}};
    track.stts = {{150, 1}};
    track.stszCount = 150;
    // Runs after the defaults are in place, so a case may replace any of them, and what it leaves
    // alone stays mono 'twos' at 22050 Hz.
    change(track);
    recipe.tracks.push_back(track);
    recipe.duration = 600;
    MovLayout layout;
    Bytes file = BuildMovie(recipe, &layout);
    // Works on the finished bytes, for contents that the builder would not lay out from a recipe.
    // The offsets in `layout` belong to exactly this file.
    if (patch) patch(file, layout);
    OpenBytes(file, "sound.mov");
    // Either stage may refuse, and both give 0 here, so a caller learns the cause from the texts
    // in fake_. The tables are loaded only once the movie records are there.
    if (!LoadMovie(gJob.sourceFile, &gJob.movie)) return 0;
    return LoadTrackTables();
  }
  // Valid only after Load has returned 1. The recipe holds a single track, hence index 0.
  const SoundDescription* Sound() const { return gJob.movie.tracks[0]->soundDescription; }
};

TEST_F(SoundDescriptionTest, LayoutsSettleIntoThePcmTheyHold) {
  struct Case {
    const char* name;
    uint32_t frameBytes;
    std::function<void(MovTrackRecipe&)> change;
    uint32_t format;  // as checked
    uint16_t bits, channels;
    double rate;
    PcmChange change24;  // what the copy into AVI does
  };
  const Case cases[] = {
      {"in24 as ffmpeg writes it, big-endian", 6,
       [](MovTrackRecipe& t) {
         MovSampleDescRecipe& d = t.descs[0];
         d.format = FCC_in24;
         d.channels = 2;
         d.sampleSize = 16;  // the old field, which says nothing here
         // The rate is 16.16 fixed point. 48000 << 16 is 3145728000, which fits 32 bits only when
         // unsigned, hence the suffix on the literal.
         d.sampleRate = 48000u << 16;
         // The 2 bytes a sample contradict the 3 bytes a packet, yet 24 bits are expected: for
         // 'in24' the format settles the size, not this count or the old field.
         Version1(d, 3, 6, 2);
         d.extra = WaveWithEnda(0);
       },
       FCC_twos, 24, 2, 48000, PCM_SWAP_TRIPLES},
      {"in24 whose enda says little-endian", 6,
       [](MovTrackRecipe& t) {
         MovSampleDescRecipe& d = t.descs[0];
         d.format = FCC_in24;
         d.channels = 2;
         d.sampleSize = 16;
         d.sampleRate = 48000u << 16;
         Version1(d, 3, 6, 2);
         // Only the enda word differs from the case before. It turns the result into FCC_sowt,
         // which is already in the byte order of AVI and is copied unchanged.
         d.extra = WaveWithEnda(1);
       },
       FCC_sowt, 24, 2, 48000, PCM_AS_IS},
      {"in24 with enda beside the wave atom", 3,
       [](MovTrackRecipe& t) {
         // Channels and rate are left to Load, which is why 1 channel at 22050 Hz is expected. One
         // channel also makes packet and frame the same 3 bytes.
         t.descs[0].format = FCC_in24;
         Version1(t.descs[0], 3, 3, 3);
         t.descs[0].extra = Enda(1);
       },
       FCC_sowt, 24, 1, 22050, PCM_AS_IS},
      {"in24 in version 0 without a wave atom", 3, [](MovTrackRecipe& t) { t.descs[0].format = FCC_in24; }, FCC_twos,
       24, 1, 22050, PCM_SWAP_TRIPLES},
      {"24-bit twos as GStreamer writes it", 6,
       [](MovTrackRecipe& t) {
         // The format stays the 'twos' of Load, so here the size comes from the sample size field
         // and not from the format.
         MovSampleDescRecipe& d = t.descs[0];
         d.channels = 2;
         d.sampleSize = 24;
         Version1(d, 3, 6, 3);
       },
       FCC_twos, 24, 2, 22050, PCM_SWAP_TRIPLES},
      {"24-bit sowt in version 0", 3,
       [](MovTrackRecipe& t) {
         t.descs[0].format = FCC_sowt;
         t.descs[0].sampleSize = 24;
       },
       FCC_sowt, 24, 1, 22050, PCM_AS_IS},
      {"lpcm 24-bit big-endian at 192 kHz, as ffmpeg writes it", 3,
       [](MovTrackRecipe& t) {
         Lpcm(t.descs[0], 192000.0, 1, 24, kSignedPacked | LPCM_FLAG_BIG_ENDIAN);
         // 192000 does not fit the 16 integer bits of a 16.16 rate, whose limit is 65535. Version
         // 2 carries it as a floating-point number instead, and the time scale is set to match.
         t.mediaTimeScale = 192000;
       },
       FCC_twos, 24, 1, 192000, PCM_SWAP_TRIPLES},
      {"lpcm 16-bit little-endian stereo at 96 kHz", 4,
       [](MovTrackRecipe& t) { Lpcm(t.descs[0], 96000.0, 2, 16, kSignedPacked); }, FCC_sowt, 16, 2, 96000,
       PCM_AS_IS},
      {"lpcm 8-bit unsigned", 1, [](MovTrackRecipe& t) { Lpcm(t.descs[0], 88200.0, 1, 8, LPCM_FLAG_PACKED); },
       FCC_raw, 8, 1, 88200, PCM_AS_IS},
      {"lpcm 8-bit signed", 1, [](MovTrackRecipe& t) { Lpcm(t.descs[0], 8000.0, 1, 8, kSignedPacked); }, FCC_twos, 8,
       1, 8000, PCM_FLIP_SIGN},
      {"lpcm at a fractional rate", 2,
       [](MovTrackRecipe& t) { Lpcm(t.descs[0], 22254.545, 1, 16, kSignedPacked | LPCM_FLAG_BIG_ENDIAN); },
       FCC_twos, 16, 1, 22254.545, PCM_SWAP_PAIRS},
      {"192 kHz cut to its low 16 bits in version 1, the media time scale whole", 6,
       [](MovTrackRecipe& t) {
         MovSampleDescRecipe& d = t.descs[0];
         d.format = FCC_sowt;
         d.channels = 2;
         d.sampleSize = 24;
         // 192000 & 0xFFFF is 60928, so the file claims 60928 Hz. The media time scale has the
         // same low 16 bits, and the check is expected to restore 192000 from it.
         d.sampleRate = (192000u & 0xFFFF) << 16;
         Version1(d, 3, 6, 3);
         t.mediaTimeScale = 192000;
       },
       FCC_sowt, 24, 2, 192000, PCM_AS_IS},
      {"a 16.16 rate below the media time scale's low bits stays", 2,
       [](MovTrackRecipe& t) {
         t.descs[0].sampleSize = 16;
         // The counterpart of the case before: the low 16 bits of 192000 are 60928, not 44100, so
         // the time scale is no whole form of this rate and must not replace it.
         t.descs[0].sampleRate = 44100u << 16;
         t.mediaTimeScale = 192000;
       },
       FCC_twos, 16, 1, 44100, PCM_SWAP_PAIRS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An assertion that ends the test, because Sound() may have no track to read after a failed
    // load. The texts printed with it show why the load was refused.
    ASSERT_EQ(Load(c.frameBytes, c.change), 1) << ::testing::PrintToString(fake_.Texts());
    const SoundDescription* sound = Sound();
    EXPECT_EQ(sound->dataFormat, c.format);
    EXPECT_EQ(sound->sampleSize, c.bits);
    EXPECT_EQ(sound->numberOfChannels, c.channels);
    EXPECT_DOUBLE_EQ(SoundSampleRate(sound), c.rate);
    // Asks with the format and size as checked, not as written in the file. Thus signed 8-bit
    // 'lpcm', settled as FCC_twos, needs its sign flipped, because AVI holds 8-bit PCM unsigned.
    EXPECT_EQ(MoviePcmToAvi(sound->dataFormat, sound->sampleSize), c.change24);
    // Load works on the global gJob, so each pass takes the fixture down and sets it up again. The
    // last SetUp is paired with the TearDown that the test framework runs itself.
    TearDown();
    SetUp();
  }
}

TEST_F(SoundDescriptionTest, LayoutsThatCannotBeCopiedAreRefusedWithTheirCause) {
  // Not a constant expression, so the lambda that uses it has to capture it. That is one reason
  // why `change` is a std::function and not a plain function pointer.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<void(MovTrackRecipe&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"float lpcm", [](MovTrackRecipe& t) { Lpcm(t.descs[0], 48000.0, 1, 32, LPCM_FLAG_FLOAT | LPCM_FLAG_PACKED); },
       "Floating-point sound ('lpcm', 32 bits) cannot be converted"},
      {"non-interleaved lpcm",
       [](MovTrackRecipe& t) { Lpcm(t.descs[0], 48000.0, 2, 16, kSignedPacked | LPCM_FLAG_NON_INTERLEAVED); },
       "Sound whose channels are not interleaved ('lpcm') cannot be converted"},
      {"unsigned 16-bit lpcm", [](MovTrackRecipe& t) { Lpcm(t.descs[0], 48000.0, 1, 16, LPCM_FLAG_PACKED); },
       "Unsigned 16-bit sound ('lpcm') cannot be converted"},
      {"lpcm in packets that are not one frame",
       [](MovTrackRecipe& t) {
         Lpcm(t.descs[0], 48000.0, 2, 24, kSignedPacked);
         // Lpcm has just set 2 * (24 / 8) = 6 bytes. With 8, a packet of one frame no longer
         // matches its channels and bits.
         t.descs[0].constBytesPerAudioPacket = 8;
       },
       "'lpcm' sound of 24 bits in packets of 8 bytes and 1 frames (flags 0xc) cannot be converted"},
      {"lpcm in version 0",
       [](MovTrackRecipe& t) {
         t.descs[0].format = FCC_lpcm;
         t.descs[0].sampleSize = 16;
       },
       "'lpcm' sound without a version 2 sample description cannot be converted"},
      {"32-bit lpcm", [](MovTrackRecipe& t) { Lpcm(t.descs[0], 48000.0, 1, 32, kSignedPacked); },
       "Only 8-bit, 16-bit and 24-bit sound can be converted"},
      {"in32", [](MovTrackRecipe& t) { t.descs[0].format = FCC_in32; },
       "Only 8-bit, 16-bit and 24-bit sound can be converted"},
      {"a version 2 rate of 0", [](MovTrackRecipe& t) { Lpcm(t.descs[0], 0.0, 1, 16, kSignedPacked); },
       "The sound's sample rate of 0.000 Hz cannot be converted"},
      {"a version 2 rate that is no number", [nan](MovTrackRecipe& t) { Lpcm(t.descs[0], nan, 1, 16, kSignedPacked); },
       "The sound's sample rate of nan Hz cannot be converted"},
      {"a version 2 rate past what AVI times", [](MovTrackRecipe& t) { Lpcm(t.descs[0], 1e9, 1, 16, kSignedPacked); },
       "The sound's sample rate of 1000000000.000 Hz cannot be converted"},
      {"more channels than the old field holds",
       [](MovTrackRecipe& t) {
         Lpcm(t.descs[0], 48000.0, 1, 16, kSignedPacked);
         // Set after Lpcm, so the packet size stays that of one channel. In 16 bits 70000 would
         // wrap to 4464, a count that looks plausible, so the check has to see the full value.
         t.descs[0].numAudioChannels = 70000;
       },
       "The audio trak contains 70000 channels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load(2, c.change), 0);
    const std::vector<std::string> texts = fake_.Texts();
    // Guards the front() below, which must not be called on an empty vector. Only the first text
    // is compared, so further ones would not fail the case.
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), c.message);
    TearDown();
    SetUp();
  }
}

// A description that says version 1 but ends before its counts is read as
// version 0 (the bytes behind it are not its fields); one of version 2,
// whose old fields hold only fixed values, is refused.
TEST_F(SoundDescriptionTest, ADescriptionCutBeforeTheFieldsOfItsVersion) {
  // The recipe writes a version 0 description and the patch raises only its version number, so the
  // fields that version promises do not follow.
  for (uint16_t version : {1, 2}) {
    SCOPED_TRACE(version);
    const auto patch = [version](Bytes& file, const MovLayout& layout) {
      // stsd head, version and flags, count; then size, format, reserved, index.
      const size_t at = layout.Offset("moov/trak0/mdia/minf/stbl/stsd") + 16 + 16;
      // The stsd head takes 8 + 4 + 4 bytes and the start of the entry 4 + 4 + 6 + 2, which leads
      // to the version, a big-endian 16-bit field.
      file[at] = 0;
      file[at + 1] = static_cast<uint8_t>(version);
    };
    const int loaded = Load(2, [](MovTrackRecipe& t) { t.descs[0].sampleSize = 16; }, patch);
    if (version == 1) {
      ASSERT_EQ(loaded, 1) << ::testing::PrintToString(fake_.Texts());
      // Zero shows that the bytes behind the short description were not taken for version 1
      // counts.
      EXPECT_EQ(Sound()->bytesPerFrame, 0u);
      EXPECT_EQ(Sound()->sampleSize, 16);
    } else {
      EXPECT_EQ(loaded, 0);
      EXPECT_EQ(fake_.Texts(), std::vector<std::string>{"The sound description of version 2 ends before its fields"});
    }
    TearDown();
    SetUp();
  }
}

// Counts that disagree with the sample size only warn: readers go by the size.
TEST_F(SoundDescriptionTest, PacketCountsThatDisagreeOnlyWarn) {
  // Two channels of 16 bits make 4 bytes a frame, which is what the chunks hold, while the
  // description claims 6. The load must still succeed.
  ASSERT_EQ(Load(4,
                 [](MovTrackRecipe& t) {
                   t.descs[0].sampleSize = 16;
                   t.descs[0].channels = 2;
                   Version1(t.descs[0], 2, 6, 2);
                 }),
            1);
  const std::vector<std::string> lines = WarningLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "The sound description's 6 bytes a frame do not fit 2 channels of 16 bits");
  EXPECT_EQ(lines[1], "  -The sample size is used");
}

}  // namespace
