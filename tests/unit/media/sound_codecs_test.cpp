#include <gtest/gtest.h>

#include "media/codecs.h"
#include "media/sound_frames.h"

namespace {

TEST(SoundCodecs, EachCodingIsFoundFromEitherSide) {
  for (const SoundCodec& codec : kSoundCodecs) {
    SCOPED_TRACE(codec.name);
    // Every name a movie gives a coding leads to the same AVI tag, and that
    // tag back to a row of the same coding.
    const SoundCodec* fromMovie = SoundCodecForMovie(codec.movieFormat, codec.objectType);
    ASSERT_NE(fromMovie, nullptr);
    EXPECT_EQ(fromMovie->aviTag, codec.aviTag);
    const SoundCodec* fromAvi = SoundCodecForAviTag(codec.aviTag);
    ASSERT_NE(fromAvi, nullptr);
    EXPECT_STREQ(fromAvi->name, codec.name);
    EXPECT_EQ(SoundCodecForMovie(fromAvi->movieFormat, fromAvi->objectType), fromAvi);
    // Packets need their length in samples; constant-rate sound its sample size.
    EXPECT_NE(codec.framing == SOUND_PACKETS ? codec.samplesPerPacket : codec.bitsPerSample, 0u);
  }
  // PCM has rules of its own; what no row covers is not copied as it is.
  for (uint16_t tag : {uint16_t{0x0001}, WAVE_FORMAT_ADPCM, uint16_t{0x0011}, uint16_t{0x1234}})
    EXPECT_EQ(SoundCodecForAviTag(tag), nullptr) << tag;
  EXPECT_EQ(SoundCodecForMovie(FCC_twos, 0), nullptr);
  EXPECT_EQ(SoundCodecForMovie(FCC_mp4a, 0), nullptr);     // no esds
  EXPECT_EQ(SoundCodecForMovie(FCC_mp4a, 0xDD), nullptr);  // Vorbis
  EXPECT_EQ(SoundCodecForMovie(FCC_mp3, 0)->aviTag, WAVE_FORMAT_MPEGLAYER3);
}

TEST(SoundFrames, MpegAudioFramesTellTheirSamples) {
  const struct {
    const char* name;
    unsigned char header[4];
    uint32_t samples;
  } cases[] = {
      {"MPEG-1 layer III, 44100 Hz (MEncoder)", {0xFF, 0xFB, 0xC0, 0xC4}, 1152},
      {"MPEG-2 layer III, 22050 Hz (ffmpeg)", {0xFF, 0xF3, 0x40, 0xC4}, 576},
      {"MPEG-2.5 layer III, 8000 Hz", {0xFF, 0xE3, 0x18, 0xC4}, 576},
      {"MPEG-1 layer II", {0xFF, 0xFD, 0xA0, 0x04}, 1152},
      {"MPEG-2 layer II", {0xFF, 0xF5, 0xA0, 0x04}, 1152},
      {"MPEG-1 layer I", {0xFF, 0xFF, 0xA0, 0x04}, 384},
      {"no sync", {0xFF, 0x7B, 0xC0, 0xC4}, 0},
      {"reserved version", {0xFF, 0xEB, 0xC0, 0xC4}, 0},
      {"reserved layer", {0xFF, 0xF9, 0xC0, 0xC4}, 0},
      {"bad bit rate", {0xFF, 0xFB, 0xF0, 0xC4}, 0},
      {"reserved sample rate", {0xFF, 0xFB, 0xCC, 0xC4}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Mp3FrameSamples(c.header, 4), c.samples) << c.name;
  const unsigned char mpeg1[] = {0xFF, 0xFB, 0xC0, 0xC4};
  EXPECT_EQ(Mp3FrameSamples(mpeg1, 3), 0u);
}

TEST(SoundFrames, Ac3SyncFramesGiveTheDac3) {
  // The dac3 bytes are what ffmpeg writes for the same streams.
  const struct {
    const char* name;
    unsigned char frame[8];
    unsigned char dac3[3];
    uint16_t channels;
  } cases[] = {
      {"mono, 32000 Hz, 96 kbit/s", {0x0B, 0x77, 0xBE, 0x58, 0x8C, 0x40, 0x2F, 0x84}, {0x90, 0x08, 0xC0}, 1},
      {"5.1, 48000 Hz, 448 kbit/s", {0x0B, 0x77, 0xB5, 0x0B, 0x1E, 0x40, 0xEB, 0xF8}, {0x10, 0x3D, 0xE0}, 6},
      // Stereo: a surround mode before lfeon, which is set here.
      {"stereo with LFE", {0x0B, 0x77, 0, 0, 0x14, 0x40, 0x44, 0x00}, {0x10, 0x15, 0x40}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ac3Info info{};
    ASSERT_EQ(ParseAc3SyncFrame(c.frame, sizeof c.frame, &info), 1);
    unsigned char dac3[3];
    PackDac3(&info, dac3);
    EXPECT_EQ(std::vector<unsigned char>(dac3, dac3 + 3), std::vector<unsigned char>(c.dac3, c.dac3 + 3));
    EXPECT_EQ(Ac3Channels(&info), c.channels);
  }
}

TEST(SoundFrames, WhatIsNoAc3SyncFrameIsRefused) {
  const struct {
    const char* name;
    unsigned char frame[8];
  } cases[] = {
      {"no sync word", {0x0B, 0x78, 0, 0, 0x14, 0x40, 0x44, 0x00}},
      {"reserved sample rate", {0x0B, 0x77, 0, 0, 0xD4, 0x40, 0x44, 0x00}},
      {"frame size code past the table", {0x0B, 0x77, 0, 0, 0x26, 0x40, 0x44, 0x00}},
      {"E-AC-3 (bsid 16)", {0x0B, 0x77, 0, 0, 0x14, 0x80, 0x44, 0x00}},
  };
  for (const auto& c : cases) {
    Ac3Info info{};
    EXPECT_EQ(ParseAc3SyncFrame(c.frame, sizeof c.frame, &info), 0) << c.name;
  }
  const unsigned char shortFrame[] = {0x0B, 0x77, 0, 0, 0x14};
  Ac3Info info{};
  EXPECT_EQ(ParseAc3SyncFrame(shortFrame, sizeof shortFrame, &info), 0);
}

}  // namespace
