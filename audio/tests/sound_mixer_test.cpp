// Two placed streams mixed into one: sums held at full scale, a stream that
// ended or fell far behind counts as silence.
#include <cstdint>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/sound_mixer.h"

namespace corvalen::audio {
namespace {

using ::testing::ElementsAreArray;

// Left channel values; each frame carries the same value in both channels.
std::vector<std::int16_t> frames(std::initializer_list<int> values) {
  std::vector<std::int16_t> samples;
  for (const int value : values) {
    samples.push_back(static_cast<std::int16_t>(value));
    samples.push_back(static_cast<std::int16_t>(value));
  }
  return samples;
}

struct Step {
  int stream;  //< 0 or 1; -1 ends stream `ended`, -2 flushes
  std::vector<std::int16_t> samples;
  int ended = 0;
};

struct MixCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<int> expected_left;
};

class Mixing : public ::testing::TestWithParam<MixCase> {};

TEST_P(Mixing, FramesGoOutSummedOnceBothHaveThem) {
  std::vector<int> out;
  SoundMixer mixer(
      [&](const void* bytes, std::uint64_t length) {
        const auto* samples = static_cast<const std::int16_t*>(bytes);
        for (std::uint64_t i = 0; i < length / 4; ++i) {
          EXPECT_EQ(samples[2 * i], samples[2 * i + 1]);
          out.push_back(samples[2 * i]);
        }
        return length;
      },
      3);
  for (const Step& step : GetParam().steps) {
    if (step.stream == -1) {
      mixer.end(step.ended);
    } else if (step.stream == -2) {
      mixer.flush();
    } else {
      mixer.add(step.stream, step.samples.data(), step.samples.size() * 2);
    }
  }
  EXPECT_THAT(out, ElementsAreArray(GetParam().expected_left));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mixing,
    ::testing::Values(
        MixCase{"Sums", {{0, frames({1, 2, 3})}, {1, frames({10, 20})}, {1, frames({30, 40})}}, {11, 22, 33}},
        MixCase{"HeldAtFullScale", {{0, frames({30000, -30000})}, {1, frames({10000, -10000})}}, {32767, -32768}},
        MixCase{"AnEndedStreamIsSilence", {{0, frames({1})}, {-1, {}, 1}, {0, frames({2, 3})}}, {1, 2, 3}},
        MixCase{"FlushPadsTheShorter", {{0, frames({1, 2, 3})}, {1, frames({10})}, {-2, {}}}, {11, 2, 3}},
        // Stream 1 is more than 3 frames behind: stream 0 goes out alone,
        // and stream 1's late frames for that span are left out.
        MixCase{"AFarBehindStreamIsLeftOutWhereItWasLate",
                {{0, frames({1, 2, 3, 4})}, {1, frames({9, 9, 9, 9, 50})}, {0, frames({5})}},
                {1, 2, 3, 4, 55}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvalen::audio
