/*
 * Appends moof and mdat pairs, laid out from recipes, to a movie held in memory. AppendFragment
 * serialises the moof twice: once with zero offsets to learn its size, then with the real ones,
 * because the sample data starts right behind it. Moof, Traf and Trun nest the way the atoms do,
 * and the offsets travel down as one list per traf with one entry per run. The track helpers strip
 * mov_builder's recipes of their sample tables.
 */
#include "tests/support/fragment_builder.h"

#include "quicktime/atoms.h"

namespace {

void AppendBE64(Bytes& b, uint64_t v) {
  AppendBE32(b, static_cast<uint32_t>(v >> 32));
  AppendBE32(b, static_cast<uint32_t>(v));
}

// The flag word tells a reader which fields follow, so each flag set here must match a field
// written below, in this order. Three samples with durations and sizes give 4 + 4 + 4 + 3 * 8 = 36
// payload bytes.
Bytes Trun(const TrunRecipe& run, int64_t dataOffset) {
  uint32_t flags = 0;
  if (run.dataOffset) flags |= TRUN_DATA_OFFSET;
  if (run.firstFlags) flags |= TRUN_FIRST_FLAGS;
  if (run.durations) flags |= TRUN_DURATION;
  if (run.sizes) flags |= TRUN_SIZE;
  if (run.flags) flags |= TRUN_FLAGS;
  if (run.compositions) flags |= TRUN_COMPOSITION;
  Bytes b;
  AppendBE32(b, flags);
  // Only the announced number changes with countWritten; the loop below still writes every
  // sample's fields.
  AppendBE32(b, run.countWritten ? *run.countWritten : static_cast<uint32_t>(run.samples.size()));
  // The offset is a signed 32-bit field, so -8 is stored as FFFFFFF8.
  if (run.dataOffset) AppendBE32(b, static_cast<uint32_t>(static_cast<int32_t>(dataOffset)));
  if (run.firstFlags) AppendBE32(b, *run.firstFlags);
  for (const FragSample& s : run.samples) {
    if (run.durations) AppendBE32(b, s.duration);
    if (run.sizes) AppendBE32(b, static_cast<uint32_t>(s.data.size()));
    if (run.flags) AppendBE32(b, s.flags);
    if (run.compositions) AppendBE32(b, 0);
  }
  return Atom(FCC_trun, b);
}

Bytes Traf(const TrafRecipe& traf, uint64_t explicitBase, const std::vector<int64_t>& dataOffsets) {
  uint32_t flags = 0;
  if (traf.base == BASE_EXPLICIT) flags |= TFHD_BASE_DATA_OFFSET;
  if (traf.base == BASE_MOOF) flags |= TFHD_BASE_IS_MOOF;
  if (traf.descriptionIndex) flags |= TFHD_DESCRIPTION_INDEX;
  if (traf.defaultDuration) flags |= TFHD_DEFAULT_DURATION;
  if (traf.defaultSize) flags |= TFHD_DEFAULT_SIZE;
  if (traf.defaultFlags) flags |= TFHD_DEFAULT_FLAGS;
  Bytes tfhd;
  AppendBE32(tfhd, flags);
  AppendBE32(tfhd, traf.trackId);
  // baseWritten changes only this field; the run offsets are still measured from the true base.
  if (traf.base == BASE_EXPLICIT) AppendBE64(tfhd, traf.baseWritten.value_or(explicitBase));
  for (const std::optional<uint32_t>& field :
       {traf.descriptionIndex, traf.defaultDuration, traf.defaultSize, traf.defaultFlags})
    if (field) AppendBE32(tfhd, *field);
  Bytes body = Atom(FCC_tfhd, tfhd);
  if (traf.tfdt) {
    Bytes tfdt;
    // Version 1 in the top byte makes the decode time that follows 64 bits wide.
    AppendBE32(tfdt, 0x01000000);
    AppendBE64(tfdt, 0);
    AppendBytes(body, Atom(FCC_tfdt, tfdt));
  }
  for (size_t r = 0; r < traf.runs.size(); ++r) AppendBytes(body, Trun(traf.runs[r], dataOffsets[r]));
  return Atom(FCC_traf, body);
}

Bytes Moof(const FragmentRecipe& recipe, uint64_t explicitBase, const std::vector<std::vector<int64_t>>& offsets) {
  Bytes mfhd;
  AppendBE32(mfhd, 0);
  AppendBE32(mfhd, 1);
  Bytes body = Atom(FourCC("mfhd"), mfhd);
  for (size_t t = 0; t < recipe.trafs.size(); ++t) AppendBytes(body, Traf(recipe.trafs[t], explicitBase, offsets[t]));
  return Atom(FCC_moof, body);
}

}  // namespace

Bytes MovieExtends(const std::vector<TrexRecipe>& trex, uint32_t announced) {
  Bytes body;
  if (announced) {
    Bytes mehd;
    AppendBE32(mehd, 0);
    AppendBE32(mehd, announced);
    AppendBytes(body, Atom(FCC_mehd, mehd));
  }
  for (const TrexRecipe& t : trex) {
    Bytes b;
    AppendBE32(b, 0);
    for (uint32_t v : {t.trackId, t.descriptionIndex, t.duration, t.size, t.flags}) AppendBE32(b, v);
    AppendBytes(body, Atom(FCC_trex, b));
  }
  return Atom(FCC_mvex, body);
}

FragmentLayout AppendFragment(Bytes& file, const FragmentRecipe& recipe) {
  FragmentLayout layout;
  // The moof's size does not depend on the offsets in it.
  std::vector<std::vector<int64_t>> offsets;
  // The zeros give the sizing pass the same shape as the final one: a list per traf, an entry per
  // run.
  for (const TrafRecipe& traf : recipe.trafs) offsets.emplace_back(traf.runs.size(), 0);
  const size_t moofSize = Moof(recipe, 0, offsets).size();
  // Positions are indexes into `file`, so it must already hold everything that comes before the
  // fragment.
  layout.moof = file.size();
  layout.mdat = layout.moof + moofSize;
  const size_t dataStart = layout.mdat + 8;

  Bytes data;
  size_t previousEnd = layout.moof;
  for (size_t t = 0; t < recipe.trafs.size(); ++t) {
    const TrafRecipe& traf = recipe.trafs[t];
    const size_t base = traf.base == BASE_MOOF ? layout.moof : traf.base == BASE_EXPLICIT ? dataStart : previousEnd;
    layout.runData.emplace_back();
    // A traf without runs ends where its base is, and an implied base after it starts from there.
    size_t end = base;
    for (size_t r = 0; r < traf.runs.size(); ++r) {
      const TrunRecipe& run = traf.runs[r];
      AppendBytes(data, run.gapBefore);
      const size_t start = dataStart + data.size();
      layout.runData.back().push_back(start);
      // With a 100-byte moof at 1000, data starts at 1108: the first run's offset is 108 from the
      // moof and 0 from an explicit base.
      offsets[t][r] = static_cast<int64_t>(start) - static_cast<int64_t>(base) + run.offsetShift.value_or(0);
      for (const FragSample& s : run.samples) AppendBytes(data, s.data);
      end = dataStart + data.size();
    }
    previousEnd = end;
  }
  AppendBytes(file, Moof(recipe, dataStart, offsets));
  AppendBytes(file, Atom(FCC_mdat, data));
  return layout;
}

TrunRecipe RunOf(const std::vector<Bytes>& samples, uint32_t duration) {
  TrunRecipe run;
  for (const Bytes& s : samples) run.samples.push_back({s, duration, 0});
  return run;
}

MovTrackRecipe FragVideoTrack(uint32_t format, uint16_t width, uint16_t height, uint32_t timeScale) {
  // Even without frames VideoTrackRecipe adds one stts and one stsc entry, hence the clearing.
  // With edts left on, WriteTrack would add an edit of duration 0.
  MovTrackRecipe t = VideoTrackRecipe(format, width, height, 24, {}, 40, timeScale);
  t.stts.clear();
  t.stsc.clear();
  t.edts = false;
  return t;
}

MovTrackRecipe FragSoundTrack(uint32_t format, uint16_t channels, uint16_t bits, uint32_t rate) {
  MovTrackRecipe t = SoundTrackRecipe(format, channels, bits, rate, {});
  t.stts.clear();
  t.stsc.clear();
  // A sample size of 0 makes WriteTrack write the per-sample table, which is empty here, instead
  // of a fixed size and count.
  t.stszSampleSize = 0;
  t.stszCount = 0;
  t.edts = false;
  return t;
}

MovRecipe EmptyMovieRecipe(const std::vector<MovTrackRecipe>& tracks) {
  MovRecipe recipe;
  recipe.ftyp = true;
  // Fragments are appended at the end of the file, so the moov that describes their tracks goes
  // ahead of the media data.
  recipe.moovFirst = true;
  recipe.timeScale = 1000;
  recipe.duration = 0;
  recipe.tracks = tracks;
  return recipe;
}
