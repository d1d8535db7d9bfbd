#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/level_tap.h"
#include "platform/sound/sound_layer.h"

namespace corvalen::audio {

// The level of the chosen sound before anything is recorded, so that the
// person can see that the device hears them: the inputs are captured
// through the sound layer into a level tap, and nothing is written. Owns the
// recording device from construction to destruction, so it must be gone
// before a recording opens it. GUI thread only, but for the tap.
class LevelMonitor {
public:
  // Starts capturing each named input (the second one mixed over the first
  // when recording) at `rate_hz`. An input the layer does not offer leaves
  // the layer's choice. running() tells whether any capture started.
  LevelMonitor(sound::SoundLayer& sound, const std::vector<std::string>& inputs, std::uint32_t rate_hz);
  ~LevelMonitor();
  LevelMonitor(const LevelMonitor&) = delete;
  LevelMonitor& operator=(const LevelMonitor&) = delete;

  bool running() const { return !channels_.empty(); }
  // Every input's sound, together. Any thread.
  LevelTap& tap() { return tap_; }

private:
  void switch_to(const std::string& input);

  sound::SoundLayer& sound_;
  LevelTap tap_;
  std::vector<sound::RecordChannel> channels_;
  bool device_open_ = false;
};

}  // namespace corvalen::audio
