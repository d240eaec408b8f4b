// H.264 and HEVC video of an AVI file: how its frames are framed, and the
// configuration record a movie needs, from strf and the first frame.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "avi/avi_read.h"
#include "platform/messages.h"

namespace {

// Parameter sets lead a frame: this much of the first one is enough.
constexpr uint32_t FIRST_FRAME_BYTES = 1 << 20;
constexpr size_t MAX_CONFIG_BYTES = 1 << 16;
constexpr uint8_t kH264Sei = 6;
constexpr uint8_t kH264Delimiter = 9;
constexpr uint8_t kHevcSeiPrefix = 39;

// A configuration record as movies hold it (avcC, hvcC): its first byte is
// its version, 1; start codes begin with 0.
bool IsConfigRecord(NalCodec codec, const unsigned char* bytes, uint32_t size, uint32_t* lengthSize,
                    ParameterSets* sets) {
  if (size == 0 || bytes[0] != 1) return false;
  return codec == NAL_HEVC ? ReadHvcC(bytes, size, lengthSize, sets) : ReadAvcC(bytes, size, lengthSize, sets);
}

void AddUnits(NalCodec codec, const unsigned char* bytes, size_t size, uint32_t lengthSize, ParameterSets* sets,
              PictureOrderState* order) {
  size_t position = 0;
  NalUnit unit;
  for (;;) {
    if (lengthSize == 0) {
      if (!NextAnnexBUnit(bytes, size, &position, &unit)) return;
    } else if (NextPrefixedUnit(bytes, size, lengthSize, &position, &unit) != 1) {
      return;
    }
    if (unit.size == 0) continue;
    AddParameterSet(codec, unit, sets);
    LearnParameterSet(order, unit);
  }
}

void AddListedSets(const ParameterSets& listed, ParameterSets* sets, PictureOrderState* order, NalCodec codec) {
  for (uint32_t i = 0; i < listed.vpsCount; ++i) AddParameterSet(codec, listed.vps[i], sets);
  for (uint32_t i = 0; i < listed.spsCount; ++i) {
    AddParameterSet(codec, listed.sps[i], sets);
    LearnParameterSet(order, listed.sps[i]);
  }
  for (uint32_t i = 0; i < listed.ppsCount; ++i) {
    AddParameterSet(codec, listed.pps[i], sets);
    LearnParameterSet(order, listed.pps[i]);
  }
}

void RefuseWithoutParameterSets(NalCodec codec) {
  DisplayMessageF(MSG_ERROR, "%s video without its parameter sets (%s) cannot be stored in a movie",
                  BitstreamCodecName(codec), codec == NAL_HEVC ? "VPS, SPS and PPS" : "SPS and PPS");
}

// The bytes of one uncompressed frame of the stream's bitmap header.
uint64_t DibFrameBytes(const BITMAPINFOHEADER& bmi) {
  const uint64_t width = bmi.biWidth < 0 ? 0u - static_cast<uint64_t>(bmi.biWidth) : static_cast<uint64_t>(bmi.biWidth);
  const uint64_t height = bmi.biHeight < 0 ? 0u - static_cast<uint64_t>(static_cast<int64_t>(bmi.biHeight))
                                           : static_cast<uint64_t>(bmi.biHeight);
  return (width * bmi.biBitCount + 31) / 32 * 4 * height;
}

// The codec of a frame that is no bitmap: a chunk shorter than a bitmap
// that opens with a start code and a unit only a stream's head has
// (parameter set, delimiter, SEI).
NalCodec CodecOfFrame(const unsigned char* frame, uint32_t size, uint32_t chunkSize, uint64_t dibBytes) {
  if (size == 0 || chunkSize >= dibBytes || !StartsWithStartCode(frame, size)) return NAL_NONE;
  size_t position = 0;
  NalUnit unit;
  if (!NextAnnexBUnit(frame, size, &position, &unit) || unit.size < 2 || (unit.data[0] & 0x80)) return NAL_NONE;
  // HEVC's two-byte header: layer 0, temporal id 1.
  const uint8_t hevc = NalType(NAL_HEVC, unit);
  if ((unit.data[0] & 1) == 0 && unit.data[1] == 1 && hevc >= HEVC_NAL_VPS && hevc <= kHevcSeiPrefix)
    return NAL_HEVC;
  const uint8_t h264 = NalType(NAL_H264, unit);
  if (h264 == H264_NAL_SPS || h264 == kH264Delimiter || (h264 == kH264Sei && (unit.data[0] & 0x60) == 0))
    return NAL_H264;
  return NAL_NONE;
}

// No name at all: 0 or 'DIB ' (as ffmpeg writes HEVC into AVI).
bool IsNoName(uint32_t code) { return code == 0 || code == FCC_DIB; }

int SettleStream(FileHandle file, AviFile* avi, uint32_t n) {
  AviStream* stream = avi->streams[n];
  AviVideoFormat* format = stream->videoFormat;
  const NalCodec codec = BitstreamCodec(format->bmi.biCompression);
  if (codec == NAL_NONE) return 1;
  unsigned char* frame = static_cast<unsigned char*>(std::malloc(FIRST_FRAME_BYTES));
  auto sets = std::make_unique<ParameterSets>();
  auto order = std::make_unique<PictureOrderState>();
  auto listed = std::make_unique<ParameterSets>();
  unsigned char* config = static_cast<unsigned char*>(std::malloc(MAX_CONFIG_BYTES));
  if (!frame || !config) {
    std::free(frame);
    std::free(config);
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return 0;
  }
  uint32_t size = 0, whole = 0;
  int result = 0;
  const int read = ReadStreamStart(file, avi->mainHeader->dwStreams, n, frame, FIRST_FRAME_BYTES, &size, &whole);
  if (!read) {
    DisplayMessage(MSG_ERROR, "Could not read AVI data");
  } else {
    order->codec = codec;
    // Frames as a movie holds them come with their record in strf; frames
    // in start codes may have their parameter sets there too.
    uint32_t lengthSize = 0;
    const bool record = IsConfigRecord(codec, format->codecData, format->codecDataSize, &lengthSize, listed.get());
    const bool startCodes = size == 0 || StartsWithStartCode(frame, size) || !record;
    if (startCodes) {
      lengthSize = 0;
      if (record)
        AddListedSets(*listed, sets.get(), order.get(), codec);
      else if (format->codecData)
        AddUnits(codec, format->codecData, format->codecDataSize, 0, sets.get(), order.get());
    } else {
      AddListedSets(*listed, sets.get(), order.get(), codec);
    }
    order->lengthSize = lengthSize;
    int32_t count = 0;
    bool restart = false;
    const FrameOrderResult first = FramePictureOrder(order.get(), frame, size, &count, &restart);
    // The record is built from what strf holds and the sets in the first
    // frame; later frames may bring more in-band.
    AddUnits(codec, frame, size, lengthSize, sets.get(), order.get());
    size_t configSize = 0;
    if (!startCodes) {
      configSize = format->codecDataSize <= MAX_CONFIG_BYTES ? format->codecDataSize : 0;
      if (configSize) std::memcpy(config, format->codecData, configSize);
    } else {
      configSize = codec == NAL_HEVC ? BuildHvcC(*sets, config, MAX_CONFIG_BYTES)
                                     : BuildAvcC(*sets, config, MAX_CONFIG_BYTES);
    }
    if (first == FRAME_NO_PARAMETERS && configSize != 0) {
      DisplayMessageF(MSG_ERROR, "The first %s frame comes before the parameter sets it needs, so the video cannot be stored in a movie",
                      BitstreamCodecName(codec));
    } else if (configSize == 0 || first == FRAME_NO_PARAMETERS) {
      RefuseWithoutParameterSets(codec);
    } else if (first == FRAME_DAMAGED && !startCodes) {
      DisplayMessageF(MSG_ERROR, "The first %s frame does not hold NAL units of %u-byte lengths, as its strf says",
                      BitstreamCodecName(codec), lengthSize);
    } else {
      format->bitstreamConfig = static_cast<unsigned char*>(std::malloc(configSize));
      if (!format->bitstreamConfig) {
        DisplayMessage(MSG_ERROR, "Insufficient Memory");
      } else {
        std::memcpy(format->bitstreamConfig, config, configSize);
        format->bitstreamConfigSize = static_cast<uint32_t>(configSize);
        format->bitstream = static_cast<uint8_t>(codec);
        format->lengthSize = static_cast<uint8_t>(lengthSize);
        result = 1;
      }
    }
  }
  std::free(frame);
  std::free(config);
  return result;
}

}  // namespace

int MayHoldUnnamedBitstream(const AviStream* stream) {
  if (!stream->videoFormat) return 0;
  const uint32_t codes[] = {stream->header->fccHandler, stream->videoFormat->bmi.biCompression};
  for (uint32_t code : codes)
    if (!IsNoName(code) && IsKnownVideoName(code)) return 0;
  return 1;
}

int RecogniseUnnamedBitstream(uint32_t n, AviStream* stream) {
  if (!MayHoldUnnamedBitstream(stream)) return 0;
  BITMAPINFOHEADER* bmi = &stream->videoFormat->bmi;
  const uint32_t name = !IsNoName(bmi->biCompression) ? bmi->biCompression : stream->header->fccHandler;
  // A bitmap could open with these bytes; a coding's name says it is none,
  // but without a bit count there is no bitmap size to go by.
  uint64_t dibBytes = DibFrameBytes(*bmi);
  if (!IsNoName(name) && dibBytes == 0) dibBytes = UINT64_MAX;
  const NalCodec codec = CodecOfFrame(stream->frameStart, stream->frameStartBytes, stream->firstFrameSize, dibBytes);
  if (codec == NAL_NONE) return 0;
  const uint32_t named = codec == NAL_HEVC ? FourCC("HEVC") : FourCC("H264");
  stream->header->fccHandler = named;
  bmi->biCompression = named;
  const char* label = BitstreamCodecName(codec);
  if (IsNoName(name)) {
    DisplayMessageF(MSG_WARNING, "Stream %u names no video codec but holds %s video; it is copied as %s", n, label,
                    label);
  } else {
    char chars[5] = {};
    FourCcToChars(chars, name);
    for (int i = 0; i < 4; ++i)
      if (chars[i] < 0x20 || chars[i] > 0x7E) chars[i] = '?';
    DisplayMessageF(MSG_WARNING, "Stream %u names its video codec '%s' but holds %s video; it is copied as %s", n,
                    chars, label, label);
  }
  return 1;
}

int SettleVideoBitstreams(FileHandle file, AviFile* avi) {
  if (!avi->mainHeader || !avi->streams) return 1;
  for (uint32_t i = 0; i < avi->mainHeader->dwStreams; ++i) {
    const AviStream* stream = avi->streams[i];
    if (!stream || !stream->videoFormat || stream->header->fccType != FCC_vids) continue;
    if (!SettleStream(file, avi, i)) {
      avi->refusedStream = static_cast<int32_t>(i);
      return 0;
    }
  }
  return 1;
}
