#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvalen::testing {

// A stimulus for checking that sound and picture stay in step: a window on
// the X display DISPLAY names that flashes white and, at the same instant, a
// short beep played into a sink of the server PULSE_SERVER names, every
// period. The beeps are placed by the sound's own sample clock, and the
// window flashes when the server says the beep is being played, so the two
// meet however late the sound reaches the sink; what is left between them is
// measured and kept (jitter_us).
class FlashBeep {
public:
  struct Options {
    std::string sink_name;
    int left = 0, top = 0, width = 64, height = 64;
    std::uint32_t rate_hz = 44100;
    double beep_hz = 1000.0;
    std::uint32_t beep_ms = 40;
    std::uint32_t flash_ms = 200;
    std::uint32_t period_ms = 1000;
  };
  // Starts with a black window and silence; the first beep comes one period
  // after the sink carries the silence. Throws std::runtime_error.
  explicit FlashBeep(const Options& options);
  ~FlashBeep();
  FlashBeep(const FlashBeep&) = delete;
  FlashBeep& operator=(const FlashBeep&) = delete;

  // For each flash so far: when it was drawn minus when its beep was
  // played, by the server's playback clock, in microseconds.
  std::vector<std::int64_t> jitter_us() const;

private:
  struct Sound;
  struct Window;
  void run();

  Options options_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<Sound> sound_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::int64_t> jitter_us_;
  std::thread thread_;
};

}  // namespace corvalen::testing
