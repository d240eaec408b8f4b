// Movies as ffmpeg writes them (ftyp, wide, udta, several samples per chunk,
// extra atoms in sample descriptions) load, and the sample tables give the
// same packets that ffprobe reads.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <sstream>

#include "tests/unit/qt_read/qt_read_fixture.h"
#include "tests/support/tools.h"

namespace {

// One packet as ffprobe reports it: its file offset, its size in bytes and whether it is a key
// frame. ProbePackets fills these from ffprobe's text, and the test holds the reader's sample
// tables against them in the same order.
struct Packet {
  uint64_t pos = 0;
  uint32_t size = 0;
  bool key = false;
};

// Runs ffprobe on one stream and parses its key=value lines. The size line opens a new packet, and
// the pos and flags lines fill the last one opened, so the parse depends on size being printed
// first in each packet. The lines size=300, pos=48, flags=K__ give {48, 300, true}. A value that
// is not a number, such as N/A, makes stoul or stoull throw.
std::vector<Packet> ProbePackets(const std::string& path, const char* stream) {
  std::vector<Packet> packets;
  std::istringstream lines(Capture("ffprobe -v error -select_streams " + std::string(stream) +
                                   " -show_entries packet=pos,size,flags -of default=nw=1 '" + path + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "size") {
      packets.push_back({});
      packets.back().size = static_cast<uint32_t>(std::stoul(value));
    } else if (key == "pos" && !packets.empty()) {
      packets.back().pos = std::stoull(value);
    } else if (key == "flags" && !packets.empty()) {
      packets.back().key = value.find('K') != std::string::npos;
    }
  }
  return packets;
}

// One encoder setup and what the reader must find in its movie. The name also becomes the file
// name and the test name, so it must be unique and hold only letters, digits and underscores.
struct FfmpegCase {
  const char* name;
  const char* video;  // encoder options
  const char* audio;  // encoder options, or null for no sound
  const char* flags;  // extra muxer options
  uint32_t videoFormat;
  uint32_t soundFormat;    // as stored
  uint32_t checkedFormat;  // after the track checks
  uint16_t soundBits;
};

void PrintTo(const FfmpegCase& c, std::ostream* os) { *os << c.name; }

// Only smc_s8 has different stored and checked formats: its 8-bit sound is stored as sowt and
// becomes twos once LoadTrackTables has run. The rows with -g 5 ask for a key frame at least every
// fifth frame, so several fall within the two seconds.
const FfmpegCase kCases[] = {
    {"cinepak_s16be", "-c:v cinepak", "-c:a pcm_s16be", "", FourCC("cvid"), FCC_twos, FCC_twos, 16},
    {"cinepak_faststart", "-c:v cinepak", "-c:a pcm_s16be", "-movflags faststart", FourCC("cvid"), FCC_twos, FCC_twos, 16},
    {"qtrle_u8", "-c:v qtrle -g 5", "-c:a pcm_u8", "", FourCC("rle "), FCC_raw, FCC_raw, 8},
    {"cinepak_s16le", "-c:v cinepak", "-c:a pcm_s16le", "", FourCC("cvid"), FCC_sowt, FCC_sowt, 16},
    {"smc_s8", "-c:v smc", "-c:a pcm_s8", "", FourCC("smc "), FCC_sowt, FCC_twos, 8},
    {"rpza", "-c:v rpza", nullptr, "", FourCC("rpza"), 0, 0, 0},
    {"png", "-c:v png", "-c:a pcm_s16be", "", FourCC("png "), FCC_twos, FCC_twos, 16},
    {"mjpeg", "-c:v mjpeg", "-c:a pcm_u8", "-movflags faststart", FourCC("jpeg"), FCC_raw, FCC_raw, 8},
    {"rawvideo", "-c:v rawvideo -pix_fmt rgb24", "-c:a pcm_s16be", "", FourCC("raw "), FCC_twos, FCC_twos, 16},
    // In fragments: all of them, or the first in the moov tables.
    {"cinepak_fragments", "-c:v cinepak -g 5", "-c:a pcm_s16be", "-movflags frag_keyframe+empty_moov", FourCC("cvid"),
     FCC_twos, FCC_twos, 16},
    {"mjpeg_moov_and_fragments", "-c:v mjpeg", "-c:a pcm_u8", "-frag_duration 500000", FourCC("jpeg"), FCC_raw,
     FCC_raw, 8},
};

class FfmpegMovieTest : public MovieReaderTest, public ::testing::WithParamInterface<FfmpegCase> {};

TEST_P(FfmpegMovieTest, LoadsAndMatchesProbedPackets) {
  if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  const FfmpegCase& c = GetParam();
  const std::string path = TempPath(std::string(c.name) + ".mov");
  std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=15 ";
  if (c.audio) command += "-f lavfi -i sine=r=22050 ";
  // Both lavfi sources are endless; -t 2 ends the movie after two seconds, which at 15 frames a
  // second makes 30 video frames.
  command += std::string("-t 2 ") + c.video + " " + (c.audio ? c.audio : "") + " " + c.flags + " '" + path + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  Open(path);
  ASSERT_EQ(LoadMovie(gJob.sourceFile, &gJob.movie), 1) << ::testing::PrintToString(fake_.Texts());
  const MovieHeader* movie = gJob.movie.header;
  ASSERT_NE(movie, nullptr);
  EXPECT_NE(movie->timeScale, 0u);
  ASSERT_EQ(movie->trackCount, c.audio ? 2u : 1u);
  ASSERT_EQ(gJob.movie.videoTrack, 0);
  EXPECT_EQ(gJob.movie.soundTrack, c.audio ? 1 : -1);

  const MovTrack* video = gJob.movie.tracks[0];
  EXPECT_EQ(video->mediaType, FCC_vide);
  ASSERT_NE(video->videoDescription, nullptr);
  EXPECT_EQ(video->videoDescription->dataFormat, c.videoFormat);
  EXPECT_EQ(video->videoDescription->numberOfEntries, 1u);
  EXPECT_EQ(video->videoDescription->width, 160);
  EXPECT_EQ(video->videoDescription->height, 120);
  // Track sizes are 16.16 fixed point: 160 pixels are stored as 0x00A00000, and the shift drops
  // the fraction.
  EXPECT_EQ(video->trackHeader->trackWidth >> 16, 160u);
  EXPECT_EQ(video->trackHeader->trackHeight >> 16, 120u);
  EXPECT_EQ(video->soundDescription, nullptr);
  if (c.audio) {
    const MovTrack* sound = gJob.movie.tracks[1];
    EXPECT_EQ(sound->mediaType, FCC_soun);
    ASSERT_NE(sound->soundDescription, nullptr);
    EXPECT_EQ(sound->soundDescription->dataFormat, c.soundFormat);
    EXPECT_EQ(sound->soundDescription->numberOfChannels, 1);
    EXPECT_EQ(sound->soundDescription->sampleSize, c.soundBits);
    EXPECT_EQ(sound->soundDescription->sampleRate >> 16, 22050u);
  }

  ASSERT_EQ(LoadTrackTables(), 1) << ::testing::PrintToString(fake_.Texts());
  // A movie in fragments has its duration once the samples are read.
  EXPECT_NEAR(static_cast<double>(movie->duration) / movie->timeScale, 2.0, 0.1);
  if (c.audio) {
    EXPECT_EQ(gJob.movie.tracks[1]->soundDescription->dataFormat, c.checkedFormat);
  }
  const FileHandle file = gJob.sourceFile;
  const int64_t before = FileTell(file);

  // Every video sample where ffprobe finds its packet, key frames included.
  const std::vector<Packet> packets = ProbePackets(path, "v:0");
  ASSERT_EQ(SampleCount(Tables(0)), packets.size());
  size_t sample = 0;
  for (uint32_t chunk = 0; chunk < ChunkCount(Tables(0)); ++chunk) {
    // The lookups count differently: ChunkOffset and SampleSize take indexes from 0,
    // SamplesInChunk and IsSyncSample take numbers from 1, hence the + 1 on chunk and sample.
    uint64_t offset = ChunkOffset(Tables(0), chunk, file);
    const uint32_t samples = SamplesInChunk(Tables(0), chunk + 1, file);
    ASSERT_GT(samples, 0u) << "chunk " << chunk;
    for (uint32_t s = 0; s < samples; ++s, ++sample) {
      ASSERT_LT(sample, packets.size());
      const uint32_t size = SampleSize(Tables(0), static_cast<uint32_t>(sample), file);
      EXPECT_EQ(offset, packets[sample].pos) << "sample " << sample;
      EXPECT_EQ(size, packets[sample].size) << "sample " << sample;
      EXPECT_EQ(IsSyncSample(Tables(0), static_cast<uint32_t>(sample + 1), file), packets[sample].key ? 1 : 0)
          << "sample " << sample;
      // Samples of a chunk lie back to back, so the next one starts where this one ends: in a
      // chunk at 1000 whose first sample has 300 bytes, the second is at 1300.
      offset += size;
    }
  }
  // Catches chunks that cover fewer samples than the size table lists, which the loop alone would
  // let pass.
  EXPECT_EQ(sample, packets.size());

  if (c.audio) {
    // The sound chunks hold exactly the bytes ffprobe reads, from the first one on.
    const std::vector<Packet> sound = ProbePackets(path, "a:0");
    ASSERT_FALSE(sound.empty());
    uint64_t probed = 0;
    for (const Packet& p : sound) probed += p.size;
    // One channel was checked above, so a frame is a single sample: 2 bytes at 16 bits, 1 byte at
    // 8.
    const uint32_t frameBytes = c.soundBits / 8;
    // Sound is compared by its total, since chunks and ffprobe's packets may group the frames
    // differently. Two seconds at 22050 Hz in 16 bits come to about 88200 bytes on both sides.
    uint64_t tabled = 0;
    for (uint32_t chunk = 0; chunk < ChunkCount(Tables(1)); ++chunk) {
      tabled += uint64_t{SamplesInChunk(Tables(1), chunk + 1, file)} * frameBytes;
    }
    EXPECT_EQ(tabled, probed);
    EXPECT_EQ(ChunkOffset(Tables(1), 0, file), sound[0].pos);
  }
  EXPECT_EQ(FileTell(file), before);  // lookups put the position back
}

INSTANTIATE_TEST_SUITE_P(Codecs, FfmpegMovieTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FfmpegCase>& param) { return param.param.name; });

// A third track that is neither video nor sound makes LoadMovie fail, but the video and sound
// tracks found before it stay recorded in gJob.movie. Tracks count from 0, so the text track is
// number 2 in the message.
TEST_F(MovieReaderTest, TextTrackAfterVideoAndSoundIsRefusedAsTrackTwo) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const std::string subtitles = TempPath("subs.srt");
  FILE* srt = std::fopen(subtitles.c_str(), "w");
  ASSERT_NE(srt, nullptr);
  std::fputs("1\n00:00:00,000 --> 00:00:01,000\nHello\n\n", srt);
  std::fclose(srt);
  const std::string path = TempPath("text.mov");
  // The -map options put the tracks in the order of the inputs, video, sound, text, which the
  // track number in the message depends on.
  const std::string command =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=15 -f lavfi -i sine=r=22050 -i '" + subtitles +
      "' -map 0 -map 1 -map 2 -t 2 -c:v cinepak -c:a pcm_s16be -c:s mov_text '" + path + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  Open(path);
  EXPECT_EQ(LoadMovie(gJob.sourceFile, &gJob.movie), 0);
  EXPECT_EQ(fake_.Texts(), std::vector<std::string>{"Trak #2 is not an audio or video trak"});
  EXPECT_EQ(gJob.movie.videoTrack, 0);
  EXPECT_EQ(gJob.movie.soundTrack, 1);
}

}  // namespace
