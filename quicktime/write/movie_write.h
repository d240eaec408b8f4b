// Writing a movie: the media data as chunks are copied, then the movie atom
// from plain records of what each track holds.
#pragma once

#include <cstdint>

#include "quicktime/atoms.h"
#include "quicktime/write/atom_writer.h"

// A sample record as the media data copy leaves it in a track's record
// file: offset (64-bit), size (32-bit) and flags (16-bit), little-endian.
constexpr int SAMPLE_RECORD_SIZE = 14;

// Where a movie's 32-bit sizes and offsets end. Media data that passes it
// gets a 64-bit mdat size and its chunks co64 offsets. Only tests and the
// fuzzers lower it, so that small files take those paths.
constexpr uint64_t MOVIE_32BIT_LIMIT = UINT32_MAX;
void SetMovieSizeLimit(uint64_t limit);
uint64_t MovieSizeLimit();
constexpr uint16_t SAMPLE_FLAG_KEY = 1;

// One track, as its atoms describe it.
struct MovieTrack {
  uint32_t mediaType;  // FCC_vide or FCC_soun
  int enabled;
  // The length in units of scale / rate (sound: in sample frames, at the
  // sample rate).
  uint32_t length;
  uint32_t scale;
  uint32_t rate;

  // Video.
  uint32_t frameCount;  // frames the source states; 0: the samples are counted
  uint32_t codec;
  uint32_t width;   // of the movie's frame; the low 16 bits are written
  uint32_t height;
  uint16_t depth;
  uint32_t vendor;
  const unsigned char* palette;  // 4 bytes an entry; null when none
  uint32_t paletteEntries;
  int paletteRedFirst;  // entries are red, green, blue, flags; else blue, green, red, reserved
  int colourTableInline;  // the palette also follows the sample description (colour table id 0)
  int clip;             // a clip region of clipWidth x clipHeight
  int32_t clipWidth;
  int32_t clipHeight;
  // H.264 and HEVC: the configuration record, an atom of type configAtom
  // ('avcC', 'hvcC'; 0: none) in the sample description.
  uint32_t configAtom;
  const unsigned char* config;
  uint32_t configSize;
  // Frames shown in another order than decoded: compositionFile holds one
  // signed 32-bit little-endian count per sample, from its start: where
  // the frame is shown less where it is decoded, in frames. Adding
  // compositionShift makes every one of them at least 0.
  int reordered;
  FileHandle compositionFile;
  uint32_t compositionShift;

  // Sound.
  uint32_t sampleRate;
  uint16_t channels;
  uint16_t bitsPerSample;
  uint32_t soundFormat;  // 'raw ' (also when 0), 'twos', 'sowt' or a coding's: what the copied bytes are
  // Compressed sound kept as packets, when samplesPerPacket is set: a sample
  // per chunk that holds bytes (packetCount of them), each decoding to
  // samplesPerPacket sample frames; length counts the sample frames.
  uint32_t samplesPerPacket;
  uint32_t packetCount;
  uint32_t largestPacket;
  uint32_t averageBitrate;  // bits a second
  uint32_t maxBitrate;
  // What the decoder needs: with objectType set an esds of decoderConfig
  // (AAC: its AudioSpecificConfig; MPEG-4 Visual: the stream's headers up
  // to its first picture); with hasDac3 AC-3's dac3.
  uint8_t objectType;
  const unsigned char* decoderConfig;
  uint32_t decoderConfigSize;
  int hasDac3;
  unsigned char dac3[3];

  // The sample records of the copied chunks.
  FileHandle sampleRecords;
  uint32_t sampleCount;
  int wideOffsets;  // the media data passed the limit: co64 instead of stco

  // Key frames (video): keyFrameCount frame numbers, little-endian 32-bit,
  // from keyFramePosition of keyFrameFile. Without syncSamples every frame
  // is a key frame and no table is written.
  int syncSamples;
  FileHandle keyFrameFile;
  int64_t keyFramePosition;
  uint32_t keyFrameCount;
};

// The whole movie atom.
struct MovieWrite {
  MovieTrack* tracks;
  uint32_t trackCount;
  uint32_t duration;  // movie time
};

// Where one track's sample records go as its chunks are copied.
struct SampleRecords {
  FileHandle file;
  uint32_t* count;
};

// ---- Media data ----
// The mdat head as written: where it starts, and whether a wide atom stands
// before it, room for a 64-bit size should the data pass the limit.
struct MediaDataHead {
  int64_t start;
  int wide;
  int large;  // EndMediaData wrote the 64-bit size
};
// Writes the mdat head at the file's position, its size still to patch.
// dataBound is the most media data there can be (the source's length): only
// when that could pass the limit does a wide atom go first, so that smaller
// movies keep the plain layout.
int BeginMediaData(FileHandle movieFile, uint64_t dataBound, MediaDataHead* head);
// Patches the mdat size from where the file ends: 32-bit while it fits,
// else as a 64-bit size over the wide atom. Returns the mdat's size, 0 on
// failure.
uint64_t EndMediaData(FileHandle movieFile, MediaDataHead* head);
// Records where a chunk of `length` bytes lands: at the movie file's
// position.
int RecordSample(SampleRecords records, uint32_t length, int keyFrame, FileHandle movieFile);
// Records a chunk of `length` bytes whose data begins at `offset` of the
// movie file.
int RecordSampleAt(SampleRecords records, int64_t offset, uint32_t length, int keyFrame);
// Copies `length` bytes of the source from `at` to the movie file's
// position, the sound changed as asked; both files end behind them.
int CopyChunkData(FileHandle sourceFile, int64_t at, uint32_t length, FileHandle movieFile, PcmChange change);

// ---- Movie atom ----
// Writes the movie atom at the end of the file; reports only a failure to
// patch its own size.
int WriteMovieHeaders(const MovieWrite* movie, FileHandle movieFile);

// A sample table of a track being written a slice of rows at a time.
// Zeroed, it is not begun.
struct TableSlices {
  uint8_t begun;
  uint8_t finished;
  uint8_t counting;  // stco of sound: the chunks that hold samples are counted first
  uint32_t result;   // once finished: the atom's size, or NO_ATOM_NEEDED
  uint32_t row;      // rows of the work file read
  int64_t start;
  int64_t countAt;   // the entry count patched at the end
  uint32_t entries;
  uint32_t kept;
  uint32_t chunk;    // sound stsc: chunks that hold samples, so far
  uint32_t runFirst;
  uint32_t runSamples;
  uint32_t runLength;
  int64_t runOffset;
};
// Where a track's container atoms begin.
struct TrackAtomMarks {
  int64_t trak;
  int64_t mdia;
  int64_t minf;
  int64_t stbl;
};
// The movie atom written a slice at a time: the writer (with the bytes it
// holds), the part being written, the track and its table.
struct MovieAtomsProgress {
  AtomWriter writer;
  uint8_t part;
  uint32_t track;
  int64_t moov;
  TrackAtomMarks marks;
  uint8_t table;
  TableSlices slices;
};
// WriteMovieHeaders in slices: the movie header and colour tables first,
// then about `units` table rows a call until MovieHeadersWritten.
int BeginMovieHeaders(const MovieWrite* movie, FileHandle movieFile, MovieAtomsProgress* progress);
int ContinueMovieHeaders(const MovieWrite* movie, MovieAtomsProgress* progress, uint32_t units);
int MovieHeadersWritten(const MovieAtomsProgress* progress);
uint32_t MovieTimestamp();
uint32_t ToMovieTime(uint32_t length, uint32_t scale, uint32_t rate);
// The track's length in movie time, as its header and edit give it; for
// sound never short of the last sample.
uint32_t TrackMovieTime(const MovieTrack* track);
