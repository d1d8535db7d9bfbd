/*
 * Tests GuiSteps with the test's own thread as the GUI thread, since the constructor takes the
 * thread that builds it.
 */
#include "platform/ui/gui_steps.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace corvalen {
namespace {

TEST(GuiSteps, WorkerStepRunsOnGuiThreadWhileGuiWaitsForWorker) {
  GuiSteps steps;
  const auto gui_id = std::this_thread::get_id();
  std::thread::id ran_on;
  std::atomic<bool> worker_done = false;
  std::thread worker([&] {
    EXPECT_TRUE(steps.run_and_wait([&] { ran_on = std::this_thread::get_id(); }));
    worker_done = true;
  });
  // The GUI thread waits for the worker while the worker waits for its step. Only because
  // wait_until runs pending steps can both finish.
  steps.wait_until([&] { return worker_done.load(); });
  worker.join();
  EXPECT_EQ(ran_on, gui_id);
}

TEST(GuiSteps, ReleaseFreesAWaitingWorkerWithoutRunningItsStep) {
  GuiSteps steps;
  std::atomic<bool> ran = false;
  std::atomic<bool> result = true;
  std::thread worker([&] { result = steps.run_and_wait([&] { ran = true; }); });
  // Gives the worker time to queue its step before release. If it queues later, run_and_wait sees
  // the release and still returns false, so either order passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  steps.release();
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(ran);
  // After release, even the GUI thread's direct path refuses and returns false.
  EXPECT_FALSE(steps.run_and_wait([] {}));
}

TEST(GuiSteps, OnGuiThreadRunsAtOnceAndPostedStepsRunInOrder) {
  GuiSteps steps;
  int value = 0;
  EXPECT_TRUE(steps.run_and_wait([&] { value = 1; }));
  EXPECT_EQ(value, 1);
  std::thread poster([&] {
    // Both posts come from one thread, so they run in order: 1 becomes 12, then 123.
    steps.post([&] { value = value * 10 + 2; });
    steps.post([&] { value = value * 10 + 3; });
  });
  poster.join();
  steps.run_pending();
  EXPECT_EQ(value, 123);
}

// A wait with a long poll is woken by a worker's step and by its deadline,
// not by the poll: a minute-long poll that held either up would time out.
TEST(GuiSteps, AWaitWithALongPollWakesForAStepAndAtItsDeadline) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kPoll = std::chrono::seconds(60);
  GuiSteps steps;
  bool stepped = false;
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    steps.post([&] { stepped = true; });
  });
  auto started = Clock::now();
  // With a one-minute poll, only the notify from post can end the sleep early. stepped is set by
  // run_pending on this thread, so it needs no atomic.
  steps.wait_until([&] { return stepped; }, Clock::now() + kPoll,
                   std::chrono::duration_cast<std::chrono::milliseconds>(kPoll));
  worker.join();
  EXPECT_LT(Clock::now() - started, kPoll / 2);

  const auto deadline = Clock::now() + std::chrono::milliseconds(20);
  started = Clock::now();
  // done() turns true only with time, so the return has to come from the wake at the deadline.
  steps.wait_until([&] { return Clock::now() >= deadline; }, deadline,
                   std::chrono::duration_cast<std::chrono::milliseconds>(kPoll));
  EXPECT_LT(Clock::now() - started, kPoll / 2);
}

}  // namespace
}  // namespace corvalen
