// QuickTime movies: big-endian I/O, the atom search, the movie records and
// sample-table lookups of the reader, and the atom writers.
#pragma once

#include <cstdint>

#include "avi/avi_format.h"
#include "platform/file_io.h"

constexpr uint32_t FCC_mdat = FourCC("mdat");
constexpr uint32_t FCC_moov = FourCC("moov");
constexpr uint32_t FCC_mvhd = FourCC("mvhd");
constexpr uint32_t FCC_ctab = FourCC("ctab");
constexpr uint32_t FCC_trak = FourCC("trak");
constexpr uint32_t FCC_tkhd = FourCC("tkhd");
constexpr uint32_t FCC_clip = FourCC("clip");
constexpr uint32_t FCC_crgn = FourCC("crgn");
constexpr uint32_t FCC_matt = FourCC("matt");
constexpr uint32_t FCC_edts = FourCC("edts");
constexpr uint32_t FCC_elst = FourCC("elst");
constexpr uint32_t FCC_mdia = FourCC("mdia");
constexpr uint32_t FCC_mdhd = FourCC("mdhd");
constexpr uint32_t FCC_hdlr = FourCC("hdlr");
constexpr uint32_t FCC_minf = FourCC("minf");
constexpr uint32_t FCC_vmhd = FourCC("vmhd");
constexpr uint32_t FCC_smhd = FourCC("smhd");
constexpr uint32_t FCC_dinf = FourCC("dinf");
constexpr uint32_t FCC_dref = FourCC("dref");
constexpr uint32_t FCC_stbl = FourCC("stbl");
constexpr uint32_t FCC_stsd = FourCC("stsd");
constexpr uint32_t FCC_stts = FourCC("stts");
constexpr uint32_t FCC_stss = FourCC("stss");
constexpr uint32_t FCC_stsc = FourCC("stsc");
constexpr uint32_t FCC_stsz = FourCC("stsz");
constexpr uint32_t FCC_stco = FourCC("stco");
constexpr uint32_t FCC_udta = FourCC("udta");
constexpr uint32_t FCC_mhlr = FourCC("mhlr");
constexpr uint32_t FCC_dhlr = FourCC("dhlr");
constexpr uint32_t FCC_alis = FourCC("alis");
constexpr uint32_t FCC_appl = FourCC("appl");
constexpr uint32_t FCC_vavi = FourCC("vavi");
constexpr uint32_t FCC_vide = FourCC("vide");
constexpr uint32_t FCC_soun = FourCC("soun");
constexpr uint32_t FCC_twos = FourCC("twos");
constexpr uint32_t FCC_sowt = FourCC("sowt");

constexpr uint32_t MOVIE_TIME_SCALE = 6000;
constexpr uint32_t MOV_MAX_TRACKS = 32767;

// ---- Byte order and atom search ----
int ReadBE16(FileHandle file, uint16_t* value);
int ReadBE32(FileHandle file, uint32_t* value);
int WriteBE16(FileHandle file, uint16_t value);
int WriteBE32(FileHandle file, uint32_t value);
void FourCcToChars(char* destination, uint32_t code);
// Exchanges the two bytes of each of count / 2 pairs (16-bit sound between
// byte orders); an odd last byte stays.
void SwapBytePairs(unsigned char* bytes, uint32_t count);
uint32_t FindAtom(FileHandle file, uint32_t type);
int IsContainerAtom(uint32_t type);

// ---- Movie records (host order; raw fields as in the file) ----
struct MovieHeader {
  uint32_t atomSize;
  uint32_t atomType;
  uint32_t versionFlags;
  uint32_t creationTime;
  uint32_t modificationTime;
  uint32_t timeScale;
  uint32_t duration;
  uint32_t preferredRate;
  uint16_t preferredVolume;
  unsigned char reserved[10];
  uint32_t matrix[9];
  uint32_t previewTime;
  uint32_t previewDuration;
  uint32_t posterTime;
  uint32_t selectionTime;
  uint32_t selectionDuration;
  uint32_t currentTime;
  uint32_t trackCount;  // next track ID as read, then the number of trak atoms
};

struct TrackHeader {
  uint32_t atomSize;
  uint32_t atomType;
  uint32_t versionFlags;
  uint32_t creationTime;
  uint32_t modificationTime;
  uint32_t trackId;
  uint32_t reserved1;
  uint32_t duration;
  unsigned char reserved2[8];
  uint16_t layer;
  uint16_t alternateGroup;
  uint16_t volume;
  unsigned char reserved3[2];
  uint32_t matrix[9];
  uint32_t trackWidth;   // 16.16
  uint32_t trackHeight;  // 16.16
};

struct SoundDescription {
  uint32_t atomSize;
  uint32_t atomType;
  uint32_t versionFlags;
  uint32_t numberOfEntries;
  uint32_t descriptionSize;
  uint32_t dataFormat;
  unsigned char reserved[6];
  uint16_t dataReferenceIndex;
  uint16_t version;
  uint16_t revisionLevel;
  unsigned char vendor[4];
  uint16_t numberOfChannels;
  uint16_t sampleSize;
  uint16_t compressionId;
  uint16_t packetSize;
  uint32_t sampleRate;  // 16.16
};

struct VideoDescription {
  uint32_t atomSize;
  uint32_t atomType;
  uint32_t versionFlags;
  uint32_t numberOfEntries;
  uint32_t descriptionSize;
  uint32_t dataFormat;
  unsigned char reserved[6];
  uint16_t dataReferenceIndex;
  uint16_t version;
  uint16_t revisionLevel;
  unsigned char vendor[4];
  uint32_t temporalQuality;
  uint32_t spatialQuality;
  uint16_t width;
  uint16_t height;
  uint32_t horizontalResolution;
  uint32_t verticalResolution;
  uint32_t dataSize;
  uint16_t frameCount;
  unsigned char compressorName[32];
  uint16_t depth;
  uint16_t colourTableId;
};

struct MovTrack {
  uint32_t mediaType;  // vide or soun
  TrackHeader* trackHeader;
  SoundDescription* soundDescription;
  VideoDescription* videoDescription;
  uint32_t colourTableLength;
  unsigned char* colourTable;
};

// ---- Movie and track reader ----
int LoadMovie();
int ReadTracks(MovieHeader* movie, MovTrack*** trackList, FileHandle file);
int ReadMovieHeaderAtom(MovieHeader* movie, FileHandle file);
int ReadTrackHeaderAtom(TrackHeader* header, FileHandle file);
uint32_t ReadMediaHandlerType(FileHandle file);
int ReadSoundDescription(SoundDescription* description, FileHandle file);
int ReadVideoDescription(VideoDescription* description, FileHandle file);
int ReadColourTable(MovTrack* track, FileHandle file);

// ---- Track checks ----
int CheckTracks(MovieHeader* movie, MovTrack** tracks);
int IsVerazCodec(uint32_t code);

// ---- Sample tables (read on demand) ----
struct TrackTables {
  uint32_t syncSampleCount;
  uint32_t syncSamplePosition;
  uint32_t sampleToChunkCount;
  uint32_t sampleToChunkPosition;
  uint32_t sampleCount;
  uint32_t sampleSizePosition;
  uint32_t chunkCount;
  uint32_t chunkOffsetPosition;
  uint8_t constantSize;
  uint32_t plannedSamples;  // samples of this track planned so far (own numbering per track)
  uint8_t allKeyFrames;     // the track has no stss: every sample is a key frame
  // IsSyncSample resumes here while the numbers asked ascend.
  uint32_t syncAsked;
  uint32_t syncRead;
  int32_t syncLast;
};

// The tables record of a track, or null when the track number is not below
// the number of records created.
TrackTables* TrackTablesFor(uint32_t track);

int AllocTrackTables(uint32_t trackCount);
int FreeTrackTables();
int ReadSyncSampleTable(FileHandle file, uint32_t track);
int ReadSampleToChunkTable(FileHandle file, uint32_t track);
int ReadSampleSizeTable(FileHandle file, uint32_t track);
int ReadChunkOffsetTable(FileHandle file, uint32_t track);
int16_t IsSyncSample(uint32_t track, uint32_t number, FileHandle file);
uint32_t SamplesInChunk(uint32_t track, uint32_t chunkNumber, FileHandle file);
uint32_t SampleCount(uint32_t track);
uint32_t SampleSize(uint32_t track, uint32_t index, FileHandle file);
uint32_t ChunkCount(uint32_t track);
uint32_t ChunkOffset(uint32_t track, uint32_t index, FileHandle file);

// ---- AVI to movie: media data ----
int BeginMediaData(uint32_t streamCount, AviStream** streams, FileHandle movieFile, FileHandle sourceFile);
int CopyAviChunk(uint32_t stream, const AVIINDEXENTRY* chunk, FileHandle sourceFile, FileHandle movieFile,
                 int audio16, unsigned char* buffer);
int RecordSample(uint32_t stream, const AVIINDEXENTRY* chunk, FileHandle movieFile);
int CopyChunkData(uint32_t length, FileHandle sourceFile, FileHandle movieFile, int swapBytes,
                  unsigned char* buffer);

// ---- AVI to movie: movie, track and media atoms ----
int WriteMovieHeaders(MainAVIHeader* mainHeader, AviStream** streams, FileHandle movieFile);
uint32_t WriteMovieHeaderAtom(uint32_t streamCount, AviStream** streams, FileHandle movieFile);
uint32_t WriteColourTableAtom(AviVideoFormat* videoFormat, FileHandle movieFile);
uint32_t WriteTrackAtom(MainAVIHeader* mainHeader, AviStream* stream, FileHandle movieFile);
uint32_t WriteTrackHeaderAtom(MainAVIHeader* mainHeader, AviStream* stream, FileHandle movieFile);
uint32_t WriteClipAtom(int32_t width, int32_t height, FileHandle movieFile);
uint32_t WriteEditAtom(AviStream* stream, FileHandle movieFile);
uint32_t WriteMediaAtom(MainAVIHeader* mainHeader, AviStream* stream, FileHandle movieFile);
uint32_t WriteMediaHeaderAtom(AviStream* stream, FileHandle movieFile);
uint32_t WriteHandlerAtom(uint32_t componentType, uint32_t componentSubtype, const unsigned char* name,
                          FileHandle movieFile);
uint32_t WriteMediaInfoAtom(MainAVIHeader* mainHeader, AviStream* stream, FileHandle movieFile);
uint32_t WriteSoundMediaHeaderAtom(FileHandle movieFile);
uint32_t WriteVideoMediaHeaderAtom(FileHandle movieFile);
uint32_t WriteDataInfoAtom(FileHandle movieFile);
uint32_t MovieTimestamp();

// ---- AVI to movie: sample description and sample tables ----
constexpr uint32_t NO_ATOM_NEEDED = 0xFFFFFFFF;
uint32_t WriteSampleTableAtom(MainAVIHeader* mainHeader, AviStream* stream, FileHandle movieFile);
uint32_t WriteSoundDescriptionAtom(AviStream* stream, FileHandle movieFile);
uint32_t WriteVideoDescriptionAtom(uint32_t width, uint32_t height, uint32_t compression, uint16_t depth,
                                   FileHandle movieFile);
uint32_t WriteTimeToSampleAtom(uint32_t totalFrames, AviStream* stream, FileHandle movieFile);
uint32_t WriteSyncSampleAtom(FileHandle movieFile);
uint32_t WriteVideoSampleToChunkAtom(FileHandle movieFile);
uint32_t WriteSoundSampleToChunkAtom(AviStream* stream, FileHandle movieFile);
uint32_t WriteSampleSizeAtom(uint32_t length, uint32_t streamType, FileHandle movieFile);
uint32_t WriteChunkOffsetAtom(FileHandle movieFile);
uint32_t ToMovieTime(uint32_t length, uint32_t scale, uint32_t rate);

// Writers refuse to place anything past 4 GiB: sizes and offsets are 32-bit.
// 1 when the file's current position is still describable.
int MovieOffsetFits(FileHandle movieFile);

// Container atoms: BeginAtom writes a size of 0 and the type and remembers
// where; EndAtom seeks back, writes the real size and returns to the end of
// the file. EndAtom returns size, or 0 on failure (also when the movie has
// grown past what 32-bit sizes describe, which it reports).
int BeginAtom(FileHandle movieFile, uint32_t type, int64_t* start);
uint32_t EndAtom(FileHandle movieFile, int64_t start, uint32_t size);
