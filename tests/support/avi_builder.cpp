/*
 * Builds AVI files in memory from a recipe and moves test bytes to and from disk. BuildAvi appends
 * nested chunks to one growing buffer: each is opened with a zero size and patched when closed, so
 * inner chunks must be closed before the lists around them. The offsets it notes in the layout
 * also drive its own later steps, since the super index space reserved in the headers is filled in
 * only once the movi chunks have their places. The recipe helpers produce plain inputs for it, and
 * the temp file helpers share one directory per process.
 */
#include "tests/support/avi_builder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/byte_order.h"

// Through the program's own byte-order helpers, so builders and readers agree.
namespace {
// N is given explicitly and must equal the number of bytes the store function writes, because
// exactly N bytes are copied out.
template <size_t N, typename Store, typename Value>
void AppendStored(Bytes& out, Store store, Value v) {
  unsigned char b[N];
  store(b, v);
  out.insert(out.end(), b, b + N);
}
}  // namespace

void AppendLE16(Bytes& out, uint16_t v) { AppendStored<2>(out, StoreLE16, v); }
void AppendLE32(Bytes& out, uint32_t v) { AppendStored<4>(out, StoreLE32, v); }
void AppendBE16(Bytes& out, uint16_t v) { AppendStored<2>(out, StoreBE16, v); }
void AppendBE32(Bytes& out, uint32_t v) { AppendStored<4>(out, StoreBE32, v); }
void AppendFourCC(Bytes& out, uint32_t code) { AppendLE32(out, code); }
void AppendBytes(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
// Here and in the four functions below, at() checks the last byte of the field, so a field
// reaching past the end throws std::out_of_range before anything is touched; stepping back then
// gives its first byte.
void PutLE32(Bytes& out, size_t offset, uint32_t v) { StoreLE32(&out.at(offset + 3) - 3, v); }
void PutBE32(Bytes& out, size_t offset, uint32_t v) { StoreBE32(&out.at(offset + 3) - 3, v); }
uint32_t GetLE32(const Bytes& in, size_t offset) { return LoadLE32(&in.at(offset + 3) - 3); }
uint32_t GetBE32(const Bytes& in, size_t offset) { return LoadBE32(&in.at(offset + 3) - 3); }
uint16_t GetBE16(const Bytes& in, size_t offset) { return LoadBE16(&in.at(offset + 1) - 1); }

namespace {

// Appends a chunk header with a 0 size; returns the header's offset.
size_t BeginChunk(Bytes& out, uint32_t id) {
  size_t at = out.size();
  AppendFourCC(out, id);
  AppendLE32(out, 0);
  return at;
}
// Patches the size (data after the header, plus delta) and pads to even.
void EndChunk(Bytes& out, size_t at, int64_t delta = 0) {
  // The pad byte is added after the size is taken, so it counts in the enclosing list but not in
  // the chunk itself: 5 data bytes store size 5 and take up 14 bytes with header and pad. The
  // delta alters only the stored number; padding follows the real length.
  size_t size = out.size() - at - 8;
  PutLE32(out, at + 4, static_cast<uint32_t>(static_cast<int64_t>(size) + delta));
  if (size & 1) out.push_back(0);
}
// The list type is written as the first four data bytes, so EndChunk counts it: a list with no
// children gets size 4.
size_t BeginList(Bytes& out, uint32_t id, uint32_t type) {
  size_t at = BeginChunk(out, id);
  AppendFourCC(out, type);
  return at;
}
void Chunk(Bytes& out, uint32_t id, const Bytes& data, int64_t delta = 0) {
  size_t at = BeginChunk(out, id);
  AppendBytes(out, data);
  EndChunk(out, at, delta);
}

Bytes StreamHeaderBytes(const AviStreamRecipe& s) {
  Bytes b;
  AppendFourCC(b, s.fccType);
  AppendFourCC(b, s.fccHandler);
  AppendLE32(b, s.dwFlags);
  AppendLE16(b, s.wPriority);
  AppendLE16(b, s.wLanguage);
  for (uint32_t v : {s.dwInitialFrames, s.dwScale, s.dwRate, s.dwStart, s.dwLength, s.dwSuggestedBufferSize,
                     static_cast<uint32_t>(s.dwQuality), s.dwSampleSize})
    AppendLE32(b, v);
  for (int16_t v : s.rcFrame) AppendLE16(b, static_cast<uint16_t>(v));
  return b;
}

// The audio branch writes 16 fixed bytes with no extra-size field, so audioExtra has to bring its
// own when the format needs one. The video branch writes 40 bytes and then the palette; biSize is
// stored as given, not measured.
Bytes StreamFormatBytes(const AviStreamRecipe& s) {
  Bytes b;
  if (s.fccType == FCC_auds) {
    AppendLE16(b, s.wFormatTag);
    AppendLE16(b, s.nChannels);
    AppendLE32(b, s.nSamplesPerSec);
    AppendLE32(b, s.nAvgBytesPerSec);
    AppendLE16(b, s.nBlockAlign);
    AppendLE16(b, s.wBitsPerSample);
    AppendBytes(b, s.audioExtra);
  } else {
    AppendLE32(b, s.biSize);
    AppendLE32(b, static_cast<uint32_t>(s.biWidth));
    AppendLE32(b, static_cast<uint32_t>(s.biHeight));
    AppendLE16(b, s.biPlanes);
    AppendLE16(b, s.biBitCount);
    for (uint32_t v : {s.biCompression, s.biSizeImage, static_cast<uint32_t>(s.biXPelsPerMeter),
                       static_cast<uint32_t>(s.biYPelsPerMeter), s.biClrUsed, s.biClrImportant})
      AppendLE32(b, v);
    AppendBytes(b, s.palette);
  }
  // strfSize can only shorten the format: a negative value keeps it whole, as does one at or above
  // its length.
  if (s.strfSize >= 0 && static_cast<size_t>(s.strfSize) < b.size()) b.resize(static_cast<size_t>(s.strfSize));
  return b;
}

// Writes the movi chunks; fills index entries (offsets from moviType) and headers.
void WriteMoviChunks(Bytes& out, size_t moviType, const std::vector<AviChunkRecipe>& chunks,
                     std::vector<AVIINDEXENTRY>* index, std::vector<size_t>* headers) {
  size_t rec = 0;
  int group = -1;
  for (const AviChunkRecipe& c : chunks) {
    // Neighbouring chunks with the same recGroup share one rec list, and a negative group puts
    // them straight into movi. Groups 0, 0, 1, -1 give a list of two, a list of one and a bare
    // chunk. The old list must be closed before the next one begins.
    if (c.recGroup != group) {
      if (group >= 0) EndChunk(out, rec);
      group = c.recGroup;
      if (group >= 0) rec = BeginList(out, FCC_LIST, FCC_rec);
    }
    size_t at = out.size();
    // Every chunk is noted here, even junk and unindexed ones, because WriteStdIndexes pairs
    // headers[i] with chunks[i].
    if (headers) headers->push_back(at);
    Chunk(out, c.ckid, c.data, c.sizeDelta);
    // Index offsets point at the chunk header, so a first chunk directly in movi gets 4, just past
    // the list type. The length is the real data size, whatever sizeDelta did to the header.
    if (index && c.indexed && c.ckid != FCC_JUNK)
      index->push_back({c.ckid, c.indexFlags, static_cast<uint32_t>(at - moviType),
                        static_cast<uint32_t>(c.data.size())});
  }
  if (group >= 0) EndChunk(out, rec);
}

// The stream a recipe chunk belongs to; streamCount when none.
uint32_t RecipeStream(const AviChunkRecipe& c, uint32_t streamCount) {
  // The digits are checked before the number is read from them. Returning streamCount for no
  // stream works because callers compare with numbers below it.
  if (c.ckid == FCC_JUNK || !ChunkIdHasDigits(c.ckid)) return streamCount;
  const uint32_t n = ChunkStreamNumber(c.ckid);
  return n < streamCount ? n : streamCount;
}

uint32_t StreamChunkId(const AviRecipe& recipe, uint32_t n) {
  // Only the first segment's chunks are searched, so the super index and the standard indexes of
  // both segments name the same id for a stream.
  for (const AviChunkRecipe& c : recipe.chunks)
    if (RecipeStream(c, static_cast<uint32_t>(recipe.streams.size())) == n) return c.ckid;
  return MakeChunkId(n, 'd', 'c');
}

void PutLE64(Bytes& out, size_t offset, uint64_t v) {
  PutLE32(out, offset, static_cast<uint32_t>(v));
  PutLE32(out, offset + 4, static_cast<uint32_t>(v >> 32));
}

// One ix## chunk per stream for a segment's chunks, whose headers lie at
// `headers`; base is the offset of the segment's movi list type. Patches
// entry `segment` of each stream's super index.
void WriteStdIndexes(Bytes& out, const AviRecipe& recipe, const std::vector<AviChunkRecipe>& chunks,
                     const std::vector<size_t>& headers, size_t base, size_t segment, AviLayout& lay) {
  // Must run after the indx chunks and the segment's chunks are written and before its movi list
  // is closed, so that the ix chunks end up inside that list.
  const uint32_t streamCount = static_cast<uint32_t>(recipe.streams.size());
  for (uint32_t n = 0; n < streamCount; ++n) {
    Bytes ix;
    uint32_t entries = 0;
    Bytes list;
    for (size_t i = 0; i < chunks.size(); ++i) {
      const AviChunkRecipe& c = chunks[i];
      if (!c.indexed || RecipeStream(c, streamCount) != n) continue;
      // Unlike idx1, these offsets point at the data, past the 8-byte header: a first chunk
      // directly in movi gets 12, not 4.
      const uint32_t offset = static_cast<uint32_t>(headers[i] + 8 - base);
      const uint32_t size = static_cast<uint32_t>(c.data.size());
      AppendLE32(list, offset);
      // The size shares its field with the delta flag, which is set for chunks that are not key
      // frames.
      AppendLE32(list, size | ((c.indexFlags & AVIIF_KEYFRAME) ? 0 : AVI_INDEX_DELTA_FRAME));
      // The second field is taken to begin halfway through the data: a 100-byte chunk at offset 12
      // gets 62.
      if (recipe.fieldIndex) AppendLE32(list, offset + size / 2);
      entries++;
    }
    // Number of 32-bit values per entry: offset and size, plus the second field's offset when
    // there is one.
    AppendLE16(ix, recipe.fieldIndex ? 3 : 2);
    ix.push_back(recipe.fieldIndex ? AVI_INDEX_2FIELD : 0);
    ix.push_back(AVI_INDEX_OF_CHUNKS);
    AppendLE32(ix, entries);
    AppendFourCC(ix, StreamChunkId(recipe, n));
    AppendLE32(ix, static_cast<uint32_t>(base));
    AppendLE32(ix, 0);  // qwBaseOffset's high half
    AppendLE32(ix, 0);
    AppendBytes(ix, list);
    const size_t at = out.size();
    lay.ixChunks.push_back(at);
    Chunk(out, StandardIndexId(n), ix);
    // Skips the indx chunk header and the fixed part to reach this segment's entry. The fixed part
    // BuildAvi writes is 2 + 1 + 1 + 4 + 4 + 12 = 24 bytes, and sizeof(AVISUPERINDEX) has to agree
    // with it.
    const size_t entry = lay.indx[n] + 8 + sizeof(AVISUPERINDEX) + segment * sizeof(AVISUPERINDEXENTRY);
    PutLE64(out, entry, at);
    // The super index counts the ix chunk with its header: two plain entries make 24 + 16 = 40
    // data bytes, stored as 48.
    PutLE32(out, entry + 8, static_cast<uint32_t>(ix.size() + 8));
    PutLE32(out, entry + 12, entries);
  }
}

}  // namespace

Bytes BuildAvi(const AviRecipe& recipe, AviLayout* layout) {
  AviLayout local;
  AviLayout& lay = layout ? *layout : local;
  // Clears a layout the caller may be reusing, since the offsets below are appended to its
  // vectors.
  lay = AviLayout{};
  Bytes out;
  size_t riff = BeginList(out, FCC_RIFF, FCC_AVI);

  size_t hdrl = BeginList(out, FCC_LIST, FCC_hdrl);
  {
    Bytes avih;
    // A negative dwStreams means the real count; any other value is written as it stands, even if
    // it disagrees with the streams.
    uint32_t streams = recipe.dwStreams >= 0 ? static_cast<uint32_t>(recipe.dwStreams)
                                           : static_cast<uint32_t>(recipe.streams.size());
    for (uint32_t v : {recipe.dwMicroSecPerFrame, recipe.dwMaxBytesPerSec, recipe.dwPaddingGranularity, recipe.dwFlags,
                       recipe.dwTotalFrames, recipe.dwInitialFrames, streams, recipe.dwSuggestedBufferSize,
                       recipe.dwWidth, recipe.dwHeight, 0u, 0u, 0u, 0u})
      AppendLE32(avih, v);
    // Points at the data, past the chunk header, as do strhData, strfData and dmlh; the indx,
    // ixChunks and idx1 offsets point at the headers.
    lay.avih = out.size() + 8;
    Chunk(out, FCC_avih, avih);
  }
  for (const AviStreamRecipe& s : recipe.streams) {
    size_t strl = BeginList(out, FCC_LIST, FCC_strl);
    lay.strhData.push_back(out.size() + 8);
    Chunk(out, FCC_strh, StreamHeaderBytes(s));
    lay.strfData.push_back(out.size() + 8);
    Chunk(out, FCC_strf, StreamFormatBytes(s));
    if (!s.strd.empty()) Chunk(out, FCC_strd, s.strd);
    if (!s.strn.empty()) {
      Bytes name(s.strn.begin(), s.strn.end());
      name.push_back(0);
      Chunk(out, FCC_strn, name);
    }
    if (s.junkInStrl) Chunk(out, FCC_JUNK, Bytes(6, 0));
    if (recipe.openDmlIndex) {
      // Its entries are filled in as the segments are written.
      const uint32_t segments = recipe.appendAvix ? 2 : 1;
      Bytes indx;
      AppendLE16(indx, 4);
      indx.push_back(recipe.fieldIndex ? AVI_INDEX_2FIELD : 0);
      indx.push_back(AVI_INDEX_OF_INDEXES);
      AppendLE32(indx, segments);
      // One offset is pushed per stream, just after this, so the vector's size is still the
      // current stream's number.
      AppendFourCC(indx, StreamChunkId(recipe, static_cast<uint32_t>(lay.indx.size())));
      // Reserves zeroed reserved fields and entries at their final size, so WriteStdIndexes can
      // patch them in place without moving later chunks.
      indx.resize(indx.size() + 12 + segments * sizeof(AVISUPERINDEXENTRY), 0);
      lay.indx.push_back(out.size());
      Chunk(out, FCC_indx, indx);
    }
    EndChunk(out, strl);
  }
  if (recipe.odmlTotalFrames >= 0) {
    size_t odml = BeginList(out, FCC_LIST, FCC_odml);
    Bytes dmlh(sizeof(ODMLExtendedAVIHeader), 0);
    PutLE32(dmlh, 0, static_cast<uint32_t>(recipe.odmlTotalFrames));
    lay.dmlh = out.size() + 8;
    Chunk(out, FCC_dmlh, dmlh);
    EndChunk(out, odml);
  }
  if (recipe.junkInHdrl) Chunk(out, FCC_JUNK, Bytes(10, 0));
  EndChunk(out, hdrl);
  if (recipe.junkBeforeMovi) Chunk(out, FCC_JUNK, Bytes(12, 0));

  size_t movi = BeginList(out, FCC_LIST, FCC_movi);
  // Offset of the list type itself, the origin for the offsets in both idx1 and the standard
  // indexes.
  lay.moviType = movi + 8;
  std::vector<AVIINDEXENTRY> index;
  WriteMoviChunks(out, lay.moviType, recipe.chunks, &index, &lay.chunkHeaders);
  if (recipe.openDmlIndex) WriteStdIndexes(out, recipe, recipe.chunks, lay.chunkHeaders, lay.moviType, 0, lay);
  EndChunk(out, movi);

  if (recipe.writeIndex) {
    Bytes idx;
    // A given index is written unchanged, so its entries need not match the chunks.
    for (const AVIINDEXENTRY& e : recipe.givenIndex ? recipe.index : index) {
      AppendFourCC(idx, e.ckid);
      AppendLE32(idx, e.dwFlags);
      AppendLE32(idx, e.dwChunkOffset);
      AppendLE32(idx, e.dwChunkLength);
    }
    lay.idx1 = out.size();
    Chunk(out, FCC_idx1, idx);
  }
  // Closed after idx1, so the RIFF size covers the index but not the AVIX segment, which follows
  // as a second top-level RIFF.
  EndChunk(out, riff, recipe.riffSizeDelta);

  if (recipe.appendAvix) {
    size_t avix = BeginList(out, FCC_RIFF, FCC_AVIX);
    size_t movi2 = BeginList(out, FCC_LIST, FCC_movi);
    // No index vector is passed, so idx1 never lists these chunks; only the OpenDML indexes can.
    WriteMoviChunks(out, movi2 + 8, recipe.avixChunks, nullptr, &lay.avixChunkHeaders);
    if (recipe.openDmlIndex) WriteStdIndexes(out, recipe, recipe.avixChunks, lay.avixChunkHeaders, movi2 + 8, 1, lay);
    EndChunk(out, movi2);
    EndChunk(out, avix);
  }
  // Cutting comes last, so stored sizes and layout offsets still describe the full file and may
  // point past the end. Zero means no cut.
  if (recipe.truncateTo > 0 && recipe.truncateTo < out.size()) out.resize(recipe.truncateTo);
  return out;
}

// The same seed gives the same bytes on every run, as unsigned arithmetic wraps. Bits 16 to 23 are
// used because the low bits of such a generator repeat after short periods.
Bytes PatternBytes(size_t count, uint32_t seed) {
  Bytes b(count);
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

AviStreamRecipe VideoStreamRecipe(uint32_t compression, uint16_t bitCount, int32_t width, int32_t height,
                              uint32_t frames, uint32_t rate, uint32_t scale) {
  AviStreamRecipe s;
  s.fccType = FCC_vids;
  s.fccHandler = compression;
  s.dwRate = rate;
  s.dwScale = scale;
  s.dwLength = frames;
  s.biWidth = width;
  s.biHeight = height;
  s.biBitCount = bitCount;
  s.biCompression = compression;
  // Counts rows without padding: 4 by 2 pixels at 24 bits give 24 bytes.
  s.biSizeImage = static_cast<uint32_t>(width * height * bitCount / 8);
  return s;
}

// With scale 1 and the sample rate as rate, one tick is one sample across all channels, so
// dwLength counts those. Two channels of 16 bits at 44100 make 4-byte blocks and 176400 bytes per
// second.
AviStreamRecipe AudioStreamRecipe(uint16_t channels, uint16_t bits, uint32_t rate, uint32_t samples) {
  AviStreamRecipe s;
  s.fccType = FCC_auds;
  s.dwScale = 1;
  s.dwRate = rate;
  s.dwLength = samples;
  s.dwSampleSize = static_cast<uint32_t>(channels * bits / 8);
  s.nChannels = channels;
  s.nSamplesPerSec = rate;
  s.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  s.nAvgBytesPerSec = rate * s.nBlockAlign;
  s.wBitsPerSample = bits;
  return s;
}

AviRecipe SimpleAviRecipe(uint32_t frames, bool withAudio, uint32_t width, uint32_t height) {
  AviRecipe recipe;
  recipe.dwTotalFrames = frames;
  recipe.dwWidth = width;
  recipe.dwHeight = height;
  AviStreamRecipe video = VideoStreamRecipe(FCC_DIB, 24, static_cast<int32_t>(width), static_cast<int32_t>(height),
                                        frames);
  recipe.streams.push_back(video);
  const uint32_t samplesPerFrame = 735;   // 11025 Hz at 15 frames per second
  if (withAudio) recipe.streams.push_back(AudioStreamRecipe(1, 8, 11025, frames * samplesPerFrame));
  for (uint32_t i = 0; i < frames; ++i) {
    recipe.chunks.push_back({MakeChunkId(0, 'd', 'b'), PatternBytes(video.biSizeImage, i), AVIIF_KEYFRAME});
    // One channel of 8 bits makes samples and bytes equal, so samplesPerFrame serves as the byte
    // count. Seeds from 1000 keep audio apart from the pictures in movies of up to 1000 frames.
    if (withAudio) recipe.chunks.push_back({MakeChunkId(1, 'w', 'b'), PatternBytes(samplesPerFrame, 1000 + i), 0});
  }
  return recipe;
}

namespace {

std::filesystem::path& TempDirectory() {
  static std::filesystem::path dir;
  return dir;
}
// Set together with the directory; a child forked later inherits both and so keeps using its
// parent's directory.
pid_t gTempOwner = 0;

// The directory lives as long as the test process, so fixtures never pile up.
// A forked child (a death test) that exits must leave it to its parent.
void RemoveTempDirectory() {
  // The error_code overload keeps a failed removal from throwing, since an exception leaving an
  // exit handler ends in std::terminate.
  std::error_code ec;
  if (!TempDirectory().empty() && getpid() == gTempOwner) std::filesystem::remove_all(TempDirectory(), ec);
}

}  // namespace

std::string TempPath(const std::string& name) {
  std::filesystem::path& dir = TempDirectory();
  if (dir.empty()) {
    const char* base = std::getenv("TMPDIR");
    dir = std::filesystem::path(base && *base ? base : "/tmp") /
          ("vevirevi-test-" + std::to_string(static_cast<long>(getpid())));
    gTempOwner = getpid();
    // Registered after TempDirectory's static was constructed, so at exit the handler runs before
    // that path is destroyed.
    std::atexit(RemoveTempDirectory);
  }
  std::error_code ec;
  // Repeated on each call, so a directory removed in between comes back. A failure is not reported
  // here and shows when the file is opened.
  std::filesystem::create_directories(dir, ec);
  return (dir / name).string();
}

// Replaces an existing file of that name; an empty path tells the caller that opening or writing
// failed.
std::string WriteTempFile(const Bytes& bytes, const std::string& name) {
  std::string path = TempPath(name);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return f ? path : std::string();
}

Bytes ReadWholeFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // An unreadable path gives the same empty result as an empty file.
  if (!f) return {};
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
