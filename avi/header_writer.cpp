// The hdrl list of a movie converted to AVI: avih from the movie and the
// plan, one strl per track.
#include <bit>

#include "avi/avi_write.h"
#include "core/job.h"
#include "core/messages.h"
#include "quicktime/read/movie_read.h"

// The published records are written as they lie in memory.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr uint32_t kSoundScale = 600;

// Truncates toward zero into 32 bits; what does not fit is clamped.
uint32_t ToU32(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}

uint32_t IntegerPart(uint32_t fixed16) { return fixed16 >> 16; }

// A chunk with a fixed record: id, size, the record's bytes.
uint32_t WriteRecordChunk(FileHandle destination, uint32_t id, const void* record, uint32_t size) {
  if (!WriteFourCC(destination, id) || !WriteLE32(destination, size)) return 0;
  if (FileWrite(destination, record, size) != static_cast<long>(size)) return 0;
  return size + 8;
}

// The list head with a placeholder size; *sizePos gets the size field.
int BeginList(FileHandle destination, uint32_t type, int64_t* sizePos) {
  if (!WriteFourCC(destination, FCC_LIST)) return 0;
  *sizePos = FileTell(destination);
  return *sizePos >= 0 && WriteLE32(destination, 0) && WriteFourCC(destination, type);
}

int PatchListSize(FileHandle destination, int64_t sizePos, uint32_t size) {
  return FileSeek(destination, sizePos, FILE_SEEK_SET) >= 0 && WriteLE32(destination, size) &&
         FileSeek(destination, 0, FILE_SEEK_END) >= 0;
}

const MovTrack* JobTrack(MovieHeader* movie, MovTrack** tracks, int32_t index) {
  if (index < 0 || !tracks || static_cast<uint32_t>(index) >= movie->trackCount) return nullptr;
  return tracks[index];
}

double SoundBytesPerSecond(const SoundDescription* sound) {
  return static_cast<double>(IntegerPart(sound->sampleRate)) * sound->numberOfChannels * sound->sampleSize *
         0.125;
}

uint32_t ColourEntries(const MovTrack* track) {
  if (!track->colourTable || track->colourTableLength <= 8) return 0;
  return (track->colourTableLength - 8) / 8;
}

}  // namespace

uint32_t MaxSampleSize(uint32_t track, FileHandle source) {
  const uint32_t count = SampleCount(track);
  if (count == 0) return 0;
  // One size for every sample: its count need not be backed by any table,
  // so it is never walked.
  const TrackTables* tables = TrackTablesFor(track);
  if (tables && tables->constantSize) return SampleSize(track, 0, source);
  uint32_t largest = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t size = SampleSize(track, i, source);
    if (size == 0) return 0;
    if (size > largest) largest = size;
  }
  return largest;
}

int ComputeInitialFrames(MainAVIHeader* header, uint32_t videoTrack, uint32_t soundTrack, FileHandle source) {
  const uint32_t soundChunks = ChunkCount(soundTrack);
  if (soundChunks == 0) return 0;
  const uint32_t firstSound = ChunkOffset(soundTrack, 0, source);
  const uint32_t lastSound = ChunkOffset(soundTrack, soundChunks - 1, source);
  const uint32_t firstVideo = ChunkOffset(videoTrack, 0, source);
  if (firstSound == 0 || lastSound == 0 || firstVideo == 0) return 0;
  if (firstVideo <= firstSound || firstVideo > lastSound) {
    header->dwInitialFrames = 0;
    return 1;
  }
  uint32_t i = 1;
  while (i < soundChunks) {
    const uint32_t offset = ChunkOffset(soundTrack, i, source);
    if (offset == 0) return 0;
    if (offset > firstVideo) break;
    i += 1;
  }
  header->dwInitialFrames = i;
  return 1;
}

uint32_t WriteMainHeader(MainAVIHeader* header, MovieHeader* movie, MovTrack** tracks, FileHandle source,
                         FileHandle destination) {
  const MovTrack* video = JobTrack(movie, tracks, gJob.videoIndex);
  const MovTrack* sound = JobTrack(movie, tracks, gJob.audioIndex);
  if (!video && !sound) return 0;
  if (sound && !sound->soundDescription) return 0;
  const SoundDescription* soundDescription = sound ? sound->soundDescription : nullptr;
  const MovTrack* framed = video ? video : sound;
  if (!framed->trackHeader) return 0;

  const double timeScale = movie->timeScale;
  const double duration = movie->duration;
  if (movie->timeScale == 0) {
    DisplayMessage(MSG_ERROR, "The movie has no time scale");
    return 0;
  }
  if (movie->duration == 0) {
    DisplayMessage(MSG_ERROR, "The movie has no duration");
    return 0;
  }

  *header = MainAVIHeader{};
  if (!video) {
    header->dwMaxBytesPerSec = ToU32(SoundBytesPerSecond(soundDescription));
    header->dwTotalFrames = ChunkCount(static_cast<uint32_t>(gJob.audioIndex));
    header->dwInitialFrames = 0;
  } else {
    const uint32_t v = static_cast<uint32_t>(gJob.videoIndex);
    if (sound && !ComputeInitialFrames(header, v, static_cast<uint32_t>(gJob.audioIndex), source)) return 0;
    header->dwTotalFrames = gJob.PlannedFrameCount;
    const uint32_t largest = MaxSampleSize(v, source);
    if (largest == 0) return 0;
    const double frames = header->dwTotalFrames;
    const double videoRate = frames / duration * timeScale * largest;
    header->dwMaxBytesPerSec = ToU32(sound ? SoundBytesPerSecond(soundDescription) + videoRate : videoRate);
  }
  if (header->dwTotalFrames == 0) {
    DisplayMessage(MSG_ERROR, "The movie has no video frames");
    return 0;
  }
  header->dwWidth = IntegerPart(framed->trackHeader->trackWidth);
  header->dwHeight = IntegerPart(framed->trackHeader->trackHeight);
  const double frames = header->dwTotalFrames;
  header->dwMicroSecPerFrame = ToU32(duration / (timeScale * frames) * 1000000.0);
  header->dwFlags = AVIF_WRITTEN_FLAGS;
  header->dwStreams = movie->trackCount;
  return WriteRecordChunk(destination, FCC_avih, header, sizeof *header);
}

uint32_t WriteStreamHeader(MainAVIHeader* header, MovTrack* track, uint32_t trackIndex, FileHandle destination) {
  AVIStreamHeader stream = {};
  stream.dwQuality = -1;
  if (track->mediaType == FCC_soun) {
    const SoundDescription* sound = track->soundDescription;
    if (!sound) return 0;
    stream.fccType = FCC_auds;
    stream.dwInitialFrames = header->dwInitialFrames;
    stream.dwScale = kSoundScale;
    stream.dwRate = static_cast<uint32_t>(static_cast<uint64_t>(sound->sampleRate) * kSoundScale / 65536);
    stream.dwLength = SampleCount(trackIndex);
    stream.dwSampleSize = static_cast<uint32_t>(sound->numberOfChannels) * sound->sampleSize / 8;
    if (stream.dwRate % kSoundScale != 0)
      DisplayMessage(MSG_WARNING, "The MOV file contains a fractional audio sampling rate\n");
  } else if (track->mediaType == FCC_vide) {
    const TrackTables* tables = TrackTablesFor(trackIndex);
    if (!track->videoDescription || !tables) return 0;
    stream.fccType = FCC_vids;
    stream.fccHandler = track->videoDescription->dataFormat;
    stream.dwScale = header->dwMicroSecPerFrame;
    stream.dwRate = 1000000;
    // Each video track counts its own frames.
    stream.dwLength = tables->plannedSamples;
  } else {
    DisplayMessageF(MSG_ERROR, "Trak %lx is neither an audio or video trak\n", static_cast<unsigned long>(trackIndex));
    return 0;
  }
  return WriteRecordChunk(destination, FCC_strh, &stream, sizeof stream);
}

uint32_t WriteAudioFormat(MovTrack* track, FileHandle destination) {
  const SoundDescription* sound = track->soundDescription;
  if (!sound) return 0;
  PCMWAVEFORMAT format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = sound->numberOfChannels;
  format.nSamplesPerSec = IntegerPart(sound->sampleRate);
  const uint64_t channelRate = static_cast<uint64_t>(sound->numberOfChannels) * sound->sampleRate >> 16;
  const uint64_t bytesPerSecond = channelRate * sound->sampleSize / 8;
  format.nAvgBytesPerSec = bytesPerSecond > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytesPerSecond);
  format.nBlockAlign = static_cast<uint16_t>(sound->numberOfChannels * sound->sampleSize / 8);
  format.wBitsPerSample = sound->sampleSize;
  return WriteRecordChunk(destination, FCC_strf, &format, sizeof format);
}

int WritePalette(uint32_t count, const unsigned char* colourTable, FileHandle destination) {
  // Entries follow the seed, flags and size: value, red, green, blue, each
  // 16-bit big-endian; the high bytes make the RGBQUAD.
  const unsigned char* entry = colourTable + 8;
  for (uint32_t i = 0; i < count; ++i, entry += 8) {
    const unsigned char quad[4] = {entry[6], entry[4], entry[2], 0};
    if (FileWrite(destination, quad, sizeof quad) != static_cast<long>(sizeof quad)) return 0;
  }
  return 1;
}

uint32_t WriteVideoFormat(MovTrack* track, FileHandle destination) {
  const VideoDescription* description = track->videoDescription;
  if (!description || !track->trackHeader) return 0;
  BITMAPINFOHEADER bitmap = {};
  bitmap.biSize = sizeof bitmap;
  bitmap.biWidth = static_cast<int32_t>(IntegerPart(track->trackHeader->trackWidth));
  bitmap.biHeight = static_cast<int32_t>(IntegerPart(track->trackHeader->trackHeight));
  bitmap.biPlanes = 1;
  bitmap.biBitCount = description->depth;
  bitmap.biCompression = description->dataFormat == FCC_DIB ? BI_RGB : description->dataFormat;
  const uint32_t entries = ColourEntries(track);
  const uint32_t size = sizeof bitmap + 4 * entries;
  if (!WriteFourCC(destination, FCC_strf) || !WriteLE32(destination, size)) return 0;
  if (FileWrite(destination, &bitmap, sizeof bitmap) != static_cast<long>(sizeof bitmap)) return 0;
  if (entries && !WritePalette(entries, track->colourTable, destination)) return 0;
  return size + 8;
}

uint32_t WriteStreamList(MainAVIHeader* header, MovTrack* track, uint32_t trackIndex, FileHandle destination) {
  int64_t sizePos = 0;
  if (!track || !BeginList(destination, FCC_strl, &sizePos)) return 0;
  uint32_t size = 4;
  const uint32_t streamHeader = WriteStreamHeader(header, track, trackIndex, destination);
  if (streamHeader == 0) return 0;
  size += streamHeader;
  uint32_t format = 0;
  if (track->mediaType == FCC_soun)
    format = WriteAudioFormat(track, destination);
  else if (track->mediaType == FCC_vide)
    format = WriteVideoFormat(track, destination);
  if (format == 0) return 0;
  size += format;
  if (!PatchListSize(destination, sizePos, size)) return 0;
  return size + 8;
}

uint32_t WriteAviHeaders(MovieHeader* movie, MovTrack** tracks, FileHandle source, FileHandle destination) {
  if (!movie || !tracks) return 0;
  int64_t sizePos = 0;
  if (!BeginList(destination, FCC_hdrl, &sizePos)) return 0;
  uint32_t size = 4;
  MainAVIHeader header = {};
  const uint32_t mainHeader = WriteMainHeader(&header, movie, tracks, source, destination);
  if (mainHeader == 0) return 0;
  size += mainHeader;
  for (uint32_t t = 0; t < movie->trackCount; ++t) {
    const uint32_t list = WriteStreamList(&header, tracks[t], t, destination);
    if (list == 0) return 0;
    size += list;
  }
  if (!PatchListSize(destination, sizePos, size)) return 0;
  return size + 8;
}
