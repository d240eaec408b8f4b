// The esds reader: descriptors as writers lay them out (sizes in one to four
// bytes, optional ES fields, no ES descriptor at all), and damaged ones; the
// AAC configuration it carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quicktime/read/movie_read.h"
#include "tests/support/bytes.h"

namespace {

Bytes Hex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

struct EsdsCase {
  const char* name;
  const char* body;  // hex, version and flags first
  int parsed;
  uint8_t objectType;
  uint32_t avgBitrate;
  const char* config;  // hex of the decoder specific info
};

const EsdsCase kEsdsCases[] = {
    // ffmpeg: every size in four bytes, an SL config descriptor after.
    {"ffmpeg", "00000000" "03808080250002000480808017401500000000010d880000ee62" "0580808005138856e500" "068080800102",
     1, 0x40, 0xee62, "138856e500"},
    // GStreamer: one-byte sizes.
    {"one byte sizes", "00000000" "031c000200" "0414401500000000015d3d0000e9e8" "0505138856e500" "060102", 1, 0x40, 0xe9e8,
     "138856e500"},
    // MP3 in an MP4 file: no decoder specific info.
    {"mp3 without config", "00000000" "038080801b000200" "048080800d6b150000000000fb890000fb89" "068080800102", 1, 0x6B,
     0xfb89, ""},
    // dependsOn_ES_ID, a URL of 3 bytes and OCR_ES_Id before the config.
    {"optional es fields", "00000000" "031e0001e0" "1234" "03616263" "5678" "0411401500000000000000000003e8" "05021208",
     1, 0x40, 1000, "1208"},
    // No ES descriptor around the decoder config.
    {"bare decoder config", "00000000" "0411401500000000000000000007d0" "05021390", 1, 0x40, 2000, "1390"},
    {"specific info past its descriptor", "00000000" "03170002000412401500000000000000000003e80505121008", 0, 0, 0, ""},
    {"size runs past the atom", "00000000" "03ff7f000200", 0, 0, 0, ""},
    {"size of five bytes", "00000000" "038080808001" "00", 0, 0, 0, ""},
    {"no decoder config", "00000000" "0305000200" "060102", 0, 0, 0, ""},
    {"decoder config too short", "00000000" "030a000200" "04054015000000", 0, 0, 0, ""},
    {"version only", "00000000", 0, 0, 0, ""},
    {"empty", "", 0, 0, 0, ""},
};

TEST(EsdsTest, DescriptorsAsWritersLayThemOut) {
  for (const EsdsCase& c : kEsdsCases) {
    SCOPED_TRACE(c.name);
    const Bytes body = Hex(c.body);
    EsDescriptor es = {};
    ASSERT_EQ(ParseEsds(body.data(), static_cast<uint32_t>(body.size()), &es), c.parsed);
    if (!c.parsed) continue;
    EXPECT_EQ(es.objectType, c.objectType);
    EXPECT_EQ(es.streamType, 5);  // audio
    EXPECT_EQ(es.avgBitrate, c.avgBitrate);
    ASSERT_LE(uint64_t{es.configOffset} + es.configLength, body.size());
    EXPECT_EQ(Bytes(body.begin() + es.configOffset, body.begin() + es.configOffset + es.configLength), Hex(c.config));
  }
}

struct AacCase {
  const char* config;
  int parsed;
  uint8_t objectType;
  uint32_t sampleRate;
  uint8_t channels;
};

const AacCase kAacCases[] = {
    {"1208", 1, 2, 44100, 1},        // LC, 44.1 kHz, mono
    {"1390", 1, 2, 22050, 2},        // LC, 22.05 kHz, stereo
    {"138856e500", 1, 2, 22050, 1},  // with the SBR sync extension ffmpeg adds
    {"2b88", 1, 5, 22050, 1},        // HE-AAC
    {"1780562210", 1, 2, 44100, 2},  // an explicit rate
    {"f8e640", 1, 39, 48000, 2},     // object type escape (ER AAC ELD)
    {"15b8", 1, 2, 8000, 8},         // channel configuration 7 is 7.1
    {"1780", 0, 0, 0, 0},            // an explicit rate cut short
    {"10", 0, 0, 0, 0},
    {"", 0, 0, 0, 0},
};

TEST(EsdsTest, AacConfigurationsTellRateAndChannels) {
  for (const AacCase& c : kAacCases) {
    SCOPED_TRACE(c.config);
    const Bytes bytes = Hex(c.config);
    AacConfig aac = {};
    ASSERT_EQ(ParseAacConfig(bytes.data(), static_cast<uint32_t>(bytes.size()), &aac), c.parsed);
    if (!c.parsed) continue;
    EXPECT_EQ(aac.objectType, c.objectType);
    EXPECT_EQ(aac.sampleRate, c.sampleRate);
    EXPECT_EQ(aac.channels, c.channels);
  }
}

TEST(EsdsTest, Ac3ChannelsFromTheModeAndTheLowFrequencyChannel) {
  // fscod, bsid, bsmod, then acmod and lfeon: 3/2 with LFE is 5.1.
  const Bytes surround = Hex("103de0");
  EXPECT_EQ(Ac3ConfigChannels(surround.data(), 3), 6);
  const Bytes mono = Hex("9008c0");  // ffmpeg's dac3 of a mono stream
  EXPECT_EQ(Ac3ConfigChannels(mono.data(), 3), 1);
  EXPECT_EQ(Ac3ConfigChannels(mono.data(), 1), 0);
}

}  // namespace
