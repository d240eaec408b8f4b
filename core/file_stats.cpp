#include "core/file_stats.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/job.h"

namespace {

// The single-precision value of one millionth, as the length has always used.
constexpr float kMicro = 0.000001f;

// A zero divisor (a damaged header) shows as 0 instead of inf or nan.
double Quotient(double numerator, double denominator) { return denominator == 0.0 ? 0.0 : numerator / denominator; }

void FormatVideo(char* out, uint32_t code, double fps) {
  char chars[5] = {};
  FourCcToChars(chars, code);
  std::snprintf(out, FILE_STATS_VALUE_BYTES, "%4s, %.3f fps", chars, fps);
}

void FormatAudio(char* out, unsigned bits, uint32_t rate, unsigned channels) {
  std::snprintf(out, FILE_STATS_VALUE_BYTES, "%u Bit, %" PRIu32 " Hz, %s", bits, rate,
                channels == 1 ? "Mono" : "Stereo");
}

void FormatSeconds(char* out, double seconds) { std::snprintf(out, FILE_STATS_VALUE_BYTES, "%.2f sec", seconds); }

void FillAviValues(FileStats* stats) {
  const MainAVIHeader* main = gJob.mainHeader;
  if (!main || !gJob.streams) return;
  const double totalFrames = main->dwTotalFrames;
  const double microSeconds = main->dwMicroSecPerFrame;
  const AviStream* video = gJob.videoIndex >= 0 ? gJob.streams[gJob.videoIndex] : nullptr;
  if (video && video->videoFormat) {
    FormatVideo(stats->videoFormat, video->videoFormat->bmi.biCompression, Quotient(1000000.0, microSeconds));
    std::snprintf(stats->videoLength, FILE_STATS_VALUE_BYTES, "%" PRIu32 " frames", main->dwTotalFrames);
  } else {
    std::snprintf(stats->videoFormat, FILE_STATS_VALUE_BYTES, "none");
  }
  const AviStream* audio = gJob.audioIndex >= 0 ? gJob.streams[gJob.audioIndex] : nullptr;
  if (audio && audio->audioFormat) {
    const PCMWAVEFORMAT* format = audio->audioFormat;
    FormatAudio(stats->audioFormat, format->wBitsPerSample, format->nSamplesPerSec, format->nChannels);
    // The whole file's playing time from the main header, multiplied in
    // floating point so that long files do not wrap.
    FormatSeconds(stats->audioLength, totalFrames * microSeconds * static_cast<double>(kMicro));
  } else {
    std::snprintf(stats->audioFormat, FILE_STATS_VALUE_BYTES, "none");
  }
}

int FillMovieValues(FileStats* stats, bool lookOnly) {
  const MovieFile* file = &gJob.movie;
  const MovieHeader* movie = file->header;
  if (!movie || !file->tracks) return 0;
  const bool loadHere = gJob.state == STEP_IDLE;
  if (loadHere && !(lookOnly ? LookAtTrackTables() : LoadTrackTables())) {
    // Nothing else uses the half-loaded tables while idle.
    ReleaseTrackTables();
    return 0;
  }
  const double timeScale = movie->timeScale;
  const double duration = movie->duration;
  const MovTrack* video = file->videoTrack >= 0 ? file->tracks[file->videoTrack] : nullptr;
  if (video) {
    const uint32_t chunks = ChunkCount(TrackTablesFor(&file->tables, static_cast<uint32_t>(file->videoTrack)));
    const uint32_t code = video->videoDescription ? video->videoDescription->dataFormat : 0;
    FormatVideo(stats->videoFormat, code, Quotient(chunks * timeScale, duration));
    std::snprintf(stats->videoLength, FILE_STATS_VALUE_BYTES, "%" PRIu32 " frames", chunks);
  } else {
    std::snprintf(stats->videoFormat, FILE_STATS_VALUE_BYTES, "none");
  }
  const MovTrack* audio = file->soundTrack >= 0 ? file->tracks[file->soundTrack] : nullptr;
  if (audio) {
    const SoundDescription* sound = audio->soundDescription;
    if (sound) {
      // Whole hertz; a rate past 32 bits (refused anyway) shows as 0.
      const double rate = SoundSampleRate(sound);
      const uint32_t hertz = rate >= 1.0 && rate < 4294967296.0 ? static_cast<uint32_t>(rate) : 0;
      FormatAudio(stats->audioFormat, sound->sampleSize, hertz, sound->numberOfChannels);
    } else
      FormatAudio(stats->audioFormat, 0, 0, 0);
    FormatSeconds(stats->audioLength, Quotient(duration, timeScale));
  } else {
    std::snprintf(stats->audioFormat, FILE_STATS_VALUE_BYTES, "none");
  }
  if (loadHere) ReleaseTrackTables();
  return 1;
}

struct FormatTagName {
  uint16_t tag;
  const char* name;
};

// The sound codings users meet in AVI files, to name a refused stream by.
constexpr FormatTagName kFormatTagNames[] = {
    {0x0001, "PCM"},        {0x0002, "MS ADPCM"}, {0x0003, "IEEE float"}, {0x0006, "A-law"},
    {0x0007, "mu-law"},     {0x0011, "IMA ADPCM"}, {0x0031, "GSM 6.10"},  {0x0050, "MPEG audio"},
    {0x0055, "MP3"},        {0x00FF, "AAC"},      {0x1610, "AAC"},        {0x2000, "AC-3"},
    {0x2001, "DTS"},        {0x674F, "Vorbis"},   {0xF1AC, "FLAC"},       {0xFFFE, "extensible"},
};

// "video track 0 (avc1)"; without a code, only kind and number.
void NameWithCode(char* out, const char* kind, int32_t index, uint32_t code) {
  char chars[5] = {};
  FourCcToChars(chars, code);
  if (code == 0)
    std::snprintf(out, FILE_STATS_VALUE_BYTES, "%s %" PRId32, kind, index);
  else
    std::snprintf(out, FILE_STATS_VALUE_BYTES, "%s %" PRId32 " (%s)", kind, index, chars);
}

void NameAviStream(char* out, int32_t index) {
  const AviStream* stream = gJob.streams && gJob.mainHeader && index >= 0 &&
                                    static_cast<uint32_t>(index) < gJob.mainHeader->dwStreams
                                ? gJob.streams[index]
                                : nullptr;
  if (!stream) return;
  if (!stream->audioFormat && !stream->videoFormat) {
    // Another kind goes by its type: "txts stream 2".
    char kind[16] = {};
    FourCcToChars(kind, stream->header->fccType);
    std::snprintf(kind + std::strlen(kind), sizeof kind - std::strlen(kind), "%sstream", kind[0] ? " " : "");
    NameWithCode(out, kind, index, stream->header->fccHandler);
    return;
  }
  if (stream->audioFormat) {
    const uint16_t tag = stream->audioFormat->wFormatTag;
    const char* name = nullptr;
    for (const FormatTagName& entry : kFormatTagNames)
      if (entry.tag == tag) name = entry.name;
    std::snprintf(out, FILE_STATS_VALUE_BYTES, "audio stream %" PRId32 " (format 0x%04X%s%s)", index, tag,
                  name ? ", " : "", name ? name : "");
    return;
  }
  uint32_t code = stream->videoFormat ? stream->videoFormat->bmi.biCompression : 0;
  if (code == 0) code = stream->header->fccHandler;
  NameWithCode(out, "video stream", index, code);
}

void NameMovieTrack(char* out, int32_t index) {
  const MovieFile* file = &gJob.movie;
  const MovTrack* track = file->header && file->tracks && index >= 0 &&
                                  static_cast<uint32_t>(index) < file->header->trackCount
                              ? file->tracks[index]
                              : nullptr;
  if (!track) return;
  uint32_t code = 0;
  if (track->soundDescription) code = track->soundDescription->dataFormat;
  if (track->videoDescription) code = track->videoDescription->dataFormat;
  if (track->mediaType == FCC_soun || track->mediaType == FCC_vide) {
    NameWithCode(out, track->mediaType == FCC_soun ? "sound track" : "video track", index, code);
    return;
  }
  // Another kind goes by its handler's code: "text track 2", "tmcd track 1".
  char kind[16] = {};
  FourCcToChars(kind, track->mediaType);
  std::snprintf(kind + std::strlen(kind), sizeof kind - std::strlen(kind), "%strack", kind[0] ? " " : "");
  NameWithCode(out, kind, index, 0);
}

int Fill(FileStats* stats, bool lookOnly) {
  std::memset(stats, 0, sizeof *stats);
  std::snprintf(stats->file, sizeof stats->file, "%s", gJob.sourcePath);
  if (gJob.conversionType == CONV_AVI_TO_MOV) {
    std::snprintf(stats->type, FILE_STATS_VALUE_BYTES, "AVI");
    FillAviValues(stats);
    return 1;
  }
  std::snprintf(stats->type, FILE_STATS_VALUE_BYTES, "MOV");
  return FillMovieValues(stats, lookOnly);
}

}  // namespace

int FillFileStats(FileStats* stats) { return Fill(stats, false); }

int DescribeSource(FileStats* stats) {
  const int filled = Fill(stats, true);
  const SourceRefusal& refusal = gJob.refusal;
  stats->convertible = filled && !refusal.refused;
  stats->refusedStream = -1;
  if (!filled || !refusal.refused) return filled;
  stats->refusedStream = refusal.stream;
  std::snprintf(stats->refusal, sizeof stats->refusal, "%s", refusal.text);
  if (gJob.conversionType == CONV_AVI_TO_MOV)
    NameAviStream(stats->refusedStreamName, refusal.stream);
  else
    NameMovieTrack(stats->refusedStreamName, refusal.stream);
  return 1;
}
