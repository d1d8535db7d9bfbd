#pragma once

#include <cstdint>
#include <numeric>
#include <optional>

namespace corvalen::capture {

// Frames per second as an exact fraction. A whole period of P ms is 1000/P,
// so 33 ms stays 1000/33 rather than becoming 30, and 30 frames a second
// stays 30/1 rather than becoming 33 ms: either way the slots and the file's
// time base agree exactly and the recording plays in real time. Slot
// arithmetic is done in integers, so no slot drifts however long the
// recording runs. A value of 0/0 is "none".
struct FrameRate {
  std::int32_t num = 0;  //< frames
  std::int32_t den = 0;  //< per this many seconds

  // The fastest and slowest rates a recording may use: 1 ms and 1000 ms per frame.
  static constexpr std::int32_t kMostPerSecond = 1000;

  static constexpr FrameRate per_second(std::int32_t frames, std::int32_t seconds = 1) {
    if (frames <= 0 || seconds <= 0) return {};
    const std::int32_t common = std::gcd(frames, seconds);
    return {frames / common, seconds / common};
  }
  static constexpr FrameRate from_period_ms(std::int32_t period_ms) { return per_second(1000, period_ms); }

  constexpr bool valid() const { return num > 0 && den > 0; }
  // Between one frame per second and one per millisecond, both included.
  constexpr bool recordable() const {
    return valid() && num >= den && std::int64_t{num} <= std::int64_t{kMostPerSecond} * den;
  }
  constexpr bool operator==(const FrameRate&) const = default;

  // The whole period in milliseconds this rate is, if it is one.
  constexpr std::optional<std::int32_t> whole_period_ms() const {
    if (!valid() || (std::int64_t{1000} * den) % num != 0) return std::nullopt;
    return static_cast<std::int32_t>(std::int64_t{1000} * den / num);
  }
  // The nearest whole number of milliseconds per frame (at least 1).
  constexpr std::int32_t rounded_period_ms() const {
    if (!valid()) return 0;
    const std::int64_t nearest = (std::int64_t{2000} * den + num) / (std::int64_t{2} * num);
    return static_cast<std::int32_t>(nearest > 0 ? nearest : 1);
  }

  // The slot of a timeline position: the nearest slot start, a tie going to
  // the even slot. Negative positions give slot 0.
  constexpr std::int64_t slot_at(std::int64_t position_us) const {
    if (!valid() || position_us <= 0) return 0;
    // slot = position * num / (den * 10^6), in integers: 128-bit products keep
    // hours of microseconds exact.
    const __int128 scaled = static_cast<__int128>(position_us) * num;
    const __int128 unit = static_cast<__int128>(den) * 1'000'000;
    const __int128 below = scaled / unit;
    const __int128 rest2 = (scaled % unit) * 2;
    const bool up = rest2 > unit || (rest2 == unit && below % 2 != 0);
    return static_cast<std::int64_t>(below + (up ? 1 : 0));
  }
  // Where slot `slot` starts on the timeline, rounded down to a microsecond.
  constexpr std::int64_t slot_start_us(std::int64_t slot) const {
    if (!valid()) return 0;
    return static_cast<std::int64_t>(static_cast<__int128>(slot) * den * 1'000'000 / num);
  }
};

}  // namespace corvalen::capture
