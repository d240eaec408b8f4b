// The interleave plan: one index-shaped record per future AVI data chunk, in
// the order of the media data in the movie file.
#include <cstdlib>

#include "avi/avi_write.h"
#include "core/job.h"
#include "core/messages.h"
#include "quicktime/read/movie_read.h"

namespace {

// Chunk ids have two decimal digits for the track.
constexpr uint32_t kMaxPlannedTracks = 100;
constexpr uint32_t kNoChunk = 0xFFFFFFFF;

const char kTooManyTracks[] = "The movie has more than 100 tracks, which AVI chunk ids cannot number";
const char kNoTracks[] = "The movie has no video or sound track";
const char kTooLarge[] = "The AVI file would be larger than 4 GB, which the format cannot describe";
const char kPastEnd[] = "The MOV file's sample tables point past the end of the file";
const char kTooManySamples[] = "The MOV file's sample tables list more samples than the track has";

struct VideoIdLetters {
  uint32_t dataFormat;
  char letters[3];
};

// Type letters by video data format; any other format is "dc".
const VideoIdLetters kVideoIdLetters[] = {
    {FCC_QX31, "qx"}, {FCC_QX32, "qx"}, {FCC_QZ21, "21"},
    {FCC_QWK9, "qz"}, {FCC_QWK2, "db"}, {FCC_DIB, "db"},
};

// What the AVI will hold so far, to stop before any 32-bit size or offset
// wraps, and the source length the planned data must lie within. Set up by
// PlanInterleave for each run.
struct PlanBudget {
  uint64_t aviBytes;
  uint64_t sourceLength;
};
PlanBudget gBudget;

uint64_t StreamFormatBytes(const MovTrack* track) {
  if (track->mediaType == FCC_soun) return 8 + sizeof(PCMWAVEFORMAT);
  const uint32_t length = track->colourTableLength;
  const uint64_t entries = length > 8 ? (length - 8) / 8 : 0;
  return 8 + sizeof(BITMAPINFOHEADER) + 4 * entries;
}

// RIFF head, hdrl with every strl, the movi list head and the idx1 head.
uint64_t AviHeaderBytes(MovTrack** tracks, uint32_t trackCount) {
  uint64_t bytes = 12 + 12 + 8 + sizeof(MainAVIHeader);
  for (uint32_t t = 0; t < trackCount; ++t)
    bytes += 12 + 8 + sizeof(AVIStreamHeader) + StreamFormatBytes(tracks[t]);
  return bytes + 12 + 8;
}

int BeginBudget(MovTrack** tracks, uint32_t trackCount, FileHandle source) {
  const int64_t length = FileLength(source);
  if (length < 0) return 0;
  gBudget.sourceLength = static_cast<uint64_t>(length);
  gBudget.aviBytes = AviHeaderBytes(tracks, trackCount);
  return 1;
}

// Checks one record against the source and the 4 GiB limit, then writes it.
int WritePlanRecord(FileHandle planFile, uint32_t ckid, uint32_t flags, uint32_t offset, uint64_t length) {
  if (offset + length > gBudget.sourceLength) {
    DisplayMessage(MSG_ERROR, kPastEnd);
    return 0;
  }
  // Chunk head, data, pad, and its index entry.
  gBudget.aviBytes += 8 + length + (length & 1) + sizeof(AVIINDEXENTRY);
  if (gBudget.aviBytes > UINT32_MAX) {
    DisplayMessage(MSG_ERROR, kTooLarge);
    return 0;
  }
  const uint32_t length32 = static_cast<uint32_t>(length);
  return WriteLE32(planFile, ckid) && WriteLE32(planFile, flags) && WriteLE32(planFile, offset) &&
         WriteLE32(planFile, length32);
}

int PlanSoundChunk(uint32_t chunkIndex, uint32_t trackIndex, uint32_t chunkId, const MovTrack* track,
                   FileHandle planFile, FileHandle source, uint32_t chunkOffset) {
  if (!track->soundDescription) return 0;
  gJob.PlannedChunkCount += 1;
  const uint32_t samples = SamplesInChunk(trackIndex, chunkIndex + 1, source);
  const uint64_t length = static_cast<uint64_t>(track->soundDescription->sampleSize / 8) *
                          track->soundDescription->numberOfChannels * samples;
  return WritePlanRecord(planFile, chunkId, 0, chunkOffset, length);
}

int PlanVideoChunk(uint32_t chunkIndex, uint32_t trackIndex, uint32_t chunkId, FileHandle planFile,
                   FileHandle source, uint32_t chunkOffset) {
  TrackTables* tables = TrackTablesFor(trackIndex);
  if (!tables) return 0;
  const uint32_t samples = SamplesInChunk(trackIndex, chunkIndex + 1, source);
  if (samples == 0) return 0;
  const uint32_t sampleCount = SampleCount(trackIndex);
  uint64_t offset = chunkOffset;
  for (uint32_t i = 0; i < samples; ++i) {
    if (tables->plannedSamples >= sampleCount) {
      DisplayMessage(MSG_ERROR, kTooManySamples);
      return 0;
    }
    gJob.PlannedChunkCount += 1;
    // Each track numbers its own samples; the main header counts the frames
    // of the video track.
    tables->plannedSamples += 1;
    if (gJob.videoIndex >= 0 && trackIndex == static_cast<uint32_t>(gJob.videoIndex))
      gJob.PlannedFrameCount = tables->plannedSamples;
    const int16_t sync = IsSyncSample(trackIndex, tables->plannedSamples, source);
    if (sync != 0 && sync != 1) return 0;
    const uint32_t flags = sync == 1 ? AVIIF_KEYFRAME : 0;
    const uint32_t length = SampleSize(trackIndex, tables->plannedSamples - 1, source);
    if (offset > UINT32_MAX) {
      DisplayMessage(MSG_ERROR, kPastEnd);
      return 0;
    }
    if (!WritePlanRecord(planFile, chunkId, flags, static_cast<uint32_t>(offset), length)) return 0;
    // The samples of a chunk lie back to back.
    offset += length;
  }
  return 1;
}

}  // namespace

uint32_t ChunkIdForTrack(uint32_t trackIndex, MovTrack* track) {
  if (track->mediaType == FCC_soun) return MakeChunkId(trackIndex, 'w', 'b');
  const uint32_t format = track->videoDescription ? track->videoDescription->dataFormat : 0;
  for (const VideoIdLetters& entry : kVideoIdLetters)
    if (entry.dataFormat == format) return MakeChunkId(trackIndex, entry.letters[0], entry.letters[1]);
  return MakeChunkId(trackIndex, 'd', 'c');
}

int PlanChunk(uint32_t chunkIndex, uint32_t trackIndex, uint32_t chunkId, MovTrack* track, FileHandle planFile,
              FileHandle source, uint32_t chunkOffset) {
  if (!track) return 0;
  if (track->mediaType == FCC_soun)
    return PlanSoundChunk(chunkIndex, trackIndex, chunkId, track, planFile, source, chunkOffset);
  return PlanVideoChunk(chunkIndex, trackIndex, chunkId, planFile, source, chunkOffset);
}


namespace {

// The working tables of the planner, one entry per track.
struct PlanCursor {
  uint32_t* chunkCounts;
  uint32_t* nextChunks;
  uint32_t* nextOffsets;
  uint32_t* chunkIds;
};

int PlanAllChunks(PlanCursor* cursor, MovTrack** tracks, uint32_t trackCount, FileHandle planFile,
                  FileHandle source) {
  for (uint32_t t = 0; t < trackCount; ++t) {
    TrackTablesFor(t)->plannedSamples = 0;
    cursor->chunkCounts[t] = ChunkCount(t);
    if (cursor->chunkCounts[t] == 0) return 0;
    cursor->nextChunks[t] = 0;
    cursor->nextOffsets[t] = ChunkOffset(t, 0, source);
    if (cursor->nextOffsets[t] == 0) return 0;
    cursor->chunkIds[t] = ChunkIdForTrack(t, tracks[t]);
  }
  for (uint32_t remainingTracks = trackCount; remainingTracks != 0;) {
    // The lowest next offset wins; equal offsets go to the lower track.
    // Exhaustion is kept by chunk number, so a real offset of all ones
    // cannot be mistaken for it.
    uint32_t l = kNoChunk;
    for (uint32_t t = 0; t < trackCount; ++t) {
      if (cursor->nextChunks[t] >= cursor->chunkCounts[t]) continue;
      if (l == kNoChunk || cursor->nextOffsets[t] < cursor->nextOffsets[l]) l = t;
    }
    if (!PlanChunk(cursor->nextChunks[l], l, cursor->chunkIds[l], tracks[l], planFile, source,
                   cursor->nextOffsets[l]))
      return 0;
    cursor->nextChunks[l] += 1;
    if (cursor->nextChunks[l] >= cursor->chunkCounts[l]) {
      cursor->nextOffsets[l] = kNoChunk;
      remainingTracks -= 1;
    } else {
      cursor->nextOffsets[l] = ChunkOffset(l, cursor->nextChunks[l], source);
      if (cursor->nextOffsets[l] == 0) return 0;
    }
  }
  return 1;
}

}  // namespace

int PlanInterleave(MovTrack** tracks, uint32_t trackCount, FileHandle planFile, FileHandle source) {
  if (!tracks || trackCount == 0) {
    DisplayMessage(MSG_ERROR, kNoTracks);
    return 0;
  }
  if (trackCount > kMaxPlannedTracks) {
    DisplayMessage(MSG_ERROR, kTooManyTracks);
    return 0;
  }
  for (uint32_t t = 0; t < trackCount; ++t)
    if (!tracks[t] || !TrackTablesFor(t)) return 0;
  if (!BeginBudget(tracks, trackCount, source)) return 0;

  PlanCursor cursor = {};
  cursor.chunkCounts = static_cast<uint32_t*>(std::calloc(trackCount, sizeof(uint32_t)));
  cursor.nextChunks = static_cast<uint32_t*>(std::calloc(trackCount, sizeof(uint32_t)));
  cursor.nextOffsets = static_cast<uint32_t*>(std::calloc(trackCount, sizeof(uint32_t)));
  cursor.chunkIds = static_cast<uint32_t*>(std::calloc(trackCount, sizeof(uint32_t)));
  int ok = 0;
  if (cursor.chunkCounts && cursor.nextChunks && cursor.nextOffsets && cursor.chunkIds)
    ok = PlanAllChunks(&cursor, tracks, trackCount, planFile, source);
  else
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
  std::free(cursor.chunkCounts);
  std::free(cursor.nextChunks);
  std::free(cursor.nextOffsets);
  std::free(cursor.chunkIds);
  return ok;
}
