#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace corvalen::capture {

// The one clock of a recording that both the picture and the sound are
// placed on: time since the first frame, less the pauses. Instants are
// microseconds of the recording's Clock (now_us). The pause and resume
// instants are the user's clicks, taken once, so both streams cut exactly the
// same spans. Thread-safe: the GUI thread pauses, the video worker starts it
// and places frames, the sound server's thread places sound.
class RecordingTimeline {
public:
  struct Pause {
    std::int64_t begin_us = 0;
    std::optional<std::int64_t> end_us;  //< none while it lasts
  };

  // Video worker: the instant of the first frame.
  void start(std::int64_t origin_us);
  std::optional<std::int64_t> origin_us() const;

  // Both ignore a call that would not change the state.
  void pause(std::int64_t at_us);
  void resume(std::int64_t at_us);
  bool paused() const;

  // The timeline position of an instant: time since the origin less the
  // pauses before it; an instant inside a pause maps to where the pause
  // began. Before the origin it is negative. Needs the origin.
  std::int64_t position_us(std::int64_t at_us) const;

  // The pauses that overlap [begin_us, end_us), oldest first.
  std::vector<Pause> pauses_between(std::int64_t begin_us, std::int64_t end_us) const;

private:
  std::int64_t paused_before(std::int64_t at_us) const;  // with the lock held

  mutable std::mutex mutex_;
  std::optional<std::int64_t> origin_us_;
  std::vector<Pause> pauses_;
};

}  // namespace corvalen::capture
