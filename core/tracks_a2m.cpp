#include "core/convert_a2m.h"

#include <algorithm>
#include <cstdlib>

#include "core/job.h"
#include "platform/messages.h"
#include "core/work_files.h"
#include "media/sound_frames.h"

static_assert(SAMPLE_RECORD_SIZE == TEMP_RECORD_SIZE, "the copy and the sample tables share the record files");

namespace {

bool IsSound(const AviStream* stream) { return stream->header->fccType == FCC_auds; }

uint32_t CopiedChunks(uint32_t n) {
  const StreamTables& tables = gJob.tables;
  if (!tables.sampleCounts || n >= tables.streamCount) return 0;
  return tables.sampleCounts[n];
}

// An index that marks no frame as a key frame (as some writers do for
// codecs whose every frame stands alone) would leave the movie without one.
void WarnNoKeyFrames(uint32_t n) {
  DisplayMessageF(MSG_WARNING, "The AVI index marks no frame of stream %u as a key frame", n);
  DisplayMessage(MSG_WARNING, "  -Assuming all the frames are key frames\n");
}

// The key frames of the video stream whose key frames were collected after
// the walk lie at the start of the work file; another video stream's are
// read from its index, among its first frames as far as they were copied,
// and appended there. Without an index every frame is a key frame.
int FillKeyFrames(uint32_t n, MovieTrack* track) {
  const FileHandle keyFile = WorkFileHandle();
  track->keyFrameFile = keyFile;
  track->syncSamples = 1;
  if (gJob.videoIndex < 0 || n == static_cast<uint32_t>(gJob.videoIndex)) {
    if (!gJob.keyFrames.indexed) {
      track->syncSamples = 0;
      return 1;
    }
    track->keyFramePosition = 0;
    track->keyFrameCount = gJob.keyFrames.keyFrameCount;
  } else {
    const int64_t end = FileSeek(keyFile, 0, FILE_SEEK_END);
    if (end < 0) return 0;
    AviKeyFrames found = gJob.keyFrames;
    if (!CollectStreamKeyFrames(gJob.streams[n], n, track->sampleCount, gJob.sourceFile, keyFile, &found)) return 0;
    if (!found.indexed) {
      track->syncSamples = 0;
      return 1;
    }
    track->keyFramePosition = end;
    track->keyFrameCount = found.keyFrameCount;
  }
  if (track->keyFrameCount == 0 && track->sampleCount > 0) {
    WarnNoKeyFrames(n);
    track->syncSamples = 0;
  }
  return 1;
}

// Sample frames the copied chunks hold: each chunk's whole frames, as the
// sound's sample tables count them. 0 when the records cannot be read or
// the count does not fit the tables.
int CountSoundFrames(const MovieTrack* track, uint32_t frameBytes, uint32_t* frames) {
  *frames = 0;
  if (track->sampleCount == 0 || frameBytes == 0) return 1;
  if (FileSeek(track->sampleRecords, 0, FILE_SEEK_SET) != 0) return 0;
  uint64_t total = 0;
  for (uint32_t i = 0; i < track->sampleCount; ++i) {
    unsigned char record[SAMPLE_RECORD_SIZE];
    if (!ReadBytes(track->sampleRecords, record, sizeof record)) return 0;
    total += LoadLE32(record + 8) / frameBytes;
  }
  if (total > UINT32_MAX) return 0;
  *frames = static_cast<uint32_t>(total);
  return FileSeek(track->sampleRecords, 0, FILE_SEEK_SET) == 0;
}

// What the records of packet sound hold: the packets (records with bytes;
// an empty chunk holds none), their bytes, the largest, and where the
// first lies.
struct PacketScan {
  uint32_t packets;
  uint64_t bytes;
  uint32_t largest;
  uint64_t firstOffset;
};

int ScanPackets(const MovieTrack* track, PacketScan* scan) {
  *scan = {};
  if (FileSeek(track->sampleRecords, 0, FILE_SEEK_SET) != 0) return 0;
  for (uint32_t i = 0; i < track->sampleCount; ++i) {
    unsigned char record[SAMPLE_RECORD_SIZE];
    if (!ReadBytes(track->sampleRecords, record, sizeof record)) return 0;
    const uint32_t size = LoadLE32(record + 8);
    if (size == 0) continue;
    if (scan->packets == 0) scan->firstOffset = LoadLE64(record);
    ++scan->packets;
    scan->bytes += size;
    if (size > scan->largest) scan->largest = size;
  }
  return FileSeek(track->sampleRecords, 0, FILE_SEEK_SET) == 0;
}

// The head of the first packet, read back from the media data copied.
int ReadFirstPacket(const PacketScan* scan, unsigned char* head, uint32_t* count) {
  const int64_t at = static_cast<int64_t>(scan->firstOffset);
  const uint32_t want = scan->largest < *count ? scan->largest : *count;
  const FileHandle movie = gJob.destinationFile;
  if (scan->packets == 0 || FileSeek(movie, at, FILE_SEEK_SET) != at || !ReadBytes(movie, head, want)) return 0;
  *count = want;
  return 1;
}

// Compressed sound: a sample per packet, each as long as the samples it
// decodes to; the stream header's length is no measure of them.
int FillPacketSound(const AviStream* stream, const SoundCodec* codec, MovieTrack* track) {
  const PCMWAVEFORMAT* format = stream->audioFormat;
  PacketScan scan;
  if (!ScanPackets(track, &scan)) return 0;
  unsigned char head[16] = {};
  uint32_t headBytes = sizeof head;
  if (scan.packets > 0 && !ReadFirstPacket(&scan, head, &headBytes)) return 0;
  uint32_t samples = codec->samplesPerPacket;
  if (codec->aviTag == WAVE_FORMAT_MPEGLAYER3) {
    // MPEG-2 and 2.5 frames hold half as many; their rates are all below 32 kHz.
    samples = Mp3FrameSamples(head, headBytes);
    if (samples == 0) samples = format->nSamplesPerSec >= 32000 ? codec->samplesPerPacket : codec->samplesPerPacket / 2;
  }
  if (codec->config == SOUND_CONFIG_DAC3) {
    Ac3Info info{};
    if (!ParseAc3SyncFrame(head, headBytes, &info)) {
      DisplayMessageF(MSG_ERROR, "The %s sound does not begin with a sync frame", codec->name);
      return 0;
    }
    PackDac3(&info, track->dac3);
    track->hasDac3 = 1;
  }
  if (codec->config == SOUND_CONFIG_ESDS) {
    track->objectType = codec->objectType;
    track->decoderConfig = stream->audioExtra;
    track->decoderConfigSize = stream->audioExtraSize;
  }
  const uint64_t length = static_cast<uint64_t>(scan.packets) * samples;
  if (length > UINT32_MAX) {
    DisplayMessageF(MSG_ERROR, "The %s sound lasts longer than a movie's sample tables can count", codec->name);
    return 0;
  }
  track->samplesPerPacket = samples;
  track->packetCount = scan.packets;
  track->length = static_cast<uint32_t>(length);
  track->largestPacket = scan.largest;
  if (length > 0) {
    const double bitsPerSecond = static_cast<double>(scan.bytes) * 8.0 * format->nSamplesPerSec / static_cast<double>(length);
    const double peak = static_cast<double>(scan.largest) * 8.0 * format->nSamplesPerSec / samples;
    track->averageBitrate = bitsPerSecond < 4294967295.0 ? static_cast<uint32_t>(bitsPerSecond) : UINT32_MAX;
    track->maxBitrate = peak < 4294967295.0 ? static_cast<uint32_t>(peak) : UINT32_MAX;
  }
  return 1;
}

// The movie's name for the stream's coding, and for MPEG-4 Visual its
// configuration: the headers its first frame starts with, or else those
// behind the bitmap header (where ffmpeg puts them, and this program when
// it writes an AVI from a movie). DV's name comes from the frame; MPEG-4
// with its headers in neither place keeps the AVI's name, under which
// readers find them in the frames.
void NameMovieVideo(const AviStream* stream, MovieTrack* track) {
  const AviVideoFormat* format = stream->videoFormat;
  const uint32_t code = format->bmi.biCompression;
  const uint32_t handler = stream->header->fccHandler;
  track->codec = MovieCodecName(code);
  if (IsAviDvName(code) || IsAviDvName(handler)) {
    track->codec = MovieDvName(stream->frameStart, stream->frameStartBytes, stream->firstFrameSize);
  } else if (IsAviMpeg4Name(code) || IsAviMpeg4Name(handler)) {
    const unsigned char* headers = stream->frameStart;
    uint32_t config = Mpeg4ConfigLength(stream->frameStart, stream->frameStartBytes);
    if (config == 0 && format->codecData) {
      headers = format->codecData;
      config = Mpeg4ConfigLength(format->codecData, format->codecDataSize, true);
    }
    if (config == 0) return;
    track->codec = FCC_mp4v;
    track->objectType = MPEG4_VISUAL_OBJECT_TYPE;
    track->decoderConfig = headers;
    track->decoderConfigSize = config;
  }
}

}  // namespace

uint32_t MovieVideoVendor(const MainAVIHeader* mainHeader, AviStream* const* streams) {
  uint32_t vendor = FCC_appl;
  const uint32_t count = mainHeader ? mainHeader->dwStreams : 0;
  for (uint32_t i = 0; i < count; ++i) {
    const AviStream* stream = streams[i];
    if (stream->header->fccType == FCC_vids && stream->videoFormat &&
        IsVerazCodec(stream->videoFormat->bmi.biCompression))
      vendor = FCC_vavi;
  }
  return vendor;
}

int MovieTrackFromAvi(uint32_t n, MovieTrack* track) {
  *track = {};
  const MainAVIHeader* mainHeader = gJob.mainHeader;
  if (!mainHeader || !gJob.streams || n >= mainHeader->dwStreams) return 0;
  const AviStream* stream = gJob.streams[n];
  if (!stream || !stream->header) return 0;
  const AVIStreamHeader* header = stream->header;
  track->enabled = header->dwFlags == 0;
  track->length = header->dwLength;
  track->scale = header->dwScale;
  track->rate = header->dwRate;
  track->sampleRecords = TempFileHandle(n);
  track->sampleCount = CopiedChunks(n);
  track->wideOffsets = gJob.mediaData.large;
  track->keyFrameFile = NO_FILE;

  if (IsSound(stream)) {
    const PCMWAVEFORMAT* format = stream->audioFormat;
    if (!format) return 0;
    track->mediaType = FCC_soun;
    track->sampleRate = format->nSamplesPerSec;
    track->channels = format->nChannels;
    track->bitsPerSample = format->wBitsPerSample;
    const AviPcmRule* rule = AviPcmToMovie(format->wBitsPerSample);
    track->soundFormat = rule ? rule->dataFormat : FCC_raw;
    // Timed by the sample rate, not by the stream header's rate, which the
    // checks may have rescaled to fit a main header's frame count that lies.
    const SoundCodec* codec = SoundCodecForAviTag(format->wFormatTag);
    if (codec) {
      track->soundFormat = codec->movieFormat;
      track->scale = 1;
      track->rate = format->nSamplesPerSec;
      if (codec->framing == SOUND_PACKETS) return FillPacketSound(stream, codec, track);
      track->bitsPerSample = codec->bitsPerSample;
    }
    // The stream header's length is a hint; the sound is what was copied.
    if (!CountSoundFrames(track, static_cast<uint32_t>(format->nChannels) * (track->bitsPerSample / 8u),
                          &track->length))
      return 0;
    // Timed by the sample rate, not by the stream header's rate, which the
    // checks may have rescaled to fit a main header's frame count that lies.
    if (format->nSamplesPerSec != 0) {
      track->scale = 1;
      track->rate = format->nSamplesPerSec;
    }
    return 1;
  }

  const AviVideoFormat* format = stream->videoFormat;
  if (!format) return 0;
  track->mediaType = FCC_vide;
  // The frames copied, whatever the headers announce, and their playing time.
  track->frameCount = track->sampleCount;
  track->length = track->sampleCount;
  NameMovieVideo(stream, track);
  FrameRows rows;
  if (gJob.rowsConverting && AviStreamRows(stream, &rows)) {
    // Palette indices take their colours from the description itself:
    // readers go by it, not by the movie's colour table.
    track->codec = FCC_raw;
    track->colourTableInline = rows.bits == 8;
  }
  // Every video track takes the frame size of the main header, as the checks
  // made it agree with the bitmap.
  track->width = mainHeader->dwWidth;
  track->height = mainHeader->dwHeight;
  track->depth = format->bmi.biBitCount;
  track->vendor = MovieVideoVendor(mainHeader, gJob.streams);
  if (format->bitstream) {
    // Reframed: NAL units behind lengths, described by their record.
    const bool hevc = format->bitstream == NAL_HEVC;
    track->codec = hevc ? FCC_hvc1 : FCC_avc1;
    track->configAtom = hevc ? FCC_hvcC : FCC_avcC;
    track->config = format->bitstreamConfig;
    track->configSize = format->bitstreamConfigSize;
    track->depth = 24;
  } else if (format->palette && format->paletteEntries > 0) {
    track->palette = format->palette;
    track->paletteEntries = format->paletteEntries;
    // An attached built-in palette is red, green, blue; the file's own is RGBQUAD.
    track->paletteRedFirst = gJob.paletteAttached != 0;
  }
  // B-frames: where each frame is shown, from the order the copy read.
  track->compositionFile = NO_FILE;
  if (const BitstreamCopy* copy = StreamBitstreamCopy(n); copy && !copy->unordered) {
    track->reordered = copy->reordered;
    track->compositionFile = copy->offsets;
    track->compositionShift = static_cast<uint32_t>(-static_cast<int64_t>(copy->lowest));
  }
  const StreamTables& tables = gJob.tables;
  track->clip = !(tables.savedFrameWidth == -1 && tables.savedFrameHeight == -1);
  track->clipWidth = tables.savedFrameWidth;
  track->clipHeight = tables.savedFrameHeight;
  return FillKeyFrames(n, track);
}

int MovieWriteFromAvi(MovieWrite* movie) {
  *movie = {};
  const MainAVIHeader* mainHeader = gJob.mainHeader;
  if (!mainHeader) return 0;
  const uint32_t count = mainHeader->dwStreams;
  if (count > 0 && !gJob.streams) return 0;
  movie->tracks = static_cast<MovieTrack*>(std::calloc(count ? count : 1, sizeof(MovieTrack)));
  if (!movie->tracks) return 0;
  movie->trackCount = count;
  for (uint32_t i = 0; i < count; ++i)
    if (!MovieTrackFromAvi(i, &movie->tracks[i])) return 0;
  // The movie lasts as long as its longest track: readers that end playback
  // at the movie's duration would cut sound that outlasts the video.
  for (uint32_t i = 0; i < count; ++i) movie->duration = std::max(movie->duration, TrackMovieTime(&movie->tracks[i]));
  return 1;
}

void ReleaseMovieWrite(MovieWrite* movie) {
  std::free(movie->tracks);
  movie->tracks = nullptr;
  movie->trackCount = 0;
}
