#include <cstdint>
#include <cstring>

#include "platform/messages.h"
#include "quicktime/write/atom_writer.h"
#include "quicktime/write/esds_write.h"
#include "quicktime/write/movie_write.h"
#include "quicktime/write/sample_tables_write.h"

namespace {

constexpr uint32_t COMPRESSOR_NAME_LENGTH = 31;
// The colour table's entry values and size field are 16-bit.
constexpr uint32_t MAX_COLOUR_TABLE_ENTRIES = 65536;
constexpr uint32_t MAX_QUALITY = 1023;
// A version 2 sound description from its start to the end of its fields.
constexpr uint32_t SOUND_V2_STRUCT_BYTES = 72;

struct CompressorName {
  uint32_t code;
  const char* name;
};

// Exact codes, case-sensitive; anything else is named after its code.
constexpr CompressorName kCompressorNames[] = {
    {FCC_QZ21, "Veraz Dadid(TM) R2.1"}, {FCC_QX31, "Veraz Dadid(TM) R3.1"}, {FCC_QX32, "Veraz Dadid(TM) R3.2"},
    {FCC_QWK9, "Veraz Raw Video"},      {FCC_QWK2, "Veraz Raw Video QWK2"},
};

bool IsSound(const MovieTrack* track) { return track->mediaType == FCC_soun; }
bool IsPacketSound(const MovieTrack* track) { return IsSound(track) && track->samplesPerPacket != 0; }

int RewindRecords(const MovieTrack* track) { return FileSeek(track->sampleRecords, 0, FILE_SEEK_SET) == 0; }

// Bytes of one sample frame of sound; 0 for video and for packet sound.
uint32_t SoundFrameBytes(const MovieTrack* track) {
  return IsSound(track) && !IsPacketSound(track) ? track->channels * (track->bitsPerSample / 8u) : 0;
}

// Whether a chunk of `bytes` is in the track. Sound chunks without a whole
// sample frame hold no sound, nor empty packets: readers reject an entry
// of no samples, so they are left out (their bytes stay in the media data).
bool ChunkHoldsSamples(const MovieTrack* track, uint32_t bytes) {
  if (IsPacketSound(track)) return bytes > 0;
  const uint32_t frameBytes = SoundFrameBytes(track);
  return frameBytes == 0 || bytes >= frameBytes;
}

// A rate the 16.16 field cannot hold needs version 2, whose rate is a
// double; 24-bit sound goes into version 1, whose counts readers take its
// size from. Anything else keeps the plain description.
uint16_t SoundDescriptionVersion(const MovieTrack* track) {
  return track->sampleRate > 0xFFFF ? 2 : track->bitsPerSample > 16 ? 1 : 0;
}

// False when a table of `count` entries of `entry` bytes after `fixed` bytes cannot have a 32-bit size.
bool TableFits(uint32_t fixed, uint32_t count, uint32_t entry) {
  return fixed + static_cast<uint64_t>(count) * entry <= UINT32_MAX;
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

namespace {

// A table written whole, its slices one after another.
uint32_t WriteWholeTable(AtomWriter* writer, const MovieTrack* track, SampleTableKind kind) {
  TableSlices slices = {};
  while (!slices.finished) {
    uint32_t units = UINT32_MAX;
    if (!ContinueSampleTable(writer, track, kind, &slices, &units)) return 0;
  }
  return slices.result;
}

}  // namespace

int64_t BeginSampleTableAtom(AtomWriter* writer, const MovieTrack* track) {
  const int64_t start = BeginAtom(writer, FCC_stbl);
  if (IsPacketSound(track))
    WritePacketSoundDescriptionAtom(writer, track);
  else if (IsSound(track))
    WriteSoundDescriptionAtom(writer, track);
  else
    WriteVideoDescriptionAtom(writer, track);
  WriteTimeToSampleAtom(writer, track);
  return start;
}

uint32_t TrackTableKinds(const MovieTrack* track, SampleTableKind kinds[MAX_TRACK_TABLES]) {
  uint32_t n = 0;
  if (IsSound(track)) {
    kinds[n++] = WRITE_SOUND_STSC;
  } else {
    kinds[n++] = WRITE_CTTS;
    kinds[n++] = WRITE_STSS;
    kinds[n++] = WRITE_VIDEO_STSC;
  }
  kinds[n++] = WRITE_STSZ;
  kinds[n++] = WRITE_STCO;
  return n;
}

uint32_t WriteSampleTableAtom(AtomWriter* writer, const MovieTrack* track) {
  if (writer->failed) return 0;
  const int64_t start = BeginSampleTableAtom(writer, track);
  SampleTableKind kinds[MAX_TRACK_TABLES];
  const uint32_t count = TrackTableKinds(track, kinds);
  for (uint32_t i = 0; i < count; ++i) WriteWholeTable(writer, track, kinds[i]);
  return EndAtom(writer, start);
}

uint32_t WriteSoundDescriptionAtom(AtomWriter* writer, const MovieTrack* track) {
  const uint32_t format = track->soundFormat ? track->soundFormat : FCC_raw;
  const uint32_t sampleBytes = track->bitsPerSample / 8u;
  const uint32_t frameBytes = track->channels * sampleBytes;
  const uint16_t version = SoundDescriptionVersion(track);
  const int64_t start = BeginAtom(writer, FCC_stsd);
  PutBE32List(writer, {0, 1});
  // The one description: its size, then its fields.
  const int64_t description = AtomWriterPosition(writer);
  PutBE32(writer, 0);
  // 'lpcm' tells its layout in flags; a coding such as A-law keeps its name.
  const bool pcm = format == FCC_raw || format == FCC_twos || format == FCC_sowt;
  PutFourCC(writer, version == 2 && pcm ? FCC_lpcm : format);
  PutZeros(writer, 6);
  PutBE16List(writer, {1, version, 0});
  PutZeros(writer, 4);
  if (version == 2) {
    // The old fields hold fixed values; the layout follows.
    PutBE16List(writer, {3, 16, 0xFFFE, 0});
    PutBE32List(writer, {0x00010000, SOUND_V2_STRUCT_BYTES});
    unsigned char rate[8];
    const double hertz = track->sampleRate;
    uint64_t rateBits = 0;
    std::memcpy(&rateBits, &hertz, sizeof rateBits);
    StoreBE64(rate, rateBits);
    PutBytes(writer, rate, sizeof rate);
    // 8-bit sound is unsigned; the rest is signed, little-endian as 'sowt'.
    uint32_t flags = LPCM_FLAG_PACKED;
    if (!(track->bitsPerSample == 8 && format == FCC_raw)) flags |= LPCM_FLAG_SIGNED;
    if (track->bitsPerSample > 8 && format != FCC_sowt) flags |= LPCM_FLAG_BIG_ENDIAN;
    if (!pcm) flags = 0;
    PutBE32List(writer, {track->channels, 0x7F000000, track->bitsPerSample, flags, frameBytes, 1});
  } else {
    PutBE16List(writer, {track->channels, track->bitsPerSample, 0, 0});
    PutBE32(writer, WholeToFixed(track->sampleRate));
    if (version == 1) PutBE32List(writer, {1, sampleBytes, frameBytes, sampleBytes});
  }
  PatchBE32(writer, description, static_cast<uint32_t>(AtomWriterPosition(writer) - description));
  return EndAtom(writer, start);
}

uint32_t WriteVideoDescriptionAtom(AtomWriter* writer, const MovieTrack* track) {
  unsigned char name[32];
  BuildCompressorName(track->codec, name);
  const int64_t start = BeginAtom(writer, FCC_stsd);
  PutBE32List(writer, {0, 1});
  const int64_t description = AtomWriterPosition(writer);
  PutBE32(writer, 0);
  PutFourCC(writer, track->codec);
  PutZeros(writer, 6);
  PutBE16List(writer, {1, 1, 1});
  PutFourCC(writer, track->vendor);
  PutBE32List(writer, {MAX_QUALITY, MAX_QUALITY});
  PutBE16List(writer, {static_cast<uint16_t>(track->width & 0xFFFF), static_cast<uint16_t>(track->height & 0xFFFF)});
  PutBE32List(writer, {0, 0, 0});
  PutBE16(writer, 0);
  PutBytes(writer, name, sizeof name);
  // Colour table id 0: the table follows; -1: none of the description's own.
  const bool inlineTable = track->colourTableInline && track->palette && track->paletteEntries > 0;
  PutBE16List(writer, {track->depth, static_cast<uint16_t>(inlineTable ? 0 : 0xFFFF)});
  // Readers take the seed of a table here for the number of its first
  // entry (ffmpeg ignores a table that starts past 255): it is 0.
  if (inlineTable && !PutColourTable(writer, track, 0)) return 0;
  if (track->configAtom && track->config) {
    const int64_t config = BeginAtom(writer, track->configAtom);
    PutBytes(writer, track->config, track->configSize);
    EndAtom(writer, config);
  }
  // MPEG-4 Visual: its headers up to the first picture, in an esds.
  if (track->objectType) {
    const EsdsConfig esds{0, track->objectType, ES_STREAM_VISUAL, 0, 0, 0, track->decoderConfig, track->decoderConfigSize};
    WriteEsdsAtom(writer, &esds);
  }
  PatchBE32(writer, description, static_cast<uint32_t>(AtomWriterPosition(writer) - description));
  return EndAtom(writer, start);
}

int PutColourTable(AtomWriter* writer, const MovieTrack* track, uint32_t seed) {
  if (writer->failed) return 0;
  if (!track->palette || track->paletteEntries == 0) return static_cast<int>(FailAtom(writer));
  const uint32_t n = track->paletteEntries;
  if (n > MAX_COLOUR_TABLE_ENTRIES) {
    DisplayMessage(MSG_ERROR, "The palette has more colours than a movie colour table can hold");
    return static_cast<int>(FailAtom(writer));
  }
  const int red = track->paletteRedFirst ? 0 : 2;
  const int blue = track->paletteRedFirst ? 2 : 0;
  PutBE32(writer, seed);
  PutBE16List(writer, {0, static_cast<uint16_t>(n - 1)});
  for (uint32_t k = 0; k < n; ++k) {
    const unsigned char* entry = track->palette + 4 * static_cast<size_t>(k);
    PutBE16List(writer, {static_cast<uint16_t>(k), ColourComponent(entry[red]), ColourComponent(entry[1]),
                         ColourComponent(entry[blue])});
  }
  return !writer->failed;
}

namespace {

// The duration of every video frame but the last, which takes the rest.
uint32_t VideoFrameDuration(const MovieTrack* track) {
  const uint32_t frames = track->frameCount != 0 ? track->frameCount : track->sampleCount;
  return frames == 0 ? 0 : ToMovieTime(track->length, track->scale, track->rate) / frames;
}

}  // namespace

uint32_t CompositionStart(const MovieTrack* track) {
  if (!track->reordered || IsSound(track)) return 0;
  const uint64_t start = static_cast<uint64_t>(track->compositionShift) * VideoFrameDuration(track);
  return start > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(start);
}

namespace {

// A table whose atom is whole once begun.
int Finished(TableSlices* slices, uint32_t result) {
  slices->finished = 1;
  slices->result = result;
  return result != 0;
}

// Puts the work file of sample records at record `row`.
bool SeekRecord(const MovieTrack* track, uint32_t row) {
  const int64_t at = int64_t{row} * SAMPLE_RECORD_SIZE;
  return FileSeek(track->sampleRecords, at, FILE_SEEK_SET) == at;
}

// The sample records of a slice's rows, read a run at a time from the row
// the slice starts at: one read for many rows instead of one a row.
constexpr uint32_t RECORD_RUN = 128;
struct RecordRun {
  const MovieTrack* track;
  uint32_t next;  // the row behind the records read
  uint32_t have;
  uint32_t used;
  unsigned char bytes[RECORD_RUN * SAMPLE_RECORD_SIZE];
};

// Positions the records at row; false when the file cannot be.
bool StartRecords(RecordRun* run, const MovieTrack* track, uint32_t row) {
  run->track = track;
  run->next = row;
  run->have = run->used = 0;
  return SeekRecord(track, row);
}

// The next sample record; false at a failed read (offset 0).
bool NextRecord(RecordRun* run, uint64_t* offset, uint32_t* size) {
  *offset = 0;
  *size = 0;
  if (run->used == run->have) {
    const uint32_t rows = run->track->sampleCount;
    const uint32_t left = rows > run->next ? rows - run->next : 0;
    const uint32_t n = left < RECORD_RUN ? left : RECORD_RUN;
    if (n == 0 || !ReadBytes(run->track->sampleRecords, run->bytes, size_t{n} * SAMPLE_RECORD_SIZE)) return false;
    run->have = n;
    run->used = 0;
    run->next += n;
  }
  const unsigned char* record = run->bytes + size_t{run->used++} * SAMPLE_RECORD_SIZE;
  *offset = LoadLE64(record);
  *size = LoadLE32(record + 8);
  return *offset != 0;
}

// Takes a unit for a row; false when none is left (the slice ends).
bool TakeUnit(uint32_t* units) {
  if (*units == 0) return false;
  --*units;
  return true;
}

// ctts: runs of equal offsets, streamed from the file; the count is patched.
int BeginCompositionOffsets(AtomWriter* writer, const MovieTrack* track, TableSlices* slices) {
  if (!track->reordered || IsSound(track)) return Finished(slices, NO_ATOM_NEEDED);
  const FileHandle file = track->compositionFile;
  if (file == NO_FILE || track->sampleCount == 0 || FileSeek(file, 0, FILE_SEEK_SET) != 0) return FailAtom(writer);
  slices->start = BeginAtom(writer, FCC_ctts);
  PutBE32(writer, 0);
  slices->countAt = AtomWriterPosition(writer);
  PutBE32(writer, 0);
  return 1;
}

int CompositionOffsetRows(AtomWriter* writer, const MovieTrack* track, TableSlices* slices, uint32_t* units) {
  const FileHandle file = track->compositionFile;
  const uint32_t samples = track->sampleCount;
  const int64_t duration = VideoFrameDuration(track);
  const int64_t at = int64_t{slices->row} * 4;
  if (FileSeek(file, at, FILE_SEEK_SET) != at) return FailAtom(writer);
  for (; slices->row < samples && !writer->failed; ++slices->row) {
    if (!TakeUnit(units)) return 1;
    uint32_t stored = 0;
    if (!ReadLE32(file, &stored)) return FailAtom(writer);
    const int64_t frames = static_cast<int64_t>(static_cast<int32_t>(stored)) + track->compositionShift;
    if (frames < 0 || (duration != 0 && frames > UINT32_MAX / duration)) return FailAtom(writer);
    const int64_t offset = frames * duration;
    if (slices->runLength != 0 && offset == slices->runOffset) {
      ++slices->runLength;
      continue;
    }
    if (slices->runLength != 0) PutBE32List(writer, {slices->runLength, static_cast<uint32_t>(slices->runOffset)});
    ++slices->entries;
    slices->runLength = 1;
    slices->runOffset = offset;
  }
  if (slices->row < samples) return 0;
  if (slices->runLength != 0) PutBE32List(writer, {slices->runLength, static_cast<uint32_t>(slices->runOffset)});
  PatchBE32(writer, slices->countAt, slices->entries);
  return Finished(slices, EndAtom(writer, slices->start));
}

int BeginSyncSamples(AtomWriter* writer, const MovieTrack* track, TableSlices* slices) {
  if (!track->syncSamples) return Finished(slices, NO_ATOM_NEEDED);  // no index: every frame is a key frame
  const uint32_t keyFrames = track->keyFrameCount;
  if (keyFrames == 0) return FailAtom(writer);
  if (keyFrames == track->sampleCount) return Finished(slices, NO_ATOM_NEEDED);
  const FileHandle keyFile = track->keyFrameFile;
  if (keyFile == NO_FILE || FileSeek(keyFile, track->keyFramePosition, FILE_SEEK_SET) != track->keyFramePosition ||
      !TableFits(16, keyFrames, 4))
    return FailAtom(writer);
  slices->start = BeginAtom(writer, FCC_stss);
  PutBE32List(writer, {0, keyFrames});
  return 1;
}

int SyncSampleRows(AtomWriter* writer, const MovieTrack* track, TableSlices* slices, uint32_t* units) {
  const FileHandle keyFile = track->keyFrameFile;
  const uint32_t keyFrames = track->keyFrameCount;
  const int64_t at = track->keyFramePosition + int64_t{slices->row} * 4;
  if (FileSeek(keyFile, at, FILE_SEEK_SET) != at) return FailAtom(writer);
  for (; slices->row < keyFrames && !writer->failed; ++slices->row) {
    if (!TakeUnit(units)) return 1;
    uint32_t number = 0;
    if (!ReadLE32(keyFile, &number)) return FailAtom(writer);
    PutBE32(writer, number);
  }
  if (slices->row < keyFrames) return 0;
  return Finished(slices, EndAtom(writer, slices->start));
}

int BeginSoundSampleToChunk(AtomWriter* writer, const MovieTrack* track, TableSlices* slices) {
  if (IsPacketSound(track)) {
    // A packet per chunk.
    if (track->packetCount == 0) return FailAtom(writer);
    return Finished(slices, WriteVideoSampleToChunkAtom(writer));
  }
  if (track->sampleCount == 0 || track->channels == 0 || track->bitsPerSample / 8u == 0 || !RewindRecords(track))
    return FailAtom(writer);
  slices->start = BeginAtom(writer, FCC_stsc);
  PutBE32(writer, 0);
  slices->countAt = AtomWriterPosition(writer);
  PutBE32(writer, 0);
  return 1;
}

int SoundSampleToChunkRows(AtomWriter* writer, const MovieTrack* track, TableSlices* slices, uint32_t* units) {
  const uint32_t chunks = track->sampleCount;
  const uint32_t channels = track->channels;
  const uint32_t bytesPerSample = track->bitsPerSample / 8u;
  RecordRun run;
  if (!StartRecords(&run, track, slices->row)) return FailAtom(writer);
  for (; slices->row < chunks && !writer->failed; ++slices->row) {
    if (!TakeUnit(units)) return 1;
    uint64_t offset = 0;
    uint32_t bytes = 0;
    if (!NextRecord(&run, &offset, &bytes)) return FailAtom(writer);
    const uint32_t samples = bytes / channels / bytesPerSample;
    // A chunk without one whole sample frame holds no sound; readers reject
    // an entry of 0 samples, so it is left out of the track (its bytes stay
    // in the media data).
    if (samples == 0) continue;
    ++slices->chunk;
    if (slices->entries != 0 && samples == slices->runSamples) continue;
    if (slices->entries != 0) PutBE32List(writer, {slices->runFirst, slices->runSamples, 1});
    ++slices->entries;
    slices->runFirst = slices->chunk;
    slices->runSamples = samples;
  }
  if (slices->row < chunks) return 0;
  if (slices->entries != 0) PutBE32List(writer, {slices->runFirst, slices->runSamples, 1});
  PatchBE32(writer, slices->countAt, slices->entries);
  return Finished(slices, EndAtom(writer, slices->start));
}

int BeginSampleSizes(AtomWriter* writer, const MovieTrack* track, TableSlices* slices) {
  const uint32_t chunks = track->sampleCount;
  if (chunks == 0 || !RewindRecords(track)) return FailAtom(writer);
  if (IsSound(track) && !IsPacketSound(track)) {
    // Each sample is one sample frame; no table. Its size is the frame's
    // bytes, which readers check against the description (an old size of 1
    // draws a complaint from ffmpeg at more than a byte a frame).
    const int64_t start = BeginAtom(writer, FCC_stsz);
    PutBE32List(writer, {0, SoundFrameBytes(track), track->length});
    return Finished(slices, EndAtom(writer, start));
  }
  // A frame, or a packet of sound, per chunk that holds one.
  const uint32_t samples = IsPacketSound(track) ? track->packetCount : chunks;
  if (samples == 0 || !TableFits(20, samples, 4)) return FailAtom(writer);
  slices->start = BeginAtom(writer, FCC_stsz);
  PutBE32List(writer, {0, 0, samples});
  return 1;
}

int SampleSizeRows(AtomWriter* writer, const MovieTrack* track, TableSlices* slices, uint32_t* units) {
  const uint32_t chunks = track->sampleCount;
  RecordRun run;
  if (!StartRecords(&run, track, slices->row)) return FailAtom(writer);
  for (; slices->row < chunks && !writer->failed; ++slices->row) {
    if (!TakeUnit(units)) return 1;
    uint64_t offset = 0;
    uint32_t bytes = 0;
    if (!NextRecord(&run, &offset, &bytes)) return FailAtom(writer);
    if (ChunkHoldsSamples(track, bytes)) PutBE32(writer, bytes);
  }
  if (slices->row < chunks) return 0;
  return Finished(slices, EndAtom(writer, slices->start));
}

// stco (co64 past the limit). Sound chunks that hold no samples are not in
// the track (see the sample-to-chunk table): they are counted first.
int OpenChunkOffsets(AtomWriter* writer, const MovieTrack* track, TableSlices* slices) {
  const uint32_t entry = track->wideOffsets ? 8 : 4;
  if (!TableFits(16, slices->kept, entry)) return FailAtom(writer);
  slices->start = BeginAtom(writer, track->wideOffsets ? FCC_co64 : FCC_stco);
  PutBE32List(writer, {0, slices->kept});
  return 1;
}

int BeginChunkOffsets(AtomWriter* writer, const MovieTrack* track, TableSlices* slices) {
  if (track->sampleCount == 0 || !RewindRecords(track)) return FailAtom(writer);
  slices->kept = track->sampleCount;
  if (!IsSound(track)) return OpenChunkOffsets(writer, track, slices);
  slices->counting = 1;
  slices->kept = 0;
  return 1;
}

int ChunkOffsetRows(AtomWriter* writer, const MovieTrack* track, TableSlices* slices, uint32_t* units) {
  const uint32_t chunks = track->sampleCount;
  if (slices->counting) {
    RecordRun run;
    if (!StartRecords(&run, track, slices->row)) return FailAtom(writer);
    for (; slices->row < chunks; ++slices->row) {
      if (!TakeUnit(units)) return 1;
      uint64_t offset = 0;
      uint32_t bytes = 0;
      if (!NextRecord(&run, &offset, &bytes)) return FailAtom(writer);
      if (ChunkHoldsSamples(track, bytes)) ++slices->kept;
    }
    if (!RewindRecords(track)) return FailAtom(writer);
    slices->counting = 0;
    slices->row = 0;
    if (!OpenChunkOffsets(writer, track, slices)) return 0;
  }
  RecordRun run;
  if (!StartRecords(&run, track, slices->row)) return FailAtom(writer);
  for (; slices->row < chunks && !writer->failed; ++slices->row) {
    if (!TakeUnit(units)) return 1;
    uint64_t offset = 0;
    uint32_t bytes = 0;
    if (!NextRecord(&run, &offset, &bytes)) return FailAtom(writer);
    if (!ChunkHoldsSamples(track, bytes)) continue;
    if (track->wideOffsets) {
      PutBE64(writer, offset);
    } else if (offset > UINT32_MAX) {
      return FailAtom(writer);  // the mdat size decides; never wrapped
    } else {
      PutBE32(writer, static_cast<uint32_t>(offset));
    }
  }
  if (slices->row < chunks) return 0;
  return Finished(slices, EndAtom(writer, slices->start));
}

}  // namespace

int ContinueSampleTable(AtomWriter* writer, const MovieTrack* track, SampleTableKind kind, TableSlices* slices,
                        uint32_t* units) {
  if (writer->failed) return 0;
  if (!slices->begun) {
    slices->begun = 1;
    int begun = 0;
    switch (kind) {
      case WRITE_CTTS: begun = BeginCompositionOffsets(writer, track, slices); break;
      case WRITE_STSS: begun = BeginSyncSamples(writer, track, slices); break;
      case WRITE_VIDEO_STSC: begun = Finished(slices, WriteVideoSampleToChunkAtom(writer)); break;
      case WRITE_SOUND_STSC: begun = BeginSoundSampleToChunk(writer, track, slices); break;
      case WRITE_STSZ: begun = BeginSampleSizes(writer, track, slices); break;
      case WRITE_STCO: begun = BeginChunkOffsets(writer, track, slices); break;
    }
    if (!begun) return 0;
    if (slices->finished) return 1;
  }
  // A row loop that stops with rows left and units left has failed.
  switch (kind) {
    case WRITE_CTTS: return CompositionOffsetRows(writer, track, slices, units);
    case WRITE_STSS: return SyncSampleRows(writer, track, slices, units);
    case WRITE_SOUND_STSC: return SoundSampleToChunkRows(writer, track, slices, units);
    case WRITE_STSZ: return SampleSizeRows(writer, track, slices, units);
    case WRITE_STCO: return ChunkOffsetRows(writer, track, slices, units);
    case WRITE_VIDEO_STSC: return 1;
  }
  return 0;
}

uint32_t WriteCompositionOffsetAtom(AtomWriter* writer, const MovieTrack* track) {
  return WriteWholeTable(writer, track, WRITE_CTTS);
}

uint32_t WriteTimeToSampleAtom(AtomWriter* writer, const MovieTrack* track) {
  uint32_t firstCount, firstDuration, lastCount, lastDuration;
  if (IsPacketSound(track)) {
    // Every packet decodes to as many samples as the next.
    const int64_t start = BeginAtom(writer, FCC_stts);
    PutBE32List(writer, {0, 1, track->packetCount, track->samplesPerPacket});
    return EndAtom(writer, start);
  }
  if (IsSound(track)) {
    // One unit of the sample rate per sample frame; an empty stream gets
    // empty entries rather than a count that wraps.
    const uint32_t length = track->length;
    firstCount = length > 0 ? length - 1 : 0;
    firstDuration = 1;
    lastCount = length > 0 ? 1 : 0;
    lastDuration = 1;
  } else {
    // Without a frame count in the source, the copied frames are counted.
    const uint32_t frames = track->frameCount != 0 ? track->frameCount : track->sampleCount;
    if (frames == 0) return FailAtom(writer);
    const uint32_t duration = ToMovieTime(track->length, track->scale, track->rate);
    firstCount = frames - 1;
    firstDuration = duration / frames;
    lastCount = 1;
    // The last frame takes the remainder, so the durations add up exactly.
    lastDuration = static_cast<uint32_t>(duration - static_cast<uint64_t>(firstCount) * firstDuration);
  }
  const int64_t start = BeginAtom(writer, FCC_stts);
  PutBE32List(writer, {0, 2, firstCount, firstDuration, lastCount, lastDuration});
  return EndAtom(writer, start);
}

uint32_t WriteSyncSampleAtom(AtomWriter* writer, const MovieTrack* track) {
  return WriteWholeTable(writer, track, WRITE_STSS);
}

uint32_t WriteVideoSampleToChunkAtom(AtomWriter* writer) {
  // Every frame is a chunk of its own.
  const int64_t start = BeginAtom(writer, FCC_stsc);
  PutBE32List(writer, {0, 1, 1, 1, 1});
  return EndAtom(writer, start);
}

uint32_t WriteSoundSampleToChunkAtom(AtomWriter* writer, const MovieTrack* track) {
  return WriteWholeTable(writer, track, WRITE_SOUND_STSC);
}

uint32_t WriteSampleSizeAtom(AtomWriter* writer, const MovieTrack* track) {
  return WriteWholeTable(writer, track, WRITE_STSZ);
}

uint32_t WriteChunkOffsetAtom(AtomWriter* writer, const MovieTrack* track) {
  return WriteWholeTable(writer, track, WRITE_STCO);
}

uint32_t ToMovieTime(uint32_t length, uint32_t scale, uint32_t rate) {
  if (rate == 0) return 0;
  const double d = static_cast<double>(scale) / static_cast<double>(rate) * static_cast<double>(length) * 6000.0;
  // Longer than 32 bits of 1/6000 s: saturate instead of an undefined conversion.
  if (d >= 4294967295.0) return UINT32_MAX;
  const uint32_t t = static_cast<uint32_t>(d);
  return d - t > 0.5 ? t + 1 : t;
}
