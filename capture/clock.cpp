/*
 * A clock interface with two implementations: one for real time on std::chrono::steady_clock and a
 * scripted one for tests, whose time moves only when it sleeps or is advanced. The steady clock
 * chains its sleeps: a sleep that starts within 5 ms after the last wake-up is timed from that
 * wake-up's target, so repeated sleeps do not drift. Its sleeps wait on a condition variable, so
 * wake_sleepers can end them once the running flag is cleared. The scripted clock records each
 * sleep and calls an optional hook after it.
 */
#include "capture/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace corvalen::capture {

std::uint32_t SteadyClock::now_ms() {
  const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  // The cast keeps the low 32 bits, so this count wraps after 2^32 ms, about 49.7 days of
  // steady_clock time.
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
}

std::int64_t SteadyClock::now_us() {
  const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(since_start).count();
}

// Sleeps in slices and checks running after each one. With 250 ms and a 100 ms slice, it sleeps
// 100 and 100, then 50 if still running. A slice of 0 is raised to 1 to avoid dividing by zero.
void Clock::sleep_while(std::uint32_t duration_ms, std::uint32_t slice_ms, const std::atomic<bool>& running) {
  slice_ms = std::max<std::uint32_t>(slice_ms, 1);
  for (std::uint32_t slice = 0; slice < duration_ms / slice_ms; ++slice) {
    sleep_ms(slice_ms);
    if (!running) return;
  }
  if (running) sleep_ms(duration_ms % slice_ms);
}

void Clock::sleep_until_us(std::int64_t wake_us, std::uint32_t slice_ms, const std::atomic<bool>& running) {
  const std::int64_t rest_us = wake_us - now_us();
  if (rest_us <= 0) return;
  // Rounds up to whole milliseconds, so 1001 us of rest becomes 2 ms and truncation never wakes it
  // early.
  sleep_while(static_cast<std::uint32_t>((rest_us + 999) / 1000), slice_ms, running);
}

std::chrono::steady_clock::time_point SteadyClock::schedule_wake_up(std::uint32_t duration_ms) {
  // Up to this late a wake-up still counts as the end of the sleep before.
  constexpr auto kFollowsAtOnce = std::chrono::milliseconds(5);
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  // A wake-up at 1003 ms with a target of 1000 ms follows it, so a 10 ms sleep aims at 1010. A
  // wake-up at 1007 ms does not follow, so the sleep aims at 1017. The now >= check leaves a
  // target that is still in the future to the late branch.
  const bool follows = now >= last_wake_up_ && now - last_wake_up_ <= kFollowsAtOnce;
  last_wake_up_ = (follows ? last_wake_up_ : now) + std::chrono::milliseconds(duration_ms);
  return last_wake_up_;
}

void SteadyClock::sleep_ms(std::uint32_t duration_ms) {
  std::this_thread::sleep_until(schedule_wake_up(duration_ms));
}

// The slice is unused: the condition variable ends the wait when wake_sleepers is called.
void SteadyClock::sleep_while(std::uint32_t duration_ms, std::uint32_t /*slice_ms*/, const std::atomic<bool>& running) {
  sleep_until(schedule_wake_up(duration_ms), running);
}

// The instant itself is the schedule: a wake-up late by the scheduler's
// delay does not move the one after it.
void SteadyClock::sleep_until_us(std::int64_t wake_us, std::uint32_t /*slice_ms*/, const std::atomic<bool>& running) {
  const std::chrono::steady_clock::time_point wake_up{std::chrono::microseconds(wake_us)};
  {
    std::lock_guard lock(mutex_);
    // Storing the instant lets a following sleep_ms chain from it instead of from the late actual
    // wake-up.
    last_wake_up_ = wake_up;
  }
  sleep_until(wake_up, running);
}

void SteadyClock::sleep_until(std::chrono::steady_clock::time_point wake_up, const std::atomic<bool>& running) {
  std::unique_lock lock(wake_mutex_);
  // The predicate is also checked before waiting, so a flag that is already cleared returns at
  // once.
  woken_.wait_until(lock, wake_up, [&] { return !running; });
}

void SteadyClock::wake_sleepers() {
  // Taking the lock orders the flag's clearing before a sleeper's look at
  // it: without it the notice could fall between its look and its wait.
  { std::lock_guard lock(wake_mutex_); }
  woken_.notify_all();
}

std::uint32_t ScriptedClock::now_ms() {
  std::lock_guard lock(mutex_);
  // Integer division truncates, so 1999 us reads as 1 ms.
  return static_cast<std::uint32_t>(now_us_ / 1000);
}

std::int64_t ScriptedClock::now_us() {
  std::lock_guard lock(mutex_);
  return now_us_;
}

void ScriptedClock::sleep_ms(std::uint32_t duration_ms) {
  std::function<void(std::uint32_t)> hook;
  std::uint32_t now = 0;
  {
    std::lock_guard lock(mutex_);
    now_us_ += std::int64_t{duration_ms} * 1000;
    sleeps_.push_back(duration_ms);
    // The hook is copied under the lock and called after the lock is released, so it can call back
    // into this clock.
    hook = on_sleep_;
    now = static_cast<std::uint32_t>(now_us_ / 1000);
  }
  if (hook) hook(now);
}

void ScriptedClock::advance(std::uint32_t duration_ms) {
  advance_us(std::int64_t{duration_ms} * 1000);
}

void ScriptedClock::advance_us(std::int64_t duration_us) {
  std::lock_guard lock(mutex_);
  now_us_ += duration_us;
}

// Returns a copy, so callers can read it while other threads keep sleeping.
std::vector<std::uint32_t> ScriptedClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

void ScriptedClock::set_on_sleep(std::function<void(std::uint32_t)> hook) {
  std::lock_guard lock(mutex_);
  on_sleep_ = std::move(hook);
}

}  // namespace corvalen::capture
