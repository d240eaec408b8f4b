// What the AVI side can carry: refuses odd-sized sound and compressed sound
// it cannot hold as it is, warns about what converts but may not play,
// repairs lower-case codec codes.
#include "platform/messages.h"
#include "quicktime/read/movie_read.h"

namespace {

// PCM in either byte order; 16-bit sowt goes into AVI files as it is.
constexpr uint32_t kSoundFormats[] = {FCC_raw, FCC_twos, FCC_sowt};

constexpr uint32_t kKnownVideoCodecs[] = {
    FourCC("QX31"), FourCC("QX32"), FourCC("QWK9"), FourCC("QZ21"),
    FourCC("DIB "), FourCC("QWK2"), FourCC("msvc"), FourCC("cvid"),
};

struct CodecRewrite {
  uint32_t from;
  uint32_t to;
  const char* warning;
};
constexpr CodecRewrite kRewrites[] = {
    {FourCC("qx31"), FourCC("QX31"), "Converting lowercase 'qx31' to uppercase 'QX31'\n"},
    {FourCC("qx32"), FourCC("QX32"), "Converting lowercase 'qx32' to uppercase 'QX32'\n"},
};

template <size_t N>
int InList(const uint32_t (&list)[N], uint32_t code) {
  for (uint32_t entry : list) {
    if (entry == code) return 1;
  }
  return 0;
}

void WarnExtraDescriptions(const char* firstLine) {
  DisplayMessage(MSG_WARNING, firstLine);
  DisplayMessage(MSG_WARNING, "  -This feature is not supported in the AVI format so only the first");
  DisplayMessage(MSG_WARNING, "  -sample description will be used\n");
}

// Rates whose AVI form (600 units a second) fits 32 bits.
constexpr double kMaxSoundRate = 4294967295.0 / 600.0;

// 'lpcm' tells its layout in flags: integer samples, interleaved and packed
// whole bytes take the name of the same bytes ('twos', 'sowt', 'raw ').
int SettleLpcm(SoundDescription* sound) {
  const uint32_t flags = sound->formatSpecificFlags;
  const uint32_t bits = sound->sampleSize;
  if (sound->version != 2) {
    DisplayMessage(MSG_ERROR, "'lpcm' sound without a version 2 sample description cannot be converted");
    return 0;
  }
  if (flags & LPCM_FLAG_FLOAT) {
    DisplayMessageF(MSG_ERROR, "Floating-point sound ('lpcm', %u bits) cannot be converted", bits);
    return 0;
  }
  if (flags & LPCM_FLAG_NON_INTERLEAVED) {
    DisplayMessage(MSG_ERROR, "Sound whose channels are not interleaved ('lpcm') cannot be converted");
    return 0;
  }
  const uint64_t frameBytes = static_cast<uint64_t>(sound->numberOfChannels) * (bits / 8);
  if (bits % 8 != 0 || sound->constBytesPerAudioPacket != frameBytes || sound->constLPCMFramesPerAudioPacket != 1) {
    DisplayMessageF(MSG_ERROR,
                    "'lpcm' sound of %u bits in packets of %u bytes and %u frames (flags 0x%x) cannot be converted",
                    bits, sound->constBytesPerAudioPacket, sound->constLPCMFramesPerAudioPacket, flags);
    return 0;
  }
  const bool isSigned = (flags & LPCM_FLAG_SIGNED) != 0;
  if (bits == 8) {
    sound->dataFormat = isSigned ? FCC_twos : FCC_raw;
  } else if (!isSigned) {
    DisplayMessageF(MSG_ERROR, "Unsigned %u-bit sound ('lpcm') cannot be converted", bits);
    return 0;
  } else {
    sound->dataFormat = (flags & LPCM_FLAG_BIG_ENDIAN) ? FCC_twos : FCC_sowt;
  }
  return 1;
}

// The counts of a version 1 description should describe the PCM the other
// fields name. Readers go by the format and the sample size, and so does
// the copy; counts that disagree are only worth a warning.
void CheckPacketCounts(const SoundDescription* sound) {
  if (sound->version != 1 || sound->bytesPerFrame == 0) return;
  const uint64_t frameBytes = static_cast<uint64_t>(sound->numberOfChannels) * (sound->sampleSize / 8);
  if (sound->bytesPerFrame == frameBytes) return;
  DisplayMessageF(MSG_WARNING, "The sound description's %u bytes a frame do not fit %u channels of %u bits",
                  sound->bytesPerFrame, sound->numberOfChannels, sound->sampleSize);
  DisplayMessage(MSG_WARNING, "  -The sample size is used\n");
}

// Compressed sound the AVI file holds as it is: what it needs to be
// described there.
int CheckCompressedSound(const MovTrack* track, const SoundCodec* codec) {
  const SoundDescription* sound = track->soundDescription;
  if (codec->aviTag == WAVE_FORMAT_AAC && track->decoderConfigLength == 0) {
    DisplayMessage(MSG_ERROR, "AAC sound without its decoder configuration (esds) cannot be converted");
    return 0;
  }
  if (sound->numberOfChannels == 0) {
    DisplayMessageF(MSG_ERROR, "%s sound of 0 channels cannot be converted", codec->name);
    return 0;
  }
  const double rate = SoundSampleRate(sound);
  if (!(rate >= 1.0 && rate <= kMaxSoundRate)) {
    DisplayMessageF(MSG_ERROR, "The sound's sample rate of %.3f Hz cannot be converted", rate);
    return 0;
  }
  return 1;
}

int CheckSoundTrack(MovTrack* track, int chosen) {
  SoundDescription* sound = track->soundDescription;
  if (chosen && sound->numberOfEntries > 1) {
    WarnExtraDescriptions("The sound trak for this file has more than one sample description");
  }
  // A version 2 count that the old 16-bit field cannot hold was settled as 0.
  if (sound->version == 2 && sound->numberOfChannels == 0) {
    DisplayMessageF(MSG_ERROR, "The audio trak contains %u channels", sound->numAudioChannels);
    return 0;
  }
  if (sound->dataFormat == FCC_lpcm && !SettleLpcm(sound)) return 0;
  // 'in24' and 'in32' are 'twos' or 'sowt' by their byte order.
  if (sound->dataFormat == FCC_in24 || sound->dataFormat == FCC_in32)
    sound->dataFormat = sound->littleEndian ? FCC_sowt : FCC_twos;
  // 8-bit samples have no byte order: 'sowt' holds the same bytes as 'twos'.
  if (sound->dataFormat == FCC_sowt && sound->sampleSize == 8) sound->dataFormat = FCC_twos;
  if (const SoundCodec* codec = SoundCodecForMovie(sound->dataFormat, track->objectType))
    return CheckCompressedSound(track, codec);
  const SoundName* other = OtherSoundForMovie(sound->dataFormat, track->objectType);
  if (other && other->coded) {
    DisplayMessageF(MSG_ERROR, "%s sound cannot be stored in an AVI file without recompression", other->name);
    return 0;
  }
  if (sound->dataFormat == FCC_mp4a && track->objectType == 0) {
    DisplayMessage(MSG_ERROR, "'mp4a' sound without an esds atom cannot be converted");
    return 0;
  }
  if (sound->dataFormat == FCC_mp4a) {
    DisplayMessageF(MSG_ERROR, "'mp4a' sound of object type 0x%02X cannot be stored in an AVI file without recompression",
                    track->objectType);
    return 0;
  }
  if (!InList(kSoundFormats, sound->dataFormat)) {
    DisplayMessage(MSG_ERROR, "Compressed Audio is not supported");
    return 0;
  }
  // The AVI side computes chunk lengths from whole bytes per sample.
  if (sound->sampleSize != 8 && sound->sampleSize != 16 && sound->sampleSize != 24) {
    DisplayMessage(MSG_ERROR, "Only 8-bit, 16-bit and 24-bit sound can be converted");
    return 0;
  }
  CheckPacketCounts(sound);
  // A rate wider than 16.16 can be anything a double holds.
  const double rate = SoundSampleRate(sound);
  if ((sound->version == 2 || sound->audioSampleRate != 0.0) && !(rate >= 1.0 && rate <= kMaxSoundRate)) {
    DisplayMessageF(MSG_ERROR, "The sound's sample rate of %.3f Hz cannot be converted", rate);
    return 0;
  }
  return 1;
}

// Configuration records an AVI file carries: MPEG-4's esds behind the
// bitmap header, H.264's and HEVC's as parameter sets in the frames.
constexpr uint32_t kCarriedConfigurations[] = {FCC_esds, FCC_avcC, FCC_hvcC};

// A coding that needs a configuration record the AVI file has no place for
// is refused by its name, rather than written as a file no reader opens.
int CheckConfigurationCarried(const MovTrack* track) {
  if (track->configurationAtom == 0 || InList(kCarriedConfigurations, track->configurationAtom)) return 1;
  const uint32_t code = track->videoDescription->dataFormat;
  char chars[5] = {}, atom[5] = {};
  FourCcToChars(chars, code);
  FourCcToChars(atom, track->configurationAtom);
  const char* name = VideoCodecName(code);
  DisplayMessageF(MSG_ERROR, "%s video ('%s' with '%s') cannot be stored in an AVI file without recompression",
                  name ? name : "The", chars, atom);
  return 0;
}

void CheckVideoTrack(VideoDescription* video, const TrackHeader* header) {
  for (const CodecRewrite& rewrite : kRewrites) {
    if (video->dataFormat == rewrite.from) {
      video->dataFormat = rewrite.to;
      DisplayMessage(MSG_WARNING, rewrite.warning);
    }
  }
  if (video->numberOfEntries > 1) {
    WarnExtraDescriptions("The video trak for this file has more than one sample description");
  }
  // DV, MPEG-4 Visual and Motion JPEG take the names AVI readers know them by.
  if (!InList(kKnownVideoCodecs, video->dataFormat) && !LengthPrefixedCodecFor(video->dataFormat) &&
      !IsMovieDvName(video->dataFormat) && video->dataFormat != FCC_mp4v && AviCodecName(video->dataFormat) != FCC_MJPG) {
    DisplayMessage(MSG_WARNING, "Video codec may not be supported in AVI format\n");
  }
  const uint32_t width = header ? FixedWholePart(header->trackWidth) : 0;
  const uint32_t height = header ? FixedWholePart(header->trackHeight) : 0;
  if (IsVerazCodec(video->dataFormat) && (width % 4 != 0 || height % 4 != 0)) {
    DisplayMessage(MSG_WARNING, "Video height and width are not a multiple of 4");
    DisplayMessage(MSG_WARNING, "The file will not play under Video for Windows\n");
  }
}

// H.264 and HEVC go into AVI files behind start codes, with the parameter
// sets of the configuration record in front of each key frame: without a
// record that can be read there is nothing to put there.
int CheckLengthPrefixedVideo(const MovTrack* track) {
  const LengthPrefixedCodec* codec = LengthPrefixedCodecFor(track->videoDescription->dataFormat);
  if (!codec) return 1;
  char format[5] = {}, atom[5] = {};
  FourCcToChars(format, codec->movie);
  FourCcToChars(atom, codec->configurationAtom);
  if (!track->configuration) {
    DisplayMessageF(MSG_ERROR, "The %s video ('%s') has no configuration ('%s') and cannot be converted", codec->name,
                    format, atom);
    return 0;
  }
  NalFraming framing;
  if (!ParseNalConfiguration(codec, track->configuration, track->configurationLength, &framing)) return 0;
  const uint8_t needed = PARAMETER_SPS | PARAMETER_PPS | (codec->codec == NAL_HEVC ? PARAMETER_VPS : 0);
  if (!codec->inBandParameterSets && (framing.kinds & needed) != needed) {
    DisplayMessageF(MSG_WARNING, "The %s video's configuration ('%s') lacks parameter sets", codec->name, atom);
    DisplayMessage(MSG_WARNING, "  -The AVI file plays only if its key frames carry their own\n");
  }
  return 1;
}

int Refuse(int32_t* refusedTrack, int32_t track) {
  if (refusedTrack) *refusedTrack = track;
  return 0;
}

}  // namespace

int CheckTracks(const MovieHeader* movie, MovTrack** tracks, int32_t videoTrack, int32_t soundTrack,
                int32_t* refusedTrack) {
  if (refusedTrack) *refusedTrack = -1;
  if (!movie || movie->trackCount == 0) return 1;
  if (!tracks) return 0;
  for (uint32_t i = 0; i < movie->trackCount; ++i) {
    MovTrack* track = tracks[i];
    if (!track) return 0;
    const int32_t index = static_cast<int32_t>(i);
    if (index == soundTrack) {
      if (track->soundDescription && !CheckSoundTrack(track, 1)) return Refuse(refusedTrack, index);
    } else if (track->mediaType == FCC_soun) {
      // Every sound track is copied, not only the chosen one: its format
      // must be one the copy can carry too.
      if (track->soundDescription && !CheckSoundTrack(track, 0)) return Refuse(refusedTrack, index);
    } else if (index == videoTrack) {
      if (track->videoDescription) CheckVideoTrack(track->videoDescription, track->trackHeader);
    }
    // Every video track is copied, and reframed when it needs to be.
    if (track->mediaType == FCC_vide && track->videoDescription &&
        (!CheckConfigurationCarried(track) || !CheckLengthPrefixedVideo(track)))
      return Refuse(refusedTrack, index);
  }
  return 1;
}
