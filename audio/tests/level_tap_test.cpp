// The level meter's figures for sound of known level.
#include "audio/level_tap.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace corvalen::audio {
namespace {

// Stereo 16-bit samples of a 1 kHz sine at 48 kHz, `amplitude` of full
// scale (1 reaches the largest sample), over whole periods.
std::vector<std::int16_t> sine(double amplitude, int periods = 100) {
  constexpr int kPeriod = 48;
  std::vector<std::int16_t> samples;
  for (int i = 0; i < periods * kPeriod; ++i) {
    const double value =
        std::clamp(std::round(32767.0 * amplitude * std::sin(2 * M_PI * i / kPeriod)), -32768.0, 32767.0);
    samples.push_back(static_cast<std::int16_t>(value));
    samples.push_back(static_cast<std::int16_t>(value));
  }
  return samples;
}

struct LevelCase {
  const char* name;
  double amplitude;
  double peak_dbfs, rms_dbfs;
  bool clipped;
};

TEST(LevelTap, ATonesPeakAndRmsFollowItsLevelAndFullScaleShowsClipping) {
  const std::vector<LevelCase> cases = {
      {"half scale", 0.5, -6.02, -9.03, false},
      {"quiet", 0.01, -40.0, -43.0, false},
      {"just under full scale", 0.9, -0.92, -3.93, false},
      {"full scale", 1.0, 0.0, -3.01, true},
      // Driven past full scale, the samples flatten at the top.
      {"overdriven", 1.6, 0.0, -1.4, true},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.name);
    LevelTap tap;
    const std::vector<std::int16_t> samples = sine(c.amplitude);
    // In blocks, as the sound server hands them over.
    for (std::size_t at = 0; at < samples.size(); at += 882)
      tap.add(samples.data() + at, std::min<std::size_t>(882, samples.size() - at));
    const SoundLevel level = tap.take();
    EXPECT_TRUE(level.heard);
    EXPECT_NEAR(level.peak_dbfs, c.peak_dbfs, 1.0);
    EXPECT_NEAR(level.rms_dbfs, c.rms_dbfs, 1.0);
    EXPECT_EQ(level.clipped, c.clipped);
  }
}

TEST(LevelTap, EachLookStartsAgainAndSilenceReadsAsTheFloor) {
  LevelTap tap;
  const std::vector<std::int16_t> loud = sine(1.0);
  tap.add(loud.data(), loud.size());
  EXPECT_TRUE(tap.take().clipped);
  const SoundLevel nothing = tap.take();
  EXPECT_FALSE(nothing.heard);
  EXPECT_FALSE(nothing.clipped);
  EXPECT_EQ(nothing.peak_dbfs, kSilenceDbfs);
  const std::vector<std::int16_t> zeros(1000, 0);
  tap.add(zeros.data(), zeros.size());
  const SoundLevel silent = tap.take();
  EXPECT_TRUE(silent.heard);
  EXPECT_EQ(silent.rms_dbfs, kSilenceDbfs);
  // The most negative sample is full scale too.
  const std::int16_t bottom = -32768;
  tap.add(&bottom, 1);
  EXPECT_TRUE(tap.take().clipped);
}

}  // namespace
}  // namespace corvalen::audio
