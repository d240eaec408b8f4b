// The AVI headers of a movie converted to AVI: avih from the movie and the
// plan, and per track its strh and strf.
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "platform/messages.h"
#include "platform/stop_flag.h"
#include "core/convert_m2a.h"
#include "core/rows.h"

namespace {

constexpr uint32_t kSoundScale = 600;

// Truncates toward zero into 32 bits; what does not fit is clamped.
uint32_t ToU32(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}


const MovTrack* ChosenTrack(const MovieFile* movie, int32_t index) {
  if (index < 0 || !movie->tracks || static_cast<uint32_t>(index) >= movie->header->trackCount) return nullptr;
  return movie->tracks[index];
}

const TrackTables* ChosenTables(const MovieFile* movie, int32_t index) {
  return TrackTablesFor(&movie->tables, static_cast<uint32_t>(index));
}

// A rewritten stream's frame duration as the exact fraction of its frames'
// media time, so that its frames last as long as the movie shows them (the
// microseconds of avih lose a fraction a frame, which adds up over a long
// movie). 0 when the fraction does not fit.
int ExactFrameRate(const TrackSpan* span, uint32_t frames, AVIStreamHeader* stream) {
  if (span->mediaDuration == 0 || span->mediaTimeScale == 0 || frames == 0) return 0;
  uint64_t scale = span->mediaDuration;
  uint64_t rate = uint64_t{frames} * span->mediaTimeScale;
  const uint64_t common = std::gcd(scale, rate);
  scale /= common;
  rate /= common;
  if (scale > UINT32_MAX || rate > UINT32_MAX) return 0;
  stream->dwScale = static_cast<uint32_t>(scale);
  stream->dwRate = static_cast<uint32_t>(rate);
  return 1;
}

// The whole hertz of the rate (the checks keep it within 32 bits).
uint32_t WholeHertz(const SoundDescription* sound) { return ToU32(SoundSampleRate(sound)); }

double SoundBytesPerSecond(const MovieFile* movie, const InterleavePlan* plan, int32_t index) {
  const MovTrack* track = movie->tracks[index];
  if (TrackSoundCodec(track)) return CompressedBytesPerSecond(movie, plan, static_cast<uint32_t>(index));
  const SoundDescription* sound = track->soundDescription;
  return static_cast<double>(WholeHertz(sound)) * sound->numberOfChannels * sound->sampleSize * 0.125;
}

// The entries behind the colour table's seed, flags and size.
uint32_t ColourEntries(const MovTrack* track) {
  if (!track->colourTable || track->colourTableLength <= 8) return 0;
  return (track->colourTableLength - 8) / 8;
}

int MainHeaderFromMovie(const MovieFile* movie, const InterleavePlan* plan, FileHandle source,
                        MainAVIHeader* header) {
  const MovTrack* video = ChosenTrack(movie, movie->videoTrack);
  const MovTrack* sound = ChosenTrack(movie, movie->soundTrack);
  if (!video && !sound) return 0;
  if (sound && !sound->soundDescription) return 0;
  const MovTrack* framed = video ? video : sound;
  if (!framed->trackHeader) return 0;

  const MovieHeader* head = movie->header;
  if (!CheckMovieTiming(head)) return 0;
  // The length of what is copied of the track that sets the frame rate, by
  // its sample times; the movie's duration only announces a length, and is
  // used when the track has no times.
  double timeScale = head->timeScale;
  double duration = head->duration;
  const TrackSpan* timed = &plan->spans[video ? movie->videoTrack : movie->soundTrack];
  if (timed->mediaDuration != 0 && timed->mediaTimeScale != 0) {
    timeScale = timed->mediaTimeScale;
    duration = static_cast<double>(timed->mediaDuration);
  }

  *header = MainAVIHeader{};
  if (!video) {
    header->dwMaxBytesPerSec = ToU32(SoundBytesPerSecond(movie, plan, movie->soundTrack));
    header->dwTotalFrames = plan->trackRecords[movie->soundTrack];
    header->dwInitialFrames = 0;
  } else {
    const TrackTables* videoTables = ChosenTables(movie, movie->videoTrack);
    if (sound && IsPacketSound(sound)) {
      // Packets are records of their own, not the movie's chunks.
      const uint32_t before = plan->recordsBeforeVideo[movie->soundTrack];
      header->dwInitialFrames = before < plan->trackRecords[movie->soundTrack] ? before : 0;
    } else if (sound && !ComputeInitialFrames(header, plan->firstOffset[movie->videoTrack],
                                              ChosenTables(movie, movie->soundTrack),
                                              plan->firstChunk[movie->soundTrack],
                                              plan->trackRecords[movie->soundTrack], source)) {
      return 0;
    }
    header->dwTotalFrames = plan->frameCount;
    // Rewritten frames are as large as they are written.
    uint32_t largest = plan->framing[movie->videoTrack].codec != NAL_NONE
                           ? plan->largestChunk[movie->videoTrack]
                       : plan->largestKnown ? plan->largestSample
                                            : MaxSampleSize(videoTables, &plan->spans[movie->videoTrack], source);
    if (largest == 0) {
      if (!StopRequested()) DisplayMessage(MSG_ERROR, "Every video frame of the movie is empty");
      return 0;
    }
    // Rearranged frames all take the DIB's size.
    const FrameRows rows = PlannedRows(plan, static_cast<uint32_t>(movie->videoTrack));
    if (rows.bits) largest = static_cast<uint32_t>(FrameBytes(AviRowsOf(rows)));
    const double frames = header->dwTotalFrames;
    const double videoRate = frames / duration * timeScale * largest;
    header->dwMaxBytesPerSec =
        ToU32(sound ? SoundBytesPerSecond(movie, plan, movie->soundTrack) + videoRate : videoRate);
  }
  if (header->dwTotalFrames == 0) {
    DisplayMessage(MSG_ERROR, "The movie has no video frames");
    return 0;
  }
  header->dwWidth = FixedWholePart(framed->trackHeader->trackWidth);
  header->dwHeight = FixedWholePart(framed->trackHeader->trackHeight);
  const double frames = header->dwTotalFrames;
  header->dwMicroSecPerFrame = ToU32(duration / (timeScale * frames) * 1000000.0);
  header->dwFlags = AVIF_WRITTEN_FLAGS;
  header->dwStreams = head->trackCount;
  return 1;
}

int StreamHeaderFromTrack(const MainAVIHeader* main, const MovieFile* movie, const InterleavePlan* plan,
                          uint32_t trackIndex, uint32_t start, AVIStreamHeader* stream) {
  const MovTrack* track = movie->tracks[trackIndex];
  *stream = AVIStreamHeader{};
  stream->dwQuality = -1;
  stream->dwStart = start;
  if (track->mediaType == FCC_soun) {
    const SoundDescription* sound = track->soundDescription;
    if (!sound) return 0;
    stream->fccType = FCC_auds;
    stream->dwInitialFrames = main->dwInitialFrames;
    stream->dwScale = kSoundScale;
    // Exact for a 16.16 rate: its fraction has 16 bits.
    stream->dwRate = ToU32(SoundSampleRate(sound) * kSoundScale);
    // The sample frames of the chunks planned, whatever the tables announce.
    stream->dwLength = plan->trackSamples[trackIndex];
    stream->dwSampleSize = static_cast<uint32_t>(sound->numberOfChannels) * sound->sampleSize / 8;
    if (stream->dwRate % kSoundScale != 0)
      DisplayMessage(MSG_WARNING, "The MOV file contains a fractional audio sampling rate\n");
  } else if (track->mediaType == FCC_vide) {
    if (!track->videoDescription || !TrackTablesFor(&movie->tables, trackIndex)) return 0;
    stream->fccType = FCC_vids;
    stream->fccHandler =
        PlannedRows(plan, trackIndex).bits ? FCC_DIB : AviVideoName(track->videoDescription->dataFormat);
    stream->dwScale = main->dwMicroSecPerFrame;
    stream->dwRate = 1000000;
    // Each video track counts its own frames.
    stream->dwLength = plan->trackSamples[trackIndex];
    if (plan->framing[trackIndex].codec != NAL_NONE)
      ExactFrameRate(&plan->spans[trackIndex], stream->dwLength, stream);
  } else {
    DisplayMessageF(MSG_ERROR, "Trak %lx is neither an audio or video trak\n", static_cast<unsigned long>(trackIndex));
    return 0;
  }
  return 1;
}

int AudioFormatFromTrack(const MovTrack* track, PCMWAVEFORMAT* format) {
  const SoundDescription* sound = track->soundDescription;
  if (!sound) return 0;
  *format = PCMWAVEFORMAT{};
  format->wFormatTag = WAVE_FORMAT_PCM;
  format->nChannels = sound->numberOfChannels;
  format->nSamplesPerSec = WholeHertz(sound);
  const uint64_t channelRate = static_cast<uint64_t>(sound->numberOfChannels * SoundSampleRate(sound));
  const uint64_t bytesPerSecond = channelRate * sound->sampleSize / 8;
  format->nAvgBytesPerSec = bytesPerSecond > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytesPerSecond);
  format->nBlockAlign = static_cast<uint16_t>(sound->numberOfChannels * sound->sampleSize / 8);
  format->wBitsPerSample = sound->sampleSize;
  return 1;
}

// Colour table entries are value, red, green, blue, each 16-bit big-endian;
// their high bytes make the RGBQUAD.
void PaletteFromColourTable(const unsigned char* colourTable, uint32_t entries, unsigned char* quads) {
  const unsigned char* entry = colourTable + 8;
  for (uint32_t i = 0; i < entries; ++i, entry += 8, quads += RGBQUAD_BYTES) {
    quads[0] = entry[6];
    quads[1] = entry[4];
    quads[2] = entry[2];
    quads[3] = 0;
  }
}

int VideoFormatFromTrack(const MovTrack* track, const FrameRows& rows, AviVideoFormat* format) {
  const VideoDescription* description = track->videoDescription;
  if (!description || !track->trackHeader) return 0;
  BITMAPINFOHEADER& bitmap = format->bmi;
  bitmap = BITMAPINFOHEADER{};
  bitmap.biSize = sizeof bitmap;
  bitmap.biWidth = static_cast<int32_t>(FixedWholePart(track->trackHeader->trackWidth));
  bitmap.biHeight = static_cast<int32_t>(FixedWholePart(track->trackHeader->trackHeight));
  bitmap.biPlanes = 1;
  bitmap.biBitCount = description->depth;
  bitmap.biCompression = description->dataFormat == FCC_DIB ? BI_RGB : AviVideoName(description->dataFormat);
  if (rows.bits) {
    // The picture the frames hold: the description's size, bottom-up.
    bitmap.biWidth = static_cast<int32_t>(rows.width);
    bitmap.biHeight = static_cast<int32_t>(rows.height);
    bitmap.biCompression = BI_RGB;
  }
  const uint32_t entries = ColourEntries(track);
  if (entries == 0) return 1;
  format->palette = static_cast<unsigned char*>(std::calloc(entries, RGBQUAD_BYTES));
  if (!format->palette) {
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return 0;
  }
  format->paletteEntries = entries;
  PaletteFromColourTable(track->colourTable, entries, format->palette);
  return 1;
}

// MPEG-4 Visual keeps its configuration behind the bitmap header, where AVI
// readers look for it: a movie's frames usually leave it to the esds.
int VideoExtraFromTrack(const MovTrack* track, AviVideoFormat* format) {
  const uint32_t bytes = VideoCodecDataBytes(track);
  if (bytes == 0) return 1;
  format->codecData = static_cast<unsigned char*>(std::malloc(bytes));
  if (!format->codecData) {
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return 0;
  }
  std::memcpy(format->codecData, track->decoderConfig, bytes);
  format->codecDataSize = bytes;
  return 1;
}

}  // namespace

uint32_t VideoCodecDataBytes(const MovTrack* track) {
  const VideoDescription* video = track->videoDescription;
  if (!video || video->dataFormat != FCC_mp4v || track->configurationAtom != FCC_esds) return 0;
  return track->decoderConfig ? track->decoderConfigLength : 0;
}

uint32_t MaxSampleSize(const TrackTables* tables, const TrackSpan* span, FileHandle source) {
  const uint32_t count = span->whole ? SampleCount(tables) : span->sampleCount;
  const uint32_t first = span->whole ? 0 : span->firstSample;
  if (count == 0) return 0;
  // One size for every sample: its count need not be backed by any table,
  // so it is never walked.
  if (tables->constantSize) return SampleSize(tables, 0, source);
  uint32_t largest = 0;
  for (uint32_t i = first; i - first < count; ++i) {
    if (StopRequested()) return 0;
    // An empty sample is a frame the writer dropped; it stays an empty chunk.
    const uint32_t size = SampleSize(tables, i, source);
    if (size > largest) largest = size;
  }
  return largest;
}

int ComputeInitialFrames(MainAVIHeader* header, uint64_t firstVideoOffset, const TrackTables* sound,
                         uint32_t firstSoundChunk, uint32_t soundChunks, FileHandle source) {
  if (soundChunks == 0) return 0;
  const uint64_t firstSound = ChunkOffset(sound, firstSoundChunk, source);
  const uint64_t lastSound = ChunkOffset(sound, firstSoundChunk + soundChunks - 1, source);
  if (firstSound == 0 || lastSound == 0 || firstVideoOffset == 0) return 0;
  if (firstVideoOffset <= firstSound || firstVideoOffset > lastSound) {
    header->dwInitialFrames = 0;
    return 1;
  }
  uint32_t i = 1;
  while (i < soundChunks) {
    const uint64_t offset = ChunkOffset(sound, firstSoundChunk + i, source);
    if (offset == 0) return 0;
    if (offset > firstVideoOffset) break;
    i += 1;
  }
  header->dwInitialFrames = i;
  return 1;
}

int AviHeadersFromMovie(const MovieFile* movie, const InterleavePlan* plan, FileHandle source,
                        AviHeaderRecords* headers) {
  *headers = AviHeaderRecords{};
  if (!movie->header || !movie->tracks) return 0;
  MainAVIHeader main = {};
  if (!MainHeaderFromMovie(movie, plan, source, &main)) return 0;
  const uint32_t trackCount = movie->header->trackCount;
  headers->streams = static_cast<AviStreamRecords*>(std::calloc(trackCount ? trackCount : 1, sizeof(AviStreamRecords)));
  if (!headers->streams) {
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return 0;
  }
  headers->main = main;
  uint32_t starts[PLAN_MAX_TRACKS] = {};
  if (trackCount > PLAN_MAX_TRACKS) return 0;
  for (uint32_t t = 0; t < trackCount; ++t)
    if (!movie->tracks[t]) return 0;
  StreamStarts(&headers->main, movie, plan, starts);
  for (uint32_t t = 0; t < trackCount; ++t) {
    const MovTrack* track = movie->tracks[t];
    AviStreamRecords* stream = &headers->streams[t];
    if (!StreamHeaderFromTrack(&headers->main, movie, plan, t, starts[t], &stream->header)) return 0;
    int format = 0;
    if (TrackSoundCodec(track))
      format = CompressedSoundHeaders(movie, plan, t, source, stream);
    else if (track->mediaType == FCC_soun)
      format = AudioFormatFromTrack(track, &stream->audioFormat);
    else if (track->mediaType == FCC_vide)
      format = VideoFormatFromTrack(track, PlannedRows(plan, t), &stream->videoFormat) &&
               VideoExtraFromTrack(track, &stream->videoFormat);
    if (!format) return 0;
  }
  // Readers of segmented files take the first segment's frames from avih
  // and all of them from dmlh.
  if (plan->superIndexEntries) {
    headers->superIndexEntries = plan->superIndexEntries;
    headers->grandFrames = headers->main.dwTotalFrames;
    headers->main.dwTotalFrames = plan->firstSegmentFrames;
  }
  return 1;
}

void ReleaseAviHeaders(AviHeaderRecords* headers) {
  if (headers->streams) {
    for (uint32_t s = 0; s < headers->main.dwStreams; ++s) {
      std::free(headers->streams[s].videoFormat.palette);
      std::free(headers->streams[s].videoFormat.codecData);
      std::free(headers->streams[s].audioExtra);
    }
    std::free(headers->streams);
  }
  *headers = AviHeaderRecords{};
}
