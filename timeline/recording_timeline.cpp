/*
 * Maps clock instants to timeline positions from one origin and a list of pauses, appended in call
 * order with at most the last one open, all guarded by one mutex.
 */
#include "timeline/recording_timeline.h"

#include <algorithm>

namespace corvalen::capture {

void RecordingTimeline::start(std::int64_t origin_us) {
  std::lock_guard lock(mutex_);
  origin_us_ = origin_us;
}

std::optional<std::int64_t> RecordingTimeline::origin_us() const {
  std::lock_guard lock(mutex_);
  return origin_us_;
}

void RecordingTimeline::pause(std::int64_t at_us) {
  std::lock_guard lock(mutex_);
  if (!pauses_.empty() && !pauses_.back().end_us) return;
  pauses_.push_back(Pause{at_us, std::nullopt});
}

void RecordingTimeline::resume(std::int64_t at_us) {
  std::lock_guard lock(mutex_);
  if (pauses_.empty() || pauses_.back().end_us) return;
  // A resume earlier than its pause closes the pause at its start, so no pause has a negative
  // length.
  pauses_.back().end_us = std::max(at_us, pauses_.back().begin_us);
}

bool RecordingTimeline::paused() const {
  std::lock_guard lock(mutex_);
  return !pauses_.empty() && !pauses_.back().end_us;
}

std::int64_t RecordingTimeline::paused_before(std::int64_t at_us) const {
  // Only the part of a pause after the origin shortens the timeline.
  const std::int64_t origin = origin_us_.value_or(at_us);
  std::int64_t total_us = 0;
  for (const Pause& pause : pauses_) {
    const std::int64_t begin = std::max(pause.begin_us, origin);
    const std::int64_t end = std::min(pause.end_us.value_or(at_us), at_us);
    if (end > begin) total_us += end - begin;
  }
  return total_us;
}

std::int64_t RecordingTimeline::position_us(std::int64_t at_us) const {
  std::lock_guard lock(mutex_);
  const std::int64_t origin = origin_us_.value_or(at_us);
  // Without an origin the position is 0. Inside an open pause from 1200 with origin 1000, at_us
  // 1500 gives 1500 - 1000 - 300 = 200, where the pause began.
  if (at_us <= origin) return at_us - origin;
  return at_us - origin - paused_before(at_us);
}

std::vector<RecordingTimeline::Pause> RecordingTimeline::pauses_between(std::int64_t begin_us,
                                                                        std::int64_t end_us) const {
  std::lock_guard lock(mutex_);
  std::vector<Pause> overlapping;
  for (const Pause& pause : pauses_) {
    // Half-open overlap: an open pause counts once it began before end_us, and a pause ending
    // exactly at begin_us does not count.
    if (pause.begin_us < end_us && (!pause.end_us || *pause.end_us > begin_us)) overlapping.push_back(pause);
  }
  return overlapping;
}

}  // namespace corvalen::capture
