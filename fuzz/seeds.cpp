/*
 * Builds small AVI and movie files in memory as starting inputs for the fuzzers. AviSeeds and
 * MovieSeeds start from a recipe, change the fields that lead a reader down another path, and let
 * BuildAvi or BuildMovie turn it into bytes. The codec samples at the top are shared, so the same
 * H.264 units and AAC configuration appear in both containers, framed as each expects.
 * SelectorSeeds then takes finished seeds and puts the option byte in front that FuzzConversion
 * strips off again.
 */
#include "fuzz/seeds.h"

#include "media/codecs.h"
#include "quicktime/atoms.h"
#include "tests/support/avi_builder.h"
#include "tests/support/mov_builder.h"
#include "tests/unit/media/vop_streams.h"

namespace {

// The frame's index is passed on to PatternBytes as its second argument, so a caller gives only a
// count and a size in bytes.
std::vector<Bytes> Frames(size_t count, size_t size) {
  std::vector<Bytes> frames;
  for (size_t i = 0; i < count; ++i) frames.push_back(PatternBytes(size, static_cast<uint32_t>(i)));
  return frames;
}

// The start of a 32x32 H.264 stream (libx264, main): its parameter sets, a
// key frame's slice head and a P slice's, NAL units without framing.
const Bytes kSps = {0x67, 0x4d, 0x40, 0x0a, 0xe8, 0x84, 0xb6, 0x02, 0x20, 0x00, 0x00, 0x03,
                    0x00, 0x20, 0x00, 0x00, 0x03, 0x03, 0xc1, 0xe2, 0x44, 0xa2, 0x40};
const Bytes kPps = {0x68, 0xeb, 0xe3, 0xcb, 0x20};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0xaf, 0xad, 0x6d, 0x54, 0x3e, 0xac, 0xfa, 0xc7};
const Bytes kSlice = {0x41, 0x9a, 0x26, 0xd8, 0x8c, 0xff, 0x61, 0xc6};
// AAC LC, 44100 Hz stereo; an MPEG-1 layer III frame header, 44100 Hz.
const Bytes kAudioSpecificConfig = {0x12, 0x10};
const Bytes kMp3Header = {0xFF, 0xFB, 0x90, 0x64};

// Joins NAL units into one frame, putting a start code or a big-endian 32-bit length before each
// unit. The five bytes of kPps become nine either way: 00 00 00 01 or 00 00 00 05, then the unit.
// The AVI seed uses start codes, the avc1 track lengths.
Bytes Framed(const std::vector<Bytes>& units, bool startCodes) {
  Bytes frame;
  for (const Bytes& unit : units) {
    if (startCodes) {
      frame.insert(frame.end(), {0, 0, 0, 1});
    } else {
      AppendBE32(frame, static_cast<uint32_t>(unit.size()));
    }
    frame.insert(frame.end(), unit.begin(), unit.end());
  }
  return frame;
}

Bytes Joined(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Two packets of 44.1 kHz sound, a packet a chunk, timed as ffmpeg's AVI
// writer times them; extra is what follows the WAVEFORMATEX's 16 bytes.
AviStreamRecipe PacketSound(uint16_t tag, uint16_t channels, uint32_t samplesPerPacket, const Bytes& extra) {
  // The PCM recipe supplies the base, then the fields that differ for packets are replaced. With
  // dwSampleSize 0 a chunk counts as one unit of the stream whatever its length in bytes, and
  // dwScale gives that unit's duration in samples: 1024 for AAC, 1152 for MP3.
  AviStreamRecipe sound = AudioStreamRecipe(channels, 16, 44100, 2);
  sound.wFormatTag = tag;
  sound.wBitsPerSample = 0;
  sound.dwScale = samplesPerPacket;
  sound.dwSampleSize = 0;
  sound.nBlockAlign = static_cast<uint16_t>(samplesPerPacket);
  sound.audioExtra = extra;
  return sound;
}

}  // namespace

std::vector<FuzzSeed> AviSeeds() {
  std::vector<FuzzSeed> seeds;
  seeds.push_back({"simple", BuildAvi(SimpleAviRecipe(3, true))});
  seeds.push_back({"video-only", BuildAvi(SimpleAviRecipe(2, false))});

  AviRecipe palette = SimpleAviRecipe(2, true, 4, 4);
  palette.streams[0] = VideoStreamRecipe(BI_RGB, 8, 4, 4, 2);
  // Sixteen entries of four bytes, 64 in all; biClrUsed has to give the same number of entries.
  palette.streams[0].palette = PatternBytes(16 * 4, 7);
  palette.streams[0].biClrUsed = 16;
  // The simple recipe's frame data is replaced to suit the new format: 4x4 pixels at one byte each
  // make 16 bytes, and rows of four bytes need no padding.
  for (AviChunkRecipe& chunk : palette.chunks)
    if (chunk.ckid == FourCC("00db")) chunk.data = PatternBytes(16, 3);
  seeds.push_back({"palette", BuildAvi(palette)});

  AviRecipe rec = SimpleAviRecipe(3, true);
  // Consecutive chunks share a group in pairs: chunks 0 and 1 get group 0, chunks 2 and 3 get
  // group 1.
  for (size_t i = 0; i < rec.chunks.size(); ++i) rec.chunks[i].recGroup = static_cast<int>(i / 2);
  rec.junkBeforeMovi = true;
  rec.junkInHdrl = true;
  rec.streams[0].strn = "video";
  rec.streams[1].junkInStrl = true;
  seeds.push_back({"rec-junk-strn", BuildAvi(rec)});

  AviRecipe keys = SimpleAviRecipe(4, true);
  // Counts video chunks only, so sound chunks in between do not shift the pattern. Of the four
  // frames, 0 and 3 are key frames, while 1 and 2 have their flag cleared.
  int frame = 0;
  for (AviChunkRecipe& chunk : keys.chunks)
    if (chunk.ckid == FourCC("00db")) chunk.indexFlags = (frame++ % 3 == 0) ? AVIIF_KEYFRAME : 0;
  seeds.push_back({"key-frames", BuildAvi(keys)});

  AviRecipe noIndex = SimpleAviRecipe(3, true);
  noIndex.writeIndex = false;
  // The main header's flags are cleared along with the index, so the header does not announce an
  // idx1 that is absent.
  noIndex.dwFlags = 0;
  seeds.push_back({"no-index", BuildAvi(noIndex)});

  AviRecipe stereo = SimpleAviRecipe(2, false);
  stereo.streams.push_back(AudioStreamRecipe(2, 16, 22050, 2940));
  // 2940 sample frames of 16-bit stereo take 2940 * 4 = 11760 bytes; each of the two chunks
  // carries half, 5880.
  stereo.chunks.push_back({FourCC("01wb"), PatternBytes(2940 * 4 / 2, 1)});
  stereo.chunks.push_back({FourCC("01wb"), PatternBytes(2940 * 4 / 2, 2)});
  seeds.push_back({"stereo16", BuildAvi(stereo)});

  AviRecipe twoVideo = SimpleAviRecipe(2, false);
  twoVideo.streams.push_back(VideoStreamRecipe(FourCC("cvid"), 24, 8, 8, 2));
  // The digits of a chunk id are the stream's number, so 01dc belongs to the second video stream
  // pushed above.
  twoVideo.chunks.push_back({FourCC("01dc"), PatternBytes(20, 4), AVIIF_KEYFRAME});
  twoVideo.chunks.push_back({FourCC("01dc"), PatternBytes(20, 5)});
  seeds.push_back({"two-video", BuildAvi(twoVideo)});

  AviRecipe avix = SimpleAviRecipe(2, true);
  avix.appendAvix = true;
  avix.avixChunks.push_back({FourCC("00db"), PatternBytes(192, 9)});
  seeds.push_back({"avix", BuildAvi(avix)});

  // Both forms of the OpenDML index, one file with idx1 and one without.
  AviRecipe odml = SimpleAviRecipe(2, true);
  odml.chunks[2].indexFlags = 0;
  odml.appendAvix = true;
  odml.avixChunks.push_back({FourCC("00db"), PatternBytes(192, 9), AVIIF_KEYFRAME});
  odml.avixChunks.push_back({FourCC("01wb"), PatternBytes(735, 10)});
  odml.openDmlIndex = true;
  // Counts frames over the whole file: two in the first RIFF segment and the one 00db chunk in the
  // AVIX segment.
  odml.odmlTotalFrames = 3;
  seeds.push_back({"odml", BuildAvi(odml)});
  // Continues from the recipe just built, so the AVIX chunks and the OpenDML index stay. Only the
  // index form changes and idx1 is dropped, which leaves the OpenDML index as the sole source of
  // key frames.
  odml.fieldIndex = true;
  odml.writeIndex = false;
  seeds.push_back({"odml-fields", BuildAvi(odml)});

  // H.264 with start codes and AAC with its configuration behind the format.
  AviRecipe coded = SimpleAviRecipe(0, false);
  coded.streams[0] = VideoStreamRecipe(FourCC("H264"), 24, 32, 32, 2);
  coded.streams[0].fccHandler = FourCC("H264");
  // The two bytes in front are the little-endian count of extra format bytes, here 2 for the
  // AudioSpecificConfig that follows.
  coded.streams.push_back(PacketSound(WAVE_FORMAT_AAC, 2, 1024, Joined({2, 0}, kAudioSpecificConfig)));
  // The recipe was made for zero frames, so the total is set by hand to match the two 00dc chunks
  // added below.
  coded.dwTotalFrames = 2;
  coded.chunks.push_back({FourCC("00dc"), Framed({kSps, kPps, kIdr}, true), AVIIF_KEYFRAME});
  coded.chunks.push_back({FourCC("01wb"), PatternBytes(40, 11), AVIIF_KEYFRAME});
  coded.chunks.push_back({FourCC("00dc"), Framed({kSlice}, true)});
  coded.chunks.push_back({FourCC("01wb"), PatternBytes(30, 12), AVIIF_KEYFRAME});
  seeds.push_back({"h264-aac", BuildAvi(coded)});

  // MP3 behind an MPEGLAYER3WAVEFORMAT, a frame a chunk.
  AviRecipe mp3 = SimpleAviRecipe(2, false);
  // The first two bytes give the length of the extension behind them, 12 bytes.
  mp3.streams.push_back(
      PacketSound(WAVE_FORMAT_MPEGLAYER3, 1, 1152, {12, 0, 1, 0, 2, 0, 0, 0, 0xA1, 0x01, 1, 0, 0x71, 0x05}));
  mp3.chunks.push_back({FourCC("01wb"), Joined(kMp3Header, PatternBytes(100, 13)), AVIIF_KEYFRAME});
  mp3.chunks.push_back({FourCC("01wb"), Joined(kMp3Header, PatternBytes(90, 14)), AVIIF_KEYFRAME});
  seeds.push_back({"mp3", BuildAvi(mp3)});

  // MPEG-4 Visual with B-frames across second boundaries, and a run of
  // N-VOPs: the picture headers the movie's composition offsets come from.
  const struct {
    const char* name;
    const unsigned char* stream;
    const uint32_t* sizes;
    size_t count;
  } mpeg4[] = {
      {"mpeg4-bframes", kMpeg4BFrames, kMpeg4BFramesSizes, std::size(kMpeg4BFramesSizes)},
      {"mpeg4-nvops", kMpeg4NVops, kMpeg4NVopsSizes, std::size(kMpeg4NVopsSizes)},
  };
  for (const auto& m : mpeg4) {
    AviRecipe recipe = SimpleAviRecipe(0, false);
    recipe.streams[0] = VideoStreamRecipe(FourCC("XVID"), 24, 32, 32, static_cast<uint32_t>(m.count));
    recipe.streams[0].fccHandler = FourCC("XVID");
    recipe.dwTotalFrames = static_cast<uint32_t>(m.count);
    bool first = true;
    for (const auto& picture : Mpeg4Frames(m.stream, m.sizes, m.count)) {
      // Only the first picture is flagged as a key frame; the rest get 0.
      recipe.chunks.push_back({FourCC("00dc"), Bytes(picture.begin(), picture.end()), first ? AVIIF_KEYFRAME : 0u});
      first = false;
    }
    seeds.push_back({m.name, BuildAvi(recipe)});
  }
  return seeds;
}

std::vector<FuzzSeed> MovieSeeds() {
  std::vector<FuzzSeed> seeds;
  seeds.push_back({"simple", BuildMovie(SimpleMovieRecipe(3, true))});

  MovRecipe fast = SimpleMovieRecipe(2, true);
  fast.moovFirst = true;
  fast.ftyp = true;
  fast.wide = true;
  seeds.push_back({"moov-first", BuildMovie(fast)});

  MovRecipe large = SimpleMovieRecipe(2, false);
  // Exercises the wide forms: an mdat with a 64-bit size, and version 1 headers.
  large.mdatLargeSize = true;
  large.headerVersion = 1;
  large.freeBeforeMdat = true;
  seeds.push_back({"version1-large-mdat", BuildMovie(large)});

  MovRecipe keys;
  keys.duration = 600;
  keys.tracks.push_back(VideoTrackRecipe(FourCC("cvid"), 8, 8, 24, Frames(6, 12), 40, 600, {1, 4}));
  MovTrackRecipe sound = SoundTrackRecipe(FCC_twos, 2, 16, 22050, {Bytes(400, 0), Bytes(96, 1)});
  keys.tracks.push_back(sound);
  // Entries are first chunk, samples per chunk and description. Chunk 1 holds two samples and
  // chunks from 2 on hold one, so a lookup has to move from one run to the next.
  keys.tracks[0].stsc = {{1, 2, 1}, {2, 1, 1}};
  seeds.push_back({"stss-stsc-twos", BuildMovie(keys)});

  MovRecipe palette;
  palette.duration = 80;
  palette.tracks.push_back(VideoTrackRecipe(FCC_raw, 4, 4, 8, Frames(2, 16)));
  // Here the palette belongs to the movie as a whole; the next seed puts it inside the sample
  // description instead.
  palette.ctabColours = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  seeds.push_back({"ctab", BuildMovie(palette)});

  MovRecipe inlineTable;
  inlineTable.duration = 80;
  inlineTable.tracks.push_back(VideoTrackRecipe(FCC_raw, 4, 4, 8, Frames(2, 16)));
  // An id of 0 means the colour table follows in the sample description itself, which is why the
  // table is appended as extra bytes below.
  inlineTable.tracks[0].descs[0].colourTableId = 0;
  Bytes table;
  AppendBE32(table, 0);
  AppendBE16(table, 0x8000);
  // The size field holds the last index, not the count, so 1 announces the two entries the loop
  // writes. An entry is an index and three 16-bit components, eight bytes, which makes the table 8
  // + 2 * 8 = 24 bytes.
  AppendBE16(table, 1);
  for (int i = 0; i < 2; ++i) {
    AppendBE16(table, static_cast<uint16_t>(i));
    AppendBE16(table, 0xFFFF);
    AppendBE16(table, 0);
    AppendBE16(table, 0);
  }
  inlineTable.tracks[0].descs[0].extra = table;
  seeds.push_back({"inline-ctab", BuildMovie(inlineTable)});

  MovRecipe twoDescs = SimpleMovieRecipe(2, true);
  // The copy is taken before the format changes, so the second description keeps the original
  // format and only the first becomes qx32.
  twoDescs.tracks[0].descs.push_back(twoDescs.tracks[0].descs[0]);
  twoDescs.tracks[0].descs[0].format = FourCC("qx32");
  twoDescs.tracks[1].descs[0].format = FCC_sowt;
  seeds.push_back({"two-descriptions", BuildMovie(twoDescs)});

  MovRecipe soundOnly;
  soundOnly.duration = 600;
  soundOnly.tracks.push_back(SoundTrackRecipe(FCC_raw, 1, 8, 11025, {Bytes(300, 0x80), Bytes(200, 0x81)}));
  seeds.push_back({"sound-only", BuildMovie(soundOnly)});

  MovRecipe three;
  three.duration = 600;
  three.tracks.push_back(VideoTrackRecipe(FourCC("cvid"), 8, 8, 24, Frames(2, 10)));
  // A second video track with its own frame count and sync samples, so a reader has to choose
  // between two and keep their tables apart.
  three.tracks.push_back(VideoTrackRecipe(FourCC("cvid"), 8, 8, 24, Frames(3, 20), 40, 600, {1, 3}));
  three.tracks.push_back(SoundTrackRecipe(FCC_twos, 1, 16, 8000, {Bytes(64, 0)}));
  three.udta = Atom(FourCC("name"), Bytes(4, 'a'));
  seeds.push_back({"three-tracks-udta", BuildMovie(three)});

  // 'avc1' with its avcC and 'mp4a' with an esds, as MP4 files hold them.
  MovRecipe mp4;
  mp4.duration = 80;
  mp4.ftyp = true;
  mp4.tracks.push_back(VideoTrackRecipe(FourCC("avc1"), 32, 32, 24,
                                        {Framed({kSps, kPps, kIdr}, false), Framed({kSlice}, false)}, 40, 600, {1}));
  // Bytes 1 to 3 repeat the profile, compatibility and level bytes of kSps. The low two bits of
  // 0xFF are 3, meaning four-byte unit lengths, which must agree with what Framed writes; the low
  // five bits of 0xE1 announce one SPS.
  Bytes avcC = {1, 0x4d, 0x40, 0x0a, 0xFF, 0xE1};
  AppendBE16(avcC, static_cast<uint16_t>(kSps.size()));
  avcC = Joined(avcC, kSps);
  avcC.push_back(1);
  AppendBE16(avcC, static_cast<uint16_t>(kPps.size()));
  avcC = Joined(avcC, kPps);
  mp4.tracks[0].descs[0].extra = Atom(FourCC("avcC"), avcC);
  MovTrackRecipe aacTrack = SoundTrackRecipe(FourCC("mp4a"), 2, 16, 44100, {PatternBytes(40, 15), PatternBytes(30, 16)});
  aacTrack.descs[0].extra = EsdsAtom(0x40, kAudioSpecificConfig);
  // The tables are set by hand for compressed sound: one packet per chunk, and two packets of 1024
  // samples, which gives the media duration of 2048. A common sample size of 0 makes the
  // per-sample list count, and its 40 and 30 must match the two packets' lengths.
  aacTrack.stsc = {{1, 1, 1}};
  aacTrack.stts = {{2, 1024}};
  aacTrack.stszSampleSize = 0;
  aacTrack.sampleSizes = {40, 30};
  aacTrack.mediaDuration = 2048;
  mp4.tracks.push_back(aacTrack);
  seeds.push_back({"avc1-mp4a", BuildMovie(mp4)});
  return seeds;
}

std::vector<FuzzSeed> SelectorSeeds(const std::vector<FuzzSeed>& files, bool avi) {
  std::vector<FuzzSeed> seeds;
  // 0 .AVI, 1 .MOV, 2 by content; +4 warnings, +8 palette, +16 AVI segments of 4 KiB,
  // +32 64-bit movie offsets from 4 KiB (only an AVI source makes a movie).
  const uint8_t byExtension = avi ? 0 : 1;
  // For an AVI these are 0, 4, 2, 14, 16 and 32. FuzzConversion reads 14 as title 14 % 4 = 2,
  // source.bin, with warnings and palette on.
  const uint8_t selectors[] = {byExtension, static_cast<uint8_t>(byExtension | 4), 2, static_cast<uint8_t>(2 | 4 | 8),
                               static_cast<uint8_t>(byExtension | 16), static_cast<uint8_t>(byExtension | 32)};
  for (const FuzzSeed& file : files) {
    for (uint8_t selector : selectors) {
      // A movie therefore gives five seeds per file where an AVI gives six.
      if ((selector & 32) && !avi) continue;
      Bytes bytes = {selector};
      AppendBytes(bytes, file.bytes);
      // The selector's decimal value ends the name and keeps a file's variants distinct, as in
      // avi-simple-14.
      seeds.push_back({(avi ? "avi-" : "mov-") + file.name + "-" + std::to_string(selector), bytes});
    }
  }
  return seeds;
}
