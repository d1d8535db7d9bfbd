/*
 * Runs steps from worker threads on the GUI thread. Workers queue shared Pending records under one
 * mutex, and the GUI thread runs them in run_pending or while it waits in wait_until. One
 * condition variable wakes both the workers waiting for their step and a GUI thread waiting for
 * work. Each Pending is held by both the queue and its waiter, so the waiter can still read
 * finished and ran after the GUI thread has popped it. release refuses all later steps and marks
 * the queued ones finished without running them.
 */
#include "platform/ui/gui_steps.h"

#include <algorithm>
#include <chrono>

namespace corvalen {

struct GuiSteps::Pending {
  std::function<void()> step;
  bool finished = false;  // guarded by GuiSteps::mutex_
  // ran is written only on the GUI thread, before finished is set under the mutex, so a waiter
  // that sees finished also sees ran.
  bool ran = false;
};

GuiSteps::GuiSteps() : gui_thread_(std::this_thread::get_id()) {}

GuiSteps::~GuiSteps() { release(); }

bool GuiSteps::run_and_wait(std::function<void()> step) {
  // On the GUI thread the step runs directly, because queuing it would leave the only thread that
  // drains the queue blocked on itself.
  if (on_gui_thread()) {
    {
      std::lock_guard lock(mutex_);
      if (released_) return false;
    }
    step();
    return true;
  }
  // Shared so the record outlives its removal from the queue, whether run_pending pops it or
  // release swaps it away.
  auto pending = std::make_shared<Pending>();
  pending->step = std::move(step);
  {
    std::lock_guard lock(mutex_);
    if (released_) return false;
    queue_.push_back(pending);
  }
  // The notify wakes a GUI thread blocked in wait_until, and wake_gui reaches an event loop that
  // is not waiting on changed_.
  changed_.notify_all();
  wake_gui();
  std::unique_lock lock(mutex_);
  // Waits with no timeout: only Finish in run_pending or release sets finished.
  changed_.wait(lock, [&] { return pending->finished; });
  // False when release dropped the step or the step threw.
  return pending->ran;
}

void GuiSteps::post(std::function<void()> step) {
  auto pending = std::make_shared<Pending>();
  pending->step = std::move(step);
  {
    std::lock_guard lock(mutex_);
    if (released_) return;
    queue_.push_back(std::move(pending));
  }
  changed_.notify_all();
  wake_gui();
}

void GuiSteps::run_pending() {
  for (;;) {
    std::shared_ptr<Pending> next;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    // A step that throws still releases its waiter; the error goes on to the caller.
    struct Finish {
      GuiSteps& self;
      Pending& pending;
      // Runs after ran = true on a normal return, and during unwinding when step throws, which
      // leaves ran false.
      ~Finish() {
        {
          std::lock_guard lock(self.mutex_);
          pending.finished = true;
        }
        self.changed_.notify_all();
      }
    } finish{*this, *next};
    // The mutex is not held here, so a step may itself post or queue more steps.
    next->step();
    next->ran = true;
  }
}

void GuiSteps::wait_until(const std::function<bool()>& done) {
  // No deadline, and a 5 ms poll, so a done() that no step changes is still noticed.
  wait_until(done, std::chrono::steady_clock::time_point::max(), std::chrono::milliseconds(5));
}

void GuiSteps::wait_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline,
                          std::chrono::milliseconds poll) {
  for (;;) {
    run_pending();
    if (done()) return;
    // Sleeps until the sooner of the deadline and one poll. For example, a 5 ms poll with a
    // deadline 2 ms away wakes after 2 ms.
    const auto wake = std::min(deadline, std::chrono::steady_clock::now() + poll);
    std::unique_lock lock(mutex_);
    // The predicate cuts the sleep short once a step is queued, since post and run_and_wait notify
    // after pushing.
    changed_.wait_until(lock, wake, [&] { return !queue_.empty(); });
  }
}

void GuiSteps::release() {
  std::deque<std::shared_ptr<Pending>> dropped;
  {
    std::lock_guard lock(mutex_);
    released_ = true;
    // Swapping empties the queue under the lock. The dropped steps, with whatever they captured,
    // are destroyed after the lock is gone and the waiters are notified.
    dropped.swap(queue_);
    for (auto& pending : dropped) pending->finished = true;
  }
  changed_.notify_all();
}

}  // namespace corvalen
