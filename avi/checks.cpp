#include <cstring>

#include "avi/avi_read.h"
#include "platform/messages.h"

namespace {

// Video codecs that movies carry well.
constexpr uint32_t kMovieVideoCodecs[] = {FCC_QX31, FCC_qx31, FCC_QX32, FCC_qx32, FCC_QWK9, FCC_cvid};

bool IsMovieVideoCodec(uint32_t code) {
  for (uint32_t known : kMovieVideoCodecs)
    if (code == known) return true;
  return false;
}

void AdjustStreamLength(const MainAVIHeader* header, AVIStreamHeader* stream, double fileLength) {
  if (stream->fccType == FCC_auds) {
    double rate = static_cast<double>(stream->dwScale) * stream->dwLength / fileLength;
    // Out of range the old rate is kept rather than overflowing it.
    if (rate >= 1.0 && rate <= 4294967295.0) stream->dwRate = static_cast<uint32_t>(rate);
  } else {
    stream->dwScale = header->dwMicroSecPerFrame;
    stream->dwRate = 1000000;
    stream->dwLength = header->dwTotalFrames;
  }
}

// Makes the stream's duration agree with the file's.
void ReconcileLength(uint32_t i, const MainAVIHeader* header, AVIStreamHeader* stream, double fileLength) {
  // An audio-only file states no length of its own to compare with.
  if (fileLength == 0.0) return;
  bool hasRate = stream->dwRate != 0;
  double streamLength =
      hasRate ? static_cast<double>(stream->dwScale) / stream->dwRate * stream->dwLength : 0.0;
  bool disagree = !hasRate || fileLength - streamLength >= 0.001 || fileLength + 0.001 <= streamLength;
  if (!disagree) return;
  if (IsWarnings()) {
    DisplayMessageF(MSG_WARNING, "Stream %x length = %f", i, streamLength);
    DisplayMessageF(MSG_WARNING, "File Length = %f", fileLength);
    // Without a rate the stream's own length means nothing.
    if (hasRate && DisplayMessage(MSG_QUESTION, "Use stream length?") == ANSWER_YES) return;
  }
  AdjustStreamLength(header, stream, fileLength);
}

// WAVE_FORMAT_EXTENSIBLE names its samples with a subformat; PCM in it is
// PCM like any other, stored in containers of wBitsPerSample bits of which
// the high wValidBitsPerSample carry the sample (the copy keeps them whole).
int SettleExtensibleFormat(AviStream* stream) {
  PCMWAVEFORMAT* format = stream->audioFormat;
  const WaveFormatExtension& extension = stream->audioExtension;
  if (extension.cbSize < WAVE_EXTENSION_BYTES) {
    DisplayMessage(MSG_ERROR, "The audio format is WAVE_FORMAT_EXTENSIBLE without its extension");
    return 0;
  }
  const unsigned char* guid = extension.SubFormat;
  const uint16_t tag = LoadLE16(guid);
  if (std::memcmp(guid + 4, kSubFormatBase, sizeof kSubFormatBase) != 0 || LoadLE16(guid + 2) != 0 ||
      tag != WAVE_FORMAT_PCM) {
    DisplayMessageF(MSG_ERROR,
                    "Compressed Audio is not supported: the WAVE_FORMAT_EXTENSIBLE subformat "
                    "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x is not PCM",
                    guid[3], guid[2], guid[1], guid[0], guid[5], guid[4], guid[7], guid[6], guid[8], guid[9],
                    guid[10], guid[11], guid[12], guid[13], guid[14], guid[15]);
    return 0;
  }
  if (extension.wValidBitsPerSample > format->wBitsPerSample) {
    DisplayMessageF(MSG_ERROR, "The audio claims %u valid bits in samples of %u bits",
                    extension.wValidBitsPerSample, format->wBitsPerSample);
    return 0;
  }
  format->wFormatTag = WAVE_FORMAT_PCM;
  return 1;
}

// Compressed sound that goes into a movie as it is. Its decoder tells the
// channels apart, so any layout these codings carry is kept.
constexpr uint16_t MAX_CODED_CHANNELS = 8;

int CheckCodedSound(const AviStream* stream, const SoundCodec* codec) {
  const PCMWAVEFORMAT* format = stream->audioFormat;
  if (format->nChannels == 0 || format->nChannels > MAX_CODED_CHANNELS) {
    DisplayMessageF(MSG_ERROR, "The audio trak contains %d channels", format->nChannels);
    return 0;
  }
  if (format->nSamplesPerSec == 0) {
    DisplayMessageF(MSG_ERROR, "The %s sound states no sample rate", codec->name);
    return 0;
  }
  // Without its configuration no reader can decode AAC from a movie.
  if (codec->config == SOUND_CONFIG_ESDS && stream->audioExtraSize < 2) {
    DisplayMessageF(MSG_ERROR, "The %s sound has no decoder configuration behind its format", codec->name);
    return 0;
  }
  return 1;
}

// WAVE_FORMAT_EXTENSIBLE can name a coding of the table by its old tag (as
// ffmpeg writes AC-3 of more than two channels); it is that coding.
void SettleExtensibleCoding(AviStream* stream) {
  PCMWAVEFORMAT* format = stream->audioFormat;
  const WaveFormatExtension& extension = stream->audioExtension;
  if (format->wFormatTag != WAVE_FORMAT_EXTENSIBLE || extension.cbSize < WAVE_EXTENSION_BYTES) return;
  const unsigned char* guid = extension.SubFormat;
  if (std::memcmp(guid + 4, kSubFormatBase, sizeof kSubFormatBase) != 0 || LoadLE16(guid + 2) != 0) return;
  const uint16_t tag = LoadLE16(guid);
  if (SoundCodecForAviTag(tag)) format->wFormatTag = tag;
}

int CheckAudioStream(AviStream* stream) {
  PCMWAVEFORMAT* format = stream->audioFormat;
  SettleExtensibleCoding(stream);
  if (const SoundCodec* codec = SoundCodecForAviTag(format->wFormatTag)) return CheckCodedSound(stream, codec);
  const SoundName* other = OtherSoundForAviTag(format->wFormatTag);
  if (other && other->coded) {
    DisplayMessageF(MSG_ERROR, "%s sound cannot be stored in a movie without recompression", other->name);
    return 0;
  }
  if (format->nChannels != 1 && format->nChannels != 2) {
    DisplayMessageF(MSG_ERROR, "The audio trak contains %d channels", format->nChannels);
    return 0;
  }
  if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && !SettleExtensibleFormat(stream)) return 0;
  if (format->wFormatTag != WAVE_FORMAT_PCM) {
    DisplayMessage(MSG_ERROR, "Compressed Audio is not supported\n");
    return 0;
  }
  // Other sample widths would be copied into sound no reader decodes.
  const uint16_t bits = format->wBitsPerSample;
  if (bits != 8 && bits != 16 && bits != 24) {
    DisplayMessage(MSG_ERROR, "Only 8-bit, 16-bit and 24-bit PCM audio can be converted");
    return 0;
  }
  // 24-bit samples must lie packed, three bytes each, for the movie to take them.
  if (bits == 24 && format->nBlockAlign != 3 * format->nChannels) {
    DisplayMessageF(MSG_ERROR, "The audio's blocks of %u bytes do not hold %u channels of 24 bits",
                    format->nBlockAlign, format->nChannels);
    return 0;
  }
  return 1;
}

// A coding whose movie form needs what the file cannot give is refused
// before anything is written, by its name.
int CheckVideoCarried(const AviStream* stream) {
  const uint32_t code = stream->videoFormat->bmi.biCompression;
  if (!AviCodecNeedsConfiguration(code)) return 1;
  char chars[5] = {};
  FourCcToChars(chars, code);
  const char* name = VideoCodecName(code);
  DisplayMessageF(MSG_ERROR,
                  "%s video ('%s') cannot be stored in a movie: it needs a configuration record that the AVI "
                  "file does not hold",
                  name ? name : "The", chars);
  return 0;
}

int CheckVideoStream(AviFile* avi, uint32_t n, AviStream* stream) {
  MainAVIHeader* header = avi->mainHeader;
  AVIStreamHeader* h = stream->header;
  BITMAPINFOHEADER* bmi = &stream->videoFormat->bmi;
  if (h->fccHandler == 0) h->fccHandler = FCC_DIB;
  if (bmi->biBitCount <= 8) DisplayMessage(MSG_WARNING, "AVI file contains palette information.\n");
  if (bmi->biCompression == 0) bmi->biCompression = h->fccHandler;
  // A negative height marks a top-down bitmap; the frame is as tall as its magnitude.
  const uint32_t height = bmi->biHeight < 0 ? 0u - static_cast<uint32_t>(bmi->biHeight)
                                            : static_cast<uint32_t>(bmi->biHeight);
  if (static_cast<uint32_t>(bmi->biWidth) != header->dwWidth || height != header->dwHeight) {
    RememberFrameSize(avi, static_cast<int32_t>(header->dwWidth), static_cast<int32_t>(header->dwHeight));
    header->dwWidth = static_cast<uint32_t>(bmi->biWidth);
    header->dwHeight = height;
  }
  // What the frames tell comes first, so the warnings name what is copied.
  RecogniseUnnamedBitstream(n, stream);
  const uint32_t code = bmi->biCompression;
  // DV, MPEG-4 Visual and Motion JPEG get the movie's own names (and
  // configuration); H.264 and HEVC are reframed for the movie, which
  // carries them well.
  const bool renamed = IsAviDvName(code) || IsAviDvName(h->fccHandler) || IsAviMpeg4Name(code) ||
                       IsAviMpeg4Name(h->fccHandler) || BitstreamCodec(code) != NAL_NONE ||
                       MovieCodecName(code) == FCC_jpeg;
  if (!IsMovieVideoCodec(h->fccHandler) && !renamed)
    DisplayMessage(MSG_WARNING, "Video codec may not be supported in MOV format\n");
  if ((IsAviMpeg4Name(code) || IsAviMpeg4Name(h->fccHandler)) &&
      IsMpeg4PackedBitstream(stream->frameStart, stream->frameStartBytes)) {
    DisplayMessage(MSG_WARNING, "The MPEG-4 video is a DivX packed bitstream (several pictures in one chunk)");
    DisplayMessage(MSG_WARNING, "  -Players of the movie may show some of its frames out of time\n");
  }
  return CheckVideoCarried(stream);
}

}  // namespace

void RememberFrameSize(AviFile* avi, int32_t width, int32_t height) {
  avi->savedFrameWidth = width;
  avi->savedFrameHeight = height;
}

int CheckStreams(AviFile* avi) {
  MainAVIHeader* header = avi->mainHeader;
  AviStream** streams = avi->streams;
  double fileLength = static_cast<double>(header->dwTotalFrames) * header->dwMicroSecPerFrame * 0.000001;
  avi->refusedStream = -1;
  for (uint32_t i = 0; i < header->dwStreams; i++) {
    AviStream* stream = streams[i];
    ReconcileLength(i, header, stream->header, fileLength);
    if (stream->header->dwRate == 0) {
      DisplayMessageF(MSG_ERROR, "Stream %u has no rate, so its timing cannot be converted", i);
      avi->refusedStream = static_cast<int32_t>(i);
      return 0;
    }
    if (stream->header->fccType == FCC_auds) {
      if (!CheckAudioStream(stream)) {
        avi->refusedStream = static_cast<int32_t>(i);
        return 0;
      }
    } else if (!CheckVideoStream(avi, i, stream)) {
      avi->refusedStream = static_cast<int32_t>(i);
      return 0;
    }
  }
  return 1;
}
