// The configuration record of length-prefixed video, kept whole: the
// conversion puts its parameter sets into the AVI stream.
#include <cstdlib>

#include "platform/messages.h"
#include "quicktime/read/movie_read.h"

namespace {

// A video sample description's fields before its atoms: size, format,
// reserved, reference index and 70 bytes of video fields.
constexpr int64_t kVideoFieldsBytes = 86;

}  // namespace

int ReadVideoConfiguration(MovTrack* track, FileHandle file, int64_t fieldsEnd, int64_t end) {
  const VideoDescription* description = track->videoDescription;
  const LengthPrefixedCodec* codec = description ? LengthPrefixedCodecFor(description->dataFormat) : nullptr;
  if (!codec) return 1;
  const int64_t back = FileTell(file);
  if (back < 0) return 0;
  // The description ends where its size says, within the stsd atom.
  int64_t entryEnd = fieldsEnd - kVideoFieldsBytes + description->descriptionSize;
  if (entryEnd > end) entryEnd = end;
  int found = 0;
  for (int64_t at = fieldsEnd; !found && entryEnd - at >= 8;) {
    unsigned char head[8];
    if (FileSeek(file, at, FILE_SEEK_SET) != at || !ReadBytes(file, head, sizeof head)) return 0;
    const uint32_t size = LoadBE32(head);
    if (size < 8 || size > entryEnd - at) break;
    if (LoadLE32(head + 4) == codec->configurationAtom) {
      const uint32_t length = size - 8;
      if (length > MAX_NAL_CONFIGURATION) break;
      track->configuration = static_cast<unsigned char*>(calloc(length ? length : 1, 1));
      if (!track->configuration) {
        DisplayMessage(MSG_ERROR, "Insufficient Memory");
        return 0;
      }
      if (length && !ReadBytes(file, track->configuration, length)) return 0;
      track->configurationAtom = codec->configurationAtom;
      track->configurationLength = length;
      found = 1;
    }
    at += size;
  }
  return FileSeek(file, back, FILE_SEEK_SET) == back;
}
