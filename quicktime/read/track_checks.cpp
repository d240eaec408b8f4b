// What the AVI side can carry: refuses compressed or odd-sized sound, warns
// about what converts but may not play, repairs lower-case codec codes.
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

int CheckSoundTrack(SoundDescription* sound, int chosen) {
  if (chosen && sound->numberOfEntries > 1) {
    WarnExtraDescriptions("The sound trak for this file has more than one sample description");
  }
  // 8-bit samples have no byte order: 'sowt' holds the same bytes as 'twos'.
  if (sound->dataFormat == FCC_sowt && sound->sampleSize == 8) sound->dataFormat = FCC_twos;
  if (!InList(kSoundFormats, sound->dataFormat)) {
    DisplayMessage(MSG_ERROR, "Compressed Audio is not supported");
    return 0;
  }
  // The AVI side computes chunk lengths from whole bytes per sample.
  if (sound->sampleSize != 8 && sound->sampleSize != 16) {
    DisplayMessage(MSG_ERROR, "Only 8-bit and 16-bit sound can be converted");
    return 0;
  }
  return 1;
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
  if (!InList(kKnownVideoCodecs, video->dataFormat)) {
    DisplayMessage(MSG_WARNING, "Video codec may not be supported in AVI format\n");
  }
  const uint32_t width = header ? FixedWholePart(header->trackWidth) : 0;
  const uint32_t height = header ? FixedWholePart(header->trackHeight) : 0;
  if (IsVerazCodec(video->dataFormat) && (width % 4 != 0 || height % 4 != 0)) {
    DisplayMessage(MSG_WARNING, "Video height and width are not a multiple of 4");
    DisplayMessage(MSG_WARNING, "The file will not play under Video for Windows\n");
  }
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
      if (track->soundDescription && !CheckSoundTrack(track->soundDescription, 1)) return Refuse(refusedTrack, index);
    } else if (track->mediaType == FCC_soun) {
      // Every sound track is copied, not only the chosen one: its format
      // must be one the copy can carry too.
      if (track->soundDescription && !CheckSoundTrack(track->soundDescription, 0)) return Refuse(refusedTrack, index);
    } else if (index == videoTrack) {
      if (track->videoDescription) CheckVideoTrack(track->videoDescription, track->trackHeader);
    }
  }
  return 1;
}
