// H.264 and HEVC bitstreams as both formats carry them: NAL units behind
// start codes (AVI) or behind length prefixes (movies, and AVI files made
// from them), the parameter sets and slice headers as far as the containers
// need them, and the avcC and hvcC records built from the parameter sets.
// Plain functions over byte buffers; nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

enum NalCodec { NAL_NONE = 0, NAL_H264 = 1, NAL_HEVC = 2 };

constexpr uint8_t H264_NAL_SLICE = 1;
constexpr uint8_t H264_NAL_IDR = 5;
constexpr uint8_t H264_NAL_SPS = 7;
constexpr uint8_t H264_NAL_PPS = 8;
constexpr uint8_t HEVC_NAL_IDR_W_RADL = 19;
constexpr uint8_t HEVC_NAL_IDR_N_LP = 20;
constexpr uint8_t HEVC_NAL_VPS = 32;
constexpr uint8_t HEVC_NAL_SPS = 33;
constexpr uint8_t HEVC_NAL_PPS = 34;
constexpr uint8_t HEVC_NAL_EOS = 36;

constexpr uint32_t H264_MAX_SPS = 32;
constexpr uint32_t H264_MAX_PPS = 256;
constexpr uint32_t HEVC_MAX_VPS = 16;
constexpr uint32_t HEVC_MAX_SPS = 16;
constexpr uint32_t HEVC_MAX_PPS = 64;

struct NalUnit {
  const unsigned char* data;  // from the NAL unit header on
  size_t size;
};

// The type of a unit from its header byte(s); 0xFF for an empty unit.
uint8_t NalType(NalCodec codec, const NalUnit& unit);

// ---- Framing ----
// True when the bytes begin with a start code (00 00 01, or 00 00 00 01).
bool StartsWithStartCode(const unsigned char* bytes, size_t size);
// The next unit of a frame in start codes from *position on; false when
// none is left. Bytes before the first start code and the zero bytes that
// trail a unit belong to no unit.
bool NextAnnexBUnit(const unsigned char* bytes, size_t size, size_t* position, NalUnit* unit);
// The next unit of a frame of units behind big-endian lengths of
// lengthSize bytes (1, 2 or 4). 1: a unit; 0: the frame is done; -1: a
// length runs past the frame.
int NextPrefixedUnit(const unsigned char* bytes, size_t size, uint32_t lengthSize, size_t* position,
                     NalUnit* unit);
// The most bytes AnnexBToPrefixed can make of `size` bytes.
inline size_t PrefixedBound(size_t size) { return size + size / 3 + 4; }
// Rewrites a frame in start codes as units behind 4-byte lengths into out
// (PrefixedBound(size) bytes suffice); the bytes written, 0 when out is too
// small or a unit is too long for its length. in may be the last size bytes
// of those PrefixedBound(size): every unit takes at least 4 of its bytes, so
// the units written never reach the bytes still to be read.
size_t AnnexBToPrefixed(const unsigned char* in, size_t size, unsigned char* out, size_t outSize);

// A frame in start codes put behind 4-byte lengths where it lies, for a
// gathered write: no unit moves. Each length goes into the 4 bytes in front
// of its unit where they hold no byte of a unit (a 4-byte start code, or
// the zeros trailing the unit before), else into one of `lengths`. A frame
// in 4-byte start codes throughout becomes one piece.
constexpr uint32_t PREFIXED_PIECES = 256;
struct PrefixedPieces {
  unsigned char* frame;
  size_t free;  // offset in the frame from which no byte is the output's yet
  NalUnit pieces[PREFIXED_PIECES];  // the output, in order
  uint32_t count;
  unsigned char lengths[PREFIXED_PIECES / 2][4];
  uint32_t lengthCount;
  size_t bytes;  // of the pieces
};
void StartPrefixedPieces(PrefixedPieces* pieces, unsigned char* frame);
// Adds the frame's next nonempty unit (under 4 GiB), as NextAnnexBUnit finds it; false
// when the pieces are full: they are written out, EmptyPrefixedPieces, and
// the unit is added again.
bool AddPrefixedUnit(PrefixedPieces* pieces, const NalUnit& unit);
void EmptyPrefixedPieces(PrefixedPieces* pieces);

// ---- Parsing ----
// The unit's payload without emulation prevention bytes (00 00 03 -> 00 00),
// as far as outSize bytes go; the bytes written.
size_t UnescapeNal(const unsigned char* nal, size_t size, unsigned char* out, size_t outSize);

// Reads bits of an unescaped payload; reads past its end give zeros and set
// `overrun`.
struct RbspReader {
  const unsigned char* data;
  size_t size;
  size_t bit;
  bool overrun;
};
void StartBits(RbspReader* reader, const unsigned char* data, size_t size);
uint32_t ReadBits(RbspReader* reader, uint32_t count);  // count <= 32
uint32_t ReadUe(RbspReader* reader);                    // Exp-Golomb, up to 2^32 - 2
int32_t ReadSe(RbspReader* reader);
void SkipBits(RbspReader* reader, size_t count);

// H.264 sequence parameter set: what the avcC and picture order need.
struct H264Sps {
  uint8_t valid;
  uint8_t profile;
  uint8_t constraints;
  uint8_t level;
  uint32_t id;
  uint32_t chromaFormat;
  uint8_t separateColourPlanes;
  uint32_t bitDepthLuma;
  uint32_t bitDepthChroma;
  uint32_t log2MaxFrameNum;
  uint32_t pocType;
  uint32_t log2MaxPocLsb;
  uint8_t deltaPicOrderAlwaysZero;
  int32_t offsetForNonRefPic;
  int32_t offsetForTopToBottomField;
  uint32_t refFramesInPocCycle;
  int32_t offsetForRefFrame[255];
  uint8_t frameMbsOnly;
  uint32_t width;   // in pixels, before cropping
  uint32_t height;
};
struct H264Pps {
  uint8_t valid;
  uint32_t id;
  uint32_t spsId;
  uint8_t bottomFieldPicOrderInFramePresent;
  uint32_t refIdxL0Default;  // num_ref_idx_l0_default_active_minus1 + 1
  uint32_t refIdxL1Default;
  uint8_t weightedPred;
  uint32_t weightedBipredIdc;
  uint8_t redundantPicCntPresent;
};
// The slice header up to what picture order needs, and whether the slice's
// reference marking resets it (memory_management_control_operation 5).
struct H264Slice {
  uint8_t nalType;
  uint8_t nalRefIdc;
  uint32_t firstMb;
  uint32_t sliceType;
  uint32_t ppsId;
  uint32_t frameNum;
  uint8_t fieldPic;
  uint8_t bottomField;
  uint32_t pocLsb;
  int32_t deltaPocBottom;
  int32_t deltaPoc[2];
  uint8_t resetsOrder;
};
// 1 when parsed, 0 when damaged or out of range.
int ParseH264Sps(const NalUnit& unit, H264Sps* sps);
int ParseH264Pps(const NalUnit& unit, H264Pps* pps);
// The tables are indexed by id (H264_MAX_SPS and H264_MAX_PPS entries).
int ParseH264Slice(const NalUnit& unit, const H264Sps* spsTable, const H264Pps* ppsTable, H264Slice* slice);

// HEVC parameter sets: what the hvcC and picture order need.
struct HevcSps {
  uint8_t valid;
  uint32_t id;
  uint32_t vpsId;
  uint32_t maxSubLayers;
  uint8_t temporalIdNesting;
  // general profile, tier and level, as the hvcC copies them
  uint8_t profileSpace;
  uint8_t tier;
  uint8_t profile;
  uint32_t compatibility;
  uint64_t constraints;  // the 48 constraint indicator bits
  uint8_t level;
  uint32_t chromaFormat;
  uint8_t separateColourPlanes;
  uint32_t width;
  uint32_t height;
  uint32_t bitDepthLuma;
  uint32_t bitDepthChroma;
  uint32_t log2MaxPocLsb;
};
struct HevcPps {
  uint8_t valid;
  uint32_t id;
  uint32_t spsId;
  uint8_t dependentSliceSegments;
  uint8_t outputFlagPresent;
  uint32_t extraSliceHeaderBits;
};
struct HevcSlice {
  uint8_t nalType;
  uint8_t temporalId;
  uint8_t firstInPicture;
  uint32_t ppsId;
  uint32_t pocLsb;
};
int ParseHevcSps(const NalUnit& unit, HevcSps* sps);
int ParseHevcPps(const NalUnit& unit, HevcPps* pps);
int ParseHevcSlice(const NalUnit& unit, const HevcSps* spsTable, const HevcPps* ppsTable, HevcSlice* slice);
inline bool IsHevcSlice(uint8_t type) { return type <= 21 && !(type >= 10 && type <= 15); }
inline bool IsHevcIrap(uint8_t type) { return type >= 16 && type <= 23; }

// ---- Picture order ----
// What the order count of the next picture depends on.
struct H264PocState {
  int32_t prevMsb;
  int32_t prevLsb;
  int32_t prevFrameNumOffset;
  uint32_t prevFrameNum;
  uint8_t prevReset;     // the previous picture reset the order (types 1, 2)
  uint8_t prevRefReset;  // the previous reference picture did (type 0)
  uint8_t prevRefBottomField;
};
// The order count of the picture whose first slice this is; *restart when
// pictures before it can no longer follow it (IDR, or a reset).
int32_t H264PictureOrder(const H264Sps& sps, const H264Slice& slice, H264PocState* state, bool* restart);
struct HevcPocState {
  int32_t prevTid0Poc;
  uint8_t started;    // a picture was met since the start or an end of sequence
};
int32_t HevcPictureOrder(const HevcSps& sps, const HevcSlice& slice, HevcPocState* state, bool* restart);

// The parameter sets a stream has shown so far and the order counts' state:
// what the order of each frame needs. Large (the tables of every id): the
// caller allocates one per stream, zeroed, and sets codec and lengthSize.
struct PictureOrderState {
  NalCodec codec;
  uint32_t lengthSize;  // of the frames' length prefixes; 0: start codes
  H264Sps h264Sps[H264_MAX_SPS];
  H264Pps h264Pps[H264_MAX_PPS];
  HevcSps hevcSps[HEVC_MAX_SPS];
  HevcPps hevcPps[HEVC_MAX_PPS];
  H264PocState h264;
  HevcPocState hevc;
};
// Takes parameter sets in as the stream would (from a configuration record
// or from frames).
void LearnParameterSet(PictureOrderState* state, const NalUnit& unit);
enum FrameOrderResult {
  FRAME_DAMAGED = -1,       // a length runs past the frame, or a slice header cannot be read
  FRAME_NO_PARAMETERS = 0,  // a slice names a parameter set not met before it
  FRAME_ORDERED = 1,        // *order and *restart hold the frame's place
  FRAME_NO_PICTURE = 2,     // no slice in the frame
};
// The order count of a frame (the lowest of its pictures', as for a field
// pair), learning the parameter sets it carries on the way.
FrameOrderResult FramePictureOrder(PictureOrderState* state, const unsigned char* frame, size_t size,
                                   int32_t* order, bool* restart);
// The same, unit by unit, for a walk over the frame that does more with
// each unit than read it.
struct FrameOrderScan {
  int32_t order;
  bool restart;
  bool pictures;
  bool settled;  // damaged or missing parameters: the units left change nothing
  FrameOrderResult result;
};
void StartFrameOrder(FrameOrderScan* scan);
// Takes the frame's next unit; false once the result is settled.
bool TakeOrderUnit(PictureOrderState* state, const NalUnit& unit, FrameOrderScan* scan);
FrameOrderResult FinishFrameOrder(const FrameOrderScan* scan, int32_t* order, bool* restart);

// Puts frames from decode order into the order they are shown, over a window
// as deep as any decoder's reordering may go (a picture buffer holds at most
// 16 frames), so that memory does not grow with the stream.
constexpr uint32_t REORDER_DEPTH = 16;
struct ShownFrame {
  uint32_t decodeIndex;
  uint32_t shownIndex;
};
struct ReorderWindow {
  uint32_t decodeIndex[REORDER_DEPTH + 1];
  int32_t order[REORDER_DEPTH + 1];
  uint32_t held;
  uint32_t nextDecode;
  uint32_t nextShown;
};
// Takes the next frame in decode order with its order count (restart: no
// earlier frame is shown after it); the frames whose place is now settled
// go to out (at most REORDER_DEPTH + 1). Returns how many.
uint32_t ReorderFrame(ReorderWindow* window, int32_t order, bool restart, ShownFrame* out);
// The frames still held, in the order shown.
uint32_t FlushReorder(ReorderWindow* window, ShownFrame* out);

// ---- Configuration records ----
// Parameter sets as a configuration lists them: units of the stream.
struct ParameterSets {
  NalUnit vps[HEVC_MAX_VPS];
  NalUnit sps[H264_MAX_SPS];
  NalUnit pps[H264_MAX_PPS];
  uint32_t vpsCount;
  uint32_t spsCount;
  uint32_t ppsCount;
};
// Adds a unit if it is a parameter set not listed yet (the first of an id
// is kept); false when the lists are full.
bool AddParameterSet(NalCodec codec, const NalUnit& unit, ParameterSets* sets);
// The avcC (from the H.264 sets) or hvcC (from the HEVC sets) record, with
// 4-byte lengths, into out; its size, 0 when a set is missing or damaged or
// out is too small.
size_t BuildAvcC(const ParameterSets& sets, unsigned char* out, size_t outSize);
size_t BuildHvcC(const ParameterSets& sets, unsigned char* out, size_t outSize);
// Reads an avcC or hvcC: its length size, and its parameter sets (pointing
// into the record). 0 when damaged.
int ReadAvcC(const unsigned char* record, size_t size, uint32_t* lengthSize, ParameterSets* sets);
int ReadHvcC(const unsigned char* record, size_t size, uint32_t* lengthSize, ParameterSets* sets);
