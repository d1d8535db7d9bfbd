/*
 * Turns blocks of 16-bit samples into peak and RMS levels for a meter. add folds each block's
 * largest magnitude, sum of squares and sample count into three atomics, and take swaps each one
 * to zero and turns the totals into dBFS.
 */
#include "audio/level_tap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace corvalen::audio {

namespace {

constexpr double kFullScale = 32768.0;
// The top of 16-bit sound; either sign there is full scale.
constexpr std::uint32_t kClipMagnitude = 32767;

double dbfs(double magnitude) {
  // Zero would make log10 minus infinity, so silence gets the floor. For example, 16384 gives
  // 20·log10(0.5), about -6.
  if (magnitude <= 0) return kSilenceDbfs;
  return std::max(kSilenceDbfs, 20.0 * std::log10(magnitude / kFullScale));
}

}  // namespace

void LevelTap::add(const std::int16_t* samples, std::size_t count) {
  std::uint32_t peak = 0;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Widened to int first so that -32768 becomes 32768 instead of overflowing.
    const auto magnitude = static_cast<std::uint32_t>(std::abs(static_cast<int>(samples[i])));
    peak = std::max(peak, magnitude);
    sum += static_cast<std::uint64_t>(magnitude) * magnitude;
  }
  std::uint32_t seen = peak_.load(std::memory_order_relaxed);
  // This only ever raises the stored peak. A failed exchange reloads `seen`, and the loop ends
  // once the stored peak is at least this block's.
  while (peak > seen && !peak_.compare_exchange_weak(seen, peak, std::memory_order_relaxed)) {
  }
  sum_squares_.fetch_add(sum, std::memory_order_relaxed);
  count_.fetch_add(count, std::memory_order_relaxed);
}

SoundLevel LevelTap::take() {
  const std::uint64_t count = count_.exchange(0, std::memory_order_relaxed);
  const std::uint64_t sum = sum_squares_.exchange(0, std::memory_order_relaxed);
  const std::uint32_t peak = peak_.exchange(0, std::memory_order_relaxed);
  SoundLevel level;
  level.heard = count > 0;
  if (!level.heard) return level;
  level.peak_dbfs = dbfs(peak);
  level.rms_dbfs = dbfs(std::sqrt(static_cast<double>(sum) / static_cast<double>(count)));
  level.clipped = peak >= kClipMagnitude;
  return level;
}

LevelTap& recording_level() {
  static LevelTap tap;
  return tap;
}

}  // namespace corvalen::audio
