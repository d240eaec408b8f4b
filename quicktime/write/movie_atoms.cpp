#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "core/job.h"
#include "core/messages.h"
#include "quicktime/write/movie_write.h"
#include "quicktime/write/atom_fields.h"

namespace {

constexpr const char* kTooLarge = "The movie would be larger than 4 GB, which the format cannot describe";
constexpr uint32_t SECONDS_1904_TO_1970 = 2082844800u;
constexpr uint32_t COLOUR_TABLE_SEED = 3957;
// The colour table's entry values and size field are 16-bit.
constexpr uint32_t MAX_COLOUR_TABLE_ENTRIES = 65536;

constexpr uint32_t TKHD_FLAGS_ENABLED = 0x00000F;
constexpr uint32_t TKHD_FLAGS_DISABLED = 0x00000E;

// Handler names: a length byte and the characters.
constexpr unsigned char kVideoHandlerName[] = "\x19" "Apple Video Media Handler";
constexpr unsigned char kSoundHandlerName[] = "\x19" "Apple Sound Media Handler";
constexpr unsigned char kDataHandlerName[] = "\x18" "Apple Alias Data Handler";

bool IsSound(const AviStream* stream) { return stream->header->fccType == FCC_auds; }

uint32_t StreamMovieTime(const AviStream* stream) {
  const AVIStreamHeader* h = stream->header;
  return ToMovieTime(h->dwLength, h->dwScale, h->dwRate);
}

// SOURCE_DATE_EPOCH as whole seconds modulo 2^32; false when unset or not decimal.
bool SourceDateEpoch(uint32_t* seconds) {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (!text || !*text) return false;
  uint32_t value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10u + static_cast<uint32_t>(*p - '0');
  }
  *seconds = value;
  return true;
}

}  // namespace

int MovieOffsetFits(FileHandle movieFile) {
  const int64_t position = FileTell(movieFile);
  return position >= 0 && position <= static_cast<int64_t>(UINT32_MAX);
}

int BeginAtom(FileHandle movieFile, uint32_t type, int64_t* start) {
  const int64_t position = FileTell(movieFile);
  if (position < 0) return 0;
  if (start) *start = position;
  return WriteAtomHeader(movieFile, 0, type);
}

uint32_t EndAtom(FileHandle movieFile, int64_t start, uint32_t size) {
  if (!MovieOffsetFits(movieFile)) {
    DisplayMessage(MSG_ERROR, kTooLarge);
    return 0;
  }
  if (FileSeek(movieFile, start, FILE_SEEK_SET) != start) return 0;
  if (!WriteBE32(movieFile, size)) return 0;
  if (FileSeek(movieFile, 0, FILE_SEEK_END) < 0) return 0;
  return size;
}

uint32_t MovieTimestamp() {
  // A fixed SOURCE_DATE_EPOCH makes the output byte-reproducible.
  uint32_t unixSeconds = 0;
  if (!SourceDateEpoch(&unixSeconds)) unixSeconds = static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)));
  return unixSeconds + SECONDS_1904_TO_1970;
}

int WriteMovieHeaders(MainAVIHeader* mainHeader, AviStream** streams, FileHandle movieFile) {
  if (!mainHeader) return 0;
  const uint32_t count = mainHeader->dwStreams;
  if (count > 0 && !streams) return 0;
  for (uint32_t i = 0; i < count; ++i)
    if (!streams[i] || !streams[i]->header) return 0;

  if (FileSeek(movieFile, 0, FILE_SEEK_END) < 0) return 0;
  int64_t start = 0;
  if (!BeginAtom(movieFile, FCC_moov, &start)) return 0;
  uint32_t size = 8;
  if (!AddChild(&size, WriteMovieHeaderAtom(count, streams, movieFile))) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    const AviVideoFormat* format = streams[i]->videoFormat;
    if (format && format->palette && format->paletteEntries > 0 &&
        !AddChild(&size, WriteColourTableAtom(streams[i]->videoFormat, movieFile)))
      return 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    gJob.currentStream = i;
    if (!AddChild(&size, WriteTrackAtom(mainHeader, streams[i], movieFile))) return 0;
  }
  if (!EndAtom(movieFile, start, size)) {
    DisplayMessage(MSG_ERROR, "Could not write MOV file");
    return 0;
  }
  return 1;
}

uint32_t WriteMovieHeaderAtom(uint32_t streamCount, AviStream** streams, FileHandle movieFile) {
  // The last video stream times the movie; without one, stream 0 does.
  uint32_t duration = 0;
  if (streamCount > 0) {
    uint32_t video = 0;
    for (uint32_t i = 0; i < streamCount; ++i) {
      if (streams[i]->header->fccType != FCC_vids) continue;
      video = i;
      if (streams[i]->videoFormat && IsVerazCodec(streams[i]->videoFormat->bmi.biCompression))
        gJob.tables.videoVendor = FCC_vavi;
    }
    duration = StreamMovieTime(streams[video]);
  }
  const uint32_t now = MovieTimestamp();
  if (!WriteAtomHeader(movieFile, 108, FCC_mvhd) ||
      !WriteBE32List(movieFile, {0, now, now, MOVIE_TIME_SCALE, duration, 0x00010000}) ||
      !WriteBE16(movieFile, 0x00FF) || !WriteZeros(movieFile, 10) || !WriteIdentityMatrix(movieFile) ||
      !WriteBE32List(movieFile, {0, 0, 0, 0, 0, 0, streamCount + 1}))
    return 0;
  return 108;
}

uint32_t WriteColourTableAtom(AviVideoFormat* videoFormat, FileHandle movieFile) {
  if (!videoFormat || !videoFormat->palette || videoFormat->paletteEntries == 0) return 0;
  const uint32_t n = videoFormat->paletteEntries;
  if (n > MAX_COLOUR_TABLE_ENTRIES) {
    DisplayMessage(MSG_ERROR, "The palette has more colours than a movie colour table can hold");
    return 0;
  }
  // An attached built-in palette is red, green, blue; the file's own is RGBQUAD.
  const int red = gJob.paletteAttached ? 0 : 2;
  const int blue = gJob.paletteAttached ? 2 : 0;
  const uint32_t size = 16 + 8 * n;
  if (!WriteAtomHeader(movieFile, size, FCC_ctab) || !WriteBE32(movieFile, COLOUR_TABLE_SEED) ||
      !WriteBE16List(movieFile, {0, static_cast<uint16_t>(n - 1)}))
    return 0;
  for (uint32_t k = 0; k < n; ++k) {
    const unsigned char* entry = videoFormat->palette + 4 * static_cast<size_t>(k);
    if (!WriteBE16List(movieFile, {static_cast<uint16_t>(k), static_cast<uint16_t>(entry[red] << 8),
                                   static_cast<uint16_t>(entry[1] << 8), static_cast<uint16_t>(entry[blue] << 8)}))
      return 0;
  }
  return size;
}

uint32_t WriteTrackAtom(MainAVIHeader* mainHeader, AviStream* stream, FileHandle movieFile) {
  int64_t start = 0;
  if (!BeginAtom(movieFile, FCC_trak, &start)) return 0;
  uint32_t size = 8;
  if (!AddChild(&size, WriteTrackHeaderAtom(mainHeader, stream, movieFile))) return 0;
  const StreamTables& tables = gJob.tables;
  if (!IsSound(stream) && !(tables.savedFrameWidth == -1 && tables.savedFrameHeight == -1) &&
      !AddChild(&size, WriteClipAtom(tables.savedFrameWidth, tables.savedFrameHeight, movieFile)))
    return 0;
  if (!AddChild(&size, WriteEditAtom(stream, movieFile))) return 0;
  if (!AddChild(&size, WriteMediaAtom(mainHeader, stream, movieFile))) return 0;
  return EndAtom(movieFile, start, size);
}

uint32_t WriteTrackHeaderAtom(MainAVIHeader* mainHeader, AviStream* stream, FileHandle movieFile) {
  const bool sound = IsSound(stream);
  const uint32_t flags = stream->header->dwFlags == 0 ? TKHD_FLAGS_ENABLED : TKHD_FLAGS_DISABLED;
  const uint32_t now = MovieTimestamp();
  const uint32_t width = sound ? 0 : (mainHeader->dwWidth & 0xFFFF) << 16;
  const uint32_t height = sound ? 0 : (mainHeader->dwHeight & 0xFFFF) << 16;
  if (!WriteAtomHeader(movieFile, 92, FCC_tkhd) ||
      !WriteBE32List(movieFile, {flags, now, now, gJob.currentStream + 1, MOVIE_TIME_SCALE,
                                 StreamMovieTime(stream), 0, 0}) ||
      !WriteBE16List(movieFile, {static_cast<uint16_t>(sound ? 0xFFFF : 0), 0,
                                 static_cast<uint16_t>(sound ? 0x00FF : 0), 0}) ||
      !WriteIdentityMatrix(movieFile) || !WriteBE32List(movieFile, {width, height}))
    return 0;
  return 92;
}

uint32_t WriteClipAtom(int32_t width, int32_t height, FileHandle movieFile) {
  if (!WriteAtomHeader(movieFile, 26, FCC_clip) || !WriteAtomHeader(movieFile, 18, FCC_crgn) ||
      !WriteBE16List(movieFile, {10, 0, 0, static_cast<uint16_t>(height & 0xFFFF),
                                 static_cast<uint16_t>(width & 0xFFFF)}))
    return 0;
  return 26;
}

uint32_t WriteEditAtom(AviStream* stream, FileHandle movieFile) {
  if (!WriteAtomHeader(movieFile, 36, FCC_edts) || !WriteAtomHeader(movieFile, 28, FCC_elst) ||
      !WriteBE32List(movieFile, {0, 1, StreamMovieTime(stream), 0, 0x00010000}))
    return 0;
  return 36;
}

uint32_t WriteMediaAtom(MainAVIHeader* mainHeader, AviStream* stream, FileHandle movieFile) {
  int64_t start = 0;
  if (!BeginAtom(movieFile, FCC_mdia, &start)) return 0;
  uint32_t size = 8;
  const bool sound = IsSound(stream);
  if (!AddChild(&size, WriteMediaHeaderAtom(stream, movieFile))) return 0;
  if (!AddChild(&size, WriteHandlerAtom(FCC_mhlr, sound ? FCC_soun : FCC_vide,
                                        sound ? kSoundHandlerName : kVideoHandlerName, movieFile)))
    return 0;
  if (!AddChild(&size, WriteMediaInfoAtom(mainHeader, stream, movieFile))) return 0;
  return EndAtom(movieFile, start, size);
}

uint32_t WriteMediaHeaderAtom(AviStream* stream, FileHandle movieFile) {
  uint32_t timeScale = MOVIE_TIME_SCALE;
  uint32_t duration = 0;
  if (IsSound(stream)) {
    if (!stream->audioFormat) return 0;
    timeScale = stream->audioFormat->nSamplesPerSec;
    duration = stream->header->dwLength;
  } else {
    duration = StreamMovieTime(stream);
  }
  const uint32_t now = MovieTimestamp();
  if (!WriteAtomHeader(movieFile, 32, FCC_mdhd) || !WriteBE32List(movieFile, {0, now, now, timeScale, duration}) ||
      !WriteBE16List(movieFile, {0, 0}))
    return 0;
  return 32;
}

uint32_t WriteHandlerAtom(uint32_t componentType, uint32_t componentSubtype, const unsigned char* name,
                          FileHandle movieFile) {
  const uint32_t length = name[0];
  const uint32_t size = 33 + length;
  if (!WriteAtomHeader(movieFile, size, FCC_hdlr) || !WriteBE32(movieFile, 0) ||
      !WriteFourCC(movieFile, componentType) || !WriteFourCC(movieFile, componentSubtype) ||
      !WriteFourCC(movieFile, FCC_appl) || !WriteBE32List(movieFile, {0, 0}) ||
      FileWrite(movieFile, name, 1 + length) != static_cast<long>(1 + length))
    return 0;
  return size;
}

uint32_t WriteMediaInfoAtom(MainAVIHeader* mainHeader, AviStream* stream, FileHandle movieFile) {
  int64_t start = 0;
  if (!BeginAtom(movieFile, FCC_minf, &start)) return 0;
  uint32_t size = 8;
  const uint32_t mediaHeader =
      IsSound(stream) ? WriteSoundMediaHeaderAtom(movieFile) : WriteVideoMediaHeaderAtom(movieFile);
  if (!AddChild(&size, mediaHeader)) return 0;
  if (!AddChild(&size, WriteHandlerAtom(FCC_dhlr, FCC_alis, kDataHandlerName, movieFile))) return 0;
  if (!AddChild(&size, WriteDataInfoAtom(movieFile))) return 0;
  if (!AddChild(&size, WriteSampleTableAtom(mainHeader, stream, movieFile))) return 0;
  return EndAtom(movieFile, start, size);
}

uint32_t WriteSoundMediaHeaderAtom(FileHandle movieFile) {
  if (!WriteAtomHeader(movieFile, 16, FCC_smhd) || !WriteBE32(movieFile, 0) || !WriteBE16List(movieFile, {0, 0}))
    return 0;
  return 16;
}

uint32_t WriteVideoMediaHeaderAtom(FileHandle movieFile) {
  if (!WriteAtomHeader(movieFile, 20, FCC_vmhd) || !WriteBE32(movieFile, 0x000001) ||
      !WriteBE16List(movieFile, {0x0040, 0, 0, 0}))
    return 0;
  return 20;
}

uint32_t WriteDataInfoAtom(FileHandle movieFile) {
  // One alis entry with flag 1: the media data is in this same file.
  if (!WriteAtomHeader(movieFile, 36, FCC_dinf) || !WriteAtomHeader(movieFile, 28, FCC_dref) ||
      !WriteBE32List(movieFile, {0, 1}) || !WriteAtomHeader(movieFile, 12, FCC_alis) ||
      !WriteBE32(movieFile, 0x000001))
    return 0;
  return 36;
}
