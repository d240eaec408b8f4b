#include <gtest/gtest.h>

#include "quicktime/write/esds_write.h"
#include "tests/unit/qt_write/writer_fixture.h"

namespace {

class EsdsTest : public WriterTest {};

TEST_F(EsdsTest, DescriptorSizesTakeTheFewestBytes) {
  const struct {
    uint32_t size;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x81, 0x00}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x81, 0x80, 0x00}},
      {(1u << 28) - 1, {0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Restart();
    AtomWriter* w = Fresh();
    EXPECT_EQ(PutDescriptorSize(w, c.size), c.bytes.size());
    ASSERT_TRUE(FlushAtoms(w));
    EXPECT_EQ(MovieBytes(), c.bytes);
  }
}

// The AudioSpecificConfig of AAC LC at 22050 Hz mono, with its SBR signal,
// as ffmpeg's encoder writes it.
TEST_F(EsdsTest, AacConfigurationIsWrappedInItsDescriptors) {
  const unsigned char config[] = {0x13, 0x88, 0x56, 0xE5, 0x00};
  const EsdsConfig esds{2, 0x40, ES_STREAM_AUDIO, 0x000123, 69000, 64000, config, sizeof config};
  AtomWriter* w = Fresh();
  const uint32_t size = WriteEsdsAtom(w, &esds);
  ASSERT_TRUE(FlushAtoms(w));
  const Bytes want = {
      0, 0, 0, 42, 'e', 's', 'd', 's', 0, 0, 0, 0,
      0x03, 28, 0x00, 0x02, 0x00,                    // ES descriptor: ES ID 2, no flags
      0x04, 20, 0x40, 0x15, 0x00, 0x01, 0x23,        // decoder config: AAC, audio, buffer
      0x00, 0x01, 0x0D, 0x88, 0x00, 0x00, 0xFA, 0x00,  // max and average bit rate
      0x05, 5, 0x13, 0x88, 0x56, 0xE5, 0x00,         // the decoder's own configuration
      0x06, 1, 0x02,                                 // SL config: predefined for MP4
  };
  EXPECT_EQ(size, want.size());
  EXPECT_EQ(MovieBytes(), want);
}

TEST_F(EsdsTest, LargeConfigurationsGetLongerSizes) {
  // A configuration past 127 bytes makes every size around it longer.
  const Bytes config = PatternBytes(200, 7);
  const EsdsConfig esds{1, 0x20, ES_STREAM_VISUAL, 0, 0, 0, config.data(), 200};
  AtomWriter* w = Fresh();
  const uint32_t size = WriteEsdsAtom(w, &esds);
  ASSERT_TRUE(FlushAtoms(w));
  const Bytes bytes = MovieBytes();
  ASSERT_EQ(bytes.size(), size);
  EXPECT_EQ(GetBE32(bytes, 0), size);
  // ES descriptor: 3 + config descriptor (3 + 13 + specific info 3 + 200) + SL (3).
  EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 15), (Bytes{0x03, 0x81, 0x61}));
  EXPECT_EQ(Bytes(bytes.begin() + 18, bytes.begin() + 21), (Bytes{0x04, 0x81, 0x58}));
  EXPECT_EQ(bytes[21], 0x20);
  EXPECT_EQ(bytes[22], 0x11);  // visual
  EXPECT_EQ(Bytes(bytes.begin() + 34, bytes.begin() + 37), (Bytes{0x05, 0x81, 0x48}));
  EXPECT_EQ(Bytes(bytes.begin() + 37, bytes.begin() + 237), config);
  EXPECT_EQ(Bytes(bytes.end() - 3, bytes.end()), (Bytes{0x06, 0x01, 0x02}));
}

TEST_F(EsdsTest, WithoutConfigurationTheSpecificInfoIsLeftOut) {
  const EsdsConfig esds{1, 0x6B, ES_STREAM_AUDIO, 0, 0, 0, nullptr, 0};
  AtomWriter* w = Fresh();
  EXPECT_EQ(WriteEsdsAtom(w, &esds), 12u + 2 + 3 + 2 + 13 + 3);
  ASSERT_TRUE(FlushAtoms(w));
  EXPECT_EQ(MovieBytes()[17], 0x04);
  EXPECT_EQ(MovieBytes()[18], 13);
}

}  // namespace
