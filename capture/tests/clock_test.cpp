#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "capture/clock.h"
#include "testing/wait.h"

namespace corvalen::capture {
namespace {

// The recording loop sleeps until its next slot in one go; a stop must end
// that sleep at once, not a period later (at one frame a second, a second).
TEST(SteadyClockTest, AStopEndsASleepUntilTheNextSlotAtOnce) {
  SteadyClock clock;
  std::atomic<bool> running{true};
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleep_until_us(clock.now_us() + 60'000'000, 100, running);
    woke = true;
  });
  running = false;
  clock.wake_sleepers();
  EXPECT_TRUE(corvalen::testing::wait_until([&] { return woke.load(); }, std::chrono::seconds(10)));
  sleeper.join();
}

TEST(SteadyClockTest, ASleepUntilAnInstantDoesNotEndBeforeIt) {
  SteadyClock clock;
  const std::atomic<bool> running{true};
  const std::int64_t wake_us = clock.now_us() + 50'000;
  clock.sleep_until_us(wake_us, 5, running);
  EXPECT_GE(clock.now_us(), wake_us);
}

}  // namespace
}  // namespace corvalen::capture
