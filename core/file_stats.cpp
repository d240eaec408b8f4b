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

int FillMovieValues(FileStats* stats) {
  const MovieFile* file = &gJob.movie;
  const MovieHeader* movie = file->header;
  if (!movie || !file->tracks) return 0;
  const bool loadHere = gJob.state == STEP_IDLE;
  if (loadHere && !LoadTrackTables()) {
    // Nothing else uses the half-loaded tables while idle.
    FreeTrackTables(&gJob.movie.tables);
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
    if (sound)
      FormatAudio(stats->audioFormat, sound->sampleSize, FixedWholePart(sound->sampleRate), sound->numberOfChannels);
    else
      FormatAudio(stats->audioFormat, 0, 0, 0);
    FormatSeconds(stats->audioLength, Quotient(duration, timeScale));
  } else {
    std::snprintf(stats->audioFormat, FILE_STATS_VALUE_BYTES, "none");
  }
  if (loadHere) FreeTrackTables(&gJob.movie.tables);
  return 1;
}

}  // namespace

int FillFileStats(FileStats* stats) {
  std::memset(stats, 0, sizeof *stats);
  std::snprintf(stats->file, sizeof stats->file, "%s", gJob.sourcePath);
  if (gJob.conversionType == CONV_AVI_TO_MOV) {
    std::snprintf(stats->type, FILE_STATS_VALUE_BYTES, "AVI");
    FillAviValues(stats);
    return 1;
  }
  std::snprintf(stats->type, FILE_STATS_VALUE_BYTES, "MOV");
  return FillMovieValues(stats);
}
