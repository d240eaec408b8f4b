// The movie reader on its own: the movie and its tracks, every track's
// sample tables as the job reads them, the track checks, then the lookups
// the interleave plan and the AVI headers make.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/targets.h"
#include "platform/file_io.h"
#include "platform/messages.h"
#include "quicktime/read/movie_read.h"

namespace {

// Lookups per table and track, and per input: enough to walk every table of
// a small input, bounded so that one input cannot run for long.
constexpr uint32_t kLookups = 1024;
constexpr uint32_t kTrackBudget = 4;

void ReleaseMovie(MovieFile* movie) {
  if (movie->tracks) {
    const uint32_t count = movie->header ? movie->header->trackCount : 0;
    for (uint32_t i = 0; i < count; ++i) {
      FreeMovTrack(movie->tracks[i]);
    }
    std::free(movie->tracks);
  }
  std::free(movie->header);
  FreeTrackTables(&movie->tables);
  *movie = MovieFile{};
}

// The tables of every track in list order, as loading them for a conversion
// or the File Statistics does; stops at the first that cannot be read.
// Each reader that succeeds puts the position back.
int ReadTables(FileHandle file, MovieFile* movie, bool indexed) {
  if (!AllocTrackTables(&movie->tables, movie->header->trackCount)) return 0;
  const int64_t at = FileTell(file);
  if (indexed && IndexTrackTables(file, &movie->tables) && FileTell(file) != at) std::abort();
  auto read = [&](auto reader, uint32_t track, TrackTables* tables) {
    const int result = reader(file, track, tables);
    if (result && FileTell(file) != at) {
      std::fprintf(stderr, "a sample-table reader moved the position\n");
      std::abort();
    }
    return result;
  };
  for (uint32_t i = 0; i < movie->header->trackCount; ++i) {
    TrackTables* tables = TrackTablesFor(&movie->tables, i);
    if (movie->tracks[i]->mediaType == FCC_soun) {
      movie->soundTrack = static_cast<int32_t>(i);
    } else {
      movie->videoTrack = static_cast<int32_t>(i);
      if (!read(ReadSyncSampleTable, i, tables)) return 0;
    }
    if (!read(ReadSampleToChunkTable, i, tables) || !read(ReadSampleSizeTable, i, tables) ||
        !read(ReadChunkOffsetTable, i, tables))
      return 0;
  }
  return 1;
}

// What a reader records, without where the index found it.
bool SameTables(const TrackTables& a, const TrackTables& b) {
  return a.syncSampleCount == b.syncSampleCount && a.syncSamplePosition == b.syncSamplePosition &&
         a.sampleToChunkCount == b.sampleToChunkCount && a.sampleToChunkPosition == b.sampleToChunkPosition &&
         a.sampleCount == b.sampleCount && a.sampleSizePosition == b.sampleSizePosition &&
         a.chunkCount == b.chunkCount && a.chunkOffsetPosition == b.chunkOffsetPosition &&
         a.constantSize == b.constantSize && a.allKeyFrames == b.allKeyFrames;
}

// The readers must find the same tables through the index as by searching
// from the start for every track (which costs the square of the tracks, so
// only small movies are compared).
constexpr uint32_t kComparedTracks = 64;

int ReadTablesBothWays(FileHandle file, MovieFile* movie) {
  const uint32_t count = movie->header->trackCount;
  if (count > kComparedTracks) return ReadTables(file, movie, true);
  // Both passes start from the tracks the reader chose.
  const int32_t loadedVideo = movie->videoTrack;
  const int32_t loadedSound = movie->soundTrack;
  // Each pass from the same position, one that no table lies at.
  if (FileSeek(file, 0, FILE_SEEK_SET) != 0) return 0;
  const int searched = ReadTables(file, movie, false);
  std::vector<TrackTables> expected(movie->tables.tracks, movie->tables.tracks + movie->tables.count);
  const int32_t video = movie->videoTrack;
  const int32_t sound = movie->soundTrack;
  movie->videoTrack = loadedVideo;
  movie->soundTrack = loadedSound;
  if (FileSeek(file, 0, FILE_SEEK_SET) != 0) return 0;
  const int indexed = ReadTables(file, movie, true);
  if (indexed != searched || movie->videoTrack != video ||
      movie->soundTrack != sound || movie->tables.count != expected.size()) {
    std::fprintf(stderr, "the index changed what the sample-table readers found\n");
    std::abort();
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!SameTables(expected[i], movie->tables.tracks[i])) {
      std::fprintf(stderr, "the index changed trak #%u's sample tables\n", i);
      std::abort();
    }
  }
  return indexed;
}

// Every lookup that answers puts the position back: the plan and the index
// writer read the source sequentially between lookups. (A failed lookup may
// leave it anywhere; its caller stops.)
void LookUp(FileHandle file, TrackTables* tables) {
  const int64_t at = FileTell(file);
  auto check = [&](auto answer, const char* lookup) {
    if (answer != 0 && FileTell(file) != at) {
      std::fprintf(stderr, "%s moved the position\n", lookup);
      std::abort();
    }
    if (FileTell(file) != at && FileSeek(file, at, FILE_SEEK_SET) != at) std::abort();
    return answer;
  };
  const uint32_t samples = SampleCount(tables);
  const uint32_t chunks = ChunkCount(tables);
  for (uint32_t i = 0; i < samples && i < kLookups; ++i) check(SampleSize(tables, i, file), "SampleSize");
  check(SampleSize(tables, samples, file), "SampleSize");
  for (uint32_t i = 0; i <= chunks && i < kLookups; ++i) check(ChunkOffset(tables, i, file), "ChunkOffset");
  // The plan asks for every chunk in order, once.
  for (uint32_t chunk = 1; chunk <= chunks && chunk <= kLookups; ++chunk)
    check(SamplesInChunk(tables, chunk, file), "SamplesInChunk");
  // Key frames ascending, then a step back, as the AVI index writer asks.
  for (uint32_t number = 1; number <= samples && number <= kLookups; ++number)
    check(IsSyncSample(tables, number, file) == 1, "IsSyncSample");
  check(IsSyncSample(tables, 1, file) == 1, "IsSyncSample");
  check(IsSyncSample(tables, samples, file) == 1, "IsSyncSample");
}

}  // namespace

int FuzzMovieReaders(const uint8_t* data, size_t size) {
  const std::string name = std::string(FUZZ_INPUT_DIRECTORY) + "/SOURCE.MOV";
  ResetMessages();
  SetJobDisplay(nullptr);
  SetWarnings(1);
  FileServeFromMemory(name.c_str(), data, size);
  const FileHandle file = FileOpenRead(name.c_str());
  if (file == NO_FILE) std::abort();

  MovieFile movie = {};
  if (LoadMovie(file, &movie) && ReadTablesBothWays(file, &movie) &&
      CheckTracks(movie.header, movie.tracks, movie.videoTrack, movie.soundTrack)) {
    // The chosen tracks first, as the conversion uses them, then others.
    if (movie.videoTrack >= 0) LookUp(file, TrackTablesFor(&movie.tables, static_cast<uint32_t>(movie.videoTrack)));
    if (movie.soundTrack >= 0) LookUp(file, TrackTablesFor(&movie.tables, static_cast<uint32_t>(movie.soundTrack)));
    for (uint32_t i = 0; i < movie.header->trackCount && i < kTrackBudget; ++i) {
      // A second pass over a track needs its sample-to-chunk table again.
      TrackTables* tables = TrackTablesFor(&movie.tables, i);
      if (ReadSampleToChunkTable(file, i, tables)) LookUp(file, tables);
    }
  }
  ReleaseMovie(&movie);
  FileClose(file);
  FileServeFromMemory(nullptr, nullptr, 0);
  FuzzCheckHandles();
  return 0;
}
