// The esds atom: an MPEG-4 elementary stream descriptor around a decoder's
// configuration, for any coding that names itself by an object type (AAC
// sound, MPEG-4 video).
#pragma once

#include <cstdint>

#include "quicktime/atoms.h"
#include "quicktime/write/atom_writer.h"

// Stream types of the decoder configuration.
constexpr uint8_t ES_STREAM_VISUAL = 0x04;
constexpr uint8_t ES_STREAM_AUDIO = 0x05;

struct EsdsConfig {
  uint16_t esId;           // the track's ID, or 0
  uint8_t objectType;      // 0x40 AAC, 0x20 MPEG-4 video, 0x6B MP3
  uint8_t streamType;      // ES_STREAM_AUDIO or ES_STREAM_VISUAL
  uint32_t bufferSize;     // the decoder's buffer, 24 bits
  uint32_t maxBitrate;     // bits a second; 0 when not known
  uint32_t averageBitrate;
  const unsigned char* config;  // decoder specific information; null when none
  uint32_t configSize;
};

// The esds atom, one writer per descriptor; returns its size, 0 on failure.
uint32_t WriteEsdsAtom(AtomWriter* writer, const EsdsConfig* esds);
uint32_t WriteEsDescriptor(AtomWriter* writer, const EsdsConfig* esds);
uint32_t WriteDecoderConfigDescriptor(AtomWriter* writer, const EsdsConfig* esds);
uint32_t WriteDecoderSpecificInfo(AtomWriter* writer, const unsigned char* config, uint32_t size);
uint32_t WriteSLConfigDescriptor(AtomWriter* writer);
// A descriptor's size in its expandable form: 7 bits a byte, high bit set
// on all but the last; the fewest bytes that hold it. Returns the bytes.
uint32_t PutDescriptorSize(AtomWriter* writer, uint32_t size);
