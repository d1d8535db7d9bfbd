#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace corvalen::audio {

// The level of the sound since the last look, in dB relative to full scale.
struct SoundLevel {
  double peak_dbfs = -96;
  double rms_dbfs = -96;  //< a full-scale sine reads -3
  bool clipped = false;   //< a sample reached full scale
  bool heard = false;     //< any sound came at all
};

// Lowest level reported: below 16-bit sound's smallest step.
inline constexpr double kSilenceDbfs = -96;

// Measures the sound that passes it for a level meter. The sound thread
// adds samples; the GUI takes the level on its own timer. Only atomics are
// shared, so the sound thread never waits; a block added while a look takes
// the figures may count in the next look instead.
class LevelTap {
public:
  // 16-bit samples, channels interleaved. Any thread.
  void add(const std::int16_t* samples, std::size_t count);
  // The level since the last call, and starts again. Any thread.
  SoundLevel take();

private:
  std::atomic<std::uint32_t> peak_{0};  //< largest magnitude, up to 32768
  std::atomic<std::uint64_t> sum_squares_{0};
  std::atomic<std::uint64_t> count_{0};
};

// The level of the sound the recorder receives, fed by its capture.
LevelTap& recording_level();

}  // namespace corvalen::audio
