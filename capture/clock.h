#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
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
  // Microseconds since the same moment, without the wrap: now_ms() is its
  // thousandth's low 32 bits. The real clock's moment is the one the sound
  // server's time stamps count from.
  virtual std::int64_t now_us() = 0;
  virtual void sleep_ms(std::uint32_t duration_ms) = 0;
  // Sleeps duration_ms while `running` stays set: in slices of slice_ms,
  // ending after the first slice that finds it clear, then the rest. A clock
  // that can be woken may sleep it in one go instead, ending at once when
  // wake_sleepers() follows the clearing.
  virtual void sleep_while(std::uint32_t duration_ms, std::uint32_t slice_ms, const std::atomic<bool>& running);
  // Sleeps until the instant wake_us of now_us() while `running` stays set,
  // as sleep_while does; the whole milliseconds to it, rounded up, for a
  // clock that counts in them. Returns at once when the instant has passed.
  virtual void sleep_until_us(std::int64_t wake_us, std::uint32_t slice_ms, const std::atomic<bool>& running);
  // Ends the sleeps of sleep_while whose flag is now clear.
  virtual void wake_sleepers() {}
};

// The real clock: a steady clock and a real sleep. A sleep that begins as
// soon as the one before it ended continues that one's schedule, so the
// scheduler's lateness in waking the thread does not add up over the slices
// of one wait. sleep_while sleeps in one go: a recording at 30 frames a
// second would otherwise wake three hundred times a second just to look at
// its flag. Thread-safe.
class SteadyClock : public Clock {
public:
  std::uint32_t now_ms() override;
  std::int64_t now_us() override;
  void sleep_ms(std::uint32_t duration_ms) override;
  void sleep_while(std::uint32_t duration_ms, std::uint32_t slice_ms, const std::atomic<bool>& running) override;
  void sleep_until_us(std::int64_t wake_us, std::uint32_t slice_ms, const std::atomic<bool>& running) override;
  void wake_sleepers() override;

private:
  void sleep_until(std::chrono::steady_clock::time_point wake_up, const std::atomic<bool>& running);
  std::chrono::steady_clock::time_point schedule_wake_up(std::uint32_t duration_ms);

  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_wake_up_;
  std::mutex wake_mutex_;
  std::condition_variable woken_;
};

// A clock for tests: time moves only when the code sleeps or the test
// advances it, and every sleep is recorded. Thread-safe.
class ScriptedClock : public Clock {
public:
  explicit ScriptedClock(std::uint32_t start_ms = 0) : now_us_(std::int64_t{start_ms} * 1000) {}

  std::uint32_t now_ms() override;
  std::int64_t now_us() override;
  // Advances the time by the duration, records it, then runs the sleep hook.
  void sleep_ms(std::uint32_t duration_ms) override;

  void advance(std::uint32_t duration_ms);
  void advance_us(std::int64_t duration_us);
  std::vector<std::uint32_t> sleeps() const;
  // Runs after each sleep with the time after it (on the sleeping thread).
  void set_on_sleep(std::function<void(std::uint32_t now_ms)> hook);

private:
  mutable std::mutex mutex_;
  std::int64_t now_us_;
  std::vector<std::uint32_t> sleeps_;
  std::function<void(std::uint32_t)> on_sleep_;
};

}  // namespace corvalen::capture
