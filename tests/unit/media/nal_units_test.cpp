/*
 * Checks the handling of H.264 and HEVC units: splitting Annex B streams at their start codes,
 * rewriting them with 4-byte lengths, reading them back, building avcC and hvcC records, and
 * working out the order in which frames are shown. Inputs are mostly hex strings, turned into
 * bytes and back so that a failure prints readable text. The rewriting is done three ways, into
 * another buffer, within one buffer and as pieces pointing into the frame, and all three must give
 * the same bytes. The order tests feed frames through one PictureOrderState in decode order and
 * let ShownPositions turn the counts into positions.
 */
#include "media/nal_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "tests/unit/media/streams.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Takes two digits a byte; an odd digit at the end is dropped. The literals passed in are split at
// unit borders only for reading, since the compiler joins them.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Size 0 gives an empty string, which is how the tables below write "nothing came out".
std::string ToHex(const unsigned char* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

// Points into the vector without copying, so the vector must outlive the unit. Callers keep theirs
// in named variables for that reason.
NalUnit Unit(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }

TEST(AnnexB, FramesBecomeLengthPrefixed) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"three-byte start codes", "0000016588" "00000141", "000000026588" "0000000141"},
      {"four-byte start codes", "000000016742" "0000000168ce", "000000026742" "0000000268ce"},
      {"zeros trailing a unit belong to none", "00000165880000" "0000000141", "000000026588" "0000000141"},
      {"bytes before the first start code are no unit", "ffee0000016588", "000000026588"},
      {"emulation prevention stays", "000001650000030100", "0000000565000003" "01"},
      {"a start code with nothing behind it", "0000016588000001", "000000026588"},
      {"no start code at all", "6588", ""},
  };
  // Each case runs twice with the same expected bytes. For the first, 000001 6588 000001 41
  // becomes 00000002 6588 00000001 41: 9 bytes grow to 11, one for each 3-byte start code.
  for (const Case& c : cases) {
    const Bytes in = FromHex(c.in);
    Bytes out(PrefixedBound(in.size()));
    const size_t written = AnnexBToPrefixed(in.data(), in.size(), out.data(), out.size());
    EXPECT_EQ(ToHex(out.data(), written), c.out) << c.name;
    // In place, from the end of the room.
    Bytes room(PrefixedBound(in.size()));
    // The input goes to the end of the buffer because the output is written from the front and can
    // be longer than what has been read. The spare bytes ahead of the input take up that growth.
    std::copy(in.begin(), in.end(), room.end() - static_cast<std::ptrdiff_t>(in.size()));
    const size_t moved = AnnexBToPrefixed(room.data() + room.size() - in.size(), in.size(), room.data(), room.size());
    EXPECT_EQ(ToHex(room.data(), moved), c.out) << c.name << ", in place";
  }
  // Units of one byte each grow the most, also in place.
  const Bytes dense = FromHex("00000101" "00000102" "00000103");
  // Three units of 4 bytes, start code included, become 5 bytes each: 12 in, 15 out. With room for
  // 14 the result is 0, not the part that would fit.
  Bytes out(PrefixedBound(dense.size()));
  EXPECT_EQ(AnnexBToPrefixed(dense.data(), dense.size(), out.data(), out.size()), 15u);
  EXPECT_EQ(AnnexBToPrefixed(dense.data(), dense.size(), out.data(), 14), 0u) << "out too small";
  std::copy(dense.begin(), dense.end(), out.end() - static_cast<std::ptrdiff_t>(dense.size()));
  EXPECT_EQ(AnnexBToPrefixed(out.data() + out.size() - dense.size(), dense.size(), out.data(), out.size()), 15u);
  EXPECT_EQ(ToHex(out.data(), 15), "0000000101" "0000000102" "0000000103");
}

// The frame as a gathered write puts it: pieces made where it lies, joined,
// written out whenever they fill; *pieces counts them.
Bytes PrefixedWhereItLies(Bytes frame, size_t* pieces) {
  auto made = std::make_unique<PrefixedPieces>();
  // frame is this function's own copy, because lengths may be written over its start codes. The
  // pieces point into it, so it has to stay in place until the last writeOut.
  StartPrefixedPieces(made.get(), frame.data());
  Bytes out;
  *pieces = 0;
  // Copies the pieces out in order, adds them to the count and empties the set for further units.
  auto writeOut = [&] {
    for (uint32_t i = 0; i < made->count; ++i) out.insert(out.end(), made->pieces[i].data, made->pieces[i].data + made->pieces[i].size);
    *pieces += made->count;
    EmptyPrefixedPieces(made.get());
  };
  size_t position = 0, bytes = 0;
  NalUnit unit;
  while (NextAnnexBUnit(frame.data(), frame.size(), &position, &unit)) {
    // NextAnnexBUnit also reports units with nothing in them. AnnexBToPrefixed writes none for
    // these, so they are left out here too.
    if (unit.size == 0) continue;
    // False means the pieces are full and this unit was not taken. The byte count is added up
    // before writeOut empties the set, and the unit is then offered again; an empty set must
    // accept it.
    if (!AddPrefixedUnit(made.get(), unit)) {
      bytes += made->bytes;
      writeOut();
      EXPECT_TRUE(AddPrefixedUnit(made.get(), unit));
    }
  }
  bytes += made->bytes;
  writeOut();
  EXPECT_EQ(bytes, out.size());
  return out;
}

// The result to compare with: the frame rewritten into a buffer of its own, sized for the worst
// case and then cut to what was written.
Bytes Prefixed(const Bytes& in) {
  Bytes out(PrefixedBound(in.size()));
  out.resize(AnnexBToPrefixed(in.data(), in.size(), out.data(), out.size()));
  return out;
}

// Lengths written where the frame lies give what rewriting it apart gives;
// a length goes in front of its unit where the frame has room for it.
TEST(AnnexB, FramesBecomeLengthPrefixedWhereTheyLie) {
  // A 4-byte length fits over a 4-byte start code, and a unit lying directly behind the piece
  // before joins it. A 3-byte code is too short, so its length becomes a piece of its own and the
  // unit another. In the mixed case that makes 1 for the first unit, 2 for the second, and none
  // for the third, whose length lies right behind the second: 3. In the empty unit case the
  // skipped start code leaves a gap, so the unit after it begins a second piece.
  struct Case {
    const char* name;
    std::string in;
    size_t pieces;
  } cases[] = {
      {"four-byte start codes: one piece", "000000016742" "0000000168ce" "000000016588aa", 1},
      {"a frame of one unit", "00000001658899", 1},
      {"three-byte start codes: a length apart each", "0000016588" "00000141", 4},
      {"mixed: the units behind four-byte ones go on the piece before", "000000016742" "00000168ce" "000000016588", 3},
      {"zeros trailing a unit make room", "0000016588" "00" "00000141", 2},
      {"bytes before the first start code make room", "ffee" "000001" "6588", 1},
      {"an empty unit", "000000016588" "00000001" "0000000141", 2},
      {"no unit", "6588", 0},
  };
  for (const Case& c : cases) {
    const Bytes in = FromHex(c.in);
    size_t pieces = 0;
    const Bytes lying = PrefixedWhereItLies(in, &pieces), apart = Prefixed(in);
    EXPECT_EQ(ToHex(lying.data(), lying.size()), ToHex(apart.data(), apart.size())) << c.name;
    EXPECT_EQ(pieces, c.pieces) << c.name;
  }
  // More units behind 3-byte start codes than the pieces hold: written out
  // as they fill.
  std::string dense;
  // All 300 units follow 3-byte start codes, so each takes two pieces, 600 in all, wherever the
  // set happens to fill up.
  for (int i = 0; i < 300; ++i) dense += i % 2 ? "00000141" : "0000016588";
  size_t pieces = 0;
  EXPECT_EQ(PrefixedWhereItLies(FromHex(dense), &pieces), Prefixed(FromHex(dense)));
  EXPECT_EQ(pieces, 600u);
}

// The scan against a plain walk over every byte, on streams dense with
// zeros and start codes, cut at every length: units found where the walk
// finds them, up to the last byte; and rewritten in place as apart.
TEST(AnnexB, ScanFindsTheUnitsAByteWalkFinds) {
  // The plain reference: it looks at each position for 00 00 01, then for the unit's end. It keeps
  // empty units, so NextAnnexBUnit has to report them as well.
  auto walk = [](const Bytes& bytes) {
    std::vector<std::string> units;
    size_t at = 0;
    const size_t size = bytes.size();
    for (;;) {
      while (at + 3 <= size && !(bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1)) ++at;
      // Fewer than three bytes are left, too few for a start code. The tests add to the position
      // instead of subtracting from the size, which would wrap for streams under three bytes.
      if (at + 3 > size) return units;
      // A unit ends at 00 00 00 as well as at 00 00 01, but not at 00 00 03. Bytes after such a
      // run of zeros belong to no unit until the next start code: 000001 65 000000 80 000001 41
      // gives 65 and 41.
      const size_t begin = at + 3;
      size_t end = begin;
      while (end + 3 <= size && !(bytes[end] == 0 && bytes[end + 1] == 0 && bytes[end + 2] <= 1)) ++end;
      // No end was found, so the unit takes the last bytes too. Only here can the trimming below
      // find zeros: before an end mark the loop would already have stopped at the earlier zero.
      if (end + 3 > size) end = size;
      at = end;
      while (end > begin && bytes[end - 1] == 0) --end;
      units.push_back(ToHex(bytes.data() + begin, end - begin));
    }
  };
  const unsigned char kinds[] = {0, 0, 0, 1, 3, 0x65, 0x80, 0xff};
  // A fixed seed gives the same streams on every run, so a failure can be repeated. The bytes are
  // picked from bits 16 and up, as the low bits of such a generator repeat after short periods.
  uint32_t seed = 12345;
  for (int round = 0; round < 200; ++round) {
    // Short ones, and ones long enough for the wide scan and its edges.
    Bytes bytes(1 + round % 40 + (round / 40) * 37);
    // Every other one with few zeros, so that whole stretches hold no pair.
    const bool sparse = round % 2 == 1;
    for (unsigned char& byte : bytes) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t pick = (seed >> 16) % 16;
      // Sparse rounds give a zero for 2 picks in 16 and a one for 1; the dense rounds draw a zero
      // 3 times in 8.
      byte = sparse ? (pick < 2 ? 0 : pick == 2 ? 1 : 0x65) : kinds[(seed >> 16) % sizeof kinds];
    }
    std::vector<std::string> units;
    size_t position = 0;
    NalUnit unit;
    while (NextAnnexBUnit(bytes.data(), bytes.size(), &position, &unit)) units.push_back(ToHex(unit.data, unit.size));
    EXPECT_EQ(units, walk(bytes)) << ToHex(bytes.data(), bytes.size());
    // After the last unit the position must stand at the end of the stream, even if zeros were
    // trimmed or no unit was found.
    EXPECT_EQ(position, bytes.size());
    // Rewritten in place as apart.
    Bytes apart(PrefixedBound(bytes.size())), room(PrefixedBound(bytes.size()));
    const size_t written = AnnexBToPrefixed(bytes.data(), bytes.size(), apart.data(), apart.size());
    std::copy(bytes.begin(), bytes.end(), room.end() - static_cast<std::ptrdiff_t>(bytes.size()));
    // The sizes are compared first and stop the test if they differ, so the byte comparison below
    // covers the whole of both results.
    ASSERT_EQ(AnnexBToPrefixed(room.data() + room.size() - bytes.size(), bytes.size(), room.data(), room.size()), written);
    EXPECT_TRUE(std::equal(apart.begin(), apart.begin() + static_cast<std::ptrdiff_t>(written), room.begin()));
    // And where it lies.
    size_t pieces = 0;
    EXPECT_EQ(PrefixedWhereItLies(bytes, &pieces), Bytes(apart.begin(), apart.begin() + static_cast<std::ptrdiff_t>(written)));
  }
}

TEST(LengthPrefixed, UnitsOfEveryLengthSize) {
  struct Case {
    const char* name;
    uint32_t lengthSize;
    const char* frame;
    std::vector<std::string> units;
    bool damaged;
  } cases[] = {
      {"4-byte lengths", 4, "000000026588" "0000000141", {"6588", "41"}, false},
      {"2-byte lengths", 2, "00026588" "000141", {"6588", "41"}, false},
      {"1-byte lengths", 1, "026588" "0141", {"6588", "41"}, false},
      {"a length past the frame", 4, "000000026588" "0000000941", {"6588"}, true},
      {"a length cut short", 4, "00000002658800", {"6588"}, true},
  };
  for (const Case& c : cases) {
    const Bytes frame = FromHex(c.frame);
    std::vector<std::string> units;
    size_t position = 0;
    NalUnit unit;
    // 1 means a unit was read and -1 a damaged frame; any other value ends the frame. Units in
    // front of the damage are still handed out, as the last two cases expect.
    int next;
    while ((next = NextPrefixedUnit(frame.data(), frame.size(), c.lengthSize, &position, &unit)) == 1)
      units.push_back(ToHex(unit.data, unit.size));
    EXPECT_EQ(units, c.units) << c.name;
    EXPECT_EQ(next == -1, c.damaged) << c.name;
  }
}

TEST(Bits, EmulationPreventionAndExpGolomb) {
  // A 03 behind two zeros is dropped and the count of zeros starts again after it. Three of the 12
  // bytes go, the last one behind a run of three zeros, which leaves 9.
  const Bytes escaped = FromHex("000003010000030000000300");
  unsigned char out[16];
  const size_t size = UnescapeNal(escaped.data(), escaped.size(), out, sizeof out);
  EXPECT_EQ(ToHex(out, size), "000001000000000000");

  // 1, 010, 011, 00100, 00101, 00111: ue 0 1 2 3 4 6; as se 0 1 -1 2 -2 -3.
  const Bytes codes = FromHex("a6429c");
  const uint32_t ue[] = {0, 1, 2, 3, 4, 6};
  const int32_t se[] = {0, 1, -1, 2, -2, -3};
  RbspReader bits;
  StartBits(&bits, codes.data(), codes.size());
  for (uint32_t value : ue) EXPECT_EQ(ReadUe(&bits), value);
  EXPECT_FALSE(bits.overrun);
  // Starts again from the first bit, to read the same codes as signed: odd values k become (k + 1)
  // / 2 and even ones -k / 2, so 3 gives 2 and 6 gives -3.
  StartBits(&bits, codes.data(), codes.size());
  for (int32_t value : se) EXPECT_EQ(ReadSe(&bits), value);
  // The six codes take 22 of the 24 bits. The two zero bits left hold no complete code, so this
  // read has to run out of data.
  ReadUe(&bits);
  EXPECT_TRUE(bits.overrun) << "reads past the end are marked";
}

// ffmpeg's avcC for libx264's baseline, main and high profiles, and the
// parameter sets of the same streams.
TEST(Configuration, AvcCAsFfmpegWritesIt) {
  struct Case {
    const char* profile;
    const char* sps;
    const char* pps;
    const char* avcC;
    uint32_t pocType;
  } cases[] = {
      {"baseline", "6742c00ad902847e5c0440000003004000000783c48992", "68cb83cb20",
       "0142c00affe100176742c00ad902847e5c0440000003004000000783c4899201000568cb83cb20", 2},
      {"main", "674d400aeca1423f2e0220000003002000000303c1e244b2c0", "68ebe3cb20",
       "014d400affe10019674d400aeca1423f2e0220000003002000000303c1e244b2c001000568ebe3cb20", 0},
      {"high", "6764000aacd942847e5c0440000003004000000783c4896580", "68ebe3cb22c0",
       "0164000affe100196764000aacd942847e5c0440000003004000000783c489658001000668ebe3cb22c0fdf8f800", 0},
  };
  for (const Case& c : cases) {
    const Bytes sps = FromHex(c.sps), pps = FromHex(c.pps);
    H264Sps parsed;
    ASSERT_TRUE(ParseH264Sps(Unit(sps), &parsed)) << c.profile;
    EXPECT_EQ(parsed.pocType, c.pocType) << c.profile;
    EXPECT_EQ(parsed.width, 160u) << c.profile;
    // H.264 codes whole macroblock rows of 16 lines, so the parsed height is 8 rows, without the
    // cropping the SPS may ask for.
    EXPECT_EQ(parsed.height, 128u) << c.profile << " (before cropping)";

    auto sets = std::make_unique<ParameterSets>();
    // A set met twice is listed once.
    for (const Bytes* unit : {&sps, &pps, &sps, &pps}) ASSERT_TRUE(AddParameterSet(NAL_H264, Unit(*unit), sets.get()));
    unsigned char record[256];
    // The record must match byte for byte. Only the high profile's goes on for four more bytes
    // after its PPS.
    const size_t size = BuildAvcC(*sets, record, sizeof record);
    EXPECT_EQ(ToHex(record, size), c.avcC) << c.profile;

    // Reads the record just built, to show that both directions agree; 4 is the length size
    // AnnexBToPrefixed writes.
    auto read = std::make_unique<ParameterSets>();
    uint32_t lengthSize = 0;
    ASSERT_TRUE(ReadAvcC(record, size, &lengthSize, read.get())) << c.profile;
    EXPECT_EQ(lengthSize, 4u);
    ASSERT_EQ(read->spsCount, 1u);
    ASSERT_EQ(read->ppsCount, 1u);
    EXPECT_EQ(ToHex(read->pps[0].data, read->pps[0].size), c.pps);
  }
  auto onlySps = std::make_unique<ParameterSets>();
  const Bytes sps = FromHex(cases[1].sps);
  AddParameterSet(NAL_H264, Unit(sps), onlySps.get());
  unsigned char record[256];
  EXPECT_EQ(BuildAvcC(*onlySps, record, sizeof record), 0u) << "no PPS, no record";
  EXPECT_EQ(BuildAvcC(ParameterSets{}, record, sizeof record), 0u);
}

// ffmpeg's hvcC for libx265 (as 'hev1': its arrays are not marked complete,
// and it lists the encoder's SEI too).
TEST(Configuration, HvcCAsFfmpegWritesIt) {
  const Bytes vps = FromHex("40010c01ffff01600000030090000003000003001e959809");
  const Bytes sps = FromHex("42010101600000030090000003000003001ea014207965959a4932bc05a020000003002000000301e1");
  const Bytes pps = FromHex("4401c172b46240");
  const char* ffmpegHead = "0101600000009000000000001ef000fcfdf8f800000f";
  auto sets = std::make_unique<ParameterSets>();
  // The sets go in as PPS, SPS, VPS, yet the arrays below must come out as VPS, SPS, PPS: the
  // record's order does not depend on the order of arrival.
  for (const Bytes* unit : {&pps, &sps, &vps}) ASSERT_TRUE(AddParameterSet(NAL_HEVC, Unit(*unit), sets.get()));
  HevcSps parsed;
  ASSERT_TRUE(ParseHevcSps(Unit(sps), &parsed));
  EXPECT_EQ(parsed.width, 160u);
  EXPECT_EQ(parsed.height, 120u);
  EXPECT_EQ(parsed.log2MaxPocLsb, 8u);

  unsigned char record[512];
  const size_t size = BuildHvcC(*sets, record, sizeof record);
  // Must stop the test, because size - 23 below would wrap around for a shorter record.
  ASSERT_GT(size, 23u);
  EXPECT_EQ(ToHex(record, 22), ffmpegHead);
  EXPECT_EQ(record[22], 3) << "VPS, SPS and PPS arrays";
  const std::string arrays = ToHex(record + 23, size - 23);
  // Each array is a type byte, a 16-bit count of units, then a 16-bit length before the unit. The
  // type byte is 0x80, the mark for a complete array, plus the NAL type: a0 for the VPS, type 32.
  // The lengths 0018, 0029 and 0007 are 24, 41 and 7 bytes.
  EXPECT_EQ(arrays, "a00001" "0018" + ToHex(vps.data(), vps.size()) + "a10001" "0029" + ToHex(sps.data(), sps.size()) +
                        "a20001" "0007" + ToHex(pps.data(), pps.size()));

  auto read = std::make_unique<ParameterSets>();
  uint32_t lengthSize = 0;
  ASSERT_TRUE(ReadHvcC(record, size, &lengthSize, read.get()));
  EXPECT_EQ(lengthSize, 4u);
  EXPECT_EQ(read->vpsCount + read->spsCount + read->ppsCount, 3u);
  auto noVps = std::make_unique<ParameterSets>();
  AddParameterSet(NAL_HEVC, Unit(sps), noVps.get());
  AddParameterSet(NAL_HEVC, Unit(pps), noVps.get());
  EXPECT_EQ(BuildHvcC(*noVps, record, sizeof record), 0u) << "no VPS, no record";
}

// The shown position of every frame, in decode order.
std::vector<uint32_t> ShownOrder(NalCodec codec, const std::vector<Bytes>& frames, bool prefixed) {
  // One state serves the whole stream, since later frames rely on parameter sets that came with
  // earlier ones. A lengthSize of 0 selects Annex B frames, 4 length-prefixed ones.
  auto state = std::make_unique<PictureOrderState>();
  state->codec = codec;
  state->lengthSize = prefixed ? 4 : 0;
  ShownPositions positions;
  for (const Bytes& annexB : frames) {
    Bytes frame = annexB;
    if (prefixed) {
      frame.resize(PrefixedBound(annexB.size()));
      frame.resize(AnnexBToPrefixed(annexB.data(), annexB.size(), frame.data(), frame.size()));
    }
    int32_t order = 0;
    bool restart = false;
    EXPECT_EQ(FramePictureOrder(state.get(), frame.data(), frame.size(), &order, &restart), FRAME_ORDERED);
    positions.Take(order, restart);
  }
  return positions.Finish();
}

TEST(PictureOrder, BFramesShowAsTheEncoderOrderedThem) {
  const auto h264 = AccessUnits(NAL_H264, kH264BFrames, sizeof kH264BFrames);
  ASSERT_EQ(h264.size(), 10u);
  // Entry i is the place at which the i-th decoded frame is shown: the second one decoded comes
  // fourth, after the two decoded next.
  const std::vector<uint32_t> h264Shown = {0, 3, 1, 2, 5, 4, 6, 9, 7, 8};
  EXPECT_EQ(ShownOrder(NAL_H264, h264, false), h264Shown);
  EXPECT_EQ(ShownOrder(NAL_H264, h264, true), h264Shown) << "length-prefixed";

  const auto hevc = AccessUnits(NAL_HEVC, kHevcBFrames, sizeof kHevcBFrames);
  ASSERT_EQ(hevc.size(), 10u);
  const std::vector<uint32_t> hevcShown = {0, 3, 2, 1, 4, 8, 6, 5, 7, 9};
  EXPECT_EQ(ShownOrder(NAL_HEVC, hevc, false), hevcShown);
  EXPECT_EQ(ShownOrder(NAL_HEVC, hevc, true), hevcShown) << "length-prefixed";
}

TEST(PictureOrder, AFrameWithoutItsParameterSets) {
  const auto frames = AccessUnits(NAL_H264, kH264BFrames, sizeof kH264BFrames);
  auto state = std::make_unique<PictureOrderState>();
  state->codec = NAL_H264;
  int32_t order = 0;
  bool restart = false;
  // The second frame, before any SPS and PPS.
  EXPECT_EQ(FramePictureOrder(state.get(), frames[1].data(), frames[1].size(), &order, &restart),
            FRAME_NO_PARAMETERS);
  // The first frame brings its own SPS and PPS, so the same state can order it even after the
  // refusal above.
  EXPECT_EQ(FramePictureOrder(state.get(), frames[0].data(), frames[0].size(), &order, &restart), FRAME_ORDERED);
  EXPECT_TRUE(restart) << "an IDR frame";
  const Bytes sei = FromHex("000000010605ff00");
  EXPECT_EQ(FramePictureOrder(state.get(), sei.data(), sei.size(), &order, &restart), FRAME_NO_PICTURE);
  // Switches the state to length-prefixed frames. The length of 9 below has only 4 bytes behind
  // it, so the frame counts as damaged.
  state->lengthSize = 4;
  const Bytes cut = FromHex("0000000965880000");
  EXPECT_EQ(FramePictureOrder(state.get(), cut.data(), cut.size(), &order, &restart), FRAME_DAMAGED);
}

TEST(Reorder, TheWindowHoldsAsDeepAReorderAsDecodersMay) {
  // shown lists, for each frame in decode order, its place on screen. In the second case the frame
  // with count 32 arrives first and is shown at 16, so it must be held back until sixteen later
  // frames have gone ahead. In the restart case the counts begin again at 0, and the last three
  // frames take places 4 to 6 although their counts are lower than some before them.
  struct Case {
    const char* name;
    std::vector<int32_t> orders;  // in decode order
    std::vector<bool> restarts;   // empty: none
    std::vector<uint32_t> shown;
  } cases[] = {
      {"in order", {0, 2, 4, 6}, {}, {0, 1, 2, 3}},
      {"sixteen frames shown before the one decoded first",
       {32, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 34},
       {},
       {16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17}},
      {"a restart shows what came before it first", {0, 6, 2, 4, 0, 4, 2}, {true, false, false, false, true, false, false},
       {0, 3, 1, 2, 4, 6, 5}},
      {"equal counts keep decode order", {0, 2, 2, 1}, {}, {0, 2, 3, 1}},
  };
  for (const Case& c : cases) {
    ShownPositions positions;
    // An empty restarts list means no restarts; it is tested first so that the index never reaches
    // into an empty vector.
    for (size_t i = 0; i < c.orders.size(); ++i) positions.Take(c.orders[i], !c.restarts.empty() && c.restarts[i]);
    EXPECT_EQ(positions.Finish(), c.shown) << c.name;
  }
}

}  // namespace
