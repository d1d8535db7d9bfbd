// The drift estimate against scripted offsets: a server's latency that
// jumps, for a moment or for good, must not bend the sound; a device clock
// that really runs off must be followed.
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "audio/drift_estimate.h"

namespace corvalen::audio {
namespace {

constexpr std::int64_t kBlock_us = 50'000;

struct DriftEstimateCase {
  const char* name;
  // The offset measured at each instant, in microseconds.
  std::function<std::int64_t(std::int64_t at_us)> offset_us;
  std::int64_t duration_us;
  double lowest_ppm, highest_ppm;  //< the correction must stay within these throughout
  double final_at_most_ppm;        //< magnitude of the correction at the end
};

class Smoothing : public ::testing::TestWithParam<DriftEstimateCase> {};

TEST_P(Smoothing, CorrectsOnlyWhatTheSoundReallyDrifts) {
  const DriftEstimateCase& c = GetParam();
  DriftEstimate estimate;
  double lowest = 0, highest = 0;
  for (std::int64_t at_us = 0; at_us < c.duration_us; at_us += kBlock_us) {
    estimate.add(at_us, c.offset_us(at_us), kBlock_us);
    lowest = std::min(lowest, estimate.correction_ppm());
    highest = std::max(highest, estimate.correction_ppm());
  }
  EXPECT_GE(lowest, c.lowest_ppm);
  EXPECT_LE(highest, c.highest_ppm);
  EXPECT_LE(std::abs(estimate.correction_ppm()), c.final_at_most_ppm);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Smoothing,
    ::testing::Values(
        // As measured behind a player that asked for two seconds of latency:
        // the reports put the sound 18 ms early for a second and a half.
        DriftEstimateCase{"AnExcursionOfTheLatencyIsIgnored",
                          [](std::int64_t at) { return at >= 8'000'000 && at < 9'500'000 ? -18'000 : 1'000; },
                          30'000'000, 0, 0, 0},
        // The reports' latency steps by 19 ms and stays: the sound itself
        // did not move.
        DriftEstimateCase{"AStepOfTheLatencyIsIgnored", [](std::int64_t at) { return at >= 800'000 ? -19'000 : 0; },
                          30'000'000, 0, 0, 0},
        // Jitter of ±3 ms around a steady sound.
        DriftEstimateCase{"JitterIsIgnored", [](std::int64_t at) { return (at / kBlock_us) % 2 == 0 ? 3'000 : -3'000; },
                          30'000'000, 0, 0, 0},
        // A device 500 ppm fast: its sound runs ever later, and the
        // correction takes frames away, never changing faster than allowed.
        DriftEstimateCase{"ARealDriftIsFollowed", [](std::int64_t at) { return at / 2'000; }, 120'000'000, -1000, 0,
                          1000},
        DriftEstimateCase{"AnOffsetPastTheDeadBandIsWorkedOffSlowly",
                          [](std::int64_t at) { return at < 1'000'000 ? 0 : 2'500 + at / 1'000'000 * 100; }, 30'000'000,
                          -1000, 0, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

// The correction changes by at most its allowed rate, so a tone is never bent
// quickly, even when the sound is far off.
TEST(DriftEstimate, TheCorrectionChangesSlowly) {
  DriftEstimate estimate;
  double previous = 0;
  for (std::int64_t at_us = 0; at_us < 20'000'000; at_us += kBlock_us) {
    estimate.add(at_us, at_us / 1'000, kBlock_us);  // 1000 ppm fast
    EXPECT_LE(std::abs(estimate.correction_ppm() - previous), 50.0 * kBlock_us / 1e6 + 1e-9);
    previous = estimate.correction_ppm();
  }
  EXPECT_LT(previous, -100.0) << "the drift was never followed";
}

}  // namespace
}  // namespace corvalen::audio
