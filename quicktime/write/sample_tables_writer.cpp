#include <cstdint>
#include <cstring>

#include "core/job.h"
#include "core/messages.h"
#include "core/work_files.h"
#include "quicktime/write/movie_write.h"
#include "quicktime/write/atom_fields.h"

namespace {

constexpr uint32_t COMPRESSOR_NAME_LENGTH = 31;
constexpr uint32_t MAX_QUALITY = 1023;

struct CompressorName {
  uint32_t code;
  const char* name;
};

// Exact codes, case-sensitive; anything else is named after its code.
constexpr CompressorName kCompressorNames[] = {
    {FCC_QZ21, "Veraz Dadid(TM) R2.1"}, {FCC_QX31, "Veraz Dadid(TM) R3.1"}, {FCC_QX32, "Veraz Dadid(TM) R3.2"},
    {FCC_QWK9, "Veraz Raw Video"},      {FCC_QWK2, "Veraz Raw Video QWK2"},
};

bool IsSound(const AviStream* stream) { return stream->header->fccType == FCC_auds; }

// Chunks copied for the track being written, or 0 when there is no such stream.
uint32_t ChunkCount() {
  const StreamTables& tables = gJob.tables;
  if (!tables.sampleCounts || gJob.currentStream >= tables.streamCount) return 0;
  return tables.sampleCounts[gJob.currentStream];
}

// The next SampleRecord of the track; false at a failed read (offset 0).
bool NextRecord(uint32_t* offset, uint32_t* size) {
  unsigned char record[TEMP_RECORD_SIZE];
  ReadTempRecord(gJob.currentStream, record);
  *offset = LoadLE32(record);
  *size = LoadLE32(record + 4);
  return *offset != 0;
}

// Atom size for a header of `fixed` bytes and `count` entries of `entry` bytes; 0 when it cannot be 32-bit.
uint32_t TableSize(uint32_t fixed, uint32_t count, uint32_t entry) {
  const uint64_t size = fixed + static_cast<uint64_t>(count) * entry;
  return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

void BuildCompressorName(uint32_t code, unsigned char name[32]) {
  std::memset(name, 0, 32);
  name[0] = COMPRESSOR_NAME_LENGTH;
  char* text = reinterpret_cast<char*>(name + 1);
  for (const CompressorName& known : kCompressorNames) {
    if (known.code != code) continue;
    const size_t length = std::strlen(known.name);
    std::memcpy(text, known.name, length);
    std::memset(text + length, ' ', COMPRESSOR_NAME_LENGTH - length);
    return;
  }
  static const char kPrefix[] = "Video Format ";
  size_t at = sizeof kPrefix - 1;
  std::memcpy(text, kPrefix, at);
  char chars[4];
  FourCcToChars(chars, code);
  for (int i = 0; i < 4 && chars[i] != '\0'; ++i) text[at++] = chars[i];
  std::memset(text + at, ' ', 14);
}

}  // namespace

uint32_t WriteSampleTableAtom(MainAVIHeader* mainHeader, AviStream* stream, FileHandle movieFile) {
  if (!mainHeader || !stream || !stream->header) return 0;
  int64_t start = 0;
  if (!BeginAtom(movieFile, FCC_stbl, &start)) return 0;
  uint32_t size = 8;
  const bool sound = IsSound(stream);

  if (sound) {
    if (!AddChild(&size, WriteSoundDescriptionAtom(stream, movieFile))) return 0;
  } else {
    if (!stream->videoFormat) return 0;
    const BITMAPINFOHEADER& bmi = stream->videoFormat->bmi;
    if (!AddChild(&size, WriteVideoDescriptionAtom(mainHeader->dwWidth, mainHeader->dwHeight, bmi.biCompression,
                                                   bmi.biBitCount, movieFile)))
      return 0;
  }
  if (!AddChild(&size, WriteTimeToSampleAtom(mainHeader->dwTotalFrames, stream, movieFile))) return 0;
  if (sound) {
    if (!AddChild(&size, WriteSoundSampleToChunkAtom(stream, movieFile))) return 0;
  } else {
    const uint32_t sync = WriteSyncSampleAtom(movieFile);
    if (sync != NO_ATOM_NEEDED && !AddChild(&size, sync)) return 0;
    if (!AddChild(&size, WriteVideoSampleToChunkAtom(movieFile))) return 0;
  }
  if (!AddChild(&size, WriteSampleSizeAtom(stream->header->dwLength, stream->header->fccType, movieFile))) return 0;
  if (!AddChild(&size, WriteChunkOffsetAtom(movieFile))) return 0;
  return EndAtom(movieFile, start, size);
}

uint32_t WriteSoundDescriptionAtom(AviStream* stream, FileHandle movieFile) {
  const PCMWAVEFORMAT* format = stream->audioFormat;
  if (!format) return 0;
  const uint32_t rate = (format->nSamplesPerSec & 0xFFFF) << 16;
  if (!WriteAtomHeader(movieFile, 52, FCC_stsd) || !WriteBE32List(movieFile, {0, 1, 36}) ||
      !WriteFourCC(movieFile, FCC_raw) || !WriteZeros(movieFile, 6) || !WriteBE16List(movieFile, {1, 0, 0}) ||
      !WriteZeros(movieFile, 4) ||
      !WriteBE16List(movieFile, {format->nChannels, format->wBitsPerSample, 0, 0}) || !WriteBE32(movieFile, rate))
    return 0;
  return 52;
}

uint32_t WriteVideoDescriptionAtom(uint32_t width, uint32_t height, uint32_t compression, uint16_t depth,
                                   FileHandle movieFile) {
  unsigned char name[32];
  BuildCompressorName(compression, name);
  if (!WriteAtomHeader(movieFile, 102, FCC_stsd) || !WriteBE32List(movieFile, {0, 1, 86}) ||
      !WriteFourCC(movieFile, compression) || !WriteZeros(movieFile, 6) || !WriteBE16List(movieFile, {1, 1, 1}) ||
      !WriteFourCC(movieFile, gJob.tables.videoVendor) || !WriteBE32List(movieFile, {MAX_QUALITY, MAX_QUALITY}) ||
      !WriteBE16List(movieFile, {static_cast<uint16_t>(width & 0xFFFF), static_cast<uint16_t>(height & 0xFFFF)}) ||
      !WriteBE32List(movieFile, {0, 0, 0}) || !WriteBE16(movieFile, 0) ||
      FileWrite(movieFile, name, sizeof name) != static_cast<long>(sizeof name) ||
      !WriteBE16List(movieFile, {depth, 0xFFFF}))
    return 0;
  return 102;
}

uint32_t WriteTimeToSampleAtom(uint32_t totalFrames, AviStream* stream, FileHandle movieFile) {
  uint32_t firstCount, firstDuration, lastCount, lastDuration;
  if (IsSound(stream)) {
    // One unit of the sample rate per sample frame; an empty stream gets
    // empty entries rather than a count that wraps.
    const uint32_t length = stream->header->dwLength;
    firstCount = length > 0 ? length - 1 : 0;
    firstDuration = 1;
    lastCount = length > 0 ? 1 : 0;
    lastDuration = 1;
  } else {
    // Without a frame count in the main header, the copied frames are counted.
    const uint32_t frames = totalFrames != 0 ? totalFrames : ChunkCount();
    if (frames == 0) return 0;
    const uint32_t duration = ToMovieTime(stream->header->dwLength, stream->header->dwScale, stream->header->dwRate);
    firstCount = frames - 1;
    firstDuration = duration / frames;
    lastCount = 1;
    // The last frame takes the remainder, so the durations add up exactly.
    lastDuration = static_cast<uint32_t>(duration - static_cast<uint64_t>(firstCount) * firstDuration);
  }
  if (!WriteAtomHeader(movieFile, 32, FCC_stts) ||
      !WriteBE32List(movieFile, {0, 2, firstCount, firstDuration, lastCount, lastDuration}))
    return 0;
  return 32;
}

namespace {

// The key frames collected belong to the video stream videoIndex; another
// video stream's are read from the index itself.
uint32_t WriteOtherStreamSyncSamples(FileHandle movieFile) {
  if (gJob.indexSize == 0) return NO_ATOM_NEEDED;  // no index: every frame is a key frame
  const uint32_t chunks = ChunkCount();
  uint32_t keyFrames = 0;
  if (!ScanStreamKeyFrames(gJob.currentStream, chunks, gJob.sourceFile, NO_FILE, &keyFrames)) return 0;
  if (keyFrames == 0) return 0;
  if (keyFrames == chunks) return NO_ATOM_NEEDED;
  const uint32_t size = TableSize(16, keyFrames, 4);
  if (size == 0) return 0;
  if (!WriteAtomHeader(movieFile, size, FCC_stss) || !WriteBE32List(movieFile, {0, keyFrames})) return 0;
  uint32_t written = 0;
  if (!ScanStreamKeyFrames(gJob.currentStream, chunks, gJob.sourceFile, movieFile, &written) ||
      written != keyFrames)
    return 0;
  return size;
}

}  // namespace

uint32_t WriteSyncSampleAtom(FileHandle movieFile) {
  if (gJob.videoIndex >= 0 && gJob.currentStream != static_cast<uint32_t>(gJob.videoIndex))
    return WriteOtherStreamSyncSamples(movieFile);
  const uint32_t keyFrames = gJob.tables.keyFrameCount;
  if (keyFrames == 0) return 0;
  if (keyFrames == ChunkCount()) return NO_ATOM_NEEDED;
  const FileHandle keyFile = WorkFileHandle();
  if (keyFile == NO_FILE || FileSeek(keyFile, 0, FILE_SEEK_SET) != 0) return 0;
  const uint32_t size = TableSize(16, keyFrames, 4);
  if (size == 0) return 0;
  if (!WriteAtomHeader(movieFile, size, FCC_stss) || !WriteBE32List(movieFile, {0, keyFrames})) return 0;
  for (uint32_t i = 0; i < keyFrames; ++i) {
    uint32_t number = 0;
    if (!ReadLE32(keyFile, &number) || !WriteBE32(movieFile, number)) return 0;
  }
  return size;
}

uint32_t WriteVideoSampleToChunkAtom(FileHandle movieFile) {
  // Every frame is a chunk of its own.
  if (!WriteAtomHeader(movieFile, 28, FCC_stsc) || !WriteBE32List(movieFile, {0, 1, 1, 1, 1})) return 0;
  return 28;
}

uint32_t WriteSoundSampleToChunkAtom(AviStream* stream, FileHandle movieFile) {
  const PCMWAVEFORMAT* format = stream->audioFormat;
  const uint32_t chunks = ChunkCount();
  if (!format || chunks == 0) return 0;
  const uint32_t channels = format->nChannels;
  const uint32_t bytesPerSample = format->wBitsPerSample / 8u;
  if (channels == 0 || bytesPerSample == 0) return 0;
  if (!RewindTempFile(gJob.currentStream)) return 0;

  int64_t start = 0;
  if (!BeginAtom(movieFile, FCC_stsc, &start) || !WriteBE32List(movieFile, {0, 0})) return 0;
  uint32_t size = 16;
  uint32_t entries = 0;
  uint32_t runFirst = 0;
  uint32_t runSamples = 0;
  uint32_t c = 0;
  for (uint32_t i = 0; i < chunks; ++i) {
    uint32_t offset = 0, bytes = 0;
    if (!NextRecord(&offset, &bytes)) return 0;
    const uint32_t samples = bytes / channels / bytesPerSample;
    // A chunk without one whole sample frame holds no sound; readers reject
    // an entry of 0 samples, so it is left out of the track (its bytes stay
    // in the media data).
    if (samples == 0) continue;
    ++c;
    if (entries != 0 && samples == runSamples) continue;
    if (entries != 0) {
      if (!WriteBE32List(movieFile, {runFirst, runSamples, 1}) || size > UINT32_MAX - 12) return 0;
      size += 12;
    }
    ++entries;
    runFirst = c;
    runSamples = samples;
  }
  if (entries != 0) {
    if (!WriteBE32List(movieFile, {runFirst, runSamples, 1}) || size > UINT32_MAX - 12) return 0;
    size += 12;
  }

  if (FileSeek(movieFile, start + 12, FILE_SEEK_SET) != start + 12 || !WriteBE32(movieFile, entries)) return 0;
  return EndAtom(movieFile, start, size);
}

uint32_t WriteSampleSizeAtom(uint32_t length, uint32_t streamType, FileHandle movieFile) {
  const uint32_t chunks = ChunkCount();
  if (chunks == 0 || !RewindTempFile(gJob.currentStream)) return 0;
  if (streamType == FCC_auds) {
    // Each sample is one sample frame; no table.
    if (!WriteAtomHeader(movieFile, 20, FCC_stsz) || !WriteBE32List(movieFile, {0, 1, length})) return 0;
    return 20;
  }
  const uint32_t size = TableSize(20, chunks, 4);
  if (size == 0) return 0;
  if (!WriteAtomHeader(movieFile, size, FCC_stsz) || !WriteBE32List(movieFile, {0, 0, chunks})) return 0;
  for (uint32_t i = 0; i < chunks; ++i) {
    uint32_t offset = 0, bytes = 0;
    if (!NextRecord(&offset, &bytes) || !WriteBE32(movieFile, bytes)) return 0;
  }
  return size;
}

uint32_t WriteChunkOffsetAtom(FileHandle movieFile) {
  const uint32_t chunks = ChunkCount();
  if (chunks == 0 || !RewindTempFile(gJob.currentStream)) return 0;
  // Sound chunks without a whole sample frame are not in the track (see the
  // sample-to-chunk table); count the others first.
  uint32_t frameBytes = 0;
  if (gJob.streams && gJob.currentStream < gJob.tables.streamCount) {
    const AviStream* stream = gJob.streams[gJob.currentStream];
    if (stream && stream->header && IsSound(stream) && stream->audioFormat)
      frameBytes = stream->audioFormat->nChannels * (stream->audioFormat->wBitsPerSample / 8u);
  }
  uint32_t kept = chunks;
  if (frameBytes != 0) {
    kept = 0;
    for (uint32_t i = 0; i < chunks; ++i) {
      uint32_t offset = 0, bytes = 0;
      if (!NextRecord(&offset, &bytes)) return 0;
      if (bytes >= frameBytes) ++kept;
    }
    if (!RewindTempFile(gJob.currentStream)) return 0;
  }
  const uint32_t size = TableSize(16, kept, 4);
  if (size == 0) return 0;
  if (!WriteAtomHeader(movieFile, size, FCC_stco) || !WriteBE32List(movieFile, {0, kept})) return 0;
  for (uint32_t i = 0; i < chunks; ++i) {
    uint32_t offset = 0, bytes = 0;
    if (!NextRecord(&offset, &bytes)) return 0;
    if (frameBytes != 0 && bytes < frameBytes) continue;
    if (!WriteBE32(movieFile, offset)) return 0;
  }
  return size;
}

uint32_t ToMovieTime(uint32_t length, uint32_t scale, uint32_t rate) {
  if (rate == 0) return 0;
  const double d = static_cast<double>(scale) / static_cast<double>(rate) * static_cast<double>(length) * 6000.0;
  // Longer than 32 bits of 1/6000 s: saturate instead of an undefined conversion.
  if (d >= 4294967295.0) return UINT32_MAX;
  const uint32_t t = static_cast<uint32_t>(d);
  return d - t > 0.5 ? t + 1 : t;
}
