#include "audio/drift_estimate.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvalen::audio {

// The offset that half of the window's sound, by length, lies above.
std::int64_t DriftEstimate::median_offset_us() const {
  std::vector<Measurement> sorted(window_.begin(), window_.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.offset_us < b.offset_us; });
  std::int64_t total_us = 0;
  for (const auto& measurement : sorted) total_us += std::max<std::int64_t>(measurement.duration_us, 1);
  std::int64_t below_us = 0;
  for (const auto& measurement : sorted) {
    below_us += std::max<std::int64_t>(measurement.duration_us, 1);
    if (2 * below_us >= total_us) return measurement.offset_us;
  }
  return 0;
}

void DriftEstimate::add(std::int64_t at_us, std::int64_t offset_us, std::int64_t duration_us) {
  window_.push_back({at_us, offset_us, duration_us});
  while (!window_.empty() && window_.front().at_us < at_us - tuning_.median_window_us) window_.pop_front();
  const auto median_us = static_cast<double>(median_offset_us());
  if (!smoothing_started_) {
    // The sound was just put right: what the reports say now is where it
    // belongs, whatever latency they carry.
    smoothed_offset_us_ = median_us;
    reference_us_ = median_us;
    smoothing_started_ = true;
  } else if (std::abs(median_us - smoothed_offset_us_) > static_cast<double>(tuning_.step_us)) {
    reference_us_ += median_us - smoothed_offset_us_;
    smoothed_offset_us_ = median_us;
  } else {
    const double weight = std::min(1.0, static_cast<double>(duration_us) / static_cast<double>(tuning_.smoothing_us));
    smoothed_offset_us_ += weight * (median_us - smoothed_offset_us_);
  }
  const double from_reference_us = smoothed_offset_us_ - reference_us_;
  const double excess_us = std::copysign(
      std::max(std::abs(from_reference_us) - static_cast<double>(tuning_.dead_band_us), 0.0), from_reference_us);
  // Written late: fewer frames. An offset in microseconds worked off over
  // seconds is a rate in parts per million.
  const double wanted_ppm = std::clamp(-excess_us / (static_cast<double>(tuning_.pull_us) / 1e6),
                                       -tuning_.max_correction_ppm, tuning_.max_correction_ppm);
  const double step_ppm = tuning_.max_change_ppm_per_s * static_cast<double>(duration_us) / 1e6;
  correction_ppm_ += std::clamp(wanted_ppm - correction_ppm_, -step_ppm, step_ppm);
}

void DriftEstimate::forget_offsets() {
  window_.clear();
  smoothing_started_ = false;
  smoothed_offset_us_ = 0;
  reference_us_ = 0;
}

}  // namespace corvalen::audio
