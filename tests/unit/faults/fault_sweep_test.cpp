// Every file operation of a whole conversion, in both directions, and of
// one stopped half-way, made to fail in turn: each fault must end in a
// reported failure (or, where it harms nothing, a correct result), with
// nothing new left on disk, an old destination as it was, and the source
// untouched.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/conversion.h"
#include "platform/file_faults.h"
#include "tests/support/avi_builder.h"
#include "tests/support/job_fixture.h"
#include "tests/support/mov_builder.h"
#include "tests/unit/media/streams.h"

namespace {

struct Direction {
  const char* name;
  Bytes source;
  const char* sourceTitle;
  const char* destinationTitle;
  int stopAfter;  // steps before Stop; 0 runs to the end
};

// The errors each operation is failed with.
std::vector<int> ErrorsFor(FileOperation op) {
  switch (op) {
    case FILE_OP_READ: return {EIO, FILE_FAULT_SHORT};
    case FILE_OP_WRITE:
    case FILE_OP_DISK_WRITE: return {EIO, ENOSPC, EFBIG, FILE_FAULT_SHORT};
    case FILE_OP_FLUSH:
    case FILE_OP_CLOSE: return {EIO, ENOSPC};
    // The kernel refusing to copy, or copying short, harms nothing.
    case FILE_OP_COPY: return {EIO, EXDEV, FILE_FAULT_SHORT};
    default: return {EIO};
  }
}

// Frames large enough that the kernel copies them, with 16-bit sound.
Bytes LargeFrameMovie() {
  MovRecipe recipe;
  std::vector<Bytes> pictures, sound;
  for (uint32_t i = 0; i < 2; ++i) {
    pictures.push_back(PatternBytes(96 * 64 * 3, i));
    sound.push_back(PatternBytes(2940, 1000 + i));
  }
  recipe.tracks.push_back(VideoTrackRecipe(FCC_raw, 96, 64, 24, pictures, 40, 600));
  recipe.tracks.push_back(SoundTrackRecipe(FCC_twos, 2, 16, 11025, sound));
  recipe.duration = 80;
  return BuildMovie(recipe);
}

// H.264 behind start codes, frames large enough to be read and written
// past the blocks, with 16-bit sound gathered in front of each.
Bytes ReframedAvi() {
  auto frames = AccessUnits(NAL_H264, kH264BFrames, sizeof kH264BFrames);
  frames.resize(3);
  AviRecipe recipe;
  AviStreamRecipe video = VideoStreamRecipe(FourCC("H264"), 24, 32, 32, 3);
  video.fccHandler = FourCC("H264");
  recipe.streams.push_back(video);
  recipe.streams.push_back(AudioStreamRecipe(2, 16, 11025, 3 * 735));
  recipe.dwWidth = recipe.dwHeight = 32;
  recipe.dwTotalFrames = 3;
  for (uint32_t i = 0; i < 3; ++i) {
    // A filler unit behind the picture's.
    Bytes frame = frames[i];
    frame.insert(frame.end(), {0, 0, 0, 1, 0x0C});
    frame.insert(frame.end(), 20000, 0xFF);
    recipe.chunks.push_back({MakeChunkId(1, 'w', 'b'), PatternBytes(2940, 1000 + i), 0});
    recipe.chunks.push_back({MakeChunkId(0, 'd', 'c'), frame, i == 0 ? AVIIF_KEYFRAME : 0u});
  }
  return BuildAvi(recipe);
}

// The movie's creation and modification times (mvhd, tkhd, mdhd) differ
// from run to run; everything else must not.
Bytes WithoutTimes(Bytes bytes) {
  for (const char* atom : {"mvhd", "tkhd", "mdhd"})
    for (size_t at = 0; at + 16 <= bytes.size(); at++)
      if (std::equal(atom, atom + 4, bytes.begin() + at))
        std::fill(bytes.begin() + at + 8, bytes.begin() + at + 16, 0);
  return bytes;
}

class FaultSweepTest : public JobTest {
 protected:
  struct Run {
    bool failed;
    std::vector<std::string> messages;
  };

  // A whole conversion as a front end drives it, stopped after d.stopAfter
  // steps when that is set.
  Run Convert(const Direction& d) {
    fake_.Clear();
    Run run = {true, {}};
    const std::string source = Path(d.sourceTitle);
    if (SetSource(source.c_str(), d.sourceTitle) && SetDestination(Path(d.destinationTitle).c_str(), d.destinationTitle) &&
        StartConversion()) {
      for (int i = 0; i < 10000 && ConversionRunning(); i++) {
        if (d.stopAfter && i == d.stopAfter) StopConversion();
        if (ConversionRunning() && !StepConversion(&fake_.display)) FailConversion();
      }
      run.failed = ConversionOutcome() != (d.stopAfter ? CONVERSION_STOPPED : CONVERSION_COMPLETE);
    }
    CloseSource();
    run.messages = fake_.Texts();
    return run;
  }

  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    return names;
  }
};

TEST_F(FaultSweepTest, EveryFaultLeavesTheDiskAsItWas) {
  const Direction directions[] = {
      {"AVI to movie", BuildAvi(SimpleAviRecipe(3, true)), "clip.AVI", "out.MOV", 0},
      {"movie to AVI", BuildMovie(SimpleMovieRecipe(3, true)), "clip.MOV", "out.AVI", 0},
      // Set-up and two chunks; tables, plan, headers and three chunks.
      {"AVI to movie, stopped", BuildAvi(SimpleAviRecipe(3, true)), "clip.AVI", "out.MOV", 3},
      {"movie to AVI, stopped", BuildMovie(SimpleMovieRecipe(3, true)), "clip.MOV", "out.AVI", 6},
      {"AVI to movie, frames the kernel copies", BuildAvi(SimpleAviRecipe(2, true, 96, 64)), "clip.AVI", "out.MOV",
       0},
      {"movie to AVI, frames the kernel copies", LargeFrameMovie(), "clip.MOV", "out.AVI", 0},
      {"AVI to movie, H.264 frames reframed", ReframedAvi(), "clip.AVI", "out.MOV", 0},
  };
  const Bytes old = {'o', 'l', 'd'};
  // On any disk: the kernel's copy is swept too.
  FileSetKernelCopy(FILE_KERNEL_COPY_ALWAYS);
  for (const Direction& d : directions) {
    SCOPED_TRACE(d.name);
    { std::ofstream(Path(d.sourceTitle), std::ios::binary).write(reinterpret_cast<const char*>(d.source.data()), static_cast<std::streamsize>(d.source.size())); }
    const std::string destination = Path(d.destinationTitle);

    FileResetFaults();
    const Run clean = Convert(d);
    ASSERT_FALSE(clean.failed) << testing::PrintToString(clean.messages);
    const Bytes complete = WithoutTimes(ReadWholeFile(destination));
    long calls[FILE_OP_COUNT];
    for (int op = 0; op < FILE_OP_COUNT; op++) calls[op] = FileOperationCount(static_cast<FileOperation>(op));
    // Every operation the conversion uses is swept.
    for (int op = 0; op < FILE_OP_COUNT; op++)
      RecordProperty(std::string(d.name) + " " + FileOperationName(static_cast<FileOperation>(op)),
                     static_cast<int>(calls[op]));
    for (FileOperation op : {FILE_OP_OPEN, FILE_OP_READ, FILE_OP_WRITE, FILE_OP_SEEK, FILE_OP_FLUSH, FILE_OP_CLOSE,
                             FILE_OP_RENAME, FILE_OP_DELETE, FILE_OP_DISK_WRITE, FILE_OP_COPY})
      EXPECT_GT(calls[op], 0) << FileOperationName(op);

    long faults = 0;
    for (int o = 0; o < FILE_OP_COUNT; o++) {
      const FileOperation op = static_cast<FileOperation>(o);
      for (long n = 1; n <= calls[op]; n++) {
        for (int error : ErrorsFor(op)) {
          // Every other fault lands on a conversion that is to replace an
          // older destination.
          const bool replacing = n % 2 == 0;
          std::filesystem::remove(destination);
          if (replacing) std::ofstream(destination) << "old";
          SCOPED_TRACE(std::string(FileOperationName(op)) + " #" + std::to_string(n) + " error " +
                       std::to_string(error) + (replacing ? " replacing" : ""));
          FileResetFaults();
          FileInjectFault(op, n, error);
          const Run run = Convert(d);
          FileResetFaults();
          faults++;

          EXPECT_EQ(FileOpenCount(), 0);
          EXPECT_EQ(ReadWholeFile(Path(d.sourceTitle)), d.source);
          std::set<std::string> expected = {d.sourceTitle};
          const bool exists = std::filesystem::exists(destination);
          const bool isNew = exists && WithoutTimes(ReadWholeFile(destination)) == complete;
          if (exists) expected.insert(d.destinationTitle);
          std::set<std::string> left = Entries();
          // A delete that fails leaves its file, and says so.
          if (op == FILE_OP_DELETE && left != expected) {
            EXPECT_TRUE(run.failed);
            for (const std::string& name : left)
              if (!expected.count(name)) std::filesystem::remove(Path(name));
            left = Entries();
          }
          EXPECT_EQ(left, expected);

          if (!run.failed) {
            // The fault harmed nothing: the result is whole and correct. A
            // read cut short is the end of the file to the readers, whose
            // counts are hints: the result is then that of the file cut there.
            if (!(op == FILE_OP_READ && error == FILE_FAULT_SHORT)) {
              EXPECT_TRUE(isNew);
            }
            EXPECT_TRUE(exists);
            continue;
          }
          ASSERT_FALSE(run.messages.empty());
          // The destination is the old one or none; the new one only when
          // the fault came after it was renamed into place.
          if (exists && !isNew) {
            EXPECT_TRUE(replacing);
            EXPECT_EQ(ReadWholeFile(destination), old);
          }
          if (isNew) {
            EXPECT_TRUE(op == FILE_OP_FLUSH || op == FILE_OP_OPEN || op == FILE_OP_CLOSE);
          }
          // The last message is the general one; the cause is named.
          const std::string& last = run.messages.back();
          EXPECT_TRUE(last.rfind("Conversion Failed", 0) == 0 || last.rfind("Could not open source file", 0) == 0 ||
                      last.rfind("Could not read video file headers", 0) == 0 ||
                      last.rfind("Insufficient Disk Space", 0) == 0 || last.rfind("Error reading source file", 0) == 0 ||
                      last.rfind("Unable to close temporary files", 0) == 0 ||
                      last.rfind("Could not delete temp files", 0) == 0 || last.rfind("Could not remove", 0) == 0)
              << last;
          if (error != FILE_FAULT_SHORT || op == FILE_OP_WRITE || op == FILE_OP_DISK_WRITE) {
            const std::string cause = std::string("\n") + FileErrorCause(error == FILE_FAULT_SHORT ? ENOSPC : error);
            bool named = false;
            for (const std::string& message : run.messages) named |= message.find(cause) != std::string::npos;
            EXPECT_TRUE(named) << testing::PrintToString(run.messages);
          }
        }
      }
    }
    RecordProperty(std::string(d.name) + " faults", static_cast<int>(faults));
    std::filesystem::remove(destination);
    std::filesystem::remove(Path(d.sourceTitle));
  }
  FileSetKernelCopy(FILE_KERNEL_COPY_WHERE_IT_PAYS);
}

}  // namespace
