#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace corvalen::capture {

// The recording loop's millisecond clock and sleep.
class Clock {
public:
  virtual ~Clock() = default;
  // Milliseconds since some fixed moment; wraps around after 2^32.
  virtual std::uint32_t now_ms() = 0;
  virtual void sleep_ms(std::uint32_t duration_ms) = 0;
};

// The real clock: a steady clock and a real sleep. A sleep that begins as
// soon as the one before it ended continues that one's schedule, so the
// scheduler's lateness in waking the thread does not add up over the slices
// of one wait. Thread-safe.
class SteadyClock : public Clock {
public:
  std::uint32_t now_ms() override;
  void sleep_ms(std::uint32_t duration_ms) override;

private:
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_wake_up_;
};

// A clock for tests: time moves only when the code sleeps or the test
// advances it, and every sleep is recorded. Thread-safe.
class ScriptedClock : public Clock {
public:
  explicit ScriptedClock(std::uint32_t start_ms = 0) : now_ms_(start_ms) {}

  std::uint32_t now_ms() override;
  // Advances the time by the duration, records it, then runs the sleep hook.
  void sleep_ms(std::uint32_t duration_ms) override;

  void advance(std::uint32_t duration_ms);
  std::vector<std::uint32_t> sleeps() const;
  // Runs after each sleep with the time after it (on the sleeping thread).
  void set_on_sleep(std::function<void(std::uint32_t now_ms)> hook);

private:
  mutable std::mutex mutex_;
  std::uint32_t now_ms_;
  std::vector<std::uint32_t> sleeps_;
  std::function<void(std::uint32_t)> on_sleep_;
};

}  // namespace corvalen::capture
