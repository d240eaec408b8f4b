// The elementary stream descriptor (esds) of MPEG-4 sound and video: nested
// descriptors, each a tag, a size in 7-bit groups and its fields.
#include <cstdlib>
#include <cstring>

#include "platform/messages.h"
#include "quicktime/read/movie_read.h"

namespace {

constexpr uint8_t TAG_ES = 0x03;
constexpr uint8_t TAG_DECODER_CONFIG = 0x04;
constexpr uint8_t TAG_DECODER_SPECIFIC = 0x05;
// A size takes at most four bytes of seven bits.
constexpr int MAX_SIZE_BYTES = 4;
// objectTypeIndication, stream type, buffer size (24 bits), two bitrates.
constexpr uint32_t DECODER_CONFIG_FIELDS = 13;

struct Descriptor {
  uint8_t tag;
  uint32_t at;    // its fields, from the start of the body
  uint32_t size;  // of its fields
};

// The descriptor at `at`, whose fields must lie within `end`.
int ReadDescriptor(const unsigned char* body, uint32_t at, uint32_t end, Descriptor* descriptor) {
  if (at >= end) return 0;
  descriptor->tag = body[at++];
  uint32_t size = 0;
  for (int i = 0;; ++i) {
    if (i == MAX_SIZE_BYTES || at >= end) return 0;
    const unsigned char byte = body[at++];
    size = size << 7 | (byte & 0x7F);
    if (!(byte & 0x80)) break;
  }
  if (size > end - at) return 0;
  descriptor->at = at;
  descriptor->size = size;
  return 1;
}

// The first descriptor of `tag` among those from `at` to `end`: 1 found,
// 0 not there, -1 when a descriptor on the way is damaged.
int FindDescriptor(const unsigned char* body, uint32_t at, uint32_t end, uint8_t tag, Descriptor* found) {
  while (at < end) {
    if (!ReadDescriptor(body, at, end, found)) return -1;
    if (found->tag == tag) return 1;
    at = found->at + found->size;
  }
  return 0;
}

int ReadDecoderConfig(const unsigned char* body, const Descriptor& config, EsDescriptor* es) {
  if (config.size < DECODER_CONFIG_FIELDS) return 0;
  const unsigned char* fields = body + config.at;
  es->objectType = fields[0];
  es->streamType = static_cast<uint8_t>(fields[1] >> 2);
  es->bufferSize = static_cast<uint32_t>(fields[2]) << 16 | LoadBE16(fields + 3);
  es->maxBitrate = LoadBE32(fields + 5);
  es->avgBitrate = LoadBE32(fields + 9);
  const uint32_t end = config.at + config.size;
  Descriptor specific = {};
  const int found = FindDescriptor(body, config.at + DECODER_CONFIG_FIELDS, end, TAG_DECODER_SPECIFIC, &specific);
  if (found < 0) return 0;
  if (found) {
    es->configOffset = specific.at;
    es->configLength = specific.size;
  }
  return 1;
}

}  // namespace

int ParseEsds(const unsigned char* body, uint32_t length, EsDescriptor* es) {
  *es = EsDescriptor{};
  // Version and flags come first.
  if (length < 4) return 0;
  Descriptor descriptor = {};
  if (!ReadDescriptor(body, 4, length, &descriptor)) return 0;
  // Some writers leave out the ES descriptor around the decoder config.
  if (descriptor.tag == TAG_DECODER_CONFIG) return ReadDecoderConfig(body, descriptor, es);
  if (descriptor.tag != TAG_ES || descriptor.size < 3) return 0;
  // ES_ID, then flags that say which optional fields follow.
  const uint32_t end = descriptor.at + descriptor.size;
  const unsigned char flags = body[descriptor.at + 2];
  uint32_t at = descriptor.at + 3;
  if (flags & 0x80) at += 2;  // dependsOn_ES_ID
  if (flags & 0x40) {         // URL, its length first
    if (at >= end) return 0;
    at += 1u + body[at];
  }
  if (flags & 0x20) at += 2;  // OCR_ES_Id
  if (at > end) return 0;
  Descriptor config = {};
  if (FindDescriptor(body, at, end, TAG_DECODER_CONFIG, &config) != 1) return 0;
  return ReadDecoderConfig(body, config, es);
}

int ReadEsdsConfig(MovTrack* track, FileHandle file, int64_t contents, uint64_t size) {
  const int64_t start = FileTell(file);
  if (start < 0) return 0;
  if (size < 8 || size - 8 > MAX_DECODER_CONFIG) {
    DisplayMessage(MSG_ERROR, "The movie's esds atom is too large");
    return 0;
  }
  const uint32_t length = static_cast<uint32_t>(size - 8);
  unsigned char* body = static_cast<unsigned char*>(std::malloc(length ? length : 1));
  if (!body) {
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return 0;
  }
  EsDescriptor es = {};
  int ok = FileSeek(file, contents, FILE_SEEK_SET) == contents &&
           FileRead(file, body, length) == static_cast<long>(length);
  if (ok && !ParseEsds(body, length, &es)) {
    DisplayMessage(MSG_ERROR, "The movie's esds atom cannot be read: its descriptors are damaged");
    ok = 0;
  }
  if (ok) {
    track->objectType = es.objectType;
    track->avgBitrate = es.avgBitrate;
    ok = SetDecoderConfig(track, body + es.configOffset, es.configLength);
  }
  std::free(body);
  return ok && FileSeek(file, start, FILE_SEEK_SET) >= 0;
}

int SetDecoderConfig(MovTrack* track, const unsigned char* bytes, uint32_t length) {
  std::free(track->decoderConfig);
  track->decoderConfig = nullptr;
  track->decoderConfigLength = 0;
  if (length == 0) return 1;
  track->decoderConfig = static_cast<unsigned char*>(std::malloc(length));
  if (!track->decoderConfig) {
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return 0;
  }
  std::memcpy(track->decoderConfig, bytes, length);
  track->decoderConfigLength = length;
  return 1;
}

namespace {

// Bits of a configuration, most significant first.
struct BitReader {
  const unsigned char* bytes;
  uint32_t length;
  uint32_t at;  // in bits
};

int TakeBits(BitReader* reader, int count, uint32_t* value) {
  if (static_cast<uint64_t>(reader->at) + count > uint64_t{reader->length} * 8) return 0;
  uint32_t bits = 0;
  for (int i = 0; i < count; ++i, ++reader->at)
    bits = bits << 1 | ((reader->bytes[reader->at / 8] >> (7 - reader->at % 8)) & 1);
  *value = bits;
  return 1;
}

constexpr uint32_t kAacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                  22050, 16000, 12000, 11025, 8000,  7350};
// Channel configurations 1 to 7; 0 leaves them to a program config element.
constexpr uint8_t kAacChannels[] = {0, 1, 2, 3, 4, 5, 6, 8};
// acmod: 1+1, 1/0, 2/0, 3/0, 2/1, 3/1, 2/2, 3/2.
constexpr uint8_t kAc3Channels[] = {2, 1, 2, 3, 3, 4, 4, 5};

}  // namespace

int ParseAacConfig(const unsigned char* bytes, uint32_t length, AacConfig* config) {
  *config = AacConfig{};
  BitReader reader = {bytes, length, 0};
  uint32_t objectType = 0, rateIndex = 0, channels = 0;
  if (!TakeBits(&reader, 5, &objectType)) return 0;
  if (objectType == 31) {
    uint32_t more = 0;
    if (!TakeBits(&reader, 6, &more)) return 0;
    objectType = 32 + more;
  }
  if (!TakeBits(&reader, 4, &rateIndex)) return 0;
  uint32_t rate = 0;
  if (rateIndex == 15) {
    if (!TakeBits(&reader, 24, &rate)) return 0;
  } else if (rateIndex < sizeof kAacRates / sizeof kAacRates[0]) {
    rate = kAacRates[rateIndex];
  }
  if (!TakeBits(&reader, 4, &channels)) return 0;
  config->objectType = static_cast<uint8_t>(objectType);
  config->sampleRate = rate;
  config->channels = channels < sizeof kAacChannels ? kAacChannels[channels] : 0;
  return 1;
}

uint8_t Ac3ConfigChannels(const unsigned char* bytes, uint32_t length) {
  // fscod (2), bsid (5), bsmod (3), acmod (3), lfeon (1).
  BitReader reader = {bytes, length, 10};
  uint32_t acmod = 0, lfe = 0;
  if (!TakeBits(&reader, 3, &acmod) || !TakeBits(&reader, 1, &lfe)) return 0;
  return static_cast<uint8_t>(kAc3Channels[acmod] + lfe);
}
