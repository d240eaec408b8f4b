// What a video description carries besides its fields for the decoder: the
// configuration record of length-prefixed video, kept whole (the conversion
// puts its parameter sets into the AVI stream); the esds of MPEG-4 Visual,
// whose decoder specific info goes behind the AVI's bitmap header; and the
// type of any other configuration atom, by which the checks refuse codings
// an AVI file cannot describe.
#include <cstdlib>

#include "media/length_prefixed.h"
#include "platform/messages.h"
#include "quicktime/read/movie_read.h"

namespace {

// A video sample description's fields before its atoms: size, format,
// reserved, reference index and 70 bytes of video fields.
constexpr int64_t kVideoFieldsBytes = 86;

// Atoms that hold what a decoder needs before the first frame.
constexpr uint32_t kConfigurationAtoms[] = {
    FCC_esds, FCC_avcC, FCC_hvcC, FourCC("av1C"), FourCC("vpcC"), FourCC("dvcC"), FourCC("dvvC"), FourCC("glbl"),
    FourCC("SMI "),
};

bool IsConfigurationAtom(uint32_t type) {
  for (uint32_t known : kConfigurationAtoms)
    if (known == type) return true;
  return false;
}

int KeepRecord(MovTrack* track, FileHandle file, uint32_t atom, uint32_t length) {
  track->configuration = static_cast<unsigned char*>(calloc(length ? length : 1, 1));
  if (!track->configuration) {
    DisplayMessage(MSG_ERROR, "Insufficient Memory");
    return 0;
  }
  if (length && !ReadBytes(file, track->configuration, length)) return 0;
  track->configurationAtom = atom;
  track->configurationLength = length;
  return 1;
}

}  // namespace

int ReadVideoConfiguration(MovTrack* track, FileHandle file, int64_t fieldsEnd, int64_t end) {
  const VideoDescription* description = track->videoDescription;
  if (!description) return 1;
  // An inline colour table (id 0, indexed depths) stands where atoms would.
  const uint16_t depth = description->depth;
  if (description->colourTableId == 0 && (depth == 1 || depth == 2 || depth == 4 || depth == 8)) return 1;
  const LengthPrefixedCodec* codec = LengthPrefixedCodecFor(description->dataFormat);
  const int64_t back = FileTell(file);
  if (back < 0) return 0;
  // The description ends where its size says, within the stsd atom.
  int64_t entryEnd = fieldsEnd - kVideoFieldsBytes + description->descriptionSize;
  if (entryEnd > end) entryEnd = end;
  for (int64_t at = fieldsEnd; entryEnd - at >= 8;) {
    unsigned char head[8];
    if (FileSeek(file, at, FILE_SEEK_SET) != at || !ReadBytes(file, head, sizeof head)) return 0;
    const uint32_t size = LoadBE32(head);
    const uint32_t type = LoadLE32(head + 4);
    if (size < 8 || size > entryEnd - at) break;
    if (codec && type == codec->configurationAtom) {
      if (size - 8 > MAX_NAL_CONFIGURATION) break;
      if (!KeepRecord(track, file, type, size - 8)) return 0;
      break;
    }
    // Length-prefixed video goes by its own record alone.
    if (!codec && IsConfigurationAtom(type)) {
      track->configurationAtom = type;
      if (type == FCC_esds && !ReadEsdsConfig(track, file, at + 8, size)) return 0;
      break;
    }
    at += size;
  }
  return FileSeek(file, back, FILE_SEEK_SET) == back;
}
