#include <cstdlib>
#include <cstring>

#include "avi/avi_read.h"
#include "platform/messages.h"
#include "platform/stop_flag.h"

namespace {

constexpr uint32_t VIDEO_FORMAT_BYTES = sizeof(BITMAPINFOHEADER);
constexpr uint32_t AUDIO_FORMAT_BYTES = sizeof(PCMWAVEFORMAT);

// Bigger than any configuration a codec keeps in strf.
constexpr uint32_t MAX_CODEC_DATA = 1 << 20;

// The bytes behind the bitmap header, up to the header's own size when it
// counts them (biSize, as writers of codec configurations set it), else to
// the chunk's end.
int ReadCodecData(FileHandle file, int64_t start, uint32_t size, int64_t available, AviVideoFormat* format) {
  format->codecData = nullptr;
  format->codecDataSize = 0;
  if (size <= VIDEO_FORMAT_BYTES) return 1;
  uint32_t bytes = size - VIDEO_FORMAT_BYTES;
  const uint32_t counted = format->bmi.biSize;
  if (counted > VIDEO_FORMAT_BYTES && counted < size) bytes = counted - VIDEO_FORMAT_BYTES;
  if (static_cast<int64_t>(bytes) > available) bytes = static_cast<uint32_t>(available);
  if (bytes == 0 || bytes > MAX_CODEC_DATA) return 1;
  format->codecData = static_cast<unsigned char*>(std::calloc(bytes, 1));
  if (!format->codecData) {
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return 0;
  }
  format->codecDataSize = bytes;
  const int64_t at = start + VIDEO_FORMAT_BYTES;
  // A short read leaves the rest zero, as for the palette.
  if (FileSeek(file, at, FILE_SEEK_SET) == at) FileRead(file, format->codecData, bytes);
  return 1;
}

// Finds the chunk `code`, reads `bytes` of it into `record` and leaves the
// file behind the chunk. With `palette` set (video formats), the entries that
// follow the bitmap header are read as well.
int ReadHeaderChunk(FileHandle file, uint32_t code, void* record, uint32_t bytes, AviVideoFormat* palette,
                    uint32_t* taken = nullptr, int64_t* dataStart = nullptr, uint32_t* dataSize = nullptr) {
  uint32_t size = FindChunk(file, code);
  if (size == 0) return 0;
  int64_t start = FileTell(file);
  if (start < 0) return 0;
  if (dataStart) *dataStart = start;
  if (dataSize) *dataSize = size;
  // A chunk shorter than its record fills only its own bytes; the rest stays zero.
  uint32_t take = size < bytes ? size : bytes;
  if (FileRead(file, record, take) != static_cast<long>(take)) return 0;
  if (taken) *taken = take;
  if (palette) {
    palette->palette = nullptr;
    palette->paletteEntries = 0;
    uint32_t entries = size > VIDEO_FORMAT_BYTES ? (size - VIDEO_FORMAT_BYTES) / 4 : 0;
    // Never allocate more than the file can hold.
    int64_t length = FileLength(file);
    int64_t available = length - (start + VIDEO_FORMAT_BYTES);
    if (available < 0) available = 0;
    if (static_cast<int64_t>(entries) > available / 4) entries = static_cast<uint32_t>(available / 4);
    if (entries) {
      palette->palette = static_cast<unsigned char*>(std::calloc(entries, 4));
      if (!palette->palette) {
        DisplayMessage(MSG_ERROR, "Insufficient Memory");
        return 0;
      }
      palette->paletteEntries = entries;
      // A short read leaves the rest of the palette zero.
      FileRead(file, palette->palette, static_cast<size_t>(entries) * 4);
    }
    if (!ReadCodecData(file, start, size, available, palette)) return 0;
  }
  int64_t next = start + size + (size & 1);
  return FileSeek(file, next, FILE_SEEK_SET) == next;
}

// The bytes behind a WAVEFORMATEX: cbSize says how many, the chunk how
// many it holds. The file's position is kept. 0 only when memory runs out;
// bytes that cannot be read are left out, for the checks to judge.
int ReadAudioExtra(FileHandle file, int64_t dataStart, uint32_t dataSize, const unsigned char* bytes,
                   AviStream* stream) {
  stream->audioExtra = nullptr;
  stream->audioExtraSize = 0;
  if (dataSize < WAVE_FORMAT_EX_BYTES) return 1;
  uint32_t count = LoadLE16(bytes + AUDIO_FORMAT_BYTES);
  if (count > dataSize - WAVE_FORMAT_EX_BYTES) count = dataSize - WAVE_FORMAT_EX_BYTES;
  if (count == 0) return 1;
  unsigned char* extra = static_cast<unsigned char*>(std::malloc(count));
  if (!extra) {
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return 0;
  }
  const int64_t back = FileTell(file);
  const int64_t at = dataStart + WAVE_FORMAT_EX_BYTES;
  const int read = back >= 0 && FileSeek(file, at, FILE_SEEK_SET) == at && ReadBytes(file, extra, count);
  if (back < 0 || FileSeek(file, back, FILE_SEEK_SET) != back) {
    std::free(extra);
    return 0;
  }
  if (!read) {
    std::free(extra);
    return 1;
  }
  stream->audioExtra = extra;
  stream->audioExtraSize = static_cast<uint16_t>(count);
  return 1;
}

// Video whose first frame tells what the movie needs to know of it.
bool FrameTellsMore(const AviStream* stream) {
  if (!stream->videoFormat) return false;
  const uint32_t codes[] = {stream->videoFormat->bmi.biCompression, stream->header->fccHandler};
  for (uint32_t code : codes)
    if (IsAviDvName(code) || IsAviMpeg4Name(code)) return true;
  return false;
}

int ReadFrameStarts(FileHandle file, AviFile* avi) {
  const uint32_t count = avi->mainHeader->dwStreams;
  for (uint32_t i = 0; i < count; i++) {
    AviStream* stream = avi->streams[i];
    if (!stream || !stream->videoFormat) continue;
    const bool named = FrameTellsMore(stream);
    if (!named && !MayHoldUnnamedBitstream(stream)) continue;
    if (ReadStreamStart(file, count, i, stream->frameStart, sizeof stream->frameStart, &stream->frameStartBytes,
                        &stream->firstFrameSize))
      continue;
    // Frames that may be bitmaps after all: what cannot be read is the copy's to report.
    if (named) return 0;
    stream->frameStartBytes = 0;
  }
  return 1;
}

}  // namespace

uint32_t FindChunk(FileHandle file, uint32_t code) {
  if (code == 0) return 0;
  uint32_t skip = 0;
  for (;;) {
    if (StopRequested()) return 0;
    int64_t distance = static_cast<int64_t>(skip) + (skip & 1);
    if (distance && FileSeek(file, distance, FILE_SEEK_CUR) < 0) return 0;
    uint32_t id = 0;
    if (!ReadLE32(file, &id) || !ReadLE32(file, &skip)) return 0;
    if (id == FCC_RIFF || id == FCC_LIST) {
      uint32_t listSize = skip;
      if (!ReadLE32(file, &id)) return 0;
      // movi is jumped over whole, so its chunks are never searched; every
      // other list is entered.
      skip = (id == FCC_movi && listSize >= 4) ? listSize - 4 : 0;
    }
    if (id == code) return skip;
  }
}

int ReadMainHeader(MainAVIHeader* header, FileHandle file) {
  return ReadHeaderChunk(file, FCC_avih, header, sizeof *header, nullptr);
}

int ReadStreamHeader(AviStream* stream, FileHandle file) {
  return ReadHeaderChunk(file, FCC_strh, stream->header, sizeof *stream->header, nullptr);
}

int ReadVideoFormat(AviStream* stream, FileHandle file) {
  return ReadHeaderChunk(file, FCC_strf, &stream->videoFormat->bmi, VIDEO_FORMAT_BYTES, stream->videoFormat);
}

int ReadAudioFormat(AviStream* stream, FileHandle file) {
  // The format, and what WAVE_FORMAT_EXTENSIBLE adds behind it.
  unsigned char bytes[AUDIO_FORMAT_BYTES + sizeof(WaveFormatExtension)] = {};
  uint32_t taken = 0;
  int64_t dataStart = -1;
  uint32_t dataSize = 0;
  if (!ReadHeaderChunk(file, FCC_strf, bytes, sizeof bytes, nullptr, &taken, &dataStart, &dataSize)) return 0;
  std::memcpy(stream->audioFormat, bytes, AUDIO_FORMAT_BYTES);
  if (!ReadAudioExtra(file, dataStart, dataSize, bytes, stream)) return 0;
  WaveFormatExtension* extension = &stream->audioExtension;
  *extension = WaveFormatExtension{};
  // The extension counts only when the chunk holds all of it.
  if (stream->audioFormat->wFormatTag == WAVE_FORMAT_EXTENSIBLE && taken == sizeof bytes) {
    const unsigned char* tail = bytes + AUDIO_FORMAT_BYTES;
    extension->cbSize = LoadLE16(tail);
    extension->wValidBitsPerSample = LoadLE16(tail + 2);
    extension->dwChannelMask = LoadLE32(tail + 4);
    std::memcpy(extension->SubFormat, tail + 8, sizeof extension->SubFormat);
  }
  // A 14-byte format (as old capture tools write) ends before the sample
  // size; PCM frames are whole samples, so the block size tells it.
  PCMWAVEFORMAT* format = stream->audioFormat;
  if (format->wFormatTag == WAVE_FORMAT_PCM && format->wBitsPerSample == 0 && format->nChannels != 0)
    format->wBitsPerSample = static_cast<uint16_t>(format->nBlockAlign / format->nChannels * 8);
  return 1;
}

uint32_t ReadStreamHeaders(uint32_t count, AviStream** streams, FileHandle file, int32_t* otherStream) {
  if (otherStream) *otherStream = -1;
  for (uint32_t i = 0; i < count; i++) {
    AviStream* stream = static_cast<AviStream*>(std::calloc(1, sizeof(AviStream)));
    streams[i] = stream;
    if (stream) stream->header = static_cast<AVIStreamHeader*>(std::calloc(1, sizeof(AVIStreamHeader)));
    if (!stream || !stream->header) {
      DisplayMessage(MSG_ERROR, "Insufficient Memory");
      return i;
    }
    if (!ReadStreamHeader(stream, file)) return i;
    if (stream->header->fccType == FCC_vids) {
      stream->videoFormat = static_cast<AviVideoFormat*>(std::calloc(1, sizeof(AviVideoFormat)));
      if (!stream->videoFormat) {
        DisplayMessage(MSG_ERROR, "Insufficient Memory");
        return i;
      }
      if (!ReadVideoFormat(stream, file)) return i;
    } else if (stream->header->fccType == FCC_auds) {
      stream->audioFormat = static_cast<PCMWAVEFORMAT*>(std::calloc(1, sizeof(PCMWAVEFORMAT)));
      if (!stream->audioFormat) {
        DisplayMessage(MSG_ERROR, "Insufficient Memory");
        return i;
      }
      if (!ReadAudioFormat(stream, file)) return i;
    } else if (stream->header->fccType == FCC_iavs) {
      // Type-1 DV: picture and sound share one stream, which a movie cannot hold as a track.
      DisplayMessageF(MSG_ERROR,
                      "Stream %u is type-1 DV ('iavs', picture and sound in one stream), which cannot be "
                      "converted without splitting it",
                      i);
      if (!otherStream) return i;
      if (*otherStream < 0) *otherStream = static_cast<int32_t>(i);
    } else {
      DisplayMessageF(MSG_ERROR, "Stream %u not an audio or video stream", i);
      if (!otherStream) return i;
      if (*otherStream < 0) *otherStream = static_cast<int32_t>(i);
    }
  }
  return count;
}

int ReadAviHeaders(FileHandle file, AviFile* avi) {
  return ReadAviStreams(file, avi) && CheckStreams(avi) && SettleVideoBitstreams(file, avi);
}

int ReadAviStreams(FileHandle file, AviFile* avi) {
  avi->videoIndex = -1;
  avi->audioIndex = -1;
  avi->savedFrameWidth = -1;
  avi->savedFrameHeight = -1;
  avi->refusedStream = -1;
  avi->odmlTotalFrames = 0;

  avi->mainHeader = static_cast<MainAVIHeader*>(std::calloc(1, sizeof(MainAVIHeader)));
  if (!avi->mainHeader) {
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return 0;
  }
  if (!ReadMainHeader(avi->mainHeader, file)) return 0;
  uint32_t count = avi->mainHeader->dwStreams;
  if (count > AVI_MAX_STREAMS) {
    DisplayMessageF(MSG_ERROR, "The file has %u streams; at most %u can be converted", count, AVI_MAX_STREAMS);
    return 0;
  }
  avi->streams = static_cast<AviStream**>(std::calloc(count ? count : 1, sizeof(AviStream*)));
  if (!avi->streams) {
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return 0;
  }
  if (ReadStreamHeaders(count, avi->streams, file, avi->lookOnly ? &avi->refusedStream : nullptr) != count) return 0;
  if (!ReadOpenDmlHeaders(file, avi)) return 0;
  // The main header counts the frames of the first segment only.
  if (avi->odmlTotalFrames) avi->mainHeader->dwTotalFrames = avi->odmlTotalFrames;
  for (uint32_t i = 0; i < count; i++) {
    if (avi->streams[i]->header->fccType == FCC_vids)
      avi->videoIndex = static_cast<int32_t>(i);
    else if (avi->streams[i]->audioFormat)
      avi->audioIndex = static_cast<int32_t>(i);
  }
  return ReadFrameStarts(file, avi);
}
