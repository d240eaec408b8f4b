/*
 * Turns a MovRecipe into the bytes of a QuickTime movie and reports in a MovLayout where its atoms
 * and chunks landed. BuildMovie settles the chunk order and each chunk's file offset, then
 * WriteMoov and WriteTrack serialise the headers and tables through an AtomWriter. If moov comes
 * first, a probe pass measures it before the offsets are known. Tables are written as the recipe
 * gives them, without comparing them to the chunks, so a test can make them disagree. The helpers
 * at the end fill recipes from plain frames and sound chunks.
 */
#include "tests/support/mov_builder.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace {

// Writes atoms into one buffer, remembering where each one starts.
struct AtomWriter {
  Bytes out;
  // Shifts only the positions recorded in `atoms`; the bytes written are the same for any base.
  size_t base = 0;   // file offset of out[0]
  // Labels of the atoms now open, outermost first. Box pushes before the body and pops after it,
  // so nested calls see their full path.
  std::vector<std::string> path;
  // Full path and file offset of each atom, a parent before its children.
  std::vector<std::pair<std::string, size_t>> atoms;
  // Borrowed from the recipe, which must outlive the writer.
  const std::vector<uint32_t>* omit = nullptr;

  // Writes type around what body appends, unless the type is omitted.
  void Box(uint32_t type, const std::function<void()>& body, const std::string& label = "") {
    // The body never runs for an omitted type, so everything inside it goes too. Matching is by
    // type, not label: omitting hdlr drops both the media and the data handler.
    if (omit && std::find(omit->begin(), omit->end(), type) != omit->end()) return;
    char name[5] = {};
    FourCcToChars(name, type);
    path.push_back(label.empty() ? std::string(name) : label);
    std::string full;
    for (const std::string& p : path) full += (full.empty() ? "" : "/") + p;
    // Kept as an index because the body grows the buffer and may move it.
    size_t at = out.size();
    atoms.push_back({full, base + at});
    // Holds the place of the size, which is patched once the body has run. It counts the 8 header
    // bytes, so a 12-byte payload gives 20.
    AppendBE32(out, 0);
    AppendFourCC(out, type);
    body();
    PutBE32(out, at, static_cast<uint32_t>(out.size() - at));
    path.pop_back();
  }
  void Leaf(uint32_t type, const Bytes& payload) { Box(type, [&] { AppendBytes(out, payload); }); }
  // For ready-made atoms: they are neither recorded in `atoms` nor checked against `omit`.
  void Raw(const Bytes& b) { AppendBytes(out, b); }
};

void AppendMatrix(Bytes& b) {
  // The identity matrix: 1.0 is 0x00010000 in the 16.16 entries and 0x40000000 in the last one,
  // which is 2.30.
  for (uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) AppendBE32(b, v);
}

void AppendPascal(Bytes& b, const std::string& s, size_t fieldSize) {
  // fieldSize counts the length byte and must be at least 1. In a 32-byte field "abc" becomes 3,
  // the letters and 28 zeros; a longer name is cut to 31 characters.
  size_t n = std::min(s.size(), fieldSize - 1);
  b.push_back(static_cast<uint8_t>(n));
  b.insert(b.end(), s.begin(), s.begin() + static_cast<long>(n));
  b.resize(b.size() + (fieldSize - 1 - n), 0);
}

Bytes Handler(uint32_t componentType, uint32_t subtype, const std::string& name) {
  Bytes b;
  AppendBE32(b, 0);
  AppendFourCC(b, componentType);
  AppendFourCC(b, subtype);
  AppendFourCC(b, FCC_appl);
  AppendBE32(b, 0);
  AppendBE32(b, 0);
  // One length byte, so a name may have at most 255 characters.
  b.push_back(static_cast<uint8_t>(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

// Builds one stsd entry. The handler picks the part after the common 16 bytes; any handler but
// video and sound gets `extra` straight after the reference index.
Bytes Description(const MovSampleDescRecipe& d, uint32_t handler) {
  Bytes b;
  AppendBE32(b, 0);   // size, patched below
  AppendFourCC(b, d.format);
  b.resize(b.size() + 6, 0);
  AppendBE16(b, d.dataReferenceIndex);
  if (handler == FCC_vide || handler == FCC_soun) {
    AppendBE16(b, d.version);
    AppendBE16(b, d.revision);
    AppendFourCC(b, d.vendor);
  }
  if (handler == FCC_vide) {
    AppendBE32(b, d.temporalQuality);
    AppendBE32(b, d.spatialQuality);
    AppendBE16(b, d.width);
    AppendBE16(b, d.height);
    AppendBE32(b, d.horizontalResolution);
    AppendBE32(b, d.verticalResolution);
    AppendBE32(b, d.dataSize);
    AppendBE16(b, d.frameCount);
    AppendPascal(b, d.compressorName, 32);
    AppendBE16(b, d.depth);
    AppendBE16(b, static_cast<uint16_t>(d.colourTableId));
  } else if (handler == FCC_soun) {
    AppendBE16(b, d.channels);
    AppendBE16(b, d.sampleSize);
    AppendBE16(b, static_cast<uint16_t>(d.compressionId));
    AppendBE16(b, d.packetSize);
    AppendBE32(b, d.sampleRate);
    if (d.version == 1)
      for (uint32_t v : {d.samplesPerPacket, d.bytesPerPacket, d.bytesPerFrame, d.bytesPerSample}) AppendBE32(b, v);
    if (d.version == 2) {
      // The size of this version's description without `extra`: 36 bytes up to the sample rate,
      // then 4 + 8 + 24.
      AppendBE32(b, 72);
      uint64_t rate = 0;
      // Copies the bit pattern of the rate; a cast to an integer would store its rounded value
      // instead.
      std::memcpy(&rate, &d.audioSampleRate, sizeof rate);
      unsigned char bytes[8];
      StoreBE64(bytes, rate);
      b.insert(b.end(), bytes, bytes + 8);
      for (uint32_t v : {d.numAudioChannels, 0x7F000000u, d.constBitsPerChannel, d.formatSpecificFlags,
                         d.constBytesPerAudioPacket, d.constLPCMFramesPerAudioPacket})
        AppendBE32(b, v);
    }
  }
  // Appended before the size is patched, so the entry's size covers it.
  AppendBytes(b, d.extra);
  PutBE32(b, 0, static_cast<uint32_t>(b.size()));
  return b;
}

// The version sits in the top byte and the flags in the lower 24 bits, so 0x01000000 is version 1
// without flags.
Bytes FullHeader(uint32_t versionFlags = 0) {
  Bytes b;
  AppendBE32(b, versionFlags);
  return b;
}

// A time or duration of a movie or track header: 64 bits in version 1.
void AppendTime(Bytes& b, bool wide, uint64_t value) {
  // The narrow form keeps the low 32 bits. A media time of -1, widened by the caller, therefore
  // comes out as all one bits in either width.
  if (!wide) {
    AppendBE32(b, static_cast<uint32_t>(value));
    return;
  }
  unsigned char bytes[8];
  StoreBE64(bytes, value);
  b.insert(b.end(), bytes, bytes + 8);
}

// Writes one trak; `offsets` holds the file offset of each of its chunks. Only their number
// affects the size of the result, which the probe pass in BuildMovie relies on. The label carries
// the index, so paths such as "moov/trak0/tkhd" tell tracks apart.
void WriteTrack(AtomWriter& w, const MovRecipe& recipe, size_t index, const std::vector<uint32_t>& offsets) {
  const MovTrackRecipe& t = recipe.tracks[index];
  w.Box(FCC_trak, [&] {
    const bool wide = recipe.headerVersion == 1;
    // The mask keeps the recipe's flags out of the version byte.
    Bytes tkhd = FullHeader((wide ? 0x01000000u : 0u) | (t.tkhdFlags & 0xFFFFFF));
    AppendTime(tkhd, wide, 0);
    AppendTime(tkhd, wide, 0);
    // A trackId of 0 means the position counted from 1.
    AppendBE32(tkhd, t.trackId ? t.trackId : static_cast<uint32_t>(index + 1));
    AppendBE32(tkhd, 0);
    AppendTime(tkhd, wide, t.duration);
    tkhd.resize(tkhd.size() + 8, 0);
    AppendBE16(tkhd, t.layer);
    AppendBE16(tkhd, 0);
    AppendBE16(tkhd, t.volume);
    AppendBE16(tkhd, 0);
    AppendMatrix(tkhd);
    AppendBE32(tkhd, t.width);
    AppendBE32(tkhd, t.height);
    w.Leaf(FCC_tkhd, tkhd);
    if (t.edts)
      w.Box(FCC_edts, [&] {
        // With no edits given, one edit plays the whole track from media time 0 at rate 1.0.
        const std::vector<MovEditRecipe> edits =
            t.edits.empty() ? std::vector<MovEditRecipe>{{t.duration, 0, 0x00010000}} : t.edits;
        // The edit list has its own version, independent of the movie's headerVersion.
        const bool wideEdits = t.editVersion == 1;
        Bytes elst = FullHeader(wideEdits ? 0x01000000u : 0u);
        AppendBE32(elst, static_cast<uint32_t>(edits.size()));
        for (const MovEditRecipe& e : edits) {
          AppendTime(elst, wideEdits, e.duration);
          AppendTime(elst, wideEdits, static_cast<uint64_t>(e.mediaTime));
          AppendBE32(elst, static_cast<uint32_t>(e.rate));
        }
        w.Leaf(FCC_elst, elst);
      });
    w.Box(FCC_mdia, [&] {
      // Always version 0 with 32-bit times, even when the movie and track headers are wide.
      Bytes mdhd = FullHeader();
      AppendBE32(mdhd, 0);
      AppendBE32(mdhd, 0);
      AppendBE32(mdhd, t.mediaTimeScale);
      AppendBE32(mdhd, t.mediaDuration);
      AppendBE16(mdhd, 0);
      AppendBE16(mdhd, 0);
      w.Leaf(FCC_mdhd, mdhd);
      w.Leaf(FCC_hdlr, Handler(FCC_mhlr, t.handler, "Test Media Handler"));
      w.Box(FCC_minf, [&] {
        if (t.handler == FCC_vide) {
          Bytes vmhd = FullHeader(1);
          AppendBE16(vmhd, 0x40);
          vmhd.resize(vmhd.size() + 6, 0);
          w.Leaf(FCC_vmhd, vmhd);
        } else if (t.handler == FCC_soun) {
          Bytes smhd = FullHeader();
          AppendBE32(smhd, 0);
          w.Leaf(FCC_smhd, smhd);
        } else {
          w.Leaf(FourCC("gmhd"), Bytes());
        }
        // A second hdlr, this one inside minf. In the layout it is ".../mdia/minf/hdlr", while the
        // media handler is ".../mdia/hdlr".
        w.Leaf(FCC_hdlr, Handler(FCC_dhlr, FCC_alis, "Test Data Handler"));
        w.Box(FCC_dinf, [&] {
          Bytes dref = FullHeader();
          AppendBE32(dref, 1);
          // One reference of 12 bytes: size, type, and a flag word whose bit 0 says the media is
          // in this same file.
          AppendBE32(dref, 12);
          AppendFourCC(dref, FCC_alis);
          AppendBE32(dref, 1);
          w.Leaf(FCC_dref, dref);
        });
        w.Box(FCC_stbl, [&] {
          Bytes stsd = FullHeader();
          AppendBE32(stsd, static_cast<uint32_t>(t.descs.size()));
          for (const MovSampleDescRecipe& d : t.descs) AppendBytes(stsd, Description(d, t.handler));
          w.Leaf(FCC_stsd, stsd);
          Bytes stts = FullHeader();
          AppendBE32(stts, static_cast<uint32_t>(t.stts.size()));
          for (auto [count, duration] : t.stts) {
            AppendBE32(stts, count);
            AppendBE32(stts, duration);
          }
          w.Leaf(FCC_stts, stts);
          // In this format a missing stss makes every sample a key frame, while an empty one makes
          // none, so hasStss is separate from the list.
          if (t.hasStss) {
            Bytes stss = FullHeader();
            AppendBE32(stss, static_cast<uint32_t>(t.stss.size()));
            for (uint32_t s : t.stss) AppendBE32(stss, s);
            w.Leaf(FCC_stss, stss);
          }
          Bytes stsc = FullHeader();
          AppendBE32(stsc, static_cast<uint32_t>(t.stsc.size()));
          // Each entry is first chunk, samples per chunk and description index, the first and last
          // counted from 1.
          for (const auto& e : t.stsc)
            for (uint32_t v : e) AppendBE32(stsc, v);
          w.Leaf(FCC_stsc, stsc);
          Bytes stsz = FullHeader();
          AppendBE32(stsz, t.stszSampleSize);
          // A fixed size replaces the table: sampleSizes is then ignored and the count comes from
          // stszCount.
          if (t.stszSampleSize) {
            AppendBE32(stsz, t.stszCount);
          } else {
            AppendBE32(stsz, static_cast<uint32_t>(t.sampleSizes.size()));
            for (uint32_t s : t.sampleSizes) AppendBE32(stsz, s);
          }
          w.Leaf(FCC_stsz, stsz);
          Bytes stco = FullHeader();
          AppendBE32(stco, static_cast<uint32_t>(offsets.size()));
          for (uint32_t o : offsets) {
            // Offsets are held in 32 bits, so the upper half of a co64 entry is 0.
            if (recipe.co64) AppendBE32(stco, 0);
            AppendBE32(stco, o);
          }
          w.Leaf(recipe.co64 ? FCC_co64 : FCC_stco, stco);
          // Lands inside stbl and counts towards its size.
          for (const Bytes& extra : t.stblExtra) w.Raw(extra);
        });
      });
    });
    if (!t.udta.empty()) w.Leaf(FCC_udta, t.udta);
  }, "trak" + std::to_string(index));
}

// Needs one offset list per track, even if it is empty. Both passes of BuildMovie come through
// here, so anything added must take the same space whatever the offsets are.
void WriteMoov(AtomWriter& w, const MovRecipe& recipe, const std::vector<std::vector<uint32_t>>& offsets) {
  w.Box(FCC_moov, [&] {
    const bool wide = recipe.headerVersion == 1;
    Bytes mvhd = FullHeader(wide ? 0x01000000u : 0u);
    AppendTime(mvhd, wide, 0);
    AppendTime(mvhd, wide, 0);
    AppendBE32(mvhd, recipe.timeScale);
    AppendTime(mvhd, wide, recipe.duration);
    AppendBE32(mvhd, 0x00010000);
    AppendBE16(mvhd, 0x0100);
    mvhd.resize(mvhd.size() + 10, 0);
    AppendMatrix(mvhd);
    mvhd.resize(mvhd.size() + 24, 0);
    // The default is one above the highest default track ID: 3 for two tracks.
    AppendBE32(mvhd, recipe.nextTrackId ? recipe.nextTrackId : static_cast<uint32_t>(recipe.tracks.size() + 1));
    w.Leaf(FCC_mvhd, mvhd);
    if (!recipe.ctabColours.empty()) {
      Bytes ctab;
      AppendBE32(ctab, 0);
      AppendBE16(ctab, 0);
      // The field holds the last index, not the count: 256 colours are stored as 255. The check
      // for an empty list keeps it from wrapping.
      AppendBE16(ctab, static_cast<uint16_t>(recipe.ctabColours.size() - 1));
      for (size_t i = 0; i < recipe.ctabColours.size(); ++i) {
        AppendBE16(ctab, static_cast<uint16_t>(i));
        // Repeating the byte spreads 8 bits over the full 16-bit range: 0x80 becomes 0x8080 and
        // 0xFF becomes 0xFFFF.
        for (uint8_t c : recipe.ctabColours[i]) AppendBE16(ctab, static_cast<uint16_t>(c << 8 | c));
      }
      w.Leaf(FCC_ctab, ctab);
    }
    for (size_t i = 0; i < recipe.tracks.size(); ++i) WriteTrack(w, recipe, i, offsets[i]);
    if (!recipe.udta.empty()) w.Leaf(FCC_udta, recipe.udta);
    for (const Bytes& extra : recipe.moovExtra) w.Raw(extra);
  });
}

}  // namespace

// The first match wins when a path occurs twice. An atom that was omitted, or that came in through
// an `extra` list, is not found and throws.
size_t MovLayout::Offset(const std::string& path) const {
  for (const auto& [name, at] : atoms)
    if (name == path) return at;
  throw std::out_of_range("no atom " + path);
}

// The size field is 32 bits and includes the 8 header bytes; an empty payload gives a bare 8-byte
// atom.
Bytes Atom(uint32_t type, const Bytes& payload) {
  Bytes b;
  AppendBE32(b, static_cast<uint32_t>(payload.size() + 8));
  AppendFourCC(b, type);
  AppendBytes(b, payload);
  return b;
}

// Three nested descriptors, built from the inside out because each length counts what it holds. A
// 2-byte config gives lengths 2, 17 and 22. Lengths are single bytes, and in MPEG-4 those reach
// only 127, so config may have at most 107 bytes.
Bytes EsdsAtom(uint8_t objectType, const Bytes& config) {
  Bytes specific = {0x05, static_cast<uint8_t>(config.size())};
  AppendBytes(specific, config);
  // Object type, stream type 5 (audio), buffer size, two bitrates.
  Bytes decoder = {0x04, static_cast<uint8_t>(13 + specific.size()), objectType, 0x15, 0, 0, 0};
  AppendBE32(decoder, 0);
  AppendBE32(decoder, 0);
  AppendBytes(decoder, specific);
  Bytes es = {0x03, static_cast<uint8_t>(3 + decoder.size()), 0, 1, 0};
  AppendBytes(es, decoder);
  // The version and flags that come before the descriptors.
  Bytes body(4, 0);
  AppendBytes(body, es);
  return Atom(FourCC("esds"), body);
}

Bytes BuildMovie(const MovRecipe& recipe, MovLayout* layout) {
  MovLayout local;
  MovLayout& lay = layout ? *layout : local;
  // Clears whatever an earlier build left in a reused layout.
  lay = MovLayout{};

  Bytes head;
  if (recipe.ftyp) {
    Bytes ftyp;
    AppendFourCC(ftyp, FourCC("qt  "));
    AppendBE32(ftyp, 0x20050300);
    AppendFourCC(ftyp, FourCC("qt  "));
    AppendBytes(head, Atom(FourCC("ftyp"), ftyp));
  }
  if (recipe.wide) AppendBytes(head, Atom(FourCC("wide"), {}));
  if (recipe.freeBeforeMdat) AppendBytes(head, Atom(FourCC("free"), Bytes(8, 0)));

  // The mdat order: given, or chunk i of every track in turn.
  std::vector<std::pair<uint32_t, uint32_t>> order = recipe.order;
  if (order.empty()) {
    size_t most = 0;
    for (const MovTrackRecipe& t : recipe.tracks) most = std::max(most, t.chunks.size());
    // Tracks with 3 and 2 chunks give the order (0,0), (1,0), (0,1), (1,1), (0,2) as track and
    // chunk.
    for (size_t c = 0; c < most; ++c)
      for (size_t t = 0; t < recipe.tracks.size(); ++t)
        if (c < recipe.tracks[t].chunks.size()) order.push_back({static_cast<uint32_t>(t), static_cast<uint32_t>(c)});
  }
  std::vector<std::vector<uint32_t>> offsets(recipe.tracks.size());
  // A chunk that a given order leaves out keeps offset 0 and is not written to mdat.
  for (size_t t = 0; t < recipe.tracks.size(); ++t) offsets[t].assign(recipe.tracks[t].chunks.size(), 0);

  // moov's size does not depend on the offsets, so a first pass sizes it.
  size_t moovSize = 0;
  if (recipe.moovFirst) {
    AtomWriter probe;
    // The probe must omit the same types as the real pass, or every chunk offset would be off by
    // the difference.
    probe.omit = &recipe.omit;
    WriteMoov(probe, recipe, offsets);
    moovSize = probe.out.size();
  }
  // The large form stores 1 in the 32-bit size and adds a 64-bit size after the type.
  const size_t mdatHeader = recipe.mdatLargeSize ? 16 : 8;
  // moovSize is still 0 when moov comes last, so mdat then follows the head directly.
  lay.mdat = head.size() + moovSize;
  size_t at = lay.mdat + mdatHeader;
  for (auto [t, c] : order) {
    // at() throws if the order names a track or chunk that does not exist. A chunk listed twice is
    // stored twice, and the table keeps the later position.
    offsets.at(t).at(c) = static_cast<uint32_t>(at);
    at += recipe.tracks[t].chunks[c].size();
  }
  Bytes mdat;
  uint64_t mdatSize = at - lay.mdat;
  if (recipe.mdatLargeSize) {
    AppendBE32(mdat, 1);
    AppendFourCC(mdat, FCC_mdat);
    AppendBE32(mdat, static_cast<uint32_t>(mdatSize >> 32));
    AppendBE32(mdat, static_cast<uint32_t>(mdatSize));
  } else {
    AppendBE32(mdat, static_cast<uint32_t>(mdatSize));
    AppendFourCC(mdat, FCC_mdat);
  }
  for (auto [t, c] : order) AppendBytes(mdat, recipe.tracks[t].chunks[c]);

  AtomWriter moov;
  moov.omit = &recipe.omit;
  // Makes the recorded atom positions file offsets: moov starts after the head or, when it comes
  // last, after mdat too.
  moov.base = recipe.moovFirst ? head.size() : head.size() + mdat.size();
  WriteMoov(moov, recipe, offsets);
  lay.moov = moov.base;
  lay.atoms = moov.atoms;
  lay.chunkOffsets = offsets;

  Bytes out = head;
  if (recipe.moovFirst) AppendBytes(out, moov.out);
  AppendBytes(out, mdat);
  if (!recipe.moovFirst) AppendBytes(out, moov.out);
  for (const Bytes& extra : recipe.trailing) AppendBytes(out, extra);
  return out;
}

MovTrackRecipe VideoTrackRecipe(uint32_t format, uint16_t width, uint16_t height, uint16_t depth,
                            const std::vector<Bytes>& frames, uint32_t frameDuration, uint32_t timeScale,
                            const std::vector<uint32_t>& keyFrames) {
  MovTrackRecipe t;
  t.handler = FCC_vide;
  // Track header sizes are 16.16 fixed point: 8 pixels are 0x00080000.
  t.width = static_cast<uint32_t>(width) << 16;
  t.height = static_cast<uint32_t>(height) << 16;
  t.mediaTimeScale = timeScale;
  t.mediaDuration = static_cast<uint32_t>(frames.size()) * frameDuration;
  // A track's duration is counted in the movie's time scale, so this copy fits when timeScale
  // equals it; otherwise the caller sets the duration.
  t.duration = t.mediaDuration;
  MovSampleDescRecipe d;
  d.format = format;
  d.width = width;
  d.height = height;
  d.depth = depth;
  t.descs.push_back(d);
  t.stts.push_back({static_cast<uint32_t>(frames.size()), frameDuration});
  if (!keyFrames.empty()) {
    t.hasStss = true;
    t.stss = keyFrames;
  }
  // One entry covers all chunks, since each frame is a chunk of its own.
  t.stsc.push_back({1, 1, 1});
  for (const Bytes& f : frames) t.sampleSizes.push_back(static_cast<uint32_t>(f.size()));
  t.chunks = frames;
  return t;
}

MovTrackRecipe SoundTrackRecipe(uint32_t format, uint16_t channels, uint16_t bits, uint32_t rate,
                            const std::vector<Bytes>& chunks) {
  MovTrackRecipe t;
  t.handler = FCC_soun;
  t.volume = 0x0100;
  t.mediaTimeScale = rate;
  MovSampleDescRecipe d;
  d.format = format;
  d.channels = channels;
  d.sampleSize = bits;
  // 16.16 fixed point, so only rates below 65536 fit.
  d.sampleRate = rate << 16;
  t.descs.push_back(d);
  // Bytes of one sample across all channels: 4 for 16-bit stereo. If it is 0, as with 0 bits for a
  // compressed format, every count below is 0 and the caller fills in the tables.
  const uint32_t frameBytes = static_cast<uint32_t>(channels * bits / 8);
  uint32_t total = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    uint32_t samples = frameBytes ? static_cast<uint32_t>(chunks[i].size()) / frameBytes : 0;
    total += samples;
    // A new entry starts only when the count changes: chunks of 735, 735 and 500 samples give {1,
    // 735, 1} and {3, 500, 1}.
    if (t.stsc.empty() || t.stsc.back()[1] != samples) t.stsc.push_back({static_cast<uint32_t>(i + 1), samples, 1});
  }
  t.stts.push_back({total, 1});
  t.stszSampleSize = 1;
  t.stszCount = total;
  t.mediaDuration = total;
  // Converts to a movie time scale of 600: 735 samples at 11025 Hz give 40. The product is taken
  // in 64 bits because total * 600 can exceed 32.
  t.duration = rate ? static_cast<uint32_t>(static_cast<uint64_t>(total) * 600 / rate) : 0;
  t.chunks = chunks;
  return t;
}

MovRecipe SimpleMovieRecipe(uint32_t frames, bool withAudio) {
  MovRecipe recipe;
  std::vector<Bytes> pictures, sound;
  for (uint32_t i = 0; i < frames; ++i) {
    pictures.push_back(PatternBytes(8 * 8 * 3, i));
    // 735 samples last as long as one picture, 40/600 of a second, so both tracks end together.
    // The seed offset keeps the sound bytes from starting at the pictures' seeds.
    sound.push_back(PatternBytes(735, 1000 + i));
  }
  recipe.tracks.push_back(VideoTrackRecipe(FCC_raw, 8, 8, 24, pictures, 40, 600));
  if (withAudio) recipe.tracks.push_back(SoundTrackRecipe(FCC_raw, 1, 8, 11025, sound));
  recipe.duration = frames * 40;
  return recipe;
}
