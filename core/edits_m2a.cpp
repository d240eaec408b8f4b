// What of each track a movie's edit lists play, as the AVI file can hold it:
// one span of samples per track, and when it starts. AVI has no edit lists,
// so sound is cut to the sample and video to whole frames, from a key frame.
//
// When the video must start at a key frame before the edit, every track
// starts that much earlier (as far as its media reaches): the streams stay
// in sync in players that ignore dwStart, and the warning says so. Any other
// difference in start (a delay, video that starts inside a frame) is kept
// with dwStart.
#include <cmath>

#include "platform/messages.h"
#include "platform/stop_flag.h"
#include "core/convert_m2a.h"

namespace {

const char kShortTimes[] = "The MOV file's time-to-sample table lists fewer samples than the track has";

double Seconds(double time, uint32_t scale) { return scale ? time / scale : 0.0; }

// The span of the whole media, starting with the movie.
void WholeSpan(TrackSpan* span, const TrackTables* tables, FileHandle source) {
  *span = TrackSpan{};
  span->whole = 1;
  span->sampleCount = SampleCount(tables);
  span->mediaTimeScale = tables->edits.mediaTimeScale;
  uint32_t end = 0;
  int64_t length = 0;
  if (tables->timeToSampleCount != 0 && SampleAtTime(tables, span->sampleCount, MEDIA_END, source, &end, &length))
    span->mediaDuration = static_cast<uint64_t>(length);
}

void WarnNotApplied(uint32_t track) {
  DisplayMessageF(MSG_WARNING, "The edit list of trak #%ld cannot be applied", static_cast<long>(track));
  DisplayMessage(MSG_WARNING, "  -The whole trak will be converted\n");
}

void WarnChanges(uint32_t track, const TrackEdits* edits) {
  if (edits->changes & EDITS_PIECES) {
    DisplayMessageF(MSG_WARNING, "The edit list of trak #%ld plays its media in %lu pieces", static_cast<long>(track),
                    static_cast<unsigned long>(edits->pieces));
    DisplayMessage(MSG_WARNING, "  -AVI files have no edit lists, so the span from the first piece");
    DisplayMessage(MSG_WARNING, "  -to the last will be converted whole\n");
  }
  if (edits->changes & EDITS_RATE) {
    DisplayMessageF(MSG_WARNING, "The edit list of trak #%ld plays its media at a rate of %.2f", static_cast<long>(track),
                    edits->rate / 65536.0);
    DisplayMessage(MSG_WARNING, "  -The AVI file will play it at the normal rate\n");
  }
}

// Media end of the span: an edit that ends within one tick of the movie's
// time scale (all it can say) of the media's end plays it to the end.
int64_t SpanEnd(const TrackEdits* edits, uint32_t movieTimeScale, int64_t mediaLength) {
  if (edits->mediaEnd == MEDIA_END) return MEDIA_END;
  const int64_t tick = (static_cast<int64_t>(edits->mediaTimeScale) + movieTimeScale - 1) / movieTimeScale;
  return edits->mediaEnd >= mediaLength - tick ? MEDIA_END : edits->mediaEnd;
}

// The media's whole length in its own time scale, from its sample times.
int MediaLength(const TrackTables* tables, uint32_t samples, FileHandle source, int64_t* length) {
  uint32_t index = 0;
  if (!SampleAtTime(tables, samples, MEDIA_END, source, &index, length)) {
    DisplayMessage(MSG_ERROR, kShortTimes);
    return 0;
  }
  return 1;
}

// Video: from the key frame at or before the first frame that plays to the
// last that plays. Frames play when their presentation overlaps the span.
// *early gets how much sooner than the edit the copy starts, when a key frame
// before the first frame that plays had to be taken.
int VideoSpan(uint32_t track, const TrackTables* tables, uint32_t movieTimeScale, FileHandle source, TrackSpan* span,
              double* early) {
  const TrackEdits* edits = &tables->edits;
  const uint32_t samples = SampleCount(tables);
  int64_t length = 0;
  if (!MediaLength(tables, samples, source, &length)) return 0;
  const int64_t start = edits->mediaStart;
  const int64_t end = SpanEnd(edits, movieTimeScale, length);

  // Which frames play: the first and the last in decoding order.
  SampleTimeCursor cursor = {};
  StartSampleTimes(tables, &cursor);
  uint32_t firstPlaying = UINT32_MAX;
  uint32_t lastPlaying = 0;
  for (uint32_t i = 0; i < samples; ++i) {
    if (StopRequested()) return 0;
    SampleTime time = {};
    if (!NextSampleTime(&cursor, source, &time)) {
      DisplayMessage(MSG_ERROR, kShortTimes);
      return 0;
    }
    const int64_t shown = time.presentationTime;
    const int plays = time.duration == 0 ? shown >= start && shown < end
                                         : shown < end && shown > start - static_cast<int64_t>(time.duration);
    if (!plays) continue;
    if (firstPlaying == UINT32_MAX) firstPlaying = i;
    lastPlaying = i;
  }
  if (firstPlaying == UINT32_MAX) {
    DisplayMessageF(MSG_ERROR, "The edit list of trak #%ld plays none of its frames", static_cast<long>(track));
    return 0;
  }
  const uint32_t keyFrame = KeyFrameAtOrBefore(tables, firstPlaying + 1, source);
  if (keyFrame == 0) return 0;
  const uint32_t first = keyFrame - 1;

  // What is copied: its media length and the earliest frame it shows.
  StartSampleTimes(tables, &cursor);
  int64_t earliest = MEDIA_END;
  uint64_t duration = 0;
  for (uint32_t i = 0; i <= lastPlaying; ++i) {
    if (StopRequested()) return 0;
    SampleTime time = {};
    if (!NextSampleTime(&cursor, source, &time)) return 0;
    if (i < first) continue;
    duration += time.duration;
    if (time.presentationTime < earliest) earliest = time.presentationTime;
  }
  *span = TrackSpan{};
  span->firstSample = first;
  span->sampleCount = lastPlaying - first + 1;
  span->mediaDuration = duration;
  span->mediaTimeScale = edits->mediaTimeScale;
  span->whole = first == 0 && span->sampleCount == samples;
  const double lead = static_cast<double>(start) - static_cast<double>(earliest);
  span->start = Seconds(static_cast<double>(edits->delay), movieTimeScale) - Seconds(lead, edits->mediaTimeScale);
  *early = first < firstPlaying ? Seconds(lead, edits->mediaTimeScale) : 0.0;
  return 1;
}

// Where a sound span lies in the media: from `early` seconds before the
// edit's start, as far as the media reaches, to the edit's end; the samples
// at those times and the times they begin.
struct SoundBounds {
  int64_t start;
  uint32_t first, last;
  int64_t firstTime, endTime;
};

int FindSoundBounds(const TrackTables* tables, uint32_t samples, uint32_t movieTimeScale, double early,
                    FileHandle source, SoundBounds* bounds) {
  const TrackEdits* edits = &tables->edits;
  int64_t length = 0;
  if (!MediaLength(tables, samples, source, &length)) return 0;
  const double soonerTime = early * edits->mediaTimeScale;
  const int64_t sooner = soonerTime < 9e18 ? static_cast<int64_t>(std::llround(soonerTime)) : MEDIA_END;
  *bounds = SoundBounds{};
  bounds->start = edits->mediaStart > sooner ? edits->mediaStart - sooner : 0;
  const int64_t end = SpanEnd(edits, movieTimeScale, length);
  if (!SampleAtTime(tables, samples, bounds->start, source, &bounds->first, &bounds->firstTime) ||
      !SampleAtTime(tables, samples, end, source, &bounds->last, &bounds->endTime)) {
    DisplayMessage(MSG_ERROR, kShortTimes);
    return 0;
  }
  return 1;
}

// The span of the samples the bounds give; `lead` is how far past the edit's
// start the first of them begins, in media time.
int SoundSpanFrom(uint32_t track, const TrackTables* tables, uint32_t samples, uint32_t movieTimeScale,
                  const SoundBounds& bounds, double lead, TrackSpan* span) {
  const TrackEdits* edits = &tables->edits;
  const uint32_t first = bounds.first, last = bounds.last;
  if (last <= first) {
    DisplayMessageF(MSG_ERROR, "The edit list of trak #%ld plays none of its sound", static_cast<long>(track));
    return 0;
  }
  *span = TrackSpan{};
  span->firstSample = first;
  span->sampleCount = last - first;
  span->mediaDuration = static_cast<uint64_t>(bounds.endTime - bounds.firstTime);
  span->mediaTimeScale = edits->mediaTimeScale;
  span->whole = first == 0 && last == samples;
  span->start = Seconds(static_cast<double>(edits->delay), movieTimeScale) + Seconds(lead, edits->mediaTimeScale);
  return 1;
}

// Sound: the samples that begin inside the span, begun `early` seconds
// sooner as far as the media reaches.
int SoundSpan(uint32_t track, const TrackTables* tables, uint32_t movieTimeScale, double early, FileHandle source,
              TrackSpan* span) {
  const uint32_t samples = SampleCount(tables);
  SoundBounds bounds;
  if (!FindSoundBounds(tables, samples, movieTimeScale, early, source, &bounds)) return 0;
  const double lead = static_cast<double>(bounds.firstTime) - static_cast<double>(tables->edits.mediaStart);
  return SoundSpanFrom(track, tables, samples, movieTimeScale, bounds, lead, span);
}

}  // namespace

// Packets are cut whole: from the packet that holds the span's start to the
// last that begins before its end. A start within the first few packets is
// the encoder's delay, which the decoder needs to produce the first sound
// that plays: those packets are kept, and the delay with them, since an AVI
// file cannot skip it (the sound then starts that much later).
int PacketSoundSpan(uint32_t track, const TrackTables* tables, uint32_t movieTimeScale, double early,
                    FileHandle source, TrackSpan* span, int64_t* keptDelay) {
  constexpr uint32_t kDelayPackets = 3;
  const TrackEdits* edits = &tables->edits;
  const uint32_t samples = SampleCount(tables);
  SoundBounds bounds;
  if (!FindSoundBounds(tables, samples, movieTimeScale, early, source, &bounds)) return 0;
  const int64_t start = bounds.start;
  // The packet before the first that begins at or after the start holds it;
  // its decode time is the length of the packets before it.
  if (bounds.first > 0 && (bounds.first == samples || bounds.firstTime > start)) {
    bounds.first -= 1;
    uint32_t index = 0;
    if (!SampleAtTime(tables, bounds.first, MEDIA_END, source, &index, &bounds.firstTime)) return 0;
  }
  *keptDelay = 0;
  if (bounds.first < kDelayPackets && start > 0) {
    *keptDelay = start;
    DisplayMessageF(MSG_WARNING, "The edit list of trak #%ld skips %.3f s of encoder delay in its sound",
                    static_cast<long>(track), Seconds(static_cast<double>(start), edits->mediaTimeScale));
    DisplayMessage(MSG_WARNING, "  -AVI files cannot skip it: the sound is kept whole and starts that late\n");
    bounds.first = 0;
    bounds.firstTime = 0;
  }
  // Kept delay or not, the first packet kept starts where the edit starts
  // the sound that plays.
  const double lead =
      *keptDelay ? 0.0 : static_cast<double>(bounds.firstTime) - static_cast<double>(edits->mediaStart);
  return SoundSpanFrom(track, tables, samples, movieTimeScale, bounds, lead, span);
}

namespace {

// A track whose edit list can be applied, or 0 (after a warning when it has
// one that cannot).
int UsesEdits(uint32_t track, const TrackTables* tables) {
  const TrackEdits* edits = &tables->edits;
  if (edits->editCount == 0) return 0;
  if ((edits->changes & EDITS_UNUSABLE) || tables->timeToSampleCount == 0) {
    WarnNotApplied(track);
    return 0;
  }
  if (edits->pieces == 0) {
    DisplayMessageF(MSG_ERROR, "The edit list of trak #%ld plays none of its media", static_cast<long>(track));
    return -1;
  }
  return 1;
}

int Trimmed(const TrackSpan* span) { return !span->whole || span->start != 0.0; }

}  // namespace

int PlanTrackSpans(const MovieFile* movie, InterleavePlan* plan, FileHandle source) {
  const uint32_t trackCount = movie->header->trackCount;
  const uint32_t movieTimeScale = movie->header->timeScale;
  plan->edited = 0;
  // Video first: how much sooner it starts decides where the sound starts.
  double early = 0.0;
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t t = 0; t < trackCount; ++t) {
      const MovTrack* track = movie->tracks[t];
      const int sound = track->mediaType == FCC_soun;
      if (sound != (pass == 1)) continue;
      const TrackTables* tables = TrackTablesFor(&movie->tables, t);
      TrackSpan* span = &plan->spans[t];
      WholeSpan(span, tables, source);
      const int uses = UsesEdits(t, tables);
      if (uses < 0) return 0;
      // A trak without an edit list starts with the movie and its media
      // reaches no further back: it is copied whole.
      if (uses == 0) continue;
      WarnChanges(t, &tables->edits);
      if (!sound) {
        double trackEarly = 0.0;
        if (!VideoSpan(t, tables, movieTimeScale, source, span, &trackEarly)) return 0;
        if (trackEarly > 0.0) {
          const int others = trackCount > 1;
          DisplayMessageF(MSG_WARNING, "The edit list of trak #%ld starts between key frames", static_cast<long>(t));
          DisplayMessageF(MSG_WARNING, "  -The AVI file will start %.3f s sooner, at the key frame before%s",
                          trackEarly, others ? "," : "\n");
          if (others) DisplayMessage(MSG_WARNING, "  -and so will the other traks, as far as they reach\n");
        }
        if (trackEarly > early) early = trackEarly;
      } else if (IsPacketSound(track)) {
        if (!PacketSoundSpan(t, tables, movieTimeScale, early, source, span, &plan->keptDelay[t])) return 0;
      } else if (!SoundSpan(t, tables, movieTimeScale, early, source, span)) {
        return 0;
      }
      if (Trimmed(span)) plan->edited = 1;
    }
  }
  return 1;
}

void StreamStarts(const MainAVIHeader* main, const MovieFile* movie, const InterleavePlan* plan, uint32_t* starts) {
  const uint32_t trackCount = movie->header->trackCount;
  for (uint32_t t = 0; t < trackCount; ++t) starts[t] = 0;
  if (!plan->edited) return;
  // The time line begins with the movie, or with a stream that starts before it.
  double origin = 0.0;
  for (uint32_t t = 0; t < trackCount; ++t)
    if (plan->spans[t].start < origin) origin = plan->spans[t].start;
  const double wanted = origin;
  const double frame = main->dwMicroSecPerFrame / 1000000.0;
  // The video starts after a whole number of frames: the time line begins
  // that much before it, and every other stream is placed from there.
  const int32_t video = movie->videoTrack;
  if (video >= 0 && frame > 0.0) {
    const double frames = std::ceil((plan->spans[video].start - origin) / frame - 1e-6);
    starts[video] = frames > 0.0 ? static_cast<uint32_t>(frames) : 0;
    origin = plan->spans[video].start - starts[video] * frame;
  }
  for (uint32_t t = 0; t < trackCount; ++t) {
    if (static_cast<int32_t>(t) == video) continue;
    const double after = plan->spans[t].start - origin;
    double units = 0.0;
    if (movie->tracks[t]->mediaType == FCC_soun && movie->tracks[t]->soundDescription)
      units = after * SoundSampleRate(movie->tracks[t]->soundDescription);
    else if (frame > 0.0)
      units = after / frame;
    starts[t] = units > 0.0 ? static_cast<uint32_t>(std::llround(units)) : 0;
  }
  if (wanted - origin >= 0.0005) {
    DisplayMessage(MSG_WARNING, "The streams cannot start exactly where the movie starts them");
    DisplayMessageF(MSG_WARNING, "  -The AVI file starts them %.3f s later: its video starts", wanted - origin);
    DisplayMessage(MSG_WARNING, "  -after a whole number of frames\n");
  }
}
