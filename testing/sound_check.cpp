#include "testing/sound_check.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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
  // The median period between rising zero crossings (placed between samples
  // by linear interpolation): a short gap or a splice where a pause was
  // leaves the median alone.
  std::vector<double> crossings;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      const double before = samples[i - 1];
      const double after = samples[i];
      crossings.push_back(static_cast<double>(i - 1) + before / (before - after));
    }
  }
  if (crossings.size() < 3) return 0.0;
  std::vector<double> periods;
  for (std::size_t i = 1; i < crossings.size(); ++i) periods.push_back(crossings[i] - crossings[i - 1]);
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  return rate_hz / periods[periods.size() / 2];
}

double tone_strength(const std::vector<std::int16_t>& samples, double frequency_hz, std::uint32_t rate_hz) {
  if (samples.empty()) return 0.0;
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency_hz / rate_hz);
  double previous = 0, before = 0;
  for (const std::int16_t sample : samples) {
    const double next = sample + coefficient * previous - before;
    before = previous;
    previous = next;
  }
  const double power = previous * previous + before * before - coefficient * previous * before;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

}  // namespace corvalen::testing
