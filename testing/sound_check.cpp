#include "testing/sound_check.h"

#include <cmath>

namespace corvalen::testing {

std::vector<std::int16_t> left_channel(std::string_view s16_stereo_bytes) {
  std::vector<std::int16_t> samples;
  samples.reserve(s16_stereo_bytes.size() / 4);
  for (std::size_t at = 0; at + 4 <= s16_stereo_bytes.size(); at += 4) {
    const auto low = static_cast<unsigned char>(s16_stereo_bytes[at]);
    const auto high = static_cast<unsigned char>(s16_stereo_bytes[at + 1]);
    samples.push_back(static_cast<std::int16_t>(low | high << 8));
  }
  return samples;
}

double rms(const std::vector<std::int16_t>& samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (const std::int16_t sample : samples) sum += static_cast<double>(sample) * sample;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

double tone_frequency_hz(const std::vector<std::int16_t>& samples, std::uint32_t rate_hz) {
  // Crossings between the first and the last one measure whole periods, so
  // the ends of the recording do not bias the result.
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  return static_cast<double>(crossings - 1) * rate_hz / static_cast<double>(last - first);
}

}  // namespace corvalen::testing
