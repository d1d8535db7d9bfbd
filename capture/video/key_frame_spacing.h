#pragma once

#include <cstdint>

namespace corvalen::video {

// Key frames by stream position rather than by frames coded: the first
// frame, then the first frame at least `every` positions after the last key
// frame. Empty slots count, so that a mostly still recording can be entered
// as often as a busy one. The recording loop follows the same rule to know
// when an unchanged picture must still be written.
class KeyFrameSpacing {
public:
  explicit KeyFrameSpacing(std::uint32_t every) : every_(every) {}

  bool due(std::int64_t position) const { return !any_ || (every_ > 0 && position - last_key_ >= every_); }
  // A frame goes to `position`; true when it is to be a key frame.
  bool take(std::int64_t position) {
    if (!due(position)) return false;
    any_ = true;
    last_key_ = position;
    return true;
  }

private:
  std::int64_t every_;
  bool any_ = false;
  std::int64_t last_key_ = 0;
};

}  // namespace corvalen::video
