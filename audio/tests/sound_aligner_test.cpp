// Sound placed on the recording's timeline: where it starts, what a pause or
// a hole does, and how the thin correction holds a drifting sound device in
// step over an hour.
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/sound_aligner.h"
#include "timeline/recording_timeline.h"

namespace corvalen::audio {
namespace {

using sound::CaptureBlock;
using ::testing::ElementsAreArray;

constexpr std::int64_t kOrigin_us = 1'000'000;

// At 1000 Hz a frame lasts a millisecond. Frames carry their number in both
// channels; silence is 0.
struct Block {
  std::int64_t captured_at_ms;
  int frames;
  bool hole = false;
};

struct Pause {
  std::int64_t begin_ms, end_ms;
};

struct PlacementCase {
  const char* name;
  std::vector<Block> blocks;
  std::vector<Pause> pauses;
  std::int64_t finish_ms;
  std::vector<int> expected;  //< the frames of the file, after cutting to finish's length
  int blocks_before_first_frame = 0;
};

std::vector<int> silence(int frames) {
  return std::vector<int>(static_cast<std::size_t>(frames), 0);
}

std::vector<int> numbered(int first, int last) {
  std::vector<int> frames;
  for (int n = first; n <= last; ++n) frames.push_back(n);
  return frames;
}

std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Ten 50 ms blocks whose instants say the sound began at 0, then five that
// say, as the server's timing does once the stream's latency has settled,
// that it began 10 ms later.
std::vector<Block> settling_blocks() {
  std::vector<Block> blocks;
  for (int b = 0; b < 15; ++b) blocks.push_back({b * 50 + (b < 10 ? 0 : 10), 50});
  return blocks;
}

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, SoundGoesWhereItsCaptureInstantSays) {
  const PlacementCase& c = GetParam();
  capture::RecordingTimeline timeline;
  for (const Pause& pause : c.pauses) {
    timeline.pause(kOrigin_us + pause.begin_ms * 1000);
    timeline.resume(kOrigin_us + pause.end_ms * 1000);
  }
  std::vector<int> file;
  SoundAligner aligner(1000, &timeline, [&](const void* bytes, std::uint64_t length) {
    const auto* samples = static_cast<const std::int16_t*>(bytes);
    for (std::uint64_t i = 0; i < length / 4; ++i) file.push_back(samples[2 * i]);
    return length;
  });
  int next_number = 1;
  for (std::size_t b = 0; b < c.blocks.size(); ++b) {
    if (static_cast<int>(b) == c.blocks_before_first_frame) timeline.start(kOrigin_us);
    const Block& block = c.blocks[b];
    std::vector<std::int16_t> samples;
    for (int f = 0; f < block.frames; ++f, block.hole ? 0 : ++next_number) {
      samples.push_back(static_cast<std::int16_t>(next_number));
      samples.push_back(static_cast<std::int16_t>(next_number));
    }
    CaptureBlock captured;
    captured.kind = block.hole ? CaptureBlock::Kind::Hole : CaptureBlock::Kind::Sound;
    captured.bytes = block.hole ? nullptr : samples.data();
    captured.length_bytes = static_cast<std::uint32_t>(block.frames * 4);
    captured.captured_at_us = kOrigin_us + block.captured_at_ms * 1000;
    aligner.add(captured);
  }
  const std::uint64_t length = aligner.finish(c.finish_ms * 1000);
  EXPECT_EQ(length, static_cast<std::uint64_t>(c.finish_ms));
  if (file.size() > length) file.resize(length);
  EXPECT_THAT(file, ElementsAreArray(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    ::testing::Values(
        // The server delivered its first sound 3 ms after the first frame.
        PlacementCase{"LateStartBecomesSilence", {{3, 5}}, {}, 8, join({silence(3), numbered(1, 5)})},
        PlacementCase{"SoundBeforeTheFirstFrameIsLeftOut", {{-3, 6}}, {}, 3, numbered(4, 6)},
        PlacementCase{"AHoleIsSilenceOfItsLength",
                      {{0, 3}, {3, 2, true}, {5, 2}},
                      {},
                      7,
                      join({numbered(1, 3), silence(2), numbered(4, 5)})},
        // Frames captured at 3, 4 and 5 ms fall in the pause.
        PlacementCase{"APauseIsCutAtItsInstants", {{0, 8}}, {{3, 6}}, 5, join({numbered(1, 3), numbered(7, 8)})},
        PlacementCase{"SoundHeldUntilTheFirstFrameIsPlaced", {{-2, 4}, {2, 2}}, {}, 4, numbered(3, 6), 1},
        PlacementCase{"ShortSoundIsPaddedToTheLength", {{0, 2}}, {}, 5, join({numbered(1, 2), silence(3)})},
        PlacementCase{"LongSoundIsCutToTheLength", {{0, 6}}, {}, 4, numbered(1, 4)},
        // Sound lost without a hole being reported: the gap is put right at once.
        PlacementCase{"AGapIsFilledWithSilence",
                      {{0, 3}, {100, 2}},
                      {},
                      102,
                      join({numbered(1, 3), silence(97), numbered(4, 5)})},
        PlacementCase{"TheFirstSoundIsPlacedByTheSettledInstants",
                      settling_blocks(),
                      {},
                      760,
                      join({silence(10), numbered(1, 750)})},
        // A block that overlaps what was written goes where it belongs.
        PlacementCase{"AnOverlapIsLeftOut",
                      {{0, 100}, {0, 100}, {100, 2}},
                      {},
                      102,
                      join({numbered(1, 100), numbered(201, 202)})}),
    [](const auto& info) { return std::string(info.param.name); });

struct DriftCase {
  const char* name;
  double skew_ppm;  //< how much faster the device's clock runs than the recording's
};

class Drift : public ::testing::TestWithParam<DriftCase> {};

// A simulated hour of a sound device whose clock runs off the recording's,
// delivering 50 ms blocks whose time stamps jitter by up to 3 ms.
TEST_P(Drift, AnHourStaysWithinTwentyMilliseconds) {
  constexpr std::uint32_t kRate = 44100;
  constexpr std::uint32_t kBlockFrames = 2205;
  constexpr std::int64_t kHour_us = 3600LL * 1'000'000;
  const double device_rate = kRate * (1.0 + GetParam().skew_ppm * 1e-6);
  capture::RecordingTimeline timeline;
  timeline.start(kOrigin_us);
  std::uint64_t written = 0;
  SoundAligner aligner(kRate, &timeline, [&](const void*, std::uint64_t length) {
    written += length / 4;
    return length;
  });
  const std::vector<std::int16_t> samples(kBlockFrames * 2, 100);
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int64_t> jitter_us(-3000, 3000);
  double worst_offset_ms = 0;
  for (std::uint64_t block = 0;; ++block) {
    const double first_s = static_cast<double>(block * kBlockFrames) / device_rate;
    const double end_s = static_cast<double>((block + 1) * kBlockFrames) / device_rate;
    if (end_s * 1e6 > kHour_us) break;
    CaptureBlock captured;
    captured.bytes = samples.data();
    captured.length_bytes = kBlockFrames * 4;
    captured.captured_at_us = kOrigin_us + std::llround(first_s * 1e6) + jitter_us(random);
    aligner.add(captured);
    // Everything written so far should end where this block ends in time,
    // once the first blocks (held for a second at most to place the first
    // sound) are out.
    const double offset_ms = (static_cast<double>(written) / kRate - end_s) * 1000.0;
    if (block >= 20) worst_offset_ms = std::max(worst_offset_ms, std::abs(offset_ms));
  }
  EXPECT_LT(worst_offset_ms, 20.0);
  const double skew_frames = std::abs(GetParam().skew_ppm) * 1e-6 * kRate * 3600;
  EXPECT_NEAR(static_cast<double>(aligner.frames_repeated() + aligner.frames_left_out()), skew_frames,
              0.05 * skew_frames + 200)
      << "the correction should change about as many frames as the skew makes";
}

INSTANTIATE_TEST_SUITE_P(Skews, Drift,
                         ::testing::Values(DriftCase{"Fast", 500}, DriftCase{"Slow", -500}, DriftCase{"InStep", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvalen::audio
