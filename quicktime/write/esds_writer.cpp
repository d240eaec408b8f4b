/*
 * Writes nested descriptors whose sizes stand before their contents and vary in length, so the
 * sizes are computed from the inside out before a byte is written. Only the atom around them has
 * its size patched afterwards. The byte counts in the size helpers and in the writers must
 * therefore change together, or a descriptor's stated size no longer matches what follows it.
 */
#include "quicktime/write/esds_write.h"

namespace {

constexpr uint8_t ES_DESCRIPTOR_TAG = 0x03;
constexpr uint8_t DECODER_CONFIG_TAG = 0x04;
constexpr uint8_t DECODER_SPECIFIC_TAG = 0x05;
constexpr uint8_t SL_CONFIG_TAG = 0x06;
constexpr uint8_t SL_PREDEFINED_MP4 = 0x02;
// The expandable size takes at most four bytes of seven bits.
constexpr uint32_t MAX_DESCRIPTOR_SIZE = (1u << 28) - 1;

// Zero still takes one byte, 127 takes one and 128 takes two. The size must be below 2^28, since a
// fifth byte would lead to a shift wider than the value.
uint32_t SizeBytes(uint32_t size) {
  uint32_t bytes = 1;
  while (size >> (7 * bytes)) ++bytes;
  return bytes;
}

// Bytes a descriptor takes whole: tag, size and contents.
uint32_t Whole(uint32_t contents) { return 1 + SizeBytes(contents) + contents; }

uint32_t SpecificInfoBytes(uint32_t configSize) { return configSize ? Whole(configSize) : 0; }
// The 13 bytes are object type 1, stream type 1, buffer size 3 and two bitrates of 4 each.
uint32_t DecoderConfigContents(const EsdsConfig* esds) { return 13 + SpecificInfoBytes(esds->configSize); }
// The 3 bytes are the ID and the flags. For a 2-byte configuration the specific info takes 4, the
// decoder configuration 2 + 17 = 19 and the last descriptor 3, which gives 25.
uint32_t EsContents(const EsdsConfig* esds) { return 3 + Whole(DecoderConfigContents(esds)) + Whole(1); }

void PutByte(AtomWriter* writer, uint8_t value) { PutBytes(writer, &value, 1); }

uint32_t PutHead(AtomWriter* writer, uint8_t tag, uint32_t contents) {
  PutByte(writer, tag);
  return 1 + PutDescriptorSize(writer, contents);
}

}  // namespace

uint32_t PutDescriptorSize(AtomWriter* writer, uint32_t size) {
  const uint32_t bytes = SizeBytes(size);
  // The highest seven bits go first: 300 is 2 * 128 + 44 and becomes 0x82 0x2C.
  for (uint32_t i = bytes; i-- > 0;)
    PutByte(writer, static_cast<uint8_t>((size >> (7 * i) & 0x7F) | (i ? 0x80 : 0)));
  return bytes;
}

uint32_t WriteEsdsAtom(AtomWriter* writer, const EsdsConfig* esds) {
  if (writer->failed) return 0;
  if (esds->configSize > 0 && !esds->config) return FailAtom(writer);
  // The descriptors around the configuration add less than 64 bytes, so their sizes fit in four
  // bytes too. The check comes before BeginAtom, so no atom is left open.
  if (esds->configSize > MAX_DESCRIPTOR_SIZE - 64) return FailAtom(writer);
  const int64_t start = BeginAtom(writer, FCC_esds);
  PutBE32(writer, 0);  // version and flags
  WriteEsDescriptor(writer, esds);
  return EndAtom(writer, start);
}

uint32_t WriteEsDescriptor(AtomWriter* writer, const EsdsConfig* esds) {
  const uint32_t head = PutHead(writer, ES_DESCRIPTOR_TAG, EsContents(esds));
  PutBE16(writer, esds->esId);
  PutByte(writer, 0);  // no dependence, URL or OCR stream
  const uint32_t config = WriteDecoderConfigDescriptor(writer, esds);
  const uint32_t sl = WriteSLConfigDescriptor(writer);
  return head + 3 + config + sl;
}

uint32_t WriteDecoderConfigDescriptor(AtomWriter* writer, const EsdsConfig* esds) {
  const uint32_t head = PutHead(writer, DECODER_CONFIG_TAG, DecoderConfigContents(esds));
  PutByte(writer, esds->objectType);
  // The stream type, not upstream, and the reserved bit that is always set.
  PutByte(writer, static_cast<uint8_t>(esds->streamType << 2 | 1));
  const uint32_t buffer = esds->bufferSize & 0xFFFFFF;
  PutByte(writer, static_cast<uint8_t>(buffer >> 16));
  PutBE16(writer, static_cast<uint16_t>(buffer));
  PutBE32List(writer, {esds->maxBitrate, esds->averageBitrate});
  return head + 13 + WriteDecoderSpecificInfo(writer, esds->config, esds->configSize);
}

uint32_t WriteDecoderSpecificInfo(AtomWriter* writer, const unsigned char* config, uint32_t size) {
  // No configuration means no descriptor at all, as SpecificInfoBytes counts it.
  if (size == 0) return 0;
  const uint32_t head = PutHead(writer, DECODER_SPECIFIC_TAG, size);
  PutBytes(writer, config, size);
  return head + size;
}

uint32_t WriteSLConfigDescriptor(AtomWriter* writer) {
  const uint32_t head = PutHead(writer, SL_CONFIG_TAG, 1);
  PutByte(writer, SL_PREDEFINED_MP4);
  return head + 1;
}
