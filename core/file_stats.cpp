/*
 * Describes the source file held in the global gJob, for display or for a caller that lists its
 * streams. Fill clears a FileStats and writes ready-made text into it; FillFileStats returns that
 * as it stands, while DescribeSource adds whether the source can be converted and, if not, which
 * stream was refused. DescribeStreams gives numbers instead, filling a FormatFacts and passing a
 * StreamFacts to a callback for each stream or track it describes. Both routes branch on
 * gJob.conversionType into an AVI half and a movie half. The movie half needs the track tables:
 * when gJob.state is STEP_IDLE it gets and releases them itself, otherwise it uses the ones
 * already there.
 */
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

// A compressed coding is named after its code: "avc1 (H.264 High), 25.000 fps".
void FormatVideo(char* out, uint32_t code, double fps, const char* profile = nullptr) {
  char chars[5] = {};
  FourCcToChars(chars, code);
  const char* name = VideoCodecName(code);
  // VideoCodecName gives null for a code it has no name for; the line then shows the bare code and
  // the rate.
  if (name)
    std::snprintf(out, FILE_STATS_VALUE_BYTES, "%4s (%s%s%s), %.3f fps", chars, name, profile ? " " : "",
                  profile ? profile : "", fps);
  else
    std::snprintf(out, FILE_STATS_VALUE_BYTES, "%4s, %.3f fps", chars, fps);
}

// Like the other formatters here it writes up to FILE_STATS_VALUE_BYTES, so out must have at least
// that much room.
void FormatAudio(char* out, unsigned bits, uint32_t rate, unsigned channels) {
  std::snprintf(out, FILE_STATS_VALUE_BYTES, "%u Bit, %" PRIu32 " Hz, %s", bits, rate,
                channels == 1 ? "Mono" : "Stereo");
}

// Compressed sound has no sample size to show: its name instead.
void FormatCompressedAudio(char* out, const char* name, uint32_t rate, unsigned channels) {
  // Counts other than one and two are written as a number: six channels at 48000 Hz end in "48000
  // Hz, 6 channels".
  if (channels == 1 || channels == 2)
    std::snprintf(out, FILE_STATS_VALUE_BYTES, "%s, %" PRIu32 " Hz, %s", name, rate, channels == 1 ? "Mono" : "Stereo");
  else
    std::snprintf(out, FILE_STATS_VALUE_BYTES, "%s, %" PRIu32 " Hz, %u channels", name, rate, channels);
}

// The profile of H.264 or HEVC video, from its avcC or hvcC: the movie's, or
// the one an AVI stream's parameter sets were built into when it was opened.
const char* AviVideoProfile(const AviStream* stream) {
  // Reads stream->videoFormat unchecked: callers must make sure it is set first, as both callers
  // here do.
  const AviVideoFormat* format = stream->videoFormat;
  return RecordProfileName(static_cast<NalCodec>(format->bitstream), format->bitstreamConfig,
                           format->bitstreamConfigSize);
}

const char* MovieVideoProfile(const MovTrack* track) {
  const LengthPrefixedCodec* codec =
      track->videoDescription ? LengthPrefixedCodecFor(track->videoDescription->dataFormat) : nullptr;
  // The stored configuration is parsed only if it came from the atom this codec uses. Otherwise
  // there is no profile, and FormatVideo leaves that part out.
  if (!codec || track->configurationAtom != codec->configurationAtom) return nullptr;
  return RecordProfileName(codec->codec, track->configuration, track->configurationLength);
}

// AAC is named by its profile, from the AudioSpecificConfig that follows
// an AVI file's WAVEFORMATEX or stands in a movie's esds.
const char* AacName(const unsigned char* config, uint32_t length) {
  AacConfig aac;
  // A missing or unreadable configuration still gives a usable name, plain "AAC", so the result
  // for AAC sound does not depend on the parse.
  return config && ParseAacConfig(config, length, &aac) ? AacProfileName(aac.objectType) : "AAC";
}

// Needs stream->audioFormat to be set. For tags other than AAC the result may be null, which
// FillAviValues takes as a cue to show the sample size instead.
const char* AviSoundName(const AviStream* stream) {
  const uint16_t tag = stream->audioFormat->wFormatTag;
  if (tag == WAVE_FORMAT_AAC) return AacName(stream->audioExtra, stream->audioExtraSize);
  return SoundTagName(tag);
}

// Needs track->soundDescription to be set. The object type is looked up together with the data
// format, and AAC is recognised by the AVI tag its codec entry carries, so the AAC naming is
// shared with AviSoundName.
const char* MovieTrackSoundName(const MovTrack* track) {
  const SoundDescription* sound = track->soundDescription;
  const SoundCodec* codec = SoundCodecForMovie(sound->dataFormat, track->objectType);
  if (codec && codec->aviTag == WAVE_FORMAT_AAC) return AacName(track->decoderConfig, track->decoderConfigLength);
  return MovieSoundName(sound->dataFormat, track->objectType);
}

// Movie sound the copy takes as PCM.
bool IsMoviePcm(uint32_t format) {
  // Used for two decisions: HasSampleSize builds on it, and DescribeMovieTracks names these
  // formats "PCM". Floating-point fl32 and fl64 are left out here on purpose of that second use;
  // HasSampleSize adds them itself.
  return format == FCC_raw || format == FCC_twos || format == FCC_sowt || format == FCC_in24 || format == FCC_in32 ||
         format == FCC_lpcm;
}
// Sound whose sample size says what it is.
bool HasSampleSize(uint32_t format) { return IsMoviePcm(format) || format == FourCC("fl32") || format == FourCC("fl64"); }

void FormatSeconds(char* out, double seconds) { std::snprintf(out, FILE_STATS_VALUE_BYTES, "%.2f sec", seconds); }

// Without a main header or stream list the values stay the empty strings that Fill left.
void FillAviValues(FileStats* stats) {
  const MainAVIHeader* main = gJob.mainHeader;
  if (!main || !gJob.streams) return;
  const double microSeconds = main->dwMicroSecPerFrame;
  const AviStream* video = gJob.videoIndex >= 0 ? gJob.streams[gJob.videoIndex] : nullptr;
  // The frames stored, as the conversion copies them: dwTotalFrames is only
  // a hint (0 in files written without an index).
  uint32_t frames = main->dwTotalFrames;
  // The count goes into its own variable, so that a failed count leaves frames at the header's
  // figure.
  uint32_t counted = 0;
  if (video && CountStreamChunks(gJob.sourceFile, main->dwStreams, static_cast<uint32_t>(gJob.videoIndex), &counted))
    frames = counted;
  // Used for the sound length too, which comes from the picture count and the frame period: 250
  // frames of 40000 microseconds give "10.00 sec", and the same period gives 25.000 fps.
  const double totalFrames = frames;
  if (video && video->videoFormat) {
    FormatVideo(stats->videoFormat, video->videoFormat->bmi.biCompression, Quotient(1000000.0, microSeconds),
                AviVideoProfile(video));
    std::snprintf(stats->videoLength, FILE_STATS_VALUE_BYTES, "%" PRIu32 " frames", frames);
  } else {
    std::snprintf(stats->videoFormat, FILE_STATS_VALUE_BYTES, "none");
  }
  const AviStream* audio = gJob.audioIndex >= 0 ? gJob.streams[gJob.audioIndex] : nullptr;
  if (audio && audio->audioFormat) {
    const PCMWAVEFORMAT* format = audio->audioFormat;
    // Floating-point and extensible sound keep their sample size.
    const uint16_t tag = format->wFormatTag;
    const char* name = tag != WAVE_FORMAT_PCM && tag != 0x0003 && tag != WAVE_FORMAT_EXTENSIBLE ? AviSoundName(audio)
                                                                                                : nullptr;
    // The name is null for the tags excluded above and also for a tag SoundTagName does not know;
    // both are shown by sample size.
    if (name)
      FormatCompressedAudio(stats->audioFormat, name, format->nSamplesPerSec, format->nChannels);
    else
      FormatAudio(stats->audioFormat, format->wBitsPerSample, format->nSamplesPerSec, format->nChannels);
    // The whole file's playing time from the main header, multiplied in
    // floating point so that long files do not wrap.
    FormatSeconds(stats->audioLength, totalFrames * microSeconds * static_cast<double>(kMicro));
  } else {
    std::snprintf(stats->audioFormat, FILE_STATS_VALUE_BYTES, "none");
  }
}

// Returns 0 when there is no movie header or track list, or when the track tables cannot be had;
// the values are then still empty. lookOnly picks LookAtTrackTables over LoadTrackTables, and
// matters only while idle.
int FillMovieValues(FileStats* stats, bool lookOnly) {
  const MovieFile* file = &gJob.movie;
  const MovieHeader* movie = file->header;
  if (!movie || !file->tracks) return 0;
  // Outside STEP_IDLE the tables belong to the step under way: they are neither loaded again nor
  // released here, since releasing them would take them from that step.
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
    // The frames stored: a chunk holds several where the writer grouped them.
    const uint32_t frames = SampleCount(TrackTablesFor(&file->tables, static_cast<uint32_t>(file->videoTrack)));
    const uint32_t code = video->videoDescription ? video->videoDescription->dataFormat : 0;
    // Stored frames over the movie's duration: 240 frames, a time scale of 600 and a duration of
    // 6000 give 24.000 fps. The product is taken in double, and a zero duration shows as 0.
    FormatVideo(stats->videoFormat, code, Quotient(frames * timeScale, duration), MovieVideoProfile(video));
    std::snprintf(stats->videoLength, FILE_STATS_VALUE_BYTES, "%" PRIu32 " frames", frames);
  } else {
    std::snprintf(stats->videoFormat, FILE_STATS_VALUE_BYTES, "none");
  }
  const MovTrack* audio = file->soundTrack >= 0 ? file->tracks[file->soundTrack] : nullptr;
  if (audio) {
    const SoundDescription* sound = audio->soundDescription;
    if (sound) {
      // Whole hertz; a rate past 32 bits (refused anyway) shows as 0.
      const double rate = SoundSampleRate(sound);
      // The range is tested before the cast because converting a double that does not fit to
      // uint32_t is undefined in C++. A NaN fails both comparisons and gives 0 as well.
      const uint32_t hertz = rate >= 1.0 && rate < 4294967296.0 ? static_cast<uint32_t>(rate) : 0;
      const char* name = HasSampleSize(sound->dataFormat) ? nullptr : MovieTrackSoundName(audio);
      if (name)
        FormatCompressedAudio(stats->audioFormat, name, hertz, sound->numberOfChannels);
      else
        FormatAudio(stats->audioFormat, sound->sampleSize, hertz, sound->numberOfChannels);
    } else
      FormatAudio(stats->audioFormat, 0, 0, 0);
    // This is the length of the whole movie in its own time scale, not that of the sound track:
    // 6000 at a scale of 600 reads "10.00 sec".
    FormatSeconds(stats->audioLength, Quotient(duration, timeScale));
  } else {
    std::snprintf(stats->audioFormat, FILE_STATS_VALUE_BYTES, "none");
  }
  // Pairs with the load above; the sample count has been taken from the tables by now.
  if (loadHere) ReleaseTrackTables();
  return 1;
}

// "video track 0 (avc1)"; without a code, only kind and number.
void NameWithCode(char* out, const char* kind, int32_t index, uint32_t code) {
  char chars[5] = {};
  FourCcToChars(chars, code);
  if (code == 0)
    std::snprintf(out, FILE_STATS_VALUE_BYTES, "%s %" PRId32, kind, index);
  else
    std::snprintf(out, FILE_STATS_VALUE_BYTES, "%s %" PRId32 " (%s)", kind, index, chars);
}

// The index is checked against the stream count before use, and an index outside it, such as -1,
// leaves out untouched. DescribeSource relies on this: the name is then the empty string from
// Fill.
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
    // Appends to the type already in kind. Four characters, " stream" and the terminator take 12
    // of the 16 bytes; the space is dropped when the type gave no characters.
    std::snprintf(kind + std::strlen(kind), sizeof kind - std::strlen(kind), "%sstream", kind[0] ? " " : "");
    NameWithCode(out, kind, index, stream->header->fccHandler);
    return;
  }
  if (stream->audioFormat) {
    const uint16_t tag = stream->audioFormat->wFormatTag;
    // This takes the name straight from the tag, so AAC appears here without its profile. The tag
    // itself is printed as four hex digits, which makes PCM "format 0x0001".
    const char* name = SoundTagName(tag);
    std::snprintf(out, FILE_STATS_VALUE_BYTES, "audio stream %" PRId32 " (format 0x%04X%s%s)", index, tag,
                  name ? ", " : "", name ? name : "");
    return;
  }
  uint32_t code = stream->videoFormat ? stream->videoFormat->bmi.biCompression : 0;
  // Uncompressed video has a compression code of 0, so the stream header's handler stands in. If
  // that is 0 too, NameWithCode leaves out the parentheses.
  if (code == 0) code = stream->header->fccHandler;
  NameWithCode(out, "video stream", index, code);
}

// Keeps the same contract as NameAviStream: an index outside the track list, or a track that is
// null, leaves out as it was.
void NameMovieTrack(char* out, int32_t index) {
  const MovieFile* file = &gJob.movie;
  const MovTrack* track = file->header && file->tracks && index >= 0 &&
                                  static_cast<uint32_t>(index) < file->header->trackCount
                              ? file->tracks[index]
                              : nullptr;
  if (!track) return;
  uint32_t code = 0;
  if (track->soundDescription) code = track->soundDescription->dataFormat;
  // Comes second so that the video description's code wins if a track has both.
  if (track->videoDescription) code = track->videoDescription->dataFormat;
  if (track->mediaType == FCC_soun || track->mediaType == FCC_vide) {
    NameWithCode(out, track->mediaType == FCC_soun ? "sound track" : "video track", index, code);
    return;
  }
  // Another kind goes by its handler's code: "text track 2", "tmcd track 1".
  char kind[16] = {};
  FourCcToChars(kind, track->mediaType);
  std::snprintf(kind + std::strlen(kind), sizeof kind - std::strlen(kind), "%strack", kind[0] ? " " : "");
  // The code is passed as 0 because the handler's code is already part of kind.
  NameWithCode(out, kind, index, 0);
}

int Fill(FileStats* stats, bool lookOnly) {
  // The fillers return early or skip fields they have no value for, so clearing first is what
  // makes those fields read as empty strings.
  std::memset(stats, 0, sizeof *stats);
  // The path goes through "%s" so that a percent sign in a file name is not read as a format; a
  // path longer than the field is cut.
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
  // Fill runs before the refusal is looked at, and it only looks at the tables. A refused source
  // still returns 1, with its values filled in; 0 means that the description itself failed.
  const int filled = Fill(stats, true);
  const SourceRefusal& refusal = gJob.refusal;
  stats->convertible = filled && !refusal.refused;
  // -1 stands for no refused stream, since 0 is a valid index.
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

namespace {

// Euclid's method. The result is nonzero as long as one argument is, which SetRate makes sure of
// before it divides by it.
uint64_t Gcd(uint64_t a, uint64_t b) {
  while (b) {
    const uint64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// numerator/denominator in lowest terms, both within 32 bits; 0/0 when
// either is 0.
void SetRate(StreamFacts* facts, uint64_t numerator, uint64_t denominator) {
  facts->rateNumerator = 0;
  facts->rateDenominator = 0;
  if (numerator == 0 || denominator == 0) return;
  // For 240 frames at a time scale of 600 over a duration of 6000, the pair 144000/6000 has the
  // common divisor 6000 and becomes 24/1.
  const uint64_t common = Gcd(numerator, denominator);
  numerator /= common;
  denominator /= common;
  // Halving both sides keeps the ratio nearly the same and loses only low bits, which is why the
  // exact reduction comes first.
  while (numerator > UINT32_MAX || denominator > UINT32_MAX) {
    numerator >>= 1;
    denominator >>= 1;
  }
  // The halving can bring the smaller side to 0: 4294967296/1 becomes 2147483648/0. Such a rate is
  // reported as 0/0 rather than with a zero divisor.
  if (numerator == 0 || denominator == 0) return;
  facts->rateNumerator = static_cast<uint32_t>(numerator);
  facts->rateDenominator = static_cast<uint32_t>(denominator);
}

// Unknown counts and durations start at -1, so a reader can tell them from a real 0; the rest
// starts as zero or null.
StreamFacts EmptyFacts(uint32_t index) {
  StreamFacts facts = {};
  facts.index = index;
  facts.frames = -1;
  facts.keyFrames = -1;
  facts.duration = -1.0;
  return facts;
}

// Calls each in index order with a StreamFacts that lives only for one pass of the loop, so a
// callback that needs it later must copy it. Streams without a header are skipped, so there may be
// fewer calls than streamCount.
int DescribeAviStreams(FormatFacts* format, void (*each)(void*, const StreamFacts*), void* context) {
  const MainAVIHeader* main = gJob.mainHeader;
  if (!main || !gJob.streams) return 0;
  format->formatName = "avi";
  format->streamCount = main->dwStreams;
  // Key frames are counted from the index, where the file has one.
  AviKeyFrames index = {};
  // The index searches below move the file position; it is put back before returning, so a caller
  // that is reading the file can go on from where it was.
  const int64_t saved = FileTell(gJob.sourceFile);
  if (FileSeek(gJob.sourceFile, 0, FILE_SEEK_SET) == 0) {
    // FindChunk leaves the file at the chunk's data, and that position is kept for the key frame
    // scan. A size of 0 stands for no index, also when the seek failed.
    index.indexSize = FindChunk(gJob.sourceFile, FCC_idx1);
    index.indexPosition = index.indexSize ? FileTell(gJob.sourceFile) : 0;
  }
  double longest = -1.0;
  for (uint32_t i = 0; i < main->dwStreams; i++) {
    const AviStream* stream = gJob.streams[i];
    if (!stream || !stream->header) continue;
    const AVIStreamHeader& header = *stream->header;
    StreamFacts facts = EmptyFacts(i);
    facts.typeCode = header.fccType;
    facts.codecTag = header.fccHandler;
    facts.frames = header.dwLength;
    if (header.dwRate && header.dwScale) {
      // Length times scale over rate: 300 frames at a scale of 1001 and a rate of 30000 last 10.01
      // seconds. The cast comes first so that the product is not taken in 32 bits.
      facts.duration = static_cast<double>(header.dwLength) * header.dwScale / header.dwRate;
      if (facts.duration > longest) longest = facts.duration;
    }
    if (header.fccType == FCC_vids && stream->videoFormat) {
      const BITMAPINFOHEADER& bmi = stream->videoFormat->bmi;
      facts.kind = STREAM_VIDEO;
      facts.codecTag = bmi.biCompression;
      facts.codecName = VideoCodecName(bmi.biCompression);
      facts.profile = AviVideoProfile(stream);
      facts.width = bmi.biWidth;
      // A negative height is a top-down bitmap of that many rows.
      const int64_t rows = bmi.biHeight < 0 ? -static_cast<int64_t>(bmi.biHeight) : bmi.biHeight;
      // The negation above is done in 64 bits because -2147483648 has no positive 32-bit
      // counterpart; its 2147483648 rows are capped here at INT32_MAX.
      facts.height = rows > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rows);
      SetRate(&facts, header.dwRate, header.dwScale);
      // If an index exists but neither reading succeeds, facts.keyFrames stays at -1, unknown.
      uint32_t keyFrames = 0;
      // The OpenDML index first, as the copy takes it: idx1 covers the first
      // segment only.
      if (ReadOpenDmlKeyFrames(stream, i, header.dwLength, gJob.sourceFile, NO_FILE, &keyFrames) == 1)
        facts.keyFrames = keyFrames;
      else if (index.indexSize == 0)
        facts.keyFrames = facts.frames;  // without an index every frame is a key frame
      else if (ScanStreamKeyFrames(&index, i, UINT32_MAX, gJob.sourceFile, NO_FILE, &keyFrames))
        facts.keyFrames = keyFrames;
    } else if (header.fccType == FCC_auds && stream->audioFormat) {
      const PCMWAVEFORMAT& wave = *stream->audioFormat;
      facts.kind = STREAM_AUDIO;
      // Replaces the handler code set above: for sound the format tag is what names the coding.
      facts.codecTag = wave.wFormatTag;
      facts.codecName = AviSoundName(stream);
      facts.sampleRate = wave.nSamplesPerSec;
      facts.channels = wave.nChannels;
      facts.bitsPerSample = wave.wBitsPerSample;
    }
    // Streams of other kinds are passed on too, with their type, handler, length and any duration.
    each(context, &facts);
  }
  // Falls back to the main header when no stream gave both a rate and a scale; with no frame
  // period either, the duration stays -1.
  if (longest < 0.0 && main->dwMicroSecPerFrame)
    longest = static_cast<double>(main->dwTotalFrames) * main->dwMicroSecPerFrame / 1000000.0;
  format->duration = longest;
  if (saved >= 0) FileSeek(gJob.sourceFile, saved, FILE_SEEK_SET);
  // An index that is missing or cannot be read is no failure here. A noted error left behind would
  // be added by ReportFailure as the cause of some later message.
  FileClearError();
  return 1;
}

// Returns 0 without calling each when the header, the track list or the tables are not to be had.
// The callbacks run while the tables are still held.
int DescribeMovieTracks(FormatFacts* format, void (*each)(void*, const StreamFacts*), void* context) {
  MovieFile* file = &gJob.movie;
  const MovieHeader* movie = file->header;
  if (!movie || !file->tracks) return 0;
  format->formatName = "mov,mp4,m4a,3gp,3g2,mj2";
  format->streamCount = movie->trackCount;
  format->duration = movie->timeScale ? static_cast<double>(movie->duration) / movie->timeScale : -1.0;
  const bool loadHere = gJob.state == STEP_IDLE;
  if (loadHere && !LookAtTrackTables()) {
    ReleaseTrackTables();
    return 0;
  }
  for (uint32_t i = 0; i < movie->trackCount; i++) {
    const MovTrack* track = file->tracks[i];
    if (!track) continue;
    // A track may have no tables; frames and keyFrames then stay at -1 and the track is still
    // reported.
    TrackTables* tables = TrackTablesFor(&file->tables, i);
    StreamFacts facts = EmptyFacts(i);
    facts.typeCode = track->mediaType;
    const uint32_t samples = tables ? SampleCount(tables) : 0;
    if (tables) facts.frames = samples;
    const uint32_t trackDuration = track->trackHeader ? track->trackHeader->duration : 0;
    // The track header gives its duration in the movie's time scale, not the media's, hence the
    // division by movie->timeScale.
    if (track->trackHeader && movie->timeScale)
      facts.duration = static_cast<double>(trackDuration) / movie->timeScale;
    if (track->mediaType == FCC_vide && track->videoDescription) {
      const VideoDescription& video = *track->videoDescription;
      facts.kind = STREAM_VIDEO;
      facts.codecTag = video.dataFormat;
      facts.codecName = VideoCodecName(video.dataFormat);
      facts.profile = MovieVideoProfile(track);
      facts.width = video.width;
      facts.height = video.height;
      // Frames over the track's playing time.
      SetRate(&facts, static_cast<uint64_t>(samples) * movie->timeScale, trackDuration);
      // When allKeyFrames is set the sync sample count is not used, and the number of samples
      // stands for it.
      if (tables) facts.keyFrames = tables->allKeyFrames ? samples : tables->syncSampleCount;
    } else if (track->mediaType == FCC_soun && track->soundDescription) {
      const SoundDescription& sound = *track->soundDescription;
      facts.kind = STREAM_AUDIO;
      facts.codecTag = sound.dataFormat;
      facts.codecName = IsMoviePcm(sound.dataFormat) ? "PCM" : MovieTrackSoundName(track);
      const double rate = SoundSampleRate(&sound);
      facts.sampleRate = rate >= 1.0 && rate < 4294967296.0 ? static_cast<uint32_t>(rate) : 0;
      facts.channels = sound.numberOfChannels;
      facts.bitsPerSample = sound.sampleSize;
    }
    each(context, &facts);
  }
  if (loadHere) ReleaseTrackTables();
  return 1;
}

}  // namespace

// Resets format before anything can fail, so the caller finds defined values even after a 0: an
// empty name, a duration of -1, and the file's size if a file is open.
int DescribeStreams(FormatFacts* format, void (*each)(void* context, const StreamFacts* stream), void* context) {
  *format = {};
  format->formatName = "";
  format->duration = -1.0;
  format->size = gJob.sourceFile != NO_FILE ? FileLength(gJob.sourceFile) : -1;
  if (!gJob.sourceOpen) return 0;
  if (gJob.conversionType == CONV_AVI_TO_MOV) return DescribeAviStreams(format, each, context);
  return DescribeMovieTracks(format, each, context);
}
