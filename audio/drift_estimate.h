#pragma once

#include <cstdint>
#include <deque>

namespace corvalen::audio {

// How much faster or slower the written sound must run to stay in step,
// from the offsets measured at each block (where the sound went against
// where it belongs). The server's timing reports jump now and then: with a
// player that asks for a long latency, by 20 ms for a second or two. Such an
// excursion must not bend the sound, so an offset counts only as the median
// over several seconds, then smoothed; a step in it larger than drift can
// make in that time is the server's latency changing, not the sound, and
// becomes the new reference; inside a dead band around the reference nothing
// is corrected; past it the rate follows the offset, changing only slowly.
class DriftEstimate {
public:
  struct Tuning {
    std::int64_t median_window_us = 6'000'000;
    std::int64_t smoothing_us = 2'000'000;
    std::int64_t dead_band_us = 4'000;
    // A sudden change of the median offset by more than this is a step.
    std::int64_t step_us = 3'000;
    // An offset past the dead band is worked off in about this long.
    std::int64_t pull_us = 10'000'000;
    double max_correction_ppm = 1000;
    // How quickly the correction may change: a tone whose rate changes
    // faster sounds bent.
    double max_change_ppm_per_s = 50;
  };

  DriftEstimate() : DriftEstimate(Tuning{}) {}
  explicit DriftEstimate(Tuning tuning) : tuning_(tuning) {}

  // A block lasting `duration_us` of sound, at timeline instant `at_us`,
  // went `offset_us` late (negative: early).
  void add(std::int64_t at_us, std::int64_t offset_us, std::int64_t duration_us);
  // Once the sound has been put right at once: the offsets measured so far
  // no longer hold. The correction stays, and changes only slowly from it.
  void forget_offsets();

  // Frames more (below zero: fewer) to write per million frames.
  double correction_ppm() const { return correction_ppm_; }
  double smoothed_offset_us() const { return smoothed_offset_us_; }
  // The offset the correction holds the sound at: 0, or where the last
  // step of the server's latency put it.
  double reference_us() const { return reference_us_; }

private:
  struct Measurement {
    std::int64_t at_us;
    std::int64_t offset_us;
    std::int64_t duration_us;
  };
  std::int64_t median_offset_us() const;

  Tuning tuning_;
  std::deque<Measurement> window_;
  bool smoothing_started_ = false;
  double smoothed_offset_us_ = 0;
  double reference_us_ = 0;
  double correction_ppm_ = 0;
};

}  // namespace corvalen::audio
