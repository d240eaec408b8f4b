// Reads the movie header and, per track, the track header, the media type,
// the first sample description and the movie's colour table.
#include <cstdlib>
#include <cstring>

#include "platform/messages.h"
#include "platform/stop_flag.h"
#include "quicktime/read/movie_read.h"

namespace {

constexpr uint32_t ATOM_HEADER = 8;
// The colour table is read with one transfer whose count is 16 bits signed.
constexpr uint32_t MAX_COLOUR_TABLE = 32767;

int ReadRaw(FileHandle file, void* destination, size_t count) {
  return FileRead(file, destination, count) == static_cast<long>(count);
}

int ReadFourCc(FileHandle file, uint32_t* code) {
  unsigned char bytes[4];
  if (!ReadRaw(file, bytes, 4)) return 0;
  *code = MakeFourCC(static_cast<char>(bytes[0]), static_cast<char>(bytes[1]), static_cast<char>(bytes[2]),
                     static_cast<char>(bytes[3]));
  return 1;
}

int ReadBE32s(FileHandle file, uint32_t* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (!ReadBE32(file, &values[i])) return 0;
  }
  return 1;
}

// Moves to the first byte after an atom whose contents start at `contents`.
int SeekPastAtom(FileHandle file, int64_t contents, uint64_t size) {
  return FileSeek(file, AtomEnd(contents, size), FILE_SEEK_SET) >= 0;
}

// Version 1 headers hold times and durations in 64 bits. What does not fit
// the record's 32 bits is clamped: a duration that long is longer than any
// AVI describes, and the times are not carried over.
int IsVersion1(uint32_t versionFlags) { return (versionFlags >> 24) == 1; }

int ReadTimeField(FileHandle file, int wide, uint32_t* value) {
  if (!wide) return ReadBE32(file, value);
  uint64_t wideValue = 0;
  if (!ReadBE64(file, &wideValue)) return 0;
  *value = wideValue > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(wideValue);
  return 1;
}

void ReportNoMemory() { DisplayMessage(MSG_ERROR, "Insufficient Memory"); }

// Bytes a sound description adds in version 1 (four counts) and version 2
// (its size, the rate as a double and six more fields).
constexpr int64_t SOUND_V1_FIELDS = 16;
constexpr int64_t SOUND_V2_FIELDS = 36;

// Reads the enda flag of the atoms between from and end: in a wave atom, or
// (as some writers put it) beside one; and, for a track given, the decoder
// config of compressed sound (esds, dac3), which movies keep in a wave atom
// and MP4 files right in the description. Other atoms are passed over.
int ReadSoundExtensions(SoundDescription* description, MovTrack* track, FileHandle file, int64_t from, int64_t end) {
  int64_t at = from;
  int64_t stop = end;
  while (stop - at >= ATOM_HEADER) {
    uint32_t size = 0, type = 0;
    if (FileSeek(file, at, FILE_SEEK_SET) != at || !ReadBE32(file, &size) || !ReadFourCc(file, &type)) return 0;
    if (size < ATOM_HEADER || size > stop - at) break;
    if (type == FCC_wave) {
      // Its children; what follows it says nothing of the byte order.
      stop = at + size;
      at += ATOM_HEADER;
      continue;
    }
    if (type == FCC_enda && size >= ATOM_HEADER + 2) {
      uint16_t flag = 0;
      if (!ReadBE16(file, &flag)) return 0;
      description->littleEndian = (flag & 0xFF) != 0;
    }
    if (track && type == FCC_esds && !ReadEsdsConfig(track, file, at + ATOM_HEADER, size)) return 0;
    if (track && type == FCC_dac3) {
      unsigned char body[16];
      const uint32_t length = size - ATOM_HEADER < sizeof body ? size - ATOM_HEADER : sizeof body;
      if (!ReadRaw(file, body, length) || !SetDecoderConfig(track, body, length)) return 0;
    }
    at += size;
  }
  return 1;
}

// Fields shared by the sound and video sample descriptions, up to the vendor.
template <typename Description>
int ReadDescriptionHead(Description* d, FileHandle file) {
  return ReadBE32(file, &d->versionFlags) && ReadBE32(file, &d->numberOfEntries) &&
         ReadBE32(file, &d->descriptionSize) && ReadFourCc(file, &d->dataFormat) &&
         ReadRaw(file, d->reserved, sizeof d->reserved) && ReadBE16(file, &d->dataReferenceIndex) &&
         ReadBE16(file, &d->version) && ReadBE16(file, &d->revisionLevel) &&
         ReadRaw(file, d->vendor, sizeof d->vendor);
}

// Finds the next atom of `type`, fills the record's size and type, and gives
// where its fields begin and its whole size. 0 when it is not found.
template <typename Record>
int FindRecordAtom(FileHandle file, uint32_t type, Record* record, int64_t* contents, uint64_t* size) {
  *size = FindAtom(file, type);
  if (*size == 0) return 0;
  record->atomSize = *size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(*size);
  record->atomType = type;
  *contents = FileTell(file);
  return *contents >= 0;
}

// MP4 files give every sound two channels in the description; the stream's
// own configuration tells how many it has.
void SettleCompressedChannels(MovTrack* track) {
  SoundDescription* sound = track->soundDescription;
  const SoundCodec* codec = SoundCodecForMovie(sound->dataFormat, track->objectType);
  if (!codec || !track->decoderConfig) return;
  uint8_t channels = 0;
  if (codec->aviTag == WAVE_FORMAT_AAC) {
    AacConfig aac = {};
    if (ParseAacConfig(track->decoderConfig, track->decoderConfigLength, &aac)) channels = aac.channels;
  } else if (sound->dataFormat == FCC_ac_3) {  // its dac3
    channels = Ac3ConfigChannels(track->decoderConfig, track->decoderConfigLength);
  }
  if (channels) sound->numberOfChannels = channels;
}

}  // namespace

int LoadMovie(FileHandle file, MovieFile* movie) {
  movie->videoTrack = -1;
  movie->soundTrack = -1;
  movie->header = static_cast<MovieHeader*>(calloc(1, sizeof(MovieHeader)));
  if (!movie->header) {
    ReportNoMemory();
    return 0;
  }
  if (!CheckTopLevelAtoms(file)) return 0;
  return ReadTracks(file, movie) ? 1 : 0;
}

int ReadTracks(FileHandle file, MovieFile* movieFile) {
  MovieHeader* movie = movieFile->header;
  MovTrack*** trackList = &movieFile->tracks;
  *trackList = nullptr;
  movieFile->otherTrack = -1;
  if (!ReadMovieHeaderAtom(movie, file)) return 0;
  if (movie->trackCount > MOV_MAX_TRACKS) {
    DisplayMessageF(MSG_ERROR, "The movie has more than %lu traks", static_cast<unsigned long>(MOV_MAX_TRACKS));
    return 0;
  }

  // One entry at least, so that an empty movie still gets a list.
  const size_t entries = movie->trackCount ? movie->trackCount : 1;
  *trackList = static_cast<MovTrack**>(calloc(entries, sizeof(MovTrack*)));
  if (!*trackList) {
    ReportNoMemory();
    return 0;
  }
  if (movie->trackCount == 0) return 1;

  MovieColourTable movieTable = {};
  HandlerSearch handler = {};
  for (uint32_t i = 0; i < movie->trackCount; ++i) {
    MovTrack* track = static_cast<MovTrack*>(calloc(1, sizeof(MovTrack)));
    if (!track) {
      ReportNoMemory();
      return 0;
    }
    (*trackList)[i] = track;
    track->trackHeader = static_cast<TrackHeader*>(calloc(1, sizeof(TrackHeader)));
    if (!track->trackHeader) {
      ReportNoMemory();
      return 0;
    }
    if (!ReadTrackHeaderAtom(track->trackHeader, file)) return 0;

    track->mediaType = ReadMediaHandlerType(file, &handler);
    if (track->mediaType == FCC_soun) {
      movieFile->soundTrack = static_cast<int32_t>(i);
      track->soundDescription = static_cast<SoundDescription*>(calloc(1, sizeof(SoundDescription)));
      if (!track->soundDescription) {
        ReportNoMemory();
        return 0;
      }
      uint32_t mediaTimeScale = 0;
      if (!ReadMediaTimeScale(file, &mediaTimeScale, &handler) || !ReadSoundDescription(track->soundDescription, file, track))
        return 0;
      SettleSoundDescription(track->soundDescription, mediaTimeScale);
      SettleCompressedChannels(track);
    } else if (track->mediaType == FCC_vide) {
      movieFile->videoTrack = static_cast<int32_t>(i);
      track->videoDescription = static_cast<VideoDescription*>(calloc(1, sizeof(VideoDescription)));
      if (!track->videoDescription) {
        ReportNoMemory();
        return 0;
      }
      int64_t tableAt = 0;
      int64_t end = 0;
      if (!ReadVideoDescription(track->videoDescription, file, &tableAt, &end) || !ReadColourTable(track, file, &movieTable) ||
          !ReadInlineColourTable(track, file, tableAt, end) || !ReadVideoConfiguration(track, file, tableAt, end))
        return 0;
      // Colour table id -1 names the standard table of the depth, unless the
      // movie brings a table of its own.
      const VideoDescription* description = track->videoDescription;
      if (!track->colourTable && description->colourTableId == 0xFFFF &&
          !StandardColourTable(track, description->depth))
        return 0;
    } else {
      DisplayMessageF(MSG_ERROR, "Trak #%ld is not an audio or video trak", static_cast<long>(i));
      if (!movieFile->lookOnly) return 0;
      // The next tkhd search walks on from this track's tkhd.
      if (movieFile->otherTrack < 0) movieFile->otherTrack = static_cast<int32_t>(i);
    }
  }
  return 1;
}

int ReadMovieHeaderAtom(MovieHeader* movie, FileHandle file) {
  int64_t contents = 0;
  uint64_t size = 0;
  if (!FindRecordAtom(file, FCC_mvhd, movie, &contents, &size)) return 0;

  if (!ReadBE32(file, &movie->versionFlags)) return 0;
  const int wide = IsVersion1(movie->versionFlags);
  if (!ReadTimeField(file, wide, &movie->creationTime) || !ReadTimeField(file, wide, &movie->modificationTime) ||
      !ReadBE32(file, &movie->timeScale) || !ReadTimeField(file, wide, &movie->duration) ||
      !ReadBE32(file, &movie->preferredRate) ||
      !ReadBE16(file, &movie->preferredVolume) || !ReadRaw(file, movie->reserved, sizeof movie->reserved) ||
      !ReadBE32s(file, movie->matrix, 9) || !ReadBE32(file, &movie->previewTime) ||
      !ReadBE32(file, &movie->previewDuration) || !ReadBE32(file, &movie->posterTime) ||
      !ReadBE32(file, &movie->selectionTime) || !ReadBE32(file, &movie->selectionDuration) ||
      !ReadBE32(file, &movie->currentTime) || !ReadBE32(file, &movie->trackCount)) {
    return 0;
  }

  // The next track ID is replaced by the number of trak atoms the search reaches.
  if (FileSeek(file, 0, FILE_SEEK_SET) < 0) return 0;
  movie->trackCount = 0;
  while (FindAtom(file, FCC_trak) != 0) {
    if (movie->trackCount > MOV_MAX_TRACKS) break;  // refused by the caller anyway
    ++movie->trackCount;
  }
  return SeekPastAtom(file, contents, size);
}

int ReadTrackHeaderAtom(TrackHeader* header, FileHandle file) {
  int64_t contents = 0;
  uint64_t size = 0;
  if (!FindRecordAtom(file, FCC_tkhd, header, &contents, &size)) return 0;

  if (!ReadBE32(file, &header->versionFlags)) return 0;
  const int wide = IsVersion1(header->versionFlags);
  if (!ReadTimeField(file, wide, &header->creationTime) || !ReadTimeField(file, wide, &header->modificationTime) ||
      !ReadBE32(file, &header->trackId) || !ReadBE32(file, &header->reserved1) ||
      !ReadTimeField(file, wide, &header->duration) ||
      !ReadRaw(file, header->reserved2, sizeof header->reserved2) || !ReadBE16(file, &header->layer) ||
      !ReadBE16(file, &header->alternateGroup) || !ReadBE16(file, &header->volume) ||
      !ReadRaw(file, header->reserved3, sizeof header->reserved3) || !ReadBE32s(file, header->matrix, 9) ||
      !ReadBE32(file, &header->trackWidth) || !ReadBE32(file, &header->trackHeight)) {
    return 0;
  }
  return SeekPastAtom(file, contents, size);
}

namespace {

// Follows the walk of the last search from its header at last->walkAt up to
// `start`: 1 when it steps on start before the mdia, so that a search from
// start walks the same way and finds the same mdia.
int OnLastWalk(FileHandle file, HandlerSearch* last, int64_t start) {
  if (!last || !last->found || start < last->walkAt || start >= last->mdiaContents) return 0;
  int64_t at = last->walkAt;
  if (FileSeek(file, at, FILE_SEEK_SET) != at) return 0;
  while (at < start) {
    if (StopRequested()) return 0;
    uint32_t type = 0;
    uint64_t size = 0;
    if (!ReadAtomHead(file, &type, &size) || type == FCC_mdia) return 0;
    if (!IsContainerAtom(type) && !SkipAtomBody(file, size)) return 0;
    at = FileTell(file);
    if (at < 0) return 0;
  }
  last->walkAt = at;
  return at == start;
}

}  // namespace

uint32_t ReadMediaHandlerType(FileHandle file, HandlerSearch* last) {
  const int64_t start = FileTell(file);
  if (start < 0) return 0;
  if (OnLastWalk(file, last, start)) return FileSeek(file, start, FILE_SEEK_SET) < 0 ? 0 : last->subtype;
  if (last) last->found = 0;
  if (FileSeek(file, start, FILE_SEEK_SET) != start) return 0;
  // Found but not entered: the hdlr search from its contents walks into it.
  // The first hdlr there is the media handler, ahead of minf's data handler.
  if (FindAtom(file, FCC_mdia) == 0) return 0;
  const int64_t mdiaContents = FileTell(file);
  if (FindAtom(file, FCC_hdlr) == 0) return 0;
  // version and flags, component type
  if (FileSeek(file, 8, FILE_SEEK_CUR) < 0) return 0;
  uint32_t subtype = 0;
  if (!ReadFourCc(file, &subtype)) return 0;
  if (FileSeek(file, start, FILE_SEEK_SET) < 0) return 0;
  if (last && mdiaContents >= 0) *last = HandlerSearch{1, start, mdiaContents, subtype};
  return subtype;
}

int ReadMediaTimeScale(FileHandle file, uint32_t* timeScale, const HandlerSearch* handler) {
  *timeScale = 0;
  const int64_t start = FileTell(file);
  if (start < 0) return 0;
  // The walk from here reaches the mdia the handler search found.
  const int foundMdia = handler && handler->found
                            ? FileSeek(file, handler->mdiaContents, FILE_SEEK_SET) == handler->mdiaContents
                            : FindAtom(file, FCC_mdia) != 0;
  // A track without mdhd has no time scale to tell; that is not for this
  // reading to judge.
  if (foundMdia && FindAtom(file, FCC_mdhd) != 0) {
    uint32_t versionFlags = 0;
    if (!ReadBE32(file, &versionFlags)) return 0;
    // Creation and modification times: 64 bits each in version 1.
    if (FileSeek(file, IsVersion1(versionFlags) ? 16 : 8, FILE_SEEK_CUR) < 0 || !ReadBE32(file, timeScale)) return 0;
  }
  return FileSeek(file, start, FILE_SEEK_SET) >= 0;
}

int ReadSoundDescription(SoundDescription* description, FileHandle file, MovTrack* track) {
  int64_t contents = 0;
  uint64_t size = 0;
  if (!FindRecordAtom(file, FCC_stsd, description, &contents, &size)) return 0;

  if (!ReadDescriptionHead(description, file) || !ReadBE16(file, &description->numberOfChannels) ||
      !ReadBE16(file, &description->sampleSize) || !ReadBE16(file, &description->compressionId) ||
      !ReadBE16(file, &description->packetSize) || !ReadBE32(file, &description->sampleRate)) {
    return 0;
  }
  // The description ends where its size says, within the atom; the fields
  // of versions 1 and 2 are read only when it holds them.
  const int64_t entry = contents + 8;
  const int64_t atomEnd = AtomEnd(contents, size);
  int64_t entryEnd = entry + description->descriptionSize;
  if (entryEnd > atomEnd) entryEnd = atomEnd;
  const int64_t fieldsEnd = FileTell(file);
  if (fieldsEnd < 0) return 0;
  int64_t extensions = fieldsEnd;
  if (description->version == 1 && entryEnd - fieldsEnd >= SOUND_V1_FIELDS) {
    if (!ReadBE32(file, &description->samplesPerPacket) || !ReadBE32(file, &description->bytesPerPacket) ||
        !ReadBE32(file, &description->bytesPerFrame) || !ReadBE32(file, &description->bytesPerSample))
      return 0;
    extensions += SOUND_V1_FIELDS;
  } else if (description->version == 2) {
    // Its old fields hold fixed values, so without the new ones nothing
    // tells what the sound is.
    if (entryEnd - fieldsEnd < SOUND_V2_FIELDS) {
      DisplayMessage(MSG_ERROR, "The sound description of version 2 ends before its fields");
      return 0;
    }
    uint64_t rateBits = 0;
    if (!ReadBE32(file, &description->sizeOfStructOnly) || !ReadBE64(file, &rateBits) ||
        !ReadBE32(file, &description->numAudioChannels) || !ReadBE32(file, &description->always7F000000) ||
        !ReadBE32(file, &description->constBitsPerChannel) || !ReadBE32(file, &description->formatSpecificFlags) ||
        !ReadBE32(file, &description->constBytesPerAudioPacket) ||
        !ReadBE32(file, &description->constLPCMFramesPerAudioPacket))
      return 0;
    std::memcpy(&description->audioSampleRate, &rateBits, sizeof rateBits);
    extensions += SOUND_V2_FIELDS;
  }
  if (!ReadSoundExtensions(description, track, file, extensions, entryEnd)) return 0;
  return SeekPastAtom(file, contents, size);
}

void SettleSoundDescription(SoundDescription* description, uint32_t mediaTimeScale) {
  // A-law and mu-law code each sample in a byte, whatever the field says.
  if (description->dataFormat == FCC_alaw || description->dataFormat == FCC_ulaw) description->sampleSize = 8;
  if (description->version == 2) {
    // Version 2 keeps fixed values in the old fields; the real ones follow.
    description->numberOfChannels =
        description->numAudioChannels > 0xFFFF ? 0 : static_cast<uint16_t>(description->numAudioChannels);
    description->sampleSize =
        description->constBitsPerChannel > 0xFFFF ? 0 : static_cast<uint16_t>(description->constBitsPerChannel);
    if (description->dataFormat == FCC_alaw || description->dataFormat == FCC_ulaw) description->sampleSize = 8;
    return;
  }
  // The format names its sample size; the old field often says 16 for it.
  if (description->dataFormat == FCC_in24) description->sampleSize = 24;
  if (description->dataFormat == FCC_in32) description->sampleSize = 32;
  // Some writers put a rate of 65536 Hz or more into the 16.16 field as its
  // low 16 bits; the media's time scale then keeps the whole rate.
  if (mediaTimeScale > 0xFFFF && (description->sampleRate & 0xFFFF) == 0 &&
      FixedWholePart(description->sampleRate) == (mediaTimeScale & 0xFFFF))
    description->audioSampleRate = mediaTimeScale;
}

int ReadVideoDescription(VideoDescription* description, FileHandle file, int64_t* tableAt, int64_t* end) {
  int64_t contents = 0;
  uint64_t size = 0;
  if (!FindRecordAtom(file, FCC_stsd, description, &contents, &size)) return 0;

  if (!ReadDescriptionHead(description, file) || !ReadBE32(file, &description->temporalQuality) ||
      !ReadBE32(file, &description->spatialQuality) || !ReadBE16(file, &description->width) ||
      !ReadBE16(file, &description->height) || !ReadBE32(file, &description->horizontalResolution) ||
      !ReadBE32(file, &description->verticalResolution) || !ReadBE32(file, &description->dataSize) ||
      !ReadBE16(file, &description->frameCount) ||
      !ReadRaw(file, description->compressorName, sizeof description->compressorName) ||
      !ReadBE16(file, &description->depth) || !ReadBE16(file, &description->colourTableId)) {
    return 0;
  }
  if (tableAt) *tableAt = FileTell(file);
  if (end) *end = AtomEnd(contents, size);
  return SeekPastAtom(file, contents, size);
}

int ReadInlineColourTable(MovTrack* track, FileHandle file, int64_t tableAt, int64_t end) {
  const VideoDescription* description = track->videoDescription;
  if (!description || description->colourTableId != 0) return 1;
  // Only indexed depths carry a palette; 33 to 40 are grays without one.
  const uint16_t depth = description->depth;
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return 1;
  const int64_t start = FileTell(file);
  if (start < 0 || tableAt < 0 || end - tableAt < 8 || FileSeek(file, tableAt, FILE_SEEK_SET) != tableAt) return 0;
  // Seed, flags, the last entry's number, then entries of 8 bytes each.
  unsigned char head[8];
  if (!ReadRaw(file, head, sizeof head)) return 0;
  const uint32_t length = 8 + 8 * (static_cast<uint32_t>(LoadBE16(head + 6)) + 1);
  if (length > MAX_COLOUR_TABLE || tableAt + length > end) return FileSeek(file, start, FILE_SEEK_SET) >= 0;
  unsigned char* table = static_cast<unsigned char*>(calloc(length, 1));
  if (!table) {
    ReportNoMemory();
    return 0;
  }
  std::memcpy(table, head, sizeof head);
  if (!ReadRaw(file, table + sizeof head, length - sizeof head)) {
    free(table);
    return 0;
  }
  free(track->colourTable);
  track->colourTable = table;
  track->colourTableLength = length;
  return FileSeek(file, start, FILE_SEEK_SET) >= 0;
}

int ReadColourTable(MovTrack* track, FileHandle file, MovieColourTable* movieTable) {
  const int64_t start = FileTell(file);
  if (start < 0) return 0;
  if (!movieTable->searched) {
    // The first ctab the walk reaches is the movie's own.
    if (FileSeek(file, 0, FILE_SEEK_SET) < 0) return 0;
    movieTable->size = FindAtom(file, FCC_ctab);
    movieTable->contents = FileTell(file);
    movieTable->searched = 1;
  }

  // An atom of 8 bytes or less carries no table.
  const uint64_t size = movieTable->size;
  track->colourTableLength = 0;
  if (size > ATOM_HEADER) {
    if (size - ATOM_HEADER > MAX_COLOUR_TABLE) return 0;
    const uint32_t length = static_cast<uint32_t>(size - ATOM_HEADER);
    if (length > MAX_COLOUR_TABLE) return 0;
    track->colourTable = static_cast<unsigned char*>(calloc(length, 1));
    if (!track->colourTable) {
      ReportNoMemory();
      return 0;
    }
    track->colourTableLength = length;
    if (movieTable->contents < 0 || FileSeek(file, movieTable->contents, FILE_SEEK_SET) != movieTable->contents ||
        !ReadRaw(file, track->colourTable, length))
      return 0;
  }
  return FileSeek(file, start, FILE_SEEK_SET) >= 0;
}
