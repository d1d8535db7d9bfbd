// The level of a tone of known strength, measured before any recording
// through a real sound server: a null sink plays the tone and its monitor is
// what the meter listens to.
#include <chrono>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "audio/level_monitor.h"
#include "platform/sound/pulse_sound_layer.h"
#include "testing/pulse_daemon.h"
#include "testing/wait.h"

namespace corvalen::audio {
namespace {

using namespace std::chrono_literals;

struct ToneCase {
  const char* name;
  double amplitude;  // of full scale
  double peak_dbfs;
  double rms_dbfs;
  bool clipped;
};

class LevelMonitorWithServer : public ::testing::TestWithParam<ToneCase> {
protected:
  // The level of the sound that came since the last look: at least one
  // block, which holds many periods of the tone.
  static SoundLevel next_level(LevelTap& tap) {
    SoundLevel level;
    testing::wait_until([&] { return (level = tap.take()).heard; }, 2s);
    return level;
  }
};

TEST_P(LevelMonitorWithServer, FollowsAToneWithinOneDecibel) {
  const ToneCase& c = GetParam();
  testing::PulseDaemon daemon;
  testing::TonePlayer tone(daemon.sink_name(), {.frequency_hz = 1000, .amplitude = c.amplitude});
  sound::PulseSoundLayer layer;
  LevelMonitor monitor(layer, {sound::kDesktopSoundInput}, 44100);
  ASSERT_TRUE(monitor.running());
  // The first blocks may still hold the silence before the tone.
  SoundLevel level;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        level = next_level(monitor.tap());
        return level.heard && std::abs(level.rms_dbfs - c.rms_dbfs) <= 1;
      },
      10s))
      << "RMS " << level.rms_dbfs << " dBFS, expected " << c.rms_dbfs;
  for (int look = 0; look < 3; ++look) {
    level = next_level(monitor.tap());
    EXPECT_NEAR(level.rms_dbfs, c.rms_dbfs, 1) << "look " << look;
    EXPECT_NEAR(level.peak_dbfs, c.peak_dbfs, 1) << "look " << look;
    EXPECT_EQ(level.clipped, c.clipped) << "look " << look;
  }
}

INSTANTIATE_TEST_SUITE_P(Tones, LevelMonitorWithServer,
                         ::testing::Values(ToneCase{"Half", 0.5, -6.02, -9.03, false},
                                           ToneCase{"Tenth", 0.1, -20.0, -23.01, false},
                                           ToneCase{"FullScale", 1.0, 0.0, -3.01, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvalen::audio
