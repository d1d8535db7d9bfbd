#pragma once

// Waiting on the GUI thread: the events (timers, a worker's steps queued
// onto this thread) keep running while a test waits. For tests that link Qt.

#include <chrono>
#include <functional>

#include <QEventLoop>
#include <QTimer>

#include "testing/wait.h"

namespace corvalen::testing {

// Runs the GUI thread's events for a while.
inline void pump_for(std::chrono::milliseconds time) {
  QEventLoop loop;
  QTimer::singleShot(time, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the GUI thread's events until done() holds or timeout passes;
// returns the last answer.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  return wait_until(done, timeout, [] { pump_for(std::chrono::milliseconds(10)); });
}

}  // namespace corvalen::testing
