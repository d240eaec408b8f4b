// What the headers of compressed sound frames tell both formats: the
// sample frames an MPEG audio frame decodes to, and the AC-3 stream facts
// a movie's dac3 repeats.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/byte_order.h"

// Sample frames the MPEG audio frame whose header starts `bytes` decodes
// to; 0 when the bytes do not start a frame header.
inline uint32_t Mp3FrameSamples(const unsigned char* bytes, size_t count) {
  if (count < 4) return 0;
  const uint32_t header = LoadBE32(bytes);
  if ((header >> 21) != 0x7FF) return 0;
  const uint32_t version = header >> 19 & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const uint32_t layer = header >> 17 & 3;    // 1: III, 2: II, 3: I
  const uint32_t bitrate = header >> 12 & 15;
  const uint32_t rate = header >> 10 & 3;
  if (version == 1 || layer == 0 || bitrate == 15 || rate == 3) return 0;
  if (layer == 3) return 384;
  if (layer == 2 || version == 3) return 1152;
  return 576;
}

// The stream facts of an AC-3 sync frame, as a dac3 box holds them.
struct Ac3Info {
  uint8_t fscod;
  uint8_t bsid;
  uint8_t bsmod;
  uint8_t acmod;
  uint8_t lfeon;
  uint8_t bitRateCode;
};

constexpr uint8_t AC3_MAX_BSID = 10;  // beyond it the stream is E-AC-3
constexpr uint32_t AC3_DAC3_BYTES = 3;

// Reads the sync frame whose head starts `bytes`. 0 when they hold no
// AC-3 sync frame (E-AC-3 included: its header differs).
inline int ParseAc3SyncFrame(const unsigned char* bytes, size_t count, Ac3Info* info) {
  if (count < 8 || bytes[0] != 0x0B || bytes[1] != 0x77) return 0;
  const uint8_t fscod = bytes[4] >> 6;
  const uint8_t frmsizecod = bytes[4] & 0x3F;
  const uint8_t bsid = bytes[5] >> 3;
  if (fscod == 3 || frmsizecod > 37 || bsid > AC3_MAX_BSID) return 0;
  info->fscod = fscod;
  info->bsid = bsid;
  info->bsmod = bytes[5] & 7;
  info->acmod = bytes[6] >> 5;
  // Behind acmod come mixing levels only some channel layouts have, then lfeon.
  uint32_t bit = 3;
  if ((info->acmod & 1) && info->acmod != 1) bit += 2;
  if (info->acmod & 4) bit += 2;
  if (info->acmod == 2) bit += 2;
  const uint32_t field = LoadBE16(bytes + 6);
  info->lfeon = static_cast<uint8_t>(field >> (15 - bit) & 1);
  info->bitRateCode = frmsizecod >> 1;
  return 1;
}

// The three bytes of a dac3 box.
inline void PackDac3(const Ac3Info* info, unsigned char out[AC3_DAC3_BYTES]) {
  const uint32_t bits = static_cast<uint32_t>(info->fscod) << 22 | static_cast<uint32_t>(info->bsid) << 17 |
                        static_cast<uint32_t>(info->bsmod) << 14 | static_cast<uint32_t>(info->acmod) << 11 |
                        static_cast<uint32_t>(info->lfeon) << 10 | static_cast<uint32_t>(info->bitRateCode) << 5;
  out[0] = static_cast<unsigned char>(bits >> 16);
  out[1] = static_cast<unsigned char>(bits >> 8);
  out[2] = static_cast<unsigned char>(bits);
}

// Channels an AC-3 stream carries: its layout's, and the LFE channel.
inline uint16_t Ac3Channels(const Ac3Info* info) {
  static const uint8_t kLayoutChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  return static_cast<uint16_t>(kLayoutChannels[info->acmod & 7] + info->lfeon);
}
