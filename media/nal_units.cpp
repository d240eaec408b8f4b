/*
 * Parses H.264 and HEVC NAL units far enough to repackage them and work out the order in which
 * pictures are shown. Units come from a buffer either behind start codes or behind length
 * prefixes; their payload is unescaped into a small buffer and read bit by bit through RbspReader.
 * Parameter sets must reach the tables before the slices that refer to them, because a slice
 * header can't be decoded without its PPS and SPS. TakeOrderUnit drives this for a frame's units:
 * it learns parameter sets, parses slices and advances the picture order state, which carries over
 * from frame to frame and so has to see pictures in decode order. The reorder window then turns
 * order counts into display positions, and the avcC and hvcC builders and readers move parameter
 * sets in and out of configuration records.
 */
#include "media/nal_units.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/byte_order.h"

namespace {

// Enough of a unit's payload for any header we parse: parameter sets are
// small, and slice headers end well within it.
constexpr size_t PARSE_BYTES = 1024;

// The profile_idc values whose SPS carries chroma format, bit depths and scaling lists. For a
// profile left out, ParseH264Sps would take those bits for the fields behind them and misread the
// rest of the SPS.
constexpr uint8_t H264_PROFILES_WITH_CHROMA[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};

bool ProfileHasChroma(uint8_t profile) {
  for (uint8_t p : H264_PROFILES_WITH_CHROMA)
    if (p == profile) return true;
  return false;
}

// Scaling lists have no length field, so their deltas must be decoded to find where they end. Once
// a scale comes out as 0 no more codes are stored and the rest of the list repeats the last value:
// with last = 8, a first delta of -8 gives next = 0, and the remaining rounds read nothing.
void SkipScalingList(RbspReader* bits, int size) {
  int32_t last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) next = (last + ReadSe(bits) + 256) % 256;
    last = next == 0 ? last : next;
  }
}

// The payload of a unit past its header, unescaped, for a bit reader.
struct Payload {
  unsigned char bytes[PARSE_BYTES];
  size_t size;
};

// Unescapes at most `most` input bytes from behind the header and points the reader at them. The
// reader keeps a pointer into `payload`, so the payload must outlive it. A unit no longer than its
// header gives an empty payload, on which the first read sets overrun; so does any read past a
// payload that was cut at the limit.
void LoadPayload(const NalUnit& unit, size_t header, Payload* payload, RbspReader* bits, size_t most = PARSE_BYTES) {
  const size_t left = unit.size > header ? unit.size - header : 0;
  payload->size = left ? UnescapeNal(unit.data + header, left < most ? left : most, payload->bytes,
                                     sizeof payload->bytes)
                       : 0;
  StartBits(bits, payload->bytes, payload->size);
}

// Bytes of a unit that hold its first three Exp-Golomb codes however they
// are escaped: each code takes at most 63 bits, and two of three escaped
// bytes are the payload's.
constexpr size_t THREE_CODES_BYTES = 64;

// Reads pairs of an operation and its operand until operation 3 ends the list. A clear first bit
// means no list follows. The 1024 limit and the overrun test keep a damaged header from looping
// on.
void SkipRefPicListModification(RbspReader* bits) {
  if (!ReadBits(bits, 1)) return;
  for (uint32_t i = 0; i < 1024 && !bits->overrun; ++i) {
    const uint32_t idc = ReadUe(bits);
    if (idc == 3) return;
    ReadUe(bits);
  }
}

// Steps over explicit prediction weights: one denominator for luma and one for chroma, then for
// each reference a flag with two luma values and a flag with four chroma ones. The chroma parts
// are absent when chromaArrayType is 0. Callers pass l1 = 0 for slices with a single list.
void SkipPredWeightTable(RbspReader* bits, uint32_t chromaArrayType, uint32_t l0, uint32_t l1) {
  ReadUe(bits);
  if (chromaArrayType != 0) ReadUe(bits);
  for (uint32_t list = 0; list < 2; ++list) {
    const uint32_t count = list == 0 ? l0 : l1;
    for (uint32_t i = 0; i < count && !bits->overrun; ++i) {
      if (ReadBits(bits, 1)) {
        ReadSe(bits);
        ReadSe(bits);
      }
      if (chromaArrayType != 0 && ReadBits(bits, 1))
        for (int j = 0; j < 4; ++j) ReadSe(bits);
    }
  }
}

// Profile, tier and level of an HEVC VPS or SPS; the general part kept.
void ReadProfileTierLevel(RbspReader* bits, uint32_t maxSubLayersMinus1, HevcSps* sps) {
  sps->profileSpace = static_cast<uint8_t>(ReadBits(bits, 2));
  sps->tier = static_cast<uint8_t>(ReadBits(bits, 1));
  sps->profile = static_cast<uint8_t>(ReadBits(bits, 5));
  sps->compatibility = ReadBits(bits, 32);
  sps->constraints = static_cast<uint64_t>(ReadBits(bits, 16)) << 32 | ReadBits(bits, 32);
  sps->level = static_cast<uint8_t>(ReadBits(bits, 8));
  // The caller has limited maxSubLayersMinus1 to 6, which keeps the indexes below within these
  // arrays.
  uint8_t profilePresent[8] = {}, levelPresent[8] = {};
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = static_cast<uint8_t>(ReadBits(bits, 1));
    levelPresent[i] = static_cast<uint8_t>(ReadBits(bits, 1));
  }
  // The flags are padded to eight pairs as soon as there is one sub-layer. With maxSubLayersMinus1
  // = 2, four flag bits were read and 2 * (8 - 2) = 12 are skipped, 16 in all.
  if (maxSubLayersMinus1 > 0) SkipBits(bits, 2 * (8 - maxSubLayersMinus1));
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    // The sub-layer fields are stored after all the flags, which is why the flags had to be
    // collected first. A sub-layer's profile takes 88 bits and its level 8.
    if (profilePresent[i]) SkipBits(bits, 88);
    if (levelPresent[i]) SkipBits(bits, 8);
  }
}

void PutBE16At(unsigned char* at, size_t value) { StoreBE16(at, static_cast<uint16_t>(value)); }

// Appends a unit behind a 16-bit length; false when it does not fit.
bool PutUnit(unsigned char* out, size_t outSize, size_t* at, const NalUnit& unit) {
  // The length field is 16 bits wide, so a unit over 65535 bytes can't be listed. Nothing is
  // written and `at` stays put on failure.
  if (unit.size > 0xFFFF || *at + 2 + unit.size > outSize) return false;
  PutBE16At(out + *at, unit.size);
  std::memcpy(out + *at + 2, unit.data, unit.size);
  *at += 2 + unit.size;
  return true;
}

// Units behind 16-bit lengths, as both records list them.
bool ReadUnitList(const unsigned char* record, size_t size, size_t* at, uint32_t count, NalUnit* units,
                  uint32_t room, uint32_t* listed) {
  // `listed` is added to, not reset, so several arrays of one type can fill the same list. Units
  // beyond `room` and empty ones are stepped over rather than treated as errors, since the walk
  // has to reach the bytes behind them. The units point into the record, which must outlive them.
  // On false, those listed so far remain.
  for (uint32_t i = 0; i < count; ++i) {
    if (*at + 2 > size) return false;
    const size_t length = LoadBE16(record + *at);
    if (*at + 2 + length > size) return false;
    if (*listed < room && length > 0) units[(*listed)++] = {record + *at + 2, length};
    *at += 2 + length;
  }
  return true;
}

}  // namespace

uint8_t NalType(NalCodec codec, const NalUnit& unit) {
  // 0xFF lies outside both codecs' type ranges (5 bits for H.264, 6 for HEVC), so an empty unit
  // matches no type a caller tests for.
  if (unit.size == 0) return 0xFF;
  // H.264 keeps the type in the low five bits, 0x67 giving 7 (an SPS). HEVC keeps it in the six
  // bits below the top one, 0x42 giving 33 (an SPS).
  return codec == NAL_HEVC ? static_cast<uint8_t>(unit.data[0] >> 1 & 0x3F) : static_cast<uint8_t>(unit.data[0] & 0x1F);
}

bool StartsWithStartCode(const unsigned char* bytes, size_t size) {
  if (size >= 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1) return true;
  return size >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1;
}

namespace {

// The first `00 00 00` or `00 00 01` from `at` on, or size when none
// lies wholly within the bytes. Single zero bytes are common inside a unit
// (CAVLC streams are full of them), pairs are not (the encoder escapes
// them): so the wide scan looks for two zeros side by side, 32 bytes at a
// time, and only the tail goes zero by zero.
size_t FindZeroPair(const unsigned char* bytes, size_t size, size_t at) {
#if defined(__SSE2__)
  const __m128i none = _mm_setzero_si128();
  // Bit k: byte at + k is zero; bit 32 looks one byte past the 32.
  while (at + 34 <= size) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + 16));
    const uint64_t zeros = static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, none)))) |
                           static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, none))))
                               << 16 |
                           static_cast<uint64_t>(bytes[at + 32] == 0) << 32;
    // A bit survives where a byte and the one after it are both zero. Bit 32 only serves as the
    // neighbour of bit 31 and is masked off, because a pair starting there belongs to the next
    // round. `pairs &= pairs - 1` drops the lowest candidate once its third byte has ruled it out.
    for (uint64_t pairs = zeros & (zeros >> 1) & 0xffffffffu; pairs != 0; pairs &= pairs - 1) {
      const size_t k = at + static_cast<size_t>(__builtin_ctzll(pairs));
      if (bytes[k + 2] <= 1) return k;
    }
    at += 32;
  }
#endif
  while (at + 3 <= size) {
    // The last two bytes are left out of the search, so a zero that is found has two bytes behind
    // it to test.
    const void* zero = std::memchr(bytes + at, 0, size - 2 - at);
    if (!zero) break;
    at = static_cast<size_t>(static_cast<const unsigned char*>(zero) - bytes);
    if (bytes[at + 1] == 0 && bytes[at + 2] <= 1) return at;
    ++at;
  }
  return size;
}

}  // namespace

// Finds the next start code from `position` and returns what lies between it and the following
// zero pair. `position` is left at that pair, so the next call picks up the start code there. In
// 00 00 00 01 67 42 00 00 01 68 the first call returns 67 42 and the second 68. Start codes right
// behind each other give a unit of size 0, which callers must expect. Bytes in front of the first
// start code are passed over.
bool NextAnnexBUnit(const unsigned char* bytes, size_t size, size_t* position, NalUnit* unit) {
  // Past the next start code; 00 00 00 only leads up to one.
  size_t at = *position;
  for (;;) {
    at = FindZeroPair(bytes, size, at);
    if (at == size) {
      *position = size;
      return false;
    }
    if (bytes[at + 2] == 1) break;
    // Moves on by one byte only: in 00 00 00 01 the match at 0 fails here, and the one at 1 is the
    // start code.
    ++at;
  }
  const size_t begin = at + 3;
  size_t end = FindZeroPair(bytes, size, begin);
  *position = end;
  // Zero bytes before the next start code trail the unit.
  while (end > begin && bytes[end - 1] == 0) --end;
  unit->data = bytes + begin;
  unit->size = end - begin;
  return true;
}

// Returns 1 with a unit, 0 at the end of the frame and -1 when a prefix or its unit is cut short
// or the length size is unsupported. `position` moves only on 1. A prefix of zero is accepted and
// gives a unit of size 0.
int NextPrefixedUnit(const unsigned char* bytes, size_t size, uint32_t lengthSize, size_t* position,
                     NalUnit* unit) {
  const size_t at = *position;
  if (at >= size) return 0;
  if (lengthSize != 1 && lengthSize != 2 && lengthSize != 4) return -1;
  // Comparing against what is left, rather than adding to `at`, keeps a huge length from wrapping
  // around. This test also ensures that the subtraction in the check of the length below can't go
  // under zero.
  if (size - at < lengthSize) return -1;
  size_t length = 0;
  for (uint32_t i = 0; i < lengthSize; ++i) length = length << 8 | bytes[at + i];
  if (length > size - at - lengthSize) return -1;
  unit->data = bytes + at + lengthSize;
  unit->size = length;
  *position = at + lengthSize + length;
  return 1;
}

// Empty units are dropped. The result is 0 both when the input holds no unit and when the output
// is too small, so a caller can't tell these apart. A unit behind a 3-byte start code grows by one
// byte, so `out` may need more room than the input takes.
size_t AnnexBToPrefixed(const unsigned char* in, size_t size, unsigned char* out, size_t outSize) {
  size_t position = 0, written = 0;
  NalUnit unit;
  while (NextAnnexBUnit(in, size, &position, &unit)) {
    if (unit.size == 0) continue;
    if (unit.size > UINT32_MAX || written + 4 + unit.size > outSize) return 0;
    StoreBE32(out + written, static_cast<uint32_t>(unit.size));
    std::memmove(out + written + 4, unit.data, unit.size);
    written += 4 + unit.size;
  }
  return written;
}

// `free` is the offset in the frame up to which bytes belong to units already added; what lies
// between it and the next unit may be overwritten with a length.
void StartPrefixedPieces(PrefixedPieces* pieces, unsigned char* frame) {
  pieces->frame = frame;
  pieces->free = 0;
  EmptyPrefixedPieces(pieces);
}

// Leaves `frame` and `free` alone, so that after the pieces have been used up the same frame can
// go on with its next unit without a length being written over one already handed out.
void EmptyPrefixedPieces(PrefixedPieces* pieces) {
  pieces->count = 0;
  pieces->lengthCount = 0;
  pieces->bytes = 0;
}

// Describes a frame in length-prefixed form without moving its units: the length goes over the
// start code when four bytes are free there, and into a separate buffer otherwise. Units have to
// be added in frame order and point into `frame`. On false nothing has changed, so the caller can
// use and empty the pieces, then add the same unit again.
bool AddPrefixedUnit(PrefixedPieces* pieces, const NalUnit& unit) {
  const size_t at = static_cast<size_t>(unit.data - pieces->frame);
  // With the last unit ending at 10, a 4-byte start code puts the next one at 14 and its length
  // fits at 10. A 3-byte one puts it at 13, where four bytes would cover the last byte of the unit
  // before.
  if (at >= pieces->free + 4) {
    unsigned char* head = pieces->frame + at - 4;
    NalUnit* last = pieces->count ? &pieces->pieces[pieces->count - 1] : nullptr;
    // Behind the unit before it without a gap: the same piece goes on.
    if (last && last->data + last->size == head) {
      // The length about to be written and the unit behind it follow on directly, so growing the
      // piece covers both and uses no new entry.
      last->size += 4 + unit.size;
    } else {
      if (pieces->count == PREFIXED_PIECES) return false;
      pieces->pieces[pieces->count++] = {head, 4 + unit.size};
    }
    StoreBE32(head, static_cast<uint32_t>(unit.size));
  } else {
    // This path needs two entries, one for the length and one for the unit, plus a length buffer.
    // Testing all of it before taking any keeps a refusal free of side effects.
    if (pieces->count + 2 > PREFIXED_PIECES || pieces->lengthCount == PREFIXED_PIECES / 2) return false;
    unsigned char* length = pieces->lengths[pieces->lengthCount++];
    StoreBE32(length, static_cast<uint32_t>(unit.size));
    // The piece points into `lengths`, which must stay in place and unchanged until the pieces
    // have been used.
    pieces->pieces[pieces->count++] = {length, 4};
    pieces->pieces[pieces->count++] = unit;
  }
  pieces->free = at + unit.size;
  pieces->bytes += 4 + unit.size;
  return true;
}

// Drops the 03 an encoder puts behind two zero bytes: 00 00 03 01 becomes 00 00 01. Stops without
// an error when `out` is full, so a result of outSize bytes may be cut short.
size_t UnescapeNal(const unsigned char* nal, size_t size, unsigned char* out, size_t outSize) {
  size_t written = 0;
  uint32_t zeros = 0;
  for (size_t i = 0; i < size && written < outSize; ++i) {
    const unsigned char byte = nal[i];
    if (zeros >= 2 && byte == 3) {
      // The count starts anew behind an escape byte, so in 00 00 03 00 00 03 the second 03 is
      // recognised after two further zeros.
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    out[written++] = byte;
  }
  return written;
}

void StartBits(RbspReader* reader, const unsigned char* data, size_t size) { *reader = {data, size, 0, false}; }

// Takes bits from the top of each byte down, at most 32 that still fit the result. Past the end it
// delivers zeros and sets overrun, which stays set. Parsers can therefore read a run of fields and
// test overrun once, before they trust the result.
uint32_t ReadBits(RbspReader* reader, uint32_t count) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t bit = 0;
    if (reader->bit < reader->size * 8) {
      bit = reader->data[reader->bit >> 3] >> (7 - (reader->bit & 7)) & 1;
    } else {
      reader->overrun = true;
    }
    ++reader->bit;
    value = value << 1 | bit;
  }
  return value;
}

void SkipBits(RbspReader* reader, size_t count) {
  reader->bit += count;
  // Ending exactly at the last bit is no overrun; the next read would be.
  if (reader->bit > reader->size * 8) reader->overrun = true;
}

// Unsigned Exp-Golomb: n zeros, a one, then n more bits, giving 2^n - 1 plus those bits. 00101 has
// n = 2 and the rest 01, so 3 + 1 = 4.
uint32_t ReadUe(RbspReader* reader) {
  uint32_t zeros = 0;
  while (ReadBits(reader, 1) == 0) {
    // More than 31 zeros would not fit 32 bits. Setting overrun makes the caller's final test
    // reject such a code just like a read past the end, as the 0 returned is a valid value too.
    // With at most 31 zeros the largest result is 2^32 - 2, so adding 1 to it can't wrap.
    if (reader->overrun || ++zeros > 31) {
      reader->overrun = true;
      return 0;
    }
  }
  return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + ReadBits(reader, zeros));
}

// Signed Exp-Golomb alternates around zero: codes 0, 1, 2, 3, 4 mean 0, 1, -1, 2, -2. The 64-bit
// step keeps the addition from overflowing.
int32_t ReadSe(RbspReader* reader) {
  const uint32_t code = ReadUe(reader);
  const int64_t magnitude = (static_cast<int64_t>(code) + 1) / 2;
  return static_cast<int32_t>(code & 1 ? magnitude : -magnitude);
}

// Fields are read strictly in stream order, as the place of each depends on those before it;
// values of no use here are read and dropped. `valid` is set only at the very end, so after a
// return of 0 the struct may be partly filled but is marked unusable.
int ParseH264Sps(const NalUnit& unit, H264Sps* sps) {
  *sps = H264Sps{};
  if (NalType(NAL_H264, unit) != H264_NAL_SPS) return 0;
  Payload payload;
  RbspReader bits;
  LoadPayload(unit, 1, &payload, &bits);
  sps->profile = static_cast<uint8_t>(ReadBits(&bits, 8));
  sps->constraints = static_cast<uint8_t>(ReadBits(&bits, 8));
  sps->level = static_cast<uint8_t>(ReadBits(&bits, 8));
  sps->id = ReadUe(&bits);
  // LearnParameterSet uses the id as a table index, so it has to be limited here.
  if (sps->id >= H264_MAX_SPS) return 0;
  // What holds for profiles that don't store these fields: 4:2:0 chroma and 8 bits.
  sps->chromaFormat = 1;
  sps->bitDepthLuma = 8;
  sps->bitDepthChroma = 8;
  if (ProfileHasChroma(sps->profile)) {
    sps->chromaFormat = ReadUe(&bits);
    if (sps->chromaFormat > 3) return 0;
    if (sps->chromaFormat == 3) sps->separateColourPlanes = static_cast<uint8_t>(ReadBits(&bits, 1));
    sps->bitDepthLuma = ReadUe(&bits) + 8;
    sps->bitDepthChroma = ReadUe(&bits) + 8;
    if (sps->bitDepthLuma > 14 || sps->bitDepthChroma > 14) return 0;
    ReadBits(&bits, 1);  // qpprime_y_zero_transform_bypass_flag
    if (ReadBits(&bits, 1)) {
      // The first six lists are 4x4 with 16 entries, the others 8x8 with 64. Only 4:4:4 has all
      // twelve.
      const int lists = sps->chromaFormat == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i)
        if (ReadBits(&bits, 1)) SkipScalingList(&bits, i < 6 ? 16 : 64);
    }
  }
  const uint32_t log2MaxFrameNumMinus4 = ReadUe(&bits);
  // The counter is at most 16 bits wide. The limit also keeps the shifts by this width in
  // H264PictureOrder in range.
  if (log2MaxFrameNumMinus4 > 12) return 0;
  sps->log2MaxFrameNum = log2MaxFrameNumMinus4 + 4;
  sps->pocType = ReadUe(&bits);
  if (sps->pocType == 0) {
    const uint32_t log2MaxPocLsbMinus4 = ReadUe(&bits);
    if (log2MaxPocLsbMinus4 > 12) return 0;
    sps->log2MaxPocLsb = log2MaxPocLsbMinus4 + 4;
  } else if (sps->pocType == 1) {
    sps->deltaPicOrderAlwaysZero = static_cast<uint8_t>(ReadBits(&bits, 1));
    sps->offsetForNonRefPic = ReadSe(&bits);
    sps->offsetForTopToBottomField = ReadSe(&bits);
    sps->refFramesInPocCycle = ReadUe(&bits);
    // Limits the loop below, which fills one offset per frame of the cycle.
    if (sps->refFramesInPocCycle > 255) return 0;
    for (uint32_t i = 0; i < sps->refFramesInPocCycle; ++i) sps->offsetForRefFrame[i] = ReadSe(&bits);
  } else if (sps->pocType != 2) {
    return 0;
  }
  ReadUe(&bits);      // max_num_ref_frames
  ReadBits(&bits, 1);  // gaps_in_frame_num_value_allowed_flag
  const uint32_t widthMbs = ReadUe(&bits) + 1;
  const uint32_t heightMapUnits = ReadUe(&bits) + 1;
  sps->frameMbsOnly = static_cast<uint8_t>(ReadBits(&bits, 1));
  if (widthMbs > 4096 || heightMapUnits > 4096) return 0;
  sps->width = widthMbs * 16;
  // Map units count macroblock pairs when fields are allowed, hence the factor 2: 68 units of
  // frames only and 34 units otherwise both give 1088. This is the coded size; the cropping that
  // would make it 1080 is not read.
  sps->height = heightMapUnits * 16 * (sps->frameMbsOnly ? 1 : 2);
  if (bits.overrun) return 0;
  sps->valid = 1;
  return 1;
}

// The slice group map has no length field, so it must be walked to reach the reference counts and
// flags behind it, which ParseH264Slice needs. As with the SPS, `valid` is set only when all was
// read.
int ParseH264Pps(const NalUnit& unit, H264Pps* pps) {
  *pps = H264Pps{};
  if (NalType(NAL_H264, unit) != H264_NAL_PPS) return 0;
  Payload payload;
  RbspReader bits;
  LoadPayload(unit, 1, &payload, &bits);
  pps->id = ReadUe(&bits);
  pps->spsId = ReadUe(&bits);
  if (pps->id >= H264_MAX_PPS || pps->spsId >= H264_MAX_SPS) return 0;
  ReadBits(&bits, 1);  // entropy_coding_mode_flag
  pps->bottomFieldPicOrderInFramePresent = static_cast<uint8_t>(ReadBits(&bits, 1));
  const uint32_t sliceGroups = ReadUe(&bits) + 1;
  if (sliceGroups > 8) return 0;
  if (sliceGroups > 1) {
    const uint32_t mapType = ReadUe(&bits);
    // Type 0 stores one run length per group, type 2 two corners for each group but the last,
    // types 3 to 5 a direction and a rate. Type 1 stores nothing.
    if (mapType == 0) {
      for (uint32_t i = 0; i < sliceGroups; ++i) ReadUe(&bits);
    } else if (mapType == 2) {
      for (uint32_t i = 0; i + 1 < sliceGroups; ++i) {
        ReadUe(&bits);
        ReadUe(&bits);
      }
    } else if (mapType >= 3 && mapType <= 5) {
      ReadBits(&bits, 1);
      ReadUe(&bits);
    } else if (mapType == 6) {
      const uint32_t units = ReadUe(&bits) + 1;
      // Each map unit holds its group number in just enough bits: 5 groups need width 3, since 1
      // << 2 is 4 and 1 << 3 is 8.
      uint32_t width = 0;
      while ((1u << width) < sliceGroups) ++width;
      SkipBits(&bits, static_cast<size_t>(units) * width);
    } else if (mapType > 6) {
      return 0;
    }
  }
  pps->refIdxL0Default = ReadUe(&bits) + 1;
  pps->refIdxL1Default = ReadUe(&bits) + 1;
  if (pps->refIdxL0Default > 32 || pps->refIdxL1Default > 32) return 0;
  pps->weightedPred = static_cast<uint8_t>(ReadBits(&bits, 1));
  pps->weightedBipredIdc = ReadBits(&bits, 2);
  ReadSe(&bits);  // pic_init_qp_minus26
  ReadSe(&bits);  // pic_init_qs_minus26
  ReadSe(&bits);  // chroma_qp_index_offset
  ReadBits(&bits, 1);  // deblocking_filter_control_present_flag
  ReadBits(&bits, 1);  // constrained_intra_pred_flag
  pps->redundantPicCntPresent = static_cast<uint8_t>(ReadBits(&bits, 1));
  if (bits.overrun) return 0;
  pps->valid = 1;
  return 1;
}

// Reads the fields the picture order depends on, then goes on only to learn whether the reference
// marking resets that order. Both tables are indexed by id and must already hold the sets the
// slice names. Returns 0 for other unit types, for missing sets and for a header that ends before
// the order fields.
int ParseH264Slice(const NalUnit& unit, const H264Sps* spsTable, const H264Pps* ppsTable, H264Slice* slice) {
  *slice = H264Slice{};
  const uint8_t type = NalType(NAL_H264, unit);
  if (type != H264_NAL_SLICE && type != H264_NAL_IDR) return 0;
  slice->nalType = type;
  slice->nalRefIdc = static_cast<uint8_t>(unit.data[0] >> 5 & 3);
  Payload payload;
  RbspReader bits;
  LoadPayload(unit, 1, &payload, &bits);
  slice->firstMb = ReadUe(&bits);
  // Values 5 to 9 mean the same types as 0 to 4, with the promise that the whole picture uses that
  // type.
  slice->sliceType = ReadUe(&bits) % 5;
  slice->ppsId = ReadUe(&bits);
  if (slice->ppsId >= H264_MAX_PPS || !ppsTable[slice->ppsId].valid) return 0;
  const H264Pps& pps = ppsTable[slice->ppsId];
  // ParseH264Pps has limited spsId for a PPS marked valid, so this index is within the table.
  const H264Sps& sps = spsTable[pps.spsId];
  if (!sps.valid) return 0;
  if (sps.separateColourPlanes) ReadBits(&bits, 2);
  // The width of this field comes from the SPS. With the wrong SPS, this field and those behind it
  // would be misread.
  slice->frameNum = ReadBits(&bits, sps.log2MaxFrameNum);
  if (!sps.frameMbsOnly) {
    slice->fieldPic = static_cast<uint8_t>(ReadBits(&bits, 1));
    if (slice->fieldPic) slice->bottomField = static_cast<uint8_t>(ReadBits(&bits, 1));
  }
  const bool idr = type == H264_NAL_IDR;
  if (idr) ReadUe(&bits);  // idr_pic_id
  // A field picture has no second field in the same slice, so no bottom delta is stored for it.
  const bool bottomPresent = pps.bottomFieldPicOrderInFramePresent && !slice->fieldPic;
  if (sps.pocType == 0) {
    slice->pocLsb = ReadBits(&bits, sps.log2MaxPocLsb);
    if (bottomPresent) slice->deltaPocBottom = ReadSe(&bits);
  }
  if (sps.pocType == 1 && !sps.deltaPicOrderAlwaysZero) {
    slice->deltaPoc[0] = ReadSe(&bits);
    if (bottomPresent) slice->deltaPoc[1] = ReadSe(&bits);
  }
  if (bits.overrun) return 0;
  // What follows matters only for a reset in the reference marking.
  if (slice->nalRefIdc == 0 || idr) return 1;
  if (pps.redundantPicCntPresent) ReadUe(&bits);
  const uint32_t sliceType = slice->sliceType;  // 0 P, 1 B, 2 I, 3 SP, 4 SI
  if (sliceType == 1) ReadBits(&bits, 1);        // direct_spatial_mv_pred_flag
  uint32_t l0 = pps.refIdxL0Default, l1 = pps.refIdxL1Default;
  // Only P, B and SP slices refer to other pictures and may override the PPS's reference counts;
  // the second count exists for B alone.
  if (sliceType == 0 || sliceType == 1 || sliceType == 3) {
    if (ReadBits(&bits, 1)) {
      l0 = ReadUe(&bits) + 1;
      if (sliceType == 1) l1 = ReadUe(&bits) + 1;
    }
  }
  if (l0 > 32 || l1 > 32) return 0;
  if (sliceType != 2 && sliceType != 4) {
    SkipRefPicListModification(&bits);
    if (sliceType == 1) SkipRefPicListModification(&bits);
  }
  // With separate colour planes each plane is coded like a monochrome picture, so the weight table
  // holds no chroma entries.
  const uint32_t chromaArrayType = sps.separateColourPlanes ? 0 : sps.chromaFormat;
  if ((pps.weightedPred && (sliceType == 0 || sliceType == 3)) || (pps.weightedBipredIdc == 1 && sliceType == 1))
    SkipPredWeightTable(&bits, chromaArrayType, l0, sliceType == 1 ? l1 : 0);
  if (ReadBits(&bits, 1)) {  // adaptive_ref_pic_marking_mode_flag
    // Operation 0 ends the list and 5 is the reset being looked for. The others take one operand,
    // except 3 with two; these must be read exactly, or the next operation would be taken from the
    // wrong bits.
    for (uint32_t i = 0; i < 1024 && !bits.overrun; ++i) {
      const uint32_t operation = ReadUe(&bits);
      if (operation == 0) break;
      if (operation == 5) slice->resetsOrder = 1;
      if (operation == 1 || operation == 3) ReadUe(&bits);
      if (operation == 2) ReadUe(&bits);
      if (operation == 3 || operation == 6) ReadUe(&bits);
      if (operation == 4) ReadUe(&bits);
    }
  }
  // A header cut short leaves the order count read, which is what counts.
  if (bits.overrun) slice->resetsOrder = 0;
  return 1;
}

// HEVC units have a two-byte header, so the payload starts at 2. Width and height are the coded
// ones: the conformance window's offsets are read but not applied.
int ParseHevcSps(const NalUnit& unit, HevcSps* sps) {
  *sps = HevcSps{};
  if (NalType(NAL_HEVC, unit) != HEVC_NAL_SPS || unit.size < 2) return 0;
  Payload payload;
  RbspReader bits;
  LoadPayload(unit, 2, &payload, &bits);
  sps->vpsId = ReadBits(&bits, 4);
  const uint32_t maxSubLayersMinus1 = ReadBits(&bits, 3);
  // The value 7 is not allowed. Refusing it also keeps the sub-layer arrays of
  // ReadProfileTierLevel in range and lets maxSubLayers fit the three bits BuildHvcC gives it.
  if (maxSubLayersMinus1 > 6) return 0;
  sps->maxSubLayers = maxSubLayersMinus1 + 1;
  sps->temporalIdNesting = static_cast<uint8_t>(ReadBits(&bits, 1));
  ReadProfileTierLevel(&bits, maxSubLayersMinus1, sps);
  sps->id = ReadUe(&bits);
  if (sps->id >= HEVC_MAX_SPS) return 0;
  sps->chromaFormat = ReadUe(&bits);
  if (sps->chromaFormat > 3) return 0;
  if (sps->chromaFormat == 3) sps->separateColourPlanes = static_cast<uint8_t>(ReadBits(&bits, 1));
  sps->width = ReadUe(&bits);
  sps->height = ReadUe(&bits);
  if (ReadBits(&bits, 1)) {  // conformance_window_flag
    for (int i = 0; i < 4; ++i) ReadUe(&bits);
  }
  sps->bitDepthLuma = ReadUe(&bits) + 8;
  sps->bitDepthChroma = ReadUe(&bits) + 8;
  const uint32_t log2MaxPocLsbMinus4 = ReadUe(&bits);
  if (sps->bitDepthLuma > 16 || sps->bitDepthChroma > 16 || log2MaxPocLsbMinus4 > 12) return 0;
  sps->log2MaxPocLsb = log2MaxPocLsbMinus4 + 4;
  if (bits.overrun) return 0;
  sps->valid = 1;
  return 1;
}

// Reads only up to the fields that decide where the order count sits in a slice header; the rest
// of the PPS is left unread.
int ParseHevcPps(const NalUnit& unit, HevcPps* pps) {
  *pps = HevcPps{};
  if (NalType(NAL_HEVC, unit) != HEVC_NAL_PPS || unit.size < 2) return 0;
  Payload payload;
  RbspReader bits;
  LoadPayload(unit, 2, &payload, &bits);
  pps->id = ReadUe(&bits);
  pps->spsId = ReadUe(&bits);
  if (pps->id >= HEVC_MAX_PPS || pps->spsId >= HEVC_MAX_SPS) return 0;
  pps->dependentSliceSegments = static_cast<uint8_t>(ReadBits(&bits, 1));
  pps->outputFlagPresent = static_cast<uint8_t>(ReadBits(&bits, 1));
  pps->extraSliceHeaderBits = ReadBits(&bits, 3);
  if (bits.overrun) return 0;
  pps->valid = 1;
  return 1;
}

// For later segments only the PPS id is read and checked, and pocLsb stays 0, so callers must look
// at firstInPicture before using the order count.
int ParseHevcSlice(const NalUnit& unit, const HevcSps* spsTable, const HevcPps* ppsTable, HevcSlice* slice) {
  *slice = HevcSlice{};
  const uint8_t type = NalType(NAL_HEVC, unit);
  if (!IsHevcSlice(type) || unit.size < 3) return 0;
  slice->nalType = type;
  const uint8_t temporalIdPlus1 = unit.data[1] & 7;
  // The header stores the temporal id plus one; zero is forbidden.
  if (temporalIdPlus1 == 0) return 0;
  slice->temporalId = static_cast<uint8_t>(temporalIdPlus1 - 1);
  Payload payload;
  RbspReader bits;
  LoadPayload(unit, 2, &payload, &bits);
  slice->firstInPicture = static_cast<uint8_t>(ReadBits(&bits, 1));
  if (IsHevcIrap(type)) ReadBits(&bits, 1);  // no_output_of_prior_pics_flag
  slice->ppsId = ReadUe(&bits);
  if (slice->ppsId >= HEVC_MAX_PPS || !ppsTable[slice->ppsId].valid) return 0;
  // Only a picture's first segment is needed; the others carry the same.
  if (!slice->firstInPicture) return 1;
  const HevcPps& pps = ppsTable[slice->ppsId];
  const HevcSps& sps = spsTable[pps.spsId];
  if (!sps.valid) return 0;
  // The PPS says how many bits an extension has put in front of the slice type. Leaving them in
  // would shift the fields that follow.
  SkipBits(&bits, pps.extraSliceHeaderBits);
  ReadUe(&bits);  // slice_type
  if (pps.outputFlagPresent) ReadBits(&bits, 1);
  if (sps.separateColourPlanes) ReadBits(&bits, 2);
  // IDR pictures store no order count. Theirs stays 0 from the clearing of the struct, which is
  // the value they have by definition.
  if (type != HEVC_NAL_IDR_W_RADL && type != HEVC_NAL_IDR_N_LP) slice->pocLsb = ReadBits(&bits, sps.log2MaxPocLsb);
  return bits.overrun ? 0 : 1;
}

namespace {

// Order counts of damaged streams may run past 32 bits: they are kept in
// range rather than overflowed.
int32_t Clamped(int64_t value) {
  return static_cast<int32_t>(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value);
}

}  // namespace

// Works out a picture's order count by the SPS's method: 0 extends a stored low part, 1 adds up
// offsets over a cycle of reference frames, 2 follows decode order. Call it once per picture in
// decode order, as it updates the state. `restart` tells that earlier pictures are all shown
// before this one. The result is the smaller of the two fields' counts.
int32_t H264PictureOrder(const H264Sps& sps, const H264Slice& slice, H264PocState* state, bool* restart) {
  const bool idr = slice.nalType == H264_NAL_IDR;
  const bool reference = slice.nalRefIdc != 0;
  *restart = idr || slice.resetsOrder;
  int64_t top = 0, bottom = 0;
  if (sps.pocType == 0) {
    if (idr || state->prevRefReset) {
      state->prevMsb = 0;
      state->prevLsb = 0;
    }
    const int32_t maxLsb = 1 << sps.log2MaxPocLsb;
    const int32_t lsb = static_cast<int32_t>(slice.pocLsb);
    // Only the low bits are stored, and the high part is chosen so that the count lands nearest
    // the previous reference picture. With maxLsb = 16 and a previous low part of 14, a stored 2
    // is 12 lower, at least half the range, so the high part goes up by 16 and the count is 18.
    int64_t msb = state->prevMsb;
    if (lsb < state->prevLsb && state->prevLsb - lsb >= maxLsb / 2)
      msb = static_cast<int64_t>(state->prevMsb) + maxLsb;
    else if (lsb > state->prevLsb && lsb - state->prevLsb > maxLsb / 2)
      msb = static_cast<int64_t>(state->prevMsb) - maxLsb;
    top = msb + lsb;
    bottom = slice.fieldPic ? top : top + slice.deltaPocBottom;
    // Non-reference pictures leave the state alone, since the next picture's low part is measured
    // against the last reference picture.
    if (reference) {
      state->prevRefReset = slice.resetsOrder;
      // After a reset the picture counts as the order's new origin.
      state->prevMsb = slice.resetsOrder ? 0 : Clamped(msb);
      state->prevLsb = slice.resetsOrder ? 0 : lsb;
    }
  } else {
    const int64_t maxFrameNum = int64_t{1} << sps.log2MaxFrameNum;
    int64_t frameNumOffset = 0;
    // A frame number below the previous one has wrapped around: with maxFrameNum = 16, going from
    // 15 to 0 adds 16 to the offset, so offset plus number keeps rising.
    if (!idr) {
      const int64_t prevOffset = state->prevReset ? 0 : state->prevFrameNumOffset;
      frameNumOffset = state->prevFrameNum > slice.frameNum ? prevOffset + maxFrameNum : prevOffset;
    }
    const int64_t frameNum = slice.frameNum;
    if (sps.pocType == 1) {
      const int64_t cycle = sps.refFramesInPocCycle;
      int64_t absFrameNum = cycle != 0 ? frameNumOffset + frameNum : 0;
      // A non-reference picture is placed from the reference frame before it, to which
      // offsetForNonRefPic is added below.
      if (!reference && absFrameNum > 0) absFrameNum -= 1;
      int64_t expected = 0;
      if (absFrameNum > 0) {
        int64_t deltaPerCycle = 0;
        for (int64_t i = 0; i < cycle; ++i) deltaPerCycle += sps.offsetForRefFrame[i];
        // With cycle offsets 2 and 4 and absFrameNum = 5, cycleCount is 4 / 2 = 2 and inCycle is
        // 0. That makes two whole cycles of 6 plus the first offset: 12 + 2 = 14. A cycle of
        // length 0 leaves absFrameNum at 0, so the division is not reached.
        const int64_t cycleCount = (absFrameNum - 1) / cycle;
        const int64_t inCycle = (absFrameNum - 1) % cycle;
        int64_t product = 0;
        // On overflow the product goes to the end of the range that matches its sign. cycleCount
        // is never negative here, so deltaPerCycle alone decides it.
        if (__builtin_mul_overflow(cycleCount, deltaPerCycle, &product)) product = deltaPerCycle < 0 ? INT64_MIN : INT64_MAX;
        expected = Clamped(product);
        for (int64_t i = 0; i <= inCycle; ++i) expected += sps.offsetForRefFrame[i];
      }
      if (!reference) expected += sps.offsetForNonRefPic;
      if (!slice.fieldPic) {
        top = expected + slice.deltaPoc[0];
        bottom = top + sps.offsetForTopToBottomField + slice.deltaPoc[1];
      } else {
        top = bottom = expected + slice.deltaPoc[0] + (slice.bottomField ? sps.offsetForTopToBottomField : 0);
      }
    } else {
      // Counts go up in steps of two per frame number, which leaves the odd ones for non-reference
      // pictures: offset 16 with number 0 gives 32 for a reference picture and 31 for another.
      top = bottom = idr ? 0 : 2 * (frameNumOffset + frameNum) - (reference ? 0 : 1);
    }
    state->prevFrameNum = slice.frameNum;
    state->prevFrameNumOffset = Clamped(frameNumOffset);
    state->prevReset = slice.resetsOrder;
  }
  // A reset makes the picture the origin of the order that follows.
  if (slice.resetsOrder) return 0;
  return Clamped(top < bottom ? top : bottom);
}

// Extends the stored low part much as method 0 of H.264 does, measured against the last picture
// that may serve as an anchor. Call it once per picture in decode order. A fresh start has a high
// part of 0 but keeps the stored low part, so a CRA or BLA picture need not begin at 0.
int32_t HevcPictureOrder(const HevcSps& sps, const HevcSlice& slice, HevcPocState* state, bool* restart) {
  const uint8_t type = slice.nalType;
  const bool idr = type == HEVC_NAL_IDR_W_RADL || type == HEVC_NAL_IDR_N_LP;
  const bool bla = type >= 16 && type <= 18;
  // IDR and BLA pictures, and the first IRAP picture of a sequence, start
  // the order afresh.
  const bool fresh = idr || bla || (IsHevcIrap(type) && !state->started);
  *restart = fresh;
  const int32_t maxLsb = 1 << sps.log2MaxPocLsb;
  const int32_t lsb = static_cast<int32_t>(slice.pocLsb);
  int32_t msb = 0;
  if (!fresh) {
    // maxLsb is a power of two, so the mask splits the anchor into low and high parts. With maxLsb
    // = 256 and an anchor of 250, a stored 4 is 246 lower and gives 256 + 4 = 260.
    const int32_t prevLsb = state->prevTid0Poc & (maxLsb - 1);
    const int32_t prevMsb = state->prevTid0Poc - prevLsb;
    msb = prevMsb;
    if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
      msb = prevMsb + maxLsb;
    else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2)
      msb = prevMsb - maxLsb;
  }
  const int32_t poc = msb + lsb;
  state->started = 1;
  // Sub-layer non-reference, RADL and RASL pictures anchor nothing.
  const bool anchors = slice.temporalId == 0 && !(type <= 14 && type % 2 == 0) && !(type >= 6 && type <= 9);
  // A fresh start anchors whatever its type, as older counts no longer relate to it.
  if (anchors || fresh) state->prevTid0Poc = poc;
  return poc;
}

namespace {

// Shows the held frame of the lowest count (the first of equal ones) next.
void TakeLowest(ReorderWindow* window, ShownFrame* out) {
  // Needs at least one held frame. The strict comparison keeps the earliest of equal counts, which
  // works because the entries stay in decode order.
  uint32_t lowest = 0;
  for (uint32_t i = 1; i < window->held; ++i)
    if (window->order[i] < window->order[lowest]) lowest = i;
  *out = {window->decodeIndex[lowest], window->nextShown++};
  // Closes the gap by shifting, not by moving the last entry in, to keep that decode order.
  for (uint32_t i = lowest + 1; i < window->held; ++i) {
    window->decodeIndex[i - 1] = window->decodeIndex[i];
    window->order[i - 1] = window->order[i];
  }
  window->held -= 1;
}

}  // namespace

// Call once per frame in decode order. On a restart the held frames go out first, because counts
// before and after it can't be compared. Between calls at most REORDER_DEPTH frames are held, so
// `out` needs room for that many; the window's arrays need one entry more, as the new frame is
// added before one is taken.
uint32_t ReorderFrame(ReorderWindow* window, int32_t order, bool restart, ShownFrame* out) {
  uint32_t emitted = restart ? FlushReorder(window, out) : 0;
  window->decodeIndex[window->held] = window->nextDecode++;
  window->order[window->held] = order;
  window->held += 1;
  // The lowest count goes: no frame later in decode order may come before it.
  if (window->held > REORDER_DEPTH) TakeLowest(window, &out[emitted++]);
  return emitted;
}

// Empties the window in display order. It is also needed once after the last frame, or the frames
// still held would never come out.
uint32_t FlushReorder(ReorderWindow* window, ShownFrame* out) {
  uint32_t emitted = 0;
  while (window->held > 0) TakeLowest(window, &out[emitted++]);
  return emitted;
}

// Lists a parameter set once per id; the first with an id stays and later ones are ignored. True
// also covers units that are no parameter set and ones that can't be parsed, so false means just
// that the list is full. The entry points at the unit's bytes, which must outlive the list.
bool AddParameterSet(NalCodec codec, const NalUnit& unit, ParameterSets* sets) {
  const uint8_t type = NalType(codec, unit);
  NalUnit* list = nullptr;
  uint32_t* count = nullptr;
  uint32_t room = 0;
  uint32_t id = 0;
  if (codec == NAL_H264 && type == H264_NAL_SPS) {
    H264Sps sps;
    if (!ParseH264Sps(unit, &sps)) return true;
    list = sets->sps, count = &sets->spsCount, room = H264_MAX_SPS, id = sps.id;
  } else if (codec == NAL_H264 && type == H264_NAL_PPS) {
    H264Pps pps;
    if (!ParseH264Pps(unit, &pps)) return true;
    list = sets->pps, count = &sets->ppsCount, room = H264_MAX_PPS, id = pps.id;
  } else if (codec == NAL_HEVC && type == HEVC_NAL_VPS && unit.size > 2) {
    // The VPS id is the top four bits behind the two-byte header, so it is taken directly without
    // a parser.
    list = sets->vps, count = &sets->vpsCount, room = HEVC_MAX_VPS, id = unit.data[2] >> 4;
  } else if (codec == NAL_HEVC && type == HEVC_NAL_SPS) {
    HevcSps sps;
    if (!ParseHevcSps(unit, &sps)) return true;
    list = sets->sps, count = &sets->spsCount, room = HEVC_MAX_SPS, id = sps.id;
  } else if (codec == NAL_HEVC && type == HEVC_NAL_PPS) {
    HevcPps pps;
    if (!ParseHevcPps(unit, &pps)) return true;
    list = sets->pps, count = &sets->ppsCount, room = HEVC_MAX_PPS, id = pps.id;
  } else {
    return true;
  }
  // The list keeps only the units, so ids are found by parsing the listed ones again. Looking for
  // a repeat before testing the room lets a full list still accept a set it already holds.
  for (uint32_t i = 0; i < *count; ++i) {
    uint32_t listedId = 0;
    const NalUnit& listed = list[i];
    if (codec == NAL_H264 && type == H264_NAL_SPS) {
      H264Sps sps;
      ParseH264Sps(listed, &sps);
      listedId = sps.id;
    } else if (codec == NAL_H264) {
      H264Pps pps;
      ParseH264Pps(listed, &pps);
      listedId = pps.id;
    } else if (type == HEVC_NAL_VPS) {
      listedId = listed.data[2] >> 4;
    } else if (type == HEVC_NAL_SPS) {
      HevcSps sps;
      ParseHevcSps(listed, &sps);
      listedId = sps.id;
    } else {
      HevcPps pps;
      ParseHevcPps(listed, &pps);
      listedId = pps.id;
    }
    if (listedId == id) return true;
  }
  if (*count >= room) return false;
  list[(*count)++] = unit;
  return true;
}

// Writes the record with the profile and level of the first SPS. Returns 0, possibly after writing
// part of `out`, when a kind of set is missing, the first SPS can't be parsed or the room runs
// out. The SPS count has five bits in the record and the PPS count eight, hence the limits of 31
// and 255.
size_t BuildAvcC(const ParameterSets& sets, unsigned char* out, size_t outSize) {
  if (sets.spsCount == 0 || sets.ppsCount == 0 || sets.spsCount > 31 || sets.ppsCount > 255 || outSize < 7)
    return 0;
  H264Sps sps;
  if (!ParseH264Sps(sets.sps[0], &sps)) return 0;
  out[0] = 1;
  out[1] = sps.profile;
  out[2] = sps.constraints;
  out[3] = sps.level;
  out[4] = 0xFC | 3;  // 4-byte lengths
  out[5] = static_cast<unsigned char>(0xE0 | sets.spsCount);
  size_t at = 6;
  for (uint32_t i = 0; i < sets.spsCount; ++i)
    if (!PutUnit(out, outSize, &at, sets.sps[i])) return 0;
  if (at + 1 > outSize) return 0;
  out[at++] = static_cast<unsigned char>(sets.ppsCount);
  for (uint32_t i = 0; i < sets.ppsCount; ++i)
    if (!PutUnit(out, outSize, &at, sets.pps[i])) return 0;
  // The high profiles add their chroma format and bit depths.
  if (sps.profile == 100 || sps.profile == 110 || sps.profile == 122 || sps.profile == 144) {
    if (at + 4 > outSize) return 0;
    out[at++] = static_cast<unsigned char>(0xFC | sps.chromaFormat);
    out[at++] = static_cast<unsigned char>(0xF8 | (sps.bitDepthLuma - 8));
    out[at++] = static_cast<unsigned char>(0xF8 | (sps.bitDepthChroma - 8));
    // No SPS extension units follow.
    out[at++] = 0;
  }
  return at;
}

// Writes a fixed head of 23 bytes, filled from the first SPS, then one array for each kind of
// parameter set. All three kinds are required. As with BuildAvcC, a return of 0 may leave `out`
// partly written.
size_t BuildHvcC(const ParameterSets& sets, unsigned char* out, size_t outSize) {
  if (sets.vpsCount == 0 || sets.spsCount == 0 || sets.ppsCount == 0 || outSize < 23) return 0;
  HevcSps sps;
  if (!ParseHevcSps(sets.sps[0], &sps)) return 0;
  out[0] = 1;
  out[1] = static_cast<unsigned char>(sps.profileSpace << 6 | sps.tier << 5 | sps.profile);
  StoreBE32(out + 2, sps.compatibility);
  StoreBE16(out + 6, static_cast<uint16_t>(sps.constraints >> 32));
  StoreBE32(out + 8, static_cast<uint32_t>(sps.constraints));
  out[12] = sps.level;
  StoreBE16(out + 13, 0xF000);  // min_spatial_segmentation_idc 0
  out[15] = 0xFC;               // parallelism unknown
  out[16] = static_cast<unsigned char>(0xFC | sps.chromaFormat);
  out[17] = static_cast<unsigned char>(0xF8 | (sps.bitDepthLuma - 8));
  out[18] = static_cast<unsigned char>(0xF8 | (sps.bitDepthChroma - 8));
  StoreBE16(out + 19, 0);  // frame rate unknown
  // Holds the number of sub-layers, the nesting flag and, in the low two bits, the length size
  // minus one: 3 for 4-byte lengths. One nested sub-layer gives 8 | 4 | 3 = 15.
  out[21] = static_cast<unsigned char>(sps.maxSubLayers << 3 | sps.temporalIdNesting << 2 | 3);
  out[22] = 3;
  size_t at = 23;
  const struct {
    uint8_t type;
    const NalUnit* units;
    uint32_t count;
  } arrays[] = {{HEVC_NAL_VPS, sets.vps, sets.vpsCount},
                {HEVC_NAL_SPS, sets.sps, sets.spsCount},
                {HEVC_NAL_PPS, sets.pps, sets.ppsCount}};
  for (const auto& array : arrays) {
    if (at + 3 > outSize) return 0;
    // Complete: every set of the type is here.
    out[at] = static_cast<unsigned char>(0x80 | array.type);
    PutBE16At(out + at + 1, array.count);
    at += 3;
    for (uint32_t i = 0; i < array.count; ++i)
      if (!PutUnit(out, outSize, &at, array.units[i])) return 0;
  }
  return at;
}

// Gives the length size and the parameter sets as pointers into the record. On 0 the outputs may
// already be partly filled and must not be used. Bytes behind the PPS list, such as the high
// profiles' additions, are not looked at.
int ReadAvcC(const unsigned char* record, size_t size, uint32_t* lengthSize, ParameterSets* sets) {
  *sets = ParameterSets{};
  if (size < 7 || record[0] != 1) return 0;
  *lengthSize = (record[4] & 3u) + 1;
  // Two bits can express a length of 3 bytes, which NextPrefixedUnit doesn't take either.
  if (*lengthSize == 3) return 0;
  size_t at = 6;
  if (!ReadUnitList(record, size, &at, record[5] & 0x1Fu, sets->sps, H264_MAX_SPS, &sets->spsCount)) return 0;
  if (at + 1 > size) return 0;
  const uint32_t ppsCount = record[at++];
  return ReadUnitList(record, size, &at, ppsCount, sets->pps, H264_MAX_PPS, &sets->ppsCount) ? 1 : 0;
}

// Works like ReadAvcC, but the sets come in arrays labelled with their unit type. The arrays may
// be in any order, and several of one type add to the same list.
int ReadHvcC(const unsigned char* record, size_t size, uint32_t* lengthSize, ParameterSets* sets) {
  *sets = ParameterSets{};
  if (size < 23 || record[0] != 1) return 0;
  *lengthSize = (record[21] & 3u) + 1;
  if (*lengthSize == 3) return 0;
  size_t at = 23;
  for (uint32_t a = 0, arrays = record[22]; a < arrays; ++a) {
    if (at + 3 > size) return 0;
    const uint8_t type = record[at] & 0x3F;
    const uint32_t count = LoadBE16(record + at + 1);
    at += 3;
    // Types other than the three also end up at the PPS list here; the test below takes them out
    // before the list is used.
    NalUnit* list = type == HEVC_NAL_VPS ? sets->vps : type == HEVC_NAL_SPS ? sets->sps : sets->pps;
    uint32_t* listed = type == HEVC_NAL_VPS ? &sets->vpsCount : type == HEVC_NAL_SPS ? &sets->spsCount : &sets->ppsCount;
    const uint32_t room = type == HEVC_NAL_VPS ? HEVC_MAX_VPS : type == HEVC_NAL_SPS ? HEVC_MAX_SPS : HEVC_MAX_PPS;
    if (type != HEVC_NAL_VPS && type != HEVC_NAL_SPS && type != HEVC_NAL_PPS) {
      uint32_t ignored = 0;
      NalUnit none[1];
      // Arrays of other units, such as SEI, are walked with no room, which only moves `at` past
      // them.
      if (!ReadUnitList(record, size, &at, count, none, 0, &ignored)) return 0;
      continue;
    }
    if (!ReadUnitList(record, size, &at, count, list, room, listed)) return 0;
  }
  return 1;
}

// A later set replaces the one with the same id, unlike in AddParameterSet, since slices refer to
// the latest sent. A set that can't be parsed leaves the old one in place. The parsers limit the
// ids, so they are valid indexes.
void LearnParameterSet(PictureOrderState* state, const NalUnit& unit) {
  const uint8_t type = NalType(state->codec, unit);
  if (state->codec == NAL_H264) {
    if (type == H264_NAL_SPS) {
      H264Sps sps;
      if (ParseH264Sps(unit, &sps)) state->h264Sps[sps.id] = sps;
    } else if (type == H264_NAL_PPS) {
      H264Pps pps;
      if (ParseH264Pps(unit, &pps)) state->h264Pps[pps.id] = pps;
    }
  } else if (state->codec == NAL_HEVC) {
    if (type == HEVC_NAL_SPS) {
      HevcSps sps;
      if (ParseHevcSps(unit, &sps)) state->hevcSps[sps.id] = sps;
    } else if (type == HEVC_NAL_PPS) {
      HevcPps pps;
      if (ParseHevcPps(unit, &pps)) state->hevcPps[pps.id] = pps;
    } else if (type == HEVC_NAL_EOS) {
      // After an end of sequence the next IRAP picture counts as the first again, so even a CRA
      // picture restarts the order.
      state->hevc.started = 0;
    }
  }
}

void StartFrameOrder(FrameOrderScan* scan) { *scan = {0, false, false, false, FRAME_NO_PICTURE}; }

// Takes a frame's units one by one and returns false once the rest can't change the result. Order
// state moves only when a slice has been parsed and begins a picture, so a failed slice leaves it
// as it was. A failure replaces a result reached earlier in the same frame.
bool TakeOrderUnit(PictureOrderState* state, const NalUnit& unit, FrameOrderScan* scan) {
  if (scan->settled) return false;
  if (unit.size == 0) return true;
  const auto settle = [scan](FrameOrderResult result) {
    scan->settled = true;
    scan->result = result;
    return false;
  };
  const uint8_t type = NalType(state->codec, unit);
  int32_t pictureOrder = 0;
  bool pictureRestart = false;
  if (state->codec == NAL_H264 && (type == H264_NAL_SLICE || type == H264_NAL_IDR)) {
    // Reads ahead to the third code of the header, the PPS id, so that a missing parameter set can
    // be told from a damaged slice: ParseH264Slice returns 0 for both. The short limit saves
    // unescaping a larger part of the slice for three codes.
    const uint32_t ppsId = [&] {
      Payload payload;
      RbspReader bits;
      LoadPayload(unit, 1, &payload, &bits, THREE_CODES_BYTES);
      ReadUe(&bits);
      ReadUe(&bits);
      return ReadUe(&bits);
    }();
    if (ppsId >= H264_MAX_PPS || !state->h264Pps[ppsId].valid || !state->h264Sps[state->h264Pps[ppsId].spsId].valid)
      return settle(FRAME_NO_PARAMETERS);
    H264Slice slice;
    if (!ParseH264Slice(unit, state->h264Sps, state->h264Pps, &slice)) return settle(FRAME_DAMAGED);
    // A picture's later slices repeat what its first one says.
    if (slice.firstMb != 0) return true;
    const H264Sps& sps = state->h264Sps[state->h264Pps[slice.ppsId].spsId];
    pictureOrder = H264PictureOrder(sps, slice, &state->h264, &pictureRestart);
  } else if (state->codec == NAL_HEVC && IsHevcSlice(type)) {
    HevcSlice slice;
    if (!ParseHevcSlice(unit, state->hevcSps, state->hevcPps, &slice)) {
      // Tell a missing parameter set from a damaged header.
      Payload payload;
      RbspReader bits;
      LoadPayload(unit, 2, &payload, &bits);
      ReadBits(&bits, 1);
      if (IsHevcIrap(type)) ReadBits(&bits, 1);
      const uint32_t ppsId = ReadUe(&bits);
      if (ppsId >= HEVC_MAX_PPS || !state->hevcPps[ppsId].valid || !state->hevcSps[state->hevcPps[ppsId].spsId].valid)
        return settle(FRAME_NO_PARAMETERS);
      return settle(FRAME_DAMAGED);
    }
    // Later segments are skipped before HevcPictureOrder, which must run once per picture.
    if (!slice.firstInPicture) return true;
    const HevcSps& sps = state->hevcSps[state->hevcPps[slice.ppsId].spsId];
    pictureOrder = HevcPictureOrder(sps, slice, &state->hevc, &pictureRestart);
  } else {
    LearnParameterSet(state, unit);
    return true;
  }
  // A frame may hold two field pictures. It takes the lower count, 8 for fields of 8 and 9, and
  // the first one's restart, as a second field that restarts nothing must not hide that the first
  // did.
  if (!scan->pictures || pictureOrder < scan->order) scan->order = pictureOrder;
  if (!scan->pictures) scan->restart = pictureRestart;
  scan->pictures = true;
  scan->result = FRAME_ORDERED;
  return true;
}

// Order and restart mean something only when the result is FRAME_ORDERED; otherwise they may be
// the starting values or come from a picture before the failure.
FrameOrderResult FinishFrameOrder(const FrameOrderScan* scan, int32_t* order, bool* restart) {
  *order = scan->order;
  *restart = scan->restart;
  return scan->result;
}

// Runs the whole scan over a frame held in memory. A lengthSize of 0 in the state selects start
// codes, any other value length prefixes. Parameter sets found in the frame are learned on the way
// and stay for later frames.
FrameOrderResult FramePictureOrder(PictureOrderState* state, const unsigned char* frame, size_t size,
                                   int32_t* order, bool* restart) {
  FrameOrderScan scan;
  StartFrameOrder(&scan);
  size_t position = 0;
  for (;;) {
    NalUnit unit;
    if (state->lengthSize == 0) {
      if (!NextAnnexBUnit(frame, size, &position, &unit)) break;
    } else {
      const int next = NextPrefixedUnit(frame, size, state->lengthSize, &position, &unit);
      if (next < 0) {
        // A broken prefix leaves no way to find the next unit, so the frame counts as damaged even
        // when a picture was already ordered. The order state keeps what that picture changed.
        scan.result = FRAME_DAMAGED;
        break;
      }
      if (next == 0) break;
    }
    if (!TakeOrderUnit(state, unit, &scan)) break;
  }
  return FinishFrameOrder(&scan, order, restart);
}
