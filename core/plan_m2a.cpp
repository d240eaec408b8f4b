// The interleave plan: one index-shaped record per future AVI data chunk, in
// the order of the media data in the movie file.
#include "platform/messages.h"
#include "platform/stop_flag.h"
#include "core/convert_m2a.h"
#include "core/rows.h"

namespace {

constexpr uint64_t kNoOffset = UINT64_MAX;

const char kTooManyTracks[] = "The movie has more than 100 tracks, which AVI chunk ids cannot number";
const char kNoTracks[] = "The movie has no video or sound track";
const char kSampleTooLarge[] = "A sample of the movie is too large for an AVI file";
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

// Plan records are written this many at a time.
constexpr uint32_t PLAN_RUN = 64;

// One run of the planner: the movie, the plan it fills and the file the
// records go to.
struct Planner {
  MovieFile* movie;
  InterleavePlan* plan;
  RiffWriter planFile;
  FileHandle source;
  // Records planned and not written yet (FlushPlanRun).
  uint32_t run;
  unsigned char runBytes[PLAN_RUN * PLANNED_CHUNK_BYTES];
};

// Writes the records planned so far to the plan file.
int FlushPlanRun(Planner* planner) {
  if (planner->run == 0) return 1;
  PutBytes(&planner->planFile, planner->runBytes, size_t{planner->run} * PLANNED_CHUNK_BYTES);
  planner->run = 0;
  return !planner->planFile.failed;
}

uint64_t StreamFormatBytes(const MovTrack* track) {
  if (track->mediaType == FCC_soun) {
    // An AAC configuration can leave the strf odd: its pad byte counts.
    const uint32_t bytes = AudioFormatBytes(track);
    return RIFF_CHUNK_HEAD + bytes + (bytes & 1);
  }
  const uint32_t length = track->colourTableLength;
  const uint64_t entries = length > 8 ? (length - 8) / 8 : 0;
  const uint64_t bytes = sizeof(BITMAPINFOHEADER) + RGBQUAD_BYTES * entries + VideoCodecDataBytes(track);
  return RIFF_CHUNK_HEAD + bytes + (bytes & 1);
}

// RIFF head, hdrl with every strl, the movi list head and the idx1 head.
uint64_t AviHeaderBytes(MovTrack** tracks, uint32_t trackCount) {
  uint64_t bytes = RIFF_LIST_HEAD + RIFF_LIST_HEAD + RIFF_CHUNK_HEAD + sizeof(MainAVIHeader);
  for (uint32_t t = 0; t < trackCount; ++t)
    bytes += RIFF_LIST_HEAD + RIFF_CHUNK_HEAD + sizeof(AVIStreamHeader) + StreamFormatBytes(tracks[t]);
  return bytes + RIFF_LIST_HEAD + RIFF_CHUNK_HEAD;
}

int BeginBudget(InterleavePlan* plan, MovTrack** tracks, uint32_t trackCount, FileHandle source) {
  const int64_t length = FileLength(source);
  if (length < 0) return 0;
  plan->sourceLength = static_cast<uint64_t>(length);
  plan->headBytes = AviHeaderBytes(tracks, trackCount);
  plan->aviBytes = plan->headBytes;
  return 1;
}

// Checks one record against the source, then writes it; aviLength is the
// length the chunk will have in the AVI.
int WritePlanRecord(Planner* planner, uint32_t ckid, uint32_t flags, uint64_t offset, uint64_t length,
                    uint64_t aviLength) {
  InterleavePlan* plan = planner->plan;
  if (offset > plan->sourceLength || length > plan->sourceLength - offset) {
    DisplayMessage(MSG_ERROR, kPastEnd);
    return 0;
  }
  // A chunk's size field has 32 bits, and its RIFF segment too.
  if (length > UINT32_MAX - 2 * RIFF_LIST_HEAD - RIFF_CHUNK_HEAD - 1 ||
      aviLength > UINT32_MAX - 2 * RIFF_LIST_HEAD - RIFF_CHUNK_HEAD - 1) {
    DisplayMessage(MSG_ERROR, kSampleTooLarge);
    return 0;
  }
  // Chunk head, data, pad, and its idx1 entry: the file as one RIFF.
  plan->aviBytes += RIFF_CHUNK_HEAD + aviLength + (aviLength & 1) + sizeof(AVIINDEXENTRY);
  const uint32_t size = static_cast<uint32_t>(aviLength);
  if (ChunkIdHasDigits(ckid) && ChunkStreamNumber(ckid) < PLAN_MAX_TRACKS) {
    uint32_t& largest = plan->largestChunk[ChunkStreamNumber(ckid)];
    if (size > largest) largest = size;
  }
  const PlannedChunk record = {ckid, flags, offset, static_cast<uint32_t>(length), size, 0, 0};
  StorePlannedChunk(planner->runBytes + planner->run * PLANNED_CHUNK_BYTES, record);
  return ++planner->run < PLAN_RUN || FlushPlanRun(planner);
}

// The framing of every track whose frames are rewritten.
int PlanFraming(const MovieFile* movie, InterleavePlan* plan, uint32_t trackCount) {
  for (uint32_t t = 0; t < trackCount; ++t) {
    const MovTrack* track = movie->tracks[t];
    const LengthPrefixedCodec* codec =
        track->mediaType == FCC_vide && track->videoDescription
            ? LengthPrefixedCodecFor(track->videoDescription->dataFormat)
            : nullptr;
    if (!codec) continue;
    if (!ParseNalConfiguration(codec, track->configuration, track->configurationLength, &plan->framing[t]))
      return 0;
  }
  return 1;
}

// A rewritten frame's length in the AVI, from its length prefixes: start
// codes in their place, and the parameter sets in front of a key frame that
// lacks them. Other frames keep *written.
int WrittenFrameLength(Planner* planner, uint32_t trackIndex, uint32_t number, uint32_t flags, uint64_t offset,
                       uint32_t length, uint64_t* written) {
  const NalFraming* framing = &planner->plan->framing[trackIndex];
  if (framing->codec == NAL_NONE) return 1;
  // A frame past the end of the file is refused as such when it is planned.
  const uint64_t sourceLength = planner->plan->sourceLength;
  if (offset > sourceLength || length > sourceLength - offset) return 1;
  FrameUnits frame;
  const FrameScan scan = ScanFrameUnits(planner->source, offset, length, framing, &frame);
  if (scan == FRAME_BROKEN) {
    DisplayMessageF(MSG_ERROR, "Frame %lu of trak #%ld is broken: a NAL unit runs past the end of its sample",
                    static_cast<unsigned long>(number), static_cast<long>(trackIndex));
    return 0;
  }
  if (scan != FRAME_OK) return 0;
  *written = ReframedLength(framing, &frame, (flags & AVIIF_KEYFRAME) != 0);
  return 1;
}

int InSpan(const TrackSpan* span, uint32_t sample) {
  return span->whole || (sample >= span->firstSample && sample - span->firstSample < span->sampleCount);
}

// Notes a record of a track: the first one's chunk and offset, the count,
// the bytes and the largest.
void CountRecord(InterleavePlan* plan, uint32_t trackIndex, uint32_t chunkIndex, uint64_t offset,
                 uint64_t length = 0) {
  if (plan->trackRecords[trackIndex] == 0) {
    plan->firstChunk[trackIndex] = chunkIndex;
    plan->firstOffset[trackIndex] = offset;
  }
  plan->trackRecords[trackIndex] += 1;
  plan->trackBytes[trackIndex] += length;
  if (length > plan->largestRecord[trackIndex])
    plan->largestRecord[trackIndex] = length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
}

// The next sample of a chunk: its index in the track and its length.
int TakeChunkSample(const TrackTables* tables, uint32_t sampleCount, FileHandle source, uint32_t* walked,
                    uint32_t* index, uint32_t* length) {
  if (*walked >= sampleCount) {
    DisplayMessage(MSG_ERROR, kTooManySamples);
    return 0;
  }
  *index = *walked;
  *walked += 1;
  *length = SampleSize(tables, *index, source);
  return 1;
}

constexpr uint32_t kNoTrack = 0xFFFFFFFF;

// Takes `cost` of the step's units.
void Spend(uint32_t* units, uint32_t cost) { *units = *units > cost ? *units - cost : 0; }

// Begins planning a chunk of several samples, unless a step ended inside
// it; false when it holds none.
int EnterChunk(Planner* planner, TrackTables* tables, uint32_t chunkIndex, uint32_t trackIndex,
               uint64_t chunkOffset) {
  PlanProgress* progress = &planner->plan->progress;
  if (progress->chunkTrack == trackIndex) return 1;
  const uint32_t samples = SamplesInChunk(tables, chunkIndex + 1, planner->source);
  if (samples == 0) return 0;
  progress->chunkTrack = trackIndex;
  progress->chunkSamples = samples;
  progress->chunkSample = 0;
  progress->chunkAt = chunkOffset;
  return 1;
}

// Packet sound: a record per packet of the span, as it is stored.
int PlanPacketChunk(Planner* planner, uint32_t chunkIndex, uint32_t trackIndex, uint32_t chunkId,
                    uint64_t chunkOffset, uint32_t* walked, uint32_t* units) {
  TrackTables* tables = TrackTablesFor(&planner->movie->tables, trackIndex);
  InterleavePlan* plan = planner->plan;
  PlanProgress* progress = &plan->progress;
  const FileHandle source = planner->source;
  if (!EnterChunk(planner, tables, chunkIndex, trackIndex, chunkOffset)) return 0;
  const uint32_t sampleCount = SampleCount(tables);
  const TrackSpan* span = &plan->spans[trackIndex];
  for (; progress->chunkSample < progress->chunkSamples; ++progress->chunkSample) {
    if (*units == 0) return 1;
    Spend(units, 1);
    const uint64_t offset = progress->chunkAt;
    uint32_t index = 0, length = 0;
    if (!TakeChunkSample(tables, sampleCount, source, walked, &index, &length)) return 0;
    if (InSpan(span, index)) {
      plan->chunkCount += 1;
      plan->trackSamples[trackIndex] += 1;
      CountRecord(plan, trackIndex, chunkIndex, offset, length);
      if (!WritePlanRecord(planner, chunkId, 0, offset, length, length)) return 0;
    }
    progress->chunkAt = offset + length;
  }
  progress->chunkTrack = kNoTrack;
  return 1;
}

// Packet sound whose samples are all one byte is stored as old movies
// stored compressed sound, a sample per sample frame: its packets cannot be
// told apart without decoding.
int CheckPacketSizes(const MovTrack* track, const TrackTables* tables, FileHandle source) {
  if (!IsPacketSound(track) || !tables || !tables->constantSize || SampleSize(tables, 0, source) != 1) return 1;
  DisplayMessageF(MSG_ERROR, "%s sound stored a byte a sample cannot be copied packet for packet",
                  TrackSoundCodec(track)->name);
  return 0;
}

// A-law and mu-law samples whose sizes the movie lists one by one (some
// writers give a sample per run of sound): the chunk's bytes are theirs. An
// empty sample carries no sound and adds nothing.
uint64_t SumSampleSizes(const TrackTables* tables, uint32_t first, uint32_t count, FileHandle source) {
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < count; ++i) bytes += SampleSize(tables, first + i, source);
  return bytes;
}

// A sound chunk becomes one record, cut to the samples of the span.
int PlanSoundChunk(Planner* planner, uint32_t chunkIndex, uint32_t trackIndex, uint32_t chunkId,
                   const MovTrack* track, uint64_t chunkOffset, uint32_t* walked) {
  if (!track->soundDescription) return 0;
  InterleavePlan* plan = planner->plan;
  TrackTables* tables = TrackTablesFor(&planner->movie->tables, trackIndex);
  const uint32_t samples = SamplesInChunk(tables, chunkIndex + 1, planner->source);
  const uint32_t frameBytes =
      static_cast<uint32_t>(track->soundDescription->sampleSize / 8) * track->soundDescription->numberOfChannels;
  const TrackSpan* span = &plan->spans[trackIndex];
  const uint32_t chunkStart = *walked;
  *walked = chunkStart + samples < chunkStart ? UINT32_MAX : chunkStart + samples;
  uint32_t skip = 0;
  uint32_t kept = samples;
  if (!span->whole) {
    const uint64_t from = chunkStart > span->firstSample ? chunkStart : span->firstSample;
    const uint64_t spanEnd = uint64_t{span->firstSample} + span->sampleCount;
    const uint64_t to = *walked < spanEnd ? *walked : spanEnd;
    if (to <= from) return 1;
    skip = static_cast<uint32_t>(from - chunkStart);
    kept = static_cast<uint32_t>(to - from);
  }
  uint64_t skipped = uint64_t{skip} * frameBytes;
  uint64_t length = uint64_t{frameBytes} * kept;
  if (TrackSoundCodec(track) && !tables->constantSize && frameBytes != 0) {
    if (uint64_t{chunkStart} + samples > SampleCount(tables)) {
      DisplayMessage(MSG_ERROR, kTooManySamples);
      return 0;
    }
    skipped = SumSampleSizes(tables, chunkStart, skip, planner->source);
    length = SumSampleSizes(tables, chunkStart + skip, kept, planner->source);
    // Readers take an empty sound chunk for a broken packet.
    if (length == 0) return 1;
    kept = static_cast<uint32_t>(length / frameBytes);
  }
  plan->chunkCount += 1;
  plan->trackSamples[trackIndex] += kept;
  const uint64_t offset = chunkOffset + skipped;
  CountRecord(plan, trackIndex, chunkIndex, offset, length);
  return WritePlanRecord(planner, chunkId, 0, offset, length, length);
}

// The length a frame of a track whose rows are rearranged will have in the
// AVI; refused before anything is written when the frame cannot hold the
// picture. An empty frame stays empty.
int RearrangedLength(const FrameRows& rows, uint32_t sample, uint32_t trackIndex, uint32_t length,
                     uint64_t* aviLength) {
  if (rows.bits == 0 || length == 0) return 1;
  FrameRows frame = rows;
  if (!FitFrameRows(&frame, length)) {
    DisplayMessageF(MSG_ERROR, "Frame %lu of trak %lu holds %lu bytes, too few for an uncompressed %lux%lu picture of %u bits",
                    static_cast<unsigned long>(sample), static_cast<unsigned long>(trackIndex),
                    static_cast<unsigned long>(length), static_cast<unsigned long>(rows.width),
                    static_cast<unsigned long>(rows.height), rows.bits);
    return 0;
  }
  *aviLength = FrameBytes(AviRowsOf(rows));
  return 1;
}

int PlanVideoChunk(Planner* planner, uint32_t chunkIndex, uint32_t trackIndex, uint32_t chunkId,
                   uint64_t chunkOffset, uint32_t* walked, uint32_t* units) {
  TrackTables* tables = TrackTablesFor(&planner->movie->tables, trackIndex);
  if (!tables) return 0;
  InterleavePlan* plan = planner->plan;
  PlanProgress* progress = &plan->progress;
  const FileHandle source = planner->source;
  if (!EnterChunk(planner, tables, chunkIndex, trackIndex, chunkOffset)) return 0;
  const uint32_t sampleCount = SampleCount(tables);
  const TrackSpan* span = &plan->spans[trackIndex];
  uint32_t& planned = plan->trackSamples[trackIndex];
  const int32_t videoTrack = planner->movie->videoTrack;
  // A frame whose units are read costs more than one whose size is all.
  const uint32_t cost = plan->framing[trackIndex].codec != NAL_NONE ? 4 : 1;
  for (; progress->chunkSample < progress->chunkSamples; ++progress->chunkSample) {
    if (*units == 0) return 1;
    Spend(units, cost);
    const uint64_t offset = progress->chunkAt;
    uint32_t index = 0, length = 0;
    if (!TakeChunkSample(tables, sampleCount, source, walked, &index, &length)) return 0;
    // Samples are numbered from 1 in the track, copied or not.
    const uint32_t number = index + 1;
    if (InSpan(span, index)) {
      plan->chunkCount += 1;
      // Each track counts its own frames; the main header counts the frames
      // of the video track.
      planned += 1;
      if (videoTrack >= 0 && trackIndex == static_cast<uint32_t>(videoTrack)) {
        plan->frameCount = planned;
        if (planned == 1)
          for (uint32_t t = 0; t < PLAN_MAX_TRACKS; ++t) plan->recordsBeforeVideo[t] = plan->trackRecords[t];
      }
      const int16_t sync = IsSyncSample(tables, number, source);
      if (sync != 0 && sync != 1) return 0;
      const uint32_t flags = sync == 1 ? AVIIF_KEYFRAME : 0;
      uint64_t aviLength = length;
      if (!RearrangedLength(PlannedRows(plan, trackIndex), planned, trackIndex, length, &aviLength)) return 0;
      CountRecord(plan, trackIndex, chunkIndex, offset);
      if (!WrittenFrameLength(planner, trackIndex, number, flags, offset, length, &aviLength) ||
          !WritePlanRecord(planner, chunkId, flags, offset, length, aviLength))
        return 0;
    }
    // The samples of a chunk lie back to back.
    progress->chunkAt = offset + length;
  }
  progress->chunkTrack = kNoTrack;
  return 1;
}

// Plans the chunk, or as much of it as the units allow: a chunk of several
// samples goes on in the next step.
int PlanChunk(Planner* planner, uint32_t chunkIndex, uint32_t trackIndex, uint32_t chunkId, uint64_t chunkOffset,
              uint32_t* walked, uint32_t* units) {
  const MovTrack* track = planner->movie->tracks[trackIndex];
  if (!track) return 0;
  if (IsPacketSound(track))
    return PlanPacketChunk(planner, chunkIndex, trackIndex, chunkId, chunkOffset, walked, units);
  if (track->mediaType == FCC_soun) {
    Spend(units, 1);
    return PlanSoundChunk(planner, chunkIndex, trackIndex, chunkId, track, chunkOffset, walked);
  }
  return PlanVideoChunk(planner, chunkIndex, trackIndex, chunkId, chunkOffset, walked, units);
}

// Every track's first chunk, and the chunk ids.
int StartPlanCursor(Planner* planner, uint32_t trackCount) {
  MovieTables* tables = &planner->movie->tables;
  PlanProgress* progress = &planner->plan->progress;
  progress->chunkTrack = kNoTrack;
  progress->tracksLeft = trackCount;
  for (uint32_t t = 0; t < trackCount; ++t) {
    const TrackTables* track = TrackTablesFor(tables, t);
    progress->chunkCounts[t] = ChunkCount(track);
    if (progress->chunkCounts[t] == 0) return 0;
    progress->chunksTotal += progress->chunkCounts[t];
    progress->nextChunks[t] = 0;
    progress->nextOffsets[t] = ChunkOffset(track, 0, planner->source);
    if (progress->nextOffsets[t] == 0) return 0;
    // DIB frames are "db" chunks, whatever the movie called them.
    planner->plan->chunkIds[t] = planner->plan->rows[t].bits ? MakeChunkId(t, 'd', 'b')
                                                            : ChunkIdForTrack(t, planner->movie->tracks[t]);
  }
  return 1;
}

void StartSegmentCount(InterleavePlan* plan, uint32_t streams);

// Plans chunks in the order of their offsets until the units are spent.
int PlanSomeChunks(Planner* planner, uint32_t trackCount, uint32_t* units) {
  MovieTables* tables = &planner->movie->tables;
  PlanProgress* progress = &planner->plan->progress;
  const FileHandle source = planner->source;
  while (progress->tracksLeft != 0) {
    if (*units == 0) return 1;
    if (StopRequested()) return 0;
    // The lowest next offset wins; equal offsets go to the lower track.
    // Exhaustion is kept by chunk number, so a real offset of all ones
    // cannot be mistaken for it. A chunk begun goes on first.
    uint32_t l = progress->chunkTrack;
    if (l == kNoTrack) {
      for (uint32_t t = 0; t < trackCount; ++t) {
        if (progress->nextChunks[t] >= progress->chunkCounts[t]) continue;
        if (l == kNoTrack || progress->nextOffsets[t] < progress->nextOffsets[l]) l = t;
      }
    }
    if (!PlanChunk(planner, progress->nextChunks[l], l, planner->plan->chunkIds[l], progress->nextOffsets[l],
                   &progress->walked[l], units))
      return 0;
    if (progress->chunkTrack != kNoTrack) return 1;
    progress->chunksPlanned += 1;
    progress->nextChunks[l] += 1;
    if (progress->nextChunks[l] >= progress->chunkCounts[l]) {
      progress->nextOffsets[l] = kNoOffset;
      progress->tracksLeft -= 1;
    } else {
      progress->nextOffsets[l] = ChunkOffset(TrackTablesFor(tables, l), progress->nextChunks[l], source);
      if (progress->nextOffsets[l] == 0) return 0;
    }
  }
  StartSegmentCount(planner->plan, planner->movie->header->trackCount);
  return 1;
}

// A file past the first segment's limit is written in segments, and its
// hdrl keeps room for a super index entry per segment in every stream:
// the room moves chunks into later segments, so the count is settled by
// passes over the plan, each with the room the one before asked for.
void StartSegmentRound(InterleavePlan* plan, uint32_t streams) {
  PlanProgress* progress = &plan->progress;
  StartAviSegments(&progress->segments, plan->headBytes + OdmlHeaderBytes(streams, progress->reserved), streams);
  progress->firstFrames = 0;
  progress->counted = 0;
}

void StartSegmentCount(InterleavePlan* plan, uint32_t streams) {
  PlanProgress* progress = &plan->progress;
  plan->segmentCount = 1;
  plan->superIndexEntries = 0;
  progress->phase = PLAN_SEGMENTS;
  if (plan->aviBytes <= AviSegmentLimit()) {
    progress->phase = PLAN_LARGEST;
    return;
  }
  progress->reserved = 1;
  progress->round = 0;
  StartSegmentRound(plan, streams);
}

// Counts records of the plan into segments until the units are spent; a
// pass ended settles the count or starts the next.
int CountSomeSegments(const MovieFile* movie, InterleavePlan* plan, FileHandle planFile, uint32_t* units) {
  PlanProgress* progress = &plan->progress;
  const uint32_t streams = movie->header->trackCount;
  const int32_t framedTrack = movie->videoTrack >= 0 ? movie->videoTrack : movie->soundTrack;
  const uint32_t framed = static_cast<uint32_t>(framedTrack);
  if (!SeekPlannedChunk(planFile, progress->counted)) return 0;
  while (progress->phase == PLAN_SEGMENTS) {
    AviSegmentCursor* cursor = &progress->segments;
    for (; progress->counted < plan->chunkCount; ++progress->counted) {
      if (*units == 0) return 1;
      Spend(units, 1);
      if ((progress->counted & 0xFFF) == 0 && StopRequested()) return 0;
      PlannedChunk chunk;
      if (!ReadPlannedChunk(planFile, &chunk)) return 0;
      TakeSegmentChunk(cursor, chunk.dwChunkLength);
      if (cursor->bytes > UINT32_MAX + uint64_t{RIFF_CHUNK_HEAD}) {
        DisplayMessage(MSG_ERROR, kSampleTooLarge);
        return 0;
      }
      if (cursor->index == 0 && ChunkIdHasDigits(chunk.ckid) && ChunkStreamNumber(chunk.ckid) == framed)
        progress->firstFrames += 1;
    }
    const uint32_t segments = cursor->index + 1;
    // A single chunk past the limit needs no segments.
    if (segments == 1) {
      progress->phase = PLAN_LARGEST;
    } else if (segments <= progress->reserved) {
      plan->segmentCount = segments;
      plan->superIndexEntries = progress->reserved;
      plan->firstSegmentFrames = progress->firstFrames;
      progress->phase = PLAN_LARGEST;
    } else {
      if (++progress->round >= 32) return 0;
      progress->reserved = segments;
      StartSegmentRound(plan, streams);
      if (!SeekPlannedChunk(planFile, 0)) return 0;
    }
  }
  return 1;
}

// The largest sample of the video's span, as MaxSampleSize finds it, a
// slice of the samples at a time. Rewritten frames are measured as planned.
int SizeSomeSamples(const MovieFile* movie, InterleavePlan* plan, FileHandle source, uint32_t* units) {
  PlanProgress* progress = &plan->progress;
  const int32_t video = movie->videoTrack;
  if (video < 0 || plan->framing[video].codec != NAL_NONE) {
    progress->phase = PLAN_DONE;
    return 1;
  }
  const TrackTables* tables = TrackTablesFor(&movie->tables, static_cast<uint32_t>(video));
  const TrackSpan* span = &plan->spans[video];
  const uint32_t count = span->whole ? SampleCount(tables) : span->sampleCount;
  const uint32_t first = span->whole ? 0 : span->firstSample;
  // One size for every sample: its count need not be backed by any table.
  if (count == 0 || tables->constantSize) {
    plan->largestSample = count == 0 ? 0 : SampleSize(tables, 0, source);
    plan->largestKnown = 1;
    progress->phase = PLAN_DONE;
    return 1;
  }
  for (; progress->sized < count; ++progress->sized) {
    if (*units == 0) return 1;
    Spend(units, 1);
    if ((progress->sized & 0xFFF) == 0 && StopRequested()) return 0;
    // An empty sample is a frame the writer dropped; it stays an empty chunk.
    const uint32_t size = SampleSize(tables, first + progress->sized, source);
    if (size > plan->largestSample) plan->largestSample = size;
  }
  plan->largestKnown = 1;
  progress->phase = PLAN_DONE;
  return 1;
}

}  // namespace

uint32_t ChunkIdForTrack(uint32_t trackIndex, const MovTrack* track) {
  if (track->mediaType == FCC_soun) return MakeChunkId(trackIndex, 'w', 'b');
  const uint32_t format = track->videoDescription ? track->videoDescription->dataFormat : 0;
  for (const VideoIdLetters& entry : kVideoIdLetters)
    if (entry.dataFormat == format) return MakeChunkId(trackIndex, entry.letters[0], entry.letters[1]);
  return MakeChunkId(trackIndex, 'd', 'c');
}

int CheckPlanTrackCount(uint32_t trackCount) {
  if (trackCount == 0) {
    DisplayMessage(MSG_ERROR, kNoTracks);
    return 0;
  }
  if (trackCount > PLAN_MAX_TRACKS) {
    DisplayMessage(MSG_ERROR, kTooManyTracks);
    return 0;
  }
  return 1;
}

int BeginInterleavePlan(MovieFile* movie, InterleavePlan* plan, FileHandle source, int rearrangeRows) {
  *plan = InterleavePlan{};
  MovTrack** tracks = movie->tracks;
  const uint32_t trackCount = movie->header ? movie->header->trackCount : 0;
  if (!tracks) {
    DisplayMessage(MSG_ERROR, kNoTracks);
    return 0;
  }
  if (!CheckPlanTrackCount(trackCount)) return 0;
  for (uint32_t t = 0; t < trackCount; ++t) {
    if (!tracks[t] || !TrackTablesFor(&movie->tables, t)) return 0;
    if (rearrangeRows) MovieTrackRows(tracks[t], &plan->rows[t]);
  }
  for (uint32_t t = 0; t < trackCount; ++t)
    if (!CheckPacketSizes(tracks[t], TrackTablesFor(&movie->tables, t), source)) return 0;
  if (!BeginBudget(plan, tracks, trackCount, source)) return 0;
  if (!PlanTrackSpans(movie, plan, source)) return 0;
  if (!PlanFraming(movie, plan, trackCount)) return 0;
  Planner planner = {movie, plan, {NO_FILE, 0}, source, 0, {}};
  return StartPlanCursor(&planner, trackCount);
}

int ContinueInterleavePlan(MovieFile* movie, InterleavePlan* plan, FileHandle planFile, FileHandle source,
                           uint32_t units) {
  if (!movie->header || !movie->tracks) return 0;
  Planner planner = {movie, plan, {planFile, 0}, source, 0, {}};
  if (units == 0) units = 1;
  // The records planned in this call are in the file before anything reads it.
  if (plan->progress.phase == PLAN_CHUNKS &&
      (!PlanSomeChunks(&planner, movie->header->trackCount, &units) || !FlushPlanRun(&planner)))
    return 0;
  if (plan->progress.phase == PLAN_SEGMENTS && !CountSomeSegments(movie, plan, planFile, &units)) return 0;
  if (plan->progress.phase == PLAN_LARGEST && units != 0 && !SizeSomeSamples(movie, plan, source, &units)) return 0;
  return 1;
}

double PlanFraction(const InterleavePlan* plan) {
  const PlanProgress& progress = plan->progress;
  if (progress.phase != PLAN_CHUNKS) return 1.0;
  if (progress.chunksTotal == 0) return 0.0;
  return static_cast<double>(progress.chunksPlanned) / static_cast<double>(progress.chunksTotal);
}

int PlanInterleave(MovieFile* movie, InterleavePlan* plan, FileHandle planFile, FileHandle source,
                   int rearrangeRows) {
  if (!BeginInterleavePlan(movie, plan, source, rearrangeRows)) return 0;
  while (!PlanFinished(plan))
    if (!ContinueInterleavePlan(movie, plan, planFile, source, UINT32_MAX)) return 0;
  return 1;
}
