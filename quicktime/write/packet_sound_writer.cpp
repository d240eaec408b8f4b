// Sound descriptions of compressed sound kept as packets: version 1 with the
// compression ID that says packets of varying size (version 2 for rates the
// 16.16 field cannot hold), and what the coding's decoder needs behind it.
#include <cstring>

#include "quicktime/write/esds_write.h"
#include "quicktime/write/sample_tables_write.h"

namespace {

constexpr uint16_t COMPRESSION_VARIABLE = 0xFFFE;  // -2: packets of varying size
constexpr uint16_t PACKET_SAMPLE_SIZE = 16;        // what readers expect of compressed sound
constexpr uint32_t SOUND_V2_STRUCT_BYTES = 72;

// AAC in a movie: the esds inside a wave atom, behind the data format again
// and an empty 'mp4a', closed by a terminator, where QuickTime looks.
uint32_t WriteEsdsWaveAtom(AtomWriter* writer, const MovieTrack* track) {
  const int64_t start = BeginAtom(writer, FCC_wave);
  const int64_t format = BeginAtom(writer, FCC_frma);
  PutFourCC(writer, track->soundFormat);
  EndAtom(writer, format);
  const int64_t empty = BeginAtom(writer, track->soundFormat);
  PutBE32(writer, 0);
  EndAtom(writer, empty);
  const EsdsConfig esds{0,
                        track->objectType,
                        ES_STREAM_AUDIO,
                        track->largestPacket,
                        track->maxBitrate,
                        track->averageBitrate,
                        track->decoderConfig,
                        track->decoderConfigSize};
  WriteEsdsAtom(writer, &esds);
  PutBE32List(writer, {8, 0});
  return EndAtom(writer, start);
}

uint32_t WriteDac3Atom(AtomWriter* writer, const MovieTrack* track) {
  const int64_t start = BeginAtom(writer, FCC_dac3);
  PutBytes(writer, track->dac3, sizeof track->dac3);
  return EndAtom(writer, start);
}

}  // namespace

uint32_t WritePacketSoundDescriptionAtom(AtomWriter* writer, const MovieTrack* track) {
  if (writer->failed) return 0;
  const bool wide = track->sampleRate > 0xFFFF;
  const int64_t start = BeginAtom(writer, FCC_stsd);
  PutBE32List(writer, {0, 1});
  const int64_t description = AtomWriterPosition(writer);
  PutBE32(writer, 0);
  PutFourCC(writer, track->soundFormat);
  PutZeros(writer, 6);
  PutBE16List(writer, {1, static_cast<uint16_t>(wide ? 2 : 1), 0});
  PutZeros(writer, 4);
  if (wide) {
    PutBE16List(writer, {3, 16, COMPRESSION_VARIABLE, 0});
    PutBE32List(writer, {0x00010000, SOUND_V2_STRUCT_BYTES});
    const double hertz = track->sampleRate;
    uint64_t rateBits = 0;
    std::memcpy(&rateBits, &hertz, sizeof rateBits);
    PutBE64(writer, rateBits);
    // No constant bits, flags or bytes: each packet is as long as it is.
    PutBE32List(writer, {track->channels, 0x7F000000, 0, 0, 0, track->samplesPerPacket});
  } else {
    PutBE16List(writer, {track->channels, PACKET_SAMPLE_SIZE, COMPRESSION_VARIABLE, 0});
    PutBE32(writer, WholeToFixed(track->sampleRate));
    PutBE32List(writer, {track->samplesPerPacket, 0, 0, PACKET_SAMPLE_SIZE / 8});
  }
  if (track->objectType != 0) WriteEsdsWaveAtom(writer, track);
  if (track->hasDac3) WriteDac3Atom(writer, track);
  PatchBE32(writer, description, static_cast<uint32_t>(AtomWriterPosition(writer) - description));
  return EndAtom(writer, start);
}
