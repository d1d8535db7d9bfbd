#pragma once

// Waiting in tests for a condition that another process or thread brings
// about, in place of a fixed sleep that is too short on a busy machine and
// too long everywhere else.

#include <chrono>
#include <functional>

namespace corvalen::testing {

// Polls until ready() holds or timeout passes; returns the last answer.
bool wait_until(const std::function<bool()>& ready,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// The same, with between() run between the polls in place of a sleep: what
// makes the condition come about on this thread (running the GUI's events,
// reading a connection), taking a few milliseconds each time.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout,
                const std::function<void()>& between);

}  // namespace corvalen::testing
