#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace corvalen {

// Steps that other threads hand to the GUI thread: the one way a worker
// reaches the GUI. A GUI-thread wait for a worker (wait_until) keeps running
// the steps the worker waits for, and release() frees every waiting worker at
// shutdown, so the two threads can never wait for each other.
class GuiSteps {
public:
  // The thread that constructs the object is the GUI thread.
  GuiSteps();
  virtual ~GuiSteps();
  GuiSteps(const GuiSteps&) = delete;
  GuiSteps& operator=(const GuiSteps&) = delete;

  // Thread-safe. Runs `step` on the GUI thread and returns once it has run
  // (on the GUI thread itself, runs it at once). Returns false, without
  // running it, once the service has been released.
  bool run_and_wait(std::function<void()> step);

  // Thread-safe. Queues `step` for the GUI thread and returns at once.
  // Dropped once the service has been released.
  void post(std::function<void()> step);

  // GUI thread: runs the steps queued so far.
  void run_pending();

  // GUI thread: returns once done() holds, running queued steps meanwhile.
  // done() is checked after each step and at least every few milliseconds.
  void wait_until(const std::function<bool()>& done);
  // The same, for a done() that only time or a queued step can make true,
  // besides a flag checked every `poll`: it sleeps until the deadline, a
  // step, or the poll, and never spins every few milliseconds.
  void wait_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline,
                  std::chrono::milliseconds poll);

  // Thread-safe. Refuses all further steps; steps still queued are dropped
  // and their waiters return false.
  void release();

  bool on_gui_thread() const { return std::this_thread::get_id() == gui_thread_; }

protected:
  // Thread-safe. Asks the GUI thread's event loop to call run_pending() soon.
  // Without an event loop (in tests) it may do nothing.
  virtual void wake_gui() {}

private:
  struct Pending;

  std::thread::id gui_thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Pending>> queue_;
  bool released_ = false;
};

}  // namespace corvalen
