/*
 * Polls a condition against a steady-clock deadline, running a 10 ms sleep or a caller-given step
 * between polls.
 */
#include "testing/wait.h"

#include <thread>

namespace corvalen::testing {

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  return wait_until(ready, timeout, [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout,
                const std::function<void()>& between) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    between();
  }
  // One last poll after the deadline, so a condition met during the final step still counts.
  return ready();
}

}  // namespace corvalen::testing
