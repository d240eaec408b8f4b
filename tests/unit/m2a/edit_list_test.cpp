// Movies whose edit lists play less than their media, or later than the
// movie's start, converted to AVI: what is copied, the lengths and starts
// the stream headers give, and the warnings for what cannot be kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "avi/avi_format.h"
#include "core/job.h"
#include "platform/messages.h"
#include "tests/support/job_fixture.h"
#include "tests/support/mov_builder.h"
#include "tests/support/riff_walk.h"

namespace {

constexpr uint32_t kFrames = 10;
constexpr uint32_t kFrameTime = 60;       // of 600: ten frames a second
constexpr uint32_t kRate = 6000;          // 600 sound samples a frame
constexpr uint32_t kSamplesPerFrame = 600;

// 'cvid' frames of distinct sizes, key frames 1 and 6 (numbered from 1), and
// 8-bit mono 'raw ' sound, one chunk per frame, interleaved.
MovRecipe EditedMovie(const std::vector<MovEditRecipe>& videoEdits, const std::vector<MovEditRecipe>& soundEdits,
                      uint8_t editVersion = 0) {
  MovRecipe recipe;
  recipe.timeScale = 600;
  recipe.duration = kFrames * kFrameTime;
  std::vector<Bytes> frames, sound;
  for (uint32_t i = 0; i < kFrames; ++i) {
    frames.push_back(PatternBytes(100 + i, 10 + i));
    Bytes chunk(kSamplesPerFrame);
    for (uint32_t s = 0; s < kSamplesPerFrame; ++s) chunk[s] = static_cast<uint8_t>((i * kSamplesPerFrame + s) % 251);
    sound.push_back(chunk);
  }
  recipe.tracks.push_back(VideoTrackRecipe(FCC_cvid, 8, 8, 24, frames, kFrameTime, 600, {1, 6}));
  recipe.tracks.push_back(SoundTrackRecipe(FCC_raw, 1, 8, kRate, sound));
  recipe.tracks[0].edits = videoEdits;
  recipe.tracks[1].edits = soundEdits;
  recipe.tracks[0].editVersion = recipe.tracks[1].editVersion = editVersion;
  return recipe;
}

struct StreamSeen {
  AVIStreamHeader header;
  std::vector<Bytes> chunks;
};

struct AviSeen {
  MainAVIHeader main;
  StreamSeen video, sound;
};

AviSeen Look(const Bytes& avi) {
  AviSeen seen{};
  const AviNode riff = WalkAvi(avi);
  const AviNode* hdrl = riff.Child(FCC_hdrl);
  const AviNode* movi = riff.Child(FCC_movi);
  if (!hdrl || !movi) return seen;
  std::memcpy(&seen.main, avi.data() + hdrl->children[0].Data(), sizeof seen.main);
  StreamSeen* streams[] = {&seen.video, &seen.sound};
  for (int s = 0; s < 2; ++s) {
    const AviNode* strl = hdrl->Child(FCC_strl, s);
    if (strl) std::memcpy(&streams[s]->header, avi.data() + strl->children[0].Data(), sizeof(AVIStreamHeader));
  }
  for (const AviNode& chunk : movi->children) {
    StreamSeen* stream = (chunk.id & 0xFFFF) == ('0' | '0' << 8) ? &seen.video : &seen.sound;
    stream->chunks.push_back(Bytes(avi.begin() + chunk.Data(), avi.begin() + chunk.Data() + chunk.size));
  }
  return seen;
}

class EditListTest : public JobTest {
 protected:
  // Converts the movie; the AVI's bytes, empty when the conversion failed.
  Bytes Convert(const MovRecipe& recipe, const std::string& name) {
    const std::string source = WriteTempFile(BuildMovie(recipe), name + ".mov");
    const std::string out = Path(name + ".avi");
    SetWarnings(1);
    if (!OpenSource(source.c_str(), (name + ".mov").c_str()) || !BeginConversion(out.c_str()) || !RunConversion()) {
      CloseSource();
      return {};
    }
    CloseSource();
    return ReadWholeFile(out);
  }

  std::string Warnings() const {
    std::string all;
    for (int i = 0; i < WarningLineCount(); ++i) all += std::string(WarningLine(i)) + "\n";
    return all;
  }
};

struct EditCase {
  const char* name;
  std::vector<MovEditRecipe> video, sound;
  uint8_t version;
  // Frames copied (first, count), sound samples copied (first, count).
  uint32_t firstFrame, frames, firstSample, samples;
  uint32_t videoStart, soundStart;  // dwStart
  uint32_t microSecPerFrame;
  std::vector<std::string> warnings;  // each must be shown; none expected when empty
};

TEST_F(EditListTest, WhatTheEditListPlaysIsWhatIsCopied) {
  const int32_t kDouble = 0x00020000;
  const std::vector<EditCase> cases = {
      {"the first 0.6 s", {{360, 0}}, {{360, 0}}, 0, 0, 6, 0, 3600, 0, 0, 100000, {}},
      {"64-bit entries", {{360, 0}}, {{360, 0}}, 1, 0, 6, 0, 3600, 0, 0, 100000, {}},
      // Frame 6 (a key frame) is shown from its middle: it is copied whole,
      // and the sound waits for the half frame shown before the edit.
      {"starting inside a key frame", {{240, 330}}, {{240, 3300}}, 0, 5, 5, 3300, 2400, 0, 300, 100000, {}},
      // Frame 5 is no key frame: the copy starts at frame 1, 0.4 s sooner,
      // and the sound starts there too.
      {"starting between key frames", {{240, 240}}, {{240, 2400}}, 0, 0, 8, 0, 4800, 0, 0, 100000,
       {"The edit list of trak #0 starts between key frames",
        "  -The AVI file will start 0.400 s sooner, at the key frame before,"}},
      {"an empty first edit", {{120, -1}, {600, 0}}, {{120, -1}, {600, 0}}, 0, 0, 10, 0, 6000, 2, 1200, 100000, {}},
      // 0.15 s is a frame and a half: the video waits two frames, the
      // sound as long, so the two stay together.
      {"a delay inside a frame", {{90, -1}, {600, 0}}, {{90, -1}, {600, 0}}, 0, 0, 10, 0, 6000, 2, 1200, 100000,
       {"The streams cannot start exactly where the movie starts them",
        "  -The AVI file starts them 0.050 s later: its video starts"}},
      {"only the sound delayed", {}, {{120, -1}, {600, 0}}, 0, 0, 10, 0, 6000, 0, 1200, 100000, {}},
      {"two edits that follow on", {{300, 0}, {300, 300}}, {{300, 0}, {300, 3000}}, 0, 0, 10, 0, 6000, 0, 0, 100000,
       {}},
      {"two edits with a gap between", {{120, 0}, {120, 360}}, {{120, 0}, {120, 3600}}, 0, 0, 8, 0, 4800, 0, 0,
       100000,
       {"The edit list of trak #0 plays its media in 2 pieces",
        "The edit list of trak #1 plays its media in 2 pieces"}},
      {"twice the rate", {{360, 0, kDouble}}, {{360, 0, kDouble}}, 0, 0, 6, 0, 3600, 0, 0, 100000,
       {"The edit list of trak #0 plays its media at a rate of 2.00",
        "  -The AVI file will play it at the normal rate"}},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTest(&fake_);
    const Bytes avi = Convert(EditedMovie(c.video, c.sound, c.version), "edited");
    ASSERT_FALSE(avi.empty());
    const AviSeen seen = Look(avi);
    const MovRecipe whole = EditedMovie({}, {});
    ASSERT_EQ(seen.video.chunks.size(), c.frames);
    for (uint32_t i = 0; i < c.frames; ++i) EXPECT_EQ(seen.video.chunks[i], whole.tracks[0].chunks[c.firstFrame + i]);
    Bytes sound;
    for (const Bytes& chunk : seen.sound.chunks) AppendBytes(sound, chunk);
    ASSERT_EQ(sound.size(), c.samples);
    EXPECT_EQ(sound[0], static_cast<uint8_t>(c.firstSample % 251));
    EXPECT_EQ(sound.back(), static_cast<uint8_t>((c.firstSample + c.samples - 1) % 251));
    EXPECT_EQ(seen.main.dwTotalFrames, c.frames);
    EXPECT_EQ(seen.main.dwMicroSecPerFrame, c.microSecPerFrame);
    EXPECT_EQ(seen.video.header.dwLength, c.frames);
    EXPECT_EQ(seen.sound.header.dwLength, c.samples);
    EXPECT_EQ(seen.video.header.dwStart, c.videoStart);
    EXPECT_EQ(seen.sound.header.dwStart, c.soundStart);
    // The index lists what was copied: one entry per chunk.
    const AviNode riff = WalkAvi(avi);
    const AviNode* idx1 = riff.Child(FCC_idx1);
    ASSERT_NE(idx1, nullptr);
    EXPECT_EQ(idx1->size, 16 * (seen.video.chunks.size() + seen.sound.chunks.size()));
    const std::string warnings = Warnings();
    for (const std::string& w : c.warnings) EXPECT_NE(warnings.find(w), std::string::npos) << w << "\n" << warnings;
    if (c.warnings.empty()) {
      EXPECT_EQ(warnings.find("edit list"), std::string::npos) << warnings;
      EXPECT_EQ(warnings.find("start exactly"), std::string::npos) << warnings;
    }
  }
}

TEST_F(EditListTest, AnEditOfTheWholeMediaChangesNothing) {
  MovRecipe plain = EditedMovie({}, {});
  plain.tracks[0].edts = plain.tracks[1].edts = false;
  const Bytes without = Convert(plain, "plain");
  ASSERT_FALSE(without.empty());
  // One edit each of the whole track; the sound's is a little short, as a
  // movie time scale coarser than the sample rate rounds it.
  const Bytes with = Convert(EditedMovie({{600, 0}}, {{599, 0}}), "whole");
  EXPECT_EQ(with, without);

  // Frames shown in another order than decoded: the edit starts at the
  // first one shown, as writers of such movies put it.
  Bytes ctts;
  AppendBE32(ctts, 0);
  AppendBE32(ctts, kFrames / 2);
  for (uint32_t i = 0; i < kFrames / 2; ++i) {
    AppendBE32(ctts, 1);
    AppendBE32(ctts, 2 * kFrameTime);
    AppendBE32(ctts, 1);
    AppendBE32(ctts, 0);
  }
  MovRecipe reordered = EditedMovie({{600, kFrameTime}}, {});
  reordered.tracks[0].stblExtra.push_back(Atom(FCC_ctts, ctts));
  plain.tracks[0].stblExtra.push_back(Atom(FCC_ctts, ctts));
  EXPECT_EQ(Convert(reordered, "reordered"), Convert(plain, "plain-reordered"));
}

TEST_F(EditListTest, AnEditThatPlaysNothingIsRefused) {
  struct Refusal {
    const char* name;
    std::vector<MovEditRecipe> video, sound;
    const char* message;
  };
  const std::vector<Refusal> cases = {
      {"past the end of the frames", {{120, 6000}}, {}, "The edit list of trak #0 plays none of its frames"},
      {"past the end of the sound", {}, {{120, 60000}}, "The edit list of trak #1 plays none of its sound"},
      {"only empty edits", {{120, -1}}, {}, "The edit list of trak #0 plays none of its media"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTest(&fake_);
    EXPECT_TRUE(Convert(EditedMovie(c.video, c.sound), "nothing").empty());
    const std::vector<std::string> texts = fake_.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.message), texts.end());
    EXPECT_EQ(WorkFilesLeft(), 0);
  }
}

}  // namespace
