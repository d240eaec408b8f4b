// Compressed sound of a movie in an AVI file: packets (MP3, AAC, AC-3) one
// per chunk, timed by dwScale samples a packet over dwRate; A-law and mu-law
// as bytes of 8-bit samples. The strf is a WAVEFORMATEX with what each
// codec's readers expect behind it.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/messages.h"
#include "core/convert_m2a.h"

namespace {

// MPEGLAYER3WAVEFORMAT after its WAVEFORMATEX: wID, fdwFlags, nBlockSize,
// nFramesPerBlock, nCodecDelay.
constexpr uint16_t MP3_EXTRA_BYTES = 12;
constexpr uint16_t MPEGLAYER3_ID_MPEG = 1;
constexpr uint32_t MPEGLAYER3_FLAG_PADDING_OFF = 2;
// The largest AC-3 frame.
constexpr uint16_t AC3_BLOCK_ALIGN = 3840;
// What a raw AAC frame of one channel can take at most.
constexpr uint16_t AAC_CHANNEL_BYTES = 768;

uint32_t WholeHertz(const SoundDescription* sound) {
  const double rate = SoundSampleRate(sound);
  return rate >= 4294967295.0 ? UINT32_MAX : rate > 0.0 ? static_cast<uint32_t>(rate) : 0;
}

// What the first packet's MPEG audio header says (0 for what it cannot).
struct Mp3Header {
  uint8_t channels;
  uint32_t samples;  // a frame's
};

Mp3Header ReadMp3Header(const InterleavePlan* plan, uint32_t trackIndex, FileHandle source) {
  Mp3Header header = {};
  if (plan->trackRecords[trackIndex] == 0) return header;
  const int64_t at = static_cast<int64_t>(plan->firstOffset[trackIndex]);
  const int64_t back = FileTell(source);
  unsigned char bytes[4];
  const int read = back >= 0 && FileSeek(source, at, FILE_SEEK_SET) == at && ReadBytes(source, bytes, sizeof bytes);
  if (back >= 0) FileSeek(source, back, FILE_SEEK_SET);
  // Sync, then the version (1: reserved) and the layer (1: layer III).
  if (!read || bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return header;
  const uint32_t version = (bytes[1] >> 3) & 3;
  const uint32_t layer = (bytes[1] >> 1) & 3;
  if (version == 1 || layer != 1) return header;
  header.channels = (bytes[3] >> 6) == 3 ? 1 : 2;
  header.samples = version == 3 ? 1152 : 576;
  return header;
}

// Samples of sound a packet holds, by the duration the movie gives its
// first packet; else what the coding always takes.
uint32_t PacketSamples(const MovTrack* track, const TrackTables* tables, uint32_t fallback, FileHandle source) {
  const SoundDescription* sound = track->soundDescription;
  const uint32_t timeScale = tables->edits.mediaTimeScale;
  SampleTimeCursor cursor = {};
  StartSampleTimes(tables, &cursor);
  SampleTime first = {};
  if (timeScale != 0 && tables->timeToSampleCount != 0 && NextSampleTime(&cursor, source, &first) &&
      first.duration != 0) {
    const double samples = std::round(first.duration * SoundSampleRate(sound) / timeScale);
    if (samples >= 1.0 && samples <= 65536.0 * 16) return static_cast<uint32_t>(samples);
  }
  return fallback;
}

int SetExtra(AviStreamRecords* stream, const unsigned char* bytes, uint16_t count) {
  stream->audioExtended = 1;
  stream->audioExtraBytes = count;
  if (count == 0) return 1;
  stream->audioExtra = static_cast<unsigned char*>(std::malloc(count));
  if (!stream->audioExtra) {
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return 0;
  }
  std::memcpy(stream->audioExtra, bytes, count);
  return 1;
}

uint16_t ClampU16(uint64_t value) { return value > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(value); }

}  // namespace

const SoundCodec* TrackSoundCodec(const MovTrack* track) {
  if (!track || track->mediaType != FCC_soun || !track->soundDescription) return nullptr;
  return SoundCodecForMovie(track->soundDescription->dataFormat, track->objectType);
}

int IsPacketSound(const MovTrack* track) {
  const SoundCodec* codec = TrackSoundCodec(track);
  return codec && codec->framing == SOUND_PACKETS;
}

uint32_t AudioFormatBytes(const MovTrack* track) {
  const SoundCodec* codec = TrackSoundCodec(track);
  if (!codec) return sizeof(PCMWAVEFORMAT);
  uint32_t extra = 0;
  if (codec->aviTag == WAVE_FORMAT_MPEGLAYER3) extra = MP3_EXTRA_BYTES;
  if (codec->aviTag == WAVE_FORMAT_AAC) extra = track->decoderConfigLength;
  return sizeof(PCMWAVEFORMAT) + 2 + extra;
}

double CompressedBytesPerSecond(const MovieFile* movie, const InterleavePlan* plan, uint32_t trackIndex) {
  const MovTrack* track = movie->tracks[trackIndex];
  const SoundDescription* sound = track->soundDescription;
  if (!IsPacketSound(track)) return static_cast<double>(WholeHertz(sound)) * sound->numberOfChannels;
  // The packets' bytes over the time they play.
  const TrackSpan* span = &plan->spans[trackIndex];
  const double seconds = span->mediaTimeScale ? static_cast<double>(span->mediaDuration) / span->mediaTimeScale : 0.0;
  return seconds > 0.0 ? plan->trackBytes[trackIndex] / seconds : 0.0;
}

int CompressedSoundHeaders(const MovieFile* movie, const InterleavePlan* plan, uint32_t trackIndex,
                           FileHandle source, AviStreamRecords* stream) {
  const MovTrack* track = movie->tracks[trackIndex];
  const SoundCodec* codec = TrackSoundCodec(track);
  const TrackTables* tables = TrackTablesFor(&movie->tables, trackIndex);
  if (!codec || !tables) return 0;
  const SoundDescription* sound = track->soundDescription;
  AVIStreamHeader& header = stream->header;
  PCMWAVEFORMAT& format = stream->audioFormat;
  const uint32_t rate = WholeHertz(sound);
  format = PCMWAVEFORMAT{};
  format.wFormatTag = codec->aviTag;
  format.nChannels = sound->numberOfChannels;
  format.nSamplesPerSec = rate;
  const double bytesPerSecond = CompressedBytesPerSecond(movie, plan, trackIndex);
  format.nAvgBytesPerSec = bytesPerSecond >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(bytesPerSecond);

  if (codec->framing != SOUND_PACKETS) {
    // Bytes of 8-bit samples, timed as PCM is.
    format.nBlockAlign = sound->numberOfChannels;
    format.wBitsPerSample = 8;
    header.dwSampleSize = sound->numberOfChannels;
    return SetExtra(stream, nullptr, 0);
  }

  uint32_t fallback = 1024;
  const unsigned char* extra = nullptr;
  uint16_t extraBytes = 0;
  unsigned char mp3[MP3_EXTRA_BYTES];
  if (codec->aviTag == WAVE_FORMAT_MPEGLAYER3) {
    const Mp3Header first = ReadMp3Header(plan, trackIndex, source);
    if (first.channels) format.nChannels = first.channels;
    fallback = first.samples ? first.samples : rate <= 28000 ? 576 : 1152;
    format.nBlockAlign = rate <= 28000 ? 576 : 1152;
    format.wBitsPerSample = 0;
    const double delay = tables->edits.mediaTimeScale
                             ? static_cast<double>(plan->keptDelay[trackIndex]) * rate / tables->edits.mediaTimeScale
                             : 0.0;
    StoreLE16(mp3, MPEGLAYER3_ID_MPEG);
    StoreLE32(mp3 + 2, MPEGLAYER3_FLAG_PADDING_OFF);
    StoreLE16(mp3 + 6, ClampU16(plan->largestRecord[trackIndex]));
    StoreLE16(mp3 + 8, 1);
    StoreLE16(mp3 + 10, ClampU16(static_cast<uint64_t>(std::llround(delay))));
    extra = mp3;
    extraBytes = MP3_EXTRA_BYTES;
  } else if (codec->aviTag == WAVE_FORMAT_AAC) {
    format.nBlockAlign = ClampU16(uint64_t{AAC_CHANNEL_BYTES} * format.nChannels);
    format.wBitsPerSample = 16;
    extra = track->decoderConfig;
    extraBytes = ClampU16(track->decoderConfigLength);
  } else {
    fallback = 1536;
    format.nBlockAlign = AC3_BLOCK_ALIGN;
    format.wBitsPerSample = 16;
  }
  // A packet a chunk, each lasting dwScale / dwRate seconds.
  header.dwScale = PacketSamples(track, tables, fallback, source);
  // The start was worked out in samples; packets are the stream's units.
  header.dwStart = static_cast<uint32_t>(std::llround(static_cast<double>(header.dwStart) / header.dwScale));
  header.dwRate = rate;
  header.dwSampleSize = 0;
  header.dwLength = plan->trackRecords[trackIndex];
  return SetExtra(stream, extra, extraBytes);
}
