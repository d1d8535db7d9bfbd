#include "area/picker/follower.h"

#include <algorithm>

namespace corvalen::picker {

namespace {

// The strip goes under the window only while the window's bottom is this far
// above the screen's bottom edge, else this far above the window's top.
constexpr int kBottomMargin = 50;
constexpr int kAboveOffset = 40;

int clamp_left(int left, ScreenSize screen, int strip_width) {
  return std::max(0, std::min(left, screen.width - strip_width));
}

bool fits_at(int top, ScreenSize screen) {
  return top >= 0 && top + kStripHeight <= screen.height;
}

}  // namespace

StripPosition FollowStripPosition(const ScreenRect& window, ScreenSize screen, int strip_width) {
  StripPosition position{clamp_left(window.left, screen, strip_width), 0};
  const int above = window.top - kAboveOffset;
  if (window.bottom >= 0 && window.bottom + kBottomMargin < screen.height) {
    position.top = window.bottom;
  } else if (fits_at(above, screen)) {
    position.top = above;
  } else {
    // A window too tall for either, or one off the screen: the nearest edge.
    position.top = std::max(0, std::min(window.bottom, screen.height - kStripHeight));
  }
  return position;
}

StripPosition ChosenStripPosition(const ScreenRect& window, ScreenSize screen, int strip_width) {
  if (fits_at(window.bottom, screen)) return {clamp_left(window.left, screen, strip_width), window.bottom};
  return FollowStripPosition(window, screen, strip_width);
}

WindowFollowStep PlanWindowFollow(const std::optional<ScreenRect>& target_rect, const WindowFollowInput& input) {
  WindowFollowStep step;
  if (!input.target || !target_rect) {
    step.target_gone = true;
    return step;
  }
  step.capture_rect = target_rect;
  if (!input.follow_window) return step;
  if (input.recording) step.tracker = TrackerPosition{target_rect->top, target_rect->left};
  step.area_position = FollowStripPosition(*target_rect, input.screen, input.strip_width);
  return step;
}

WindowFollowStep FollowWindowTick(WindowSystem& windows, const WindowFollowInput& input) {
  const auto rect = input.target ? windows.outer_rect(*input.target) : std::nullopt;
  return PlanWindowFollow(rect, input);
}

std::optional<TrackerPosition> FollowAreaTick(const AreaFollowInput& input) {
  if (!input.recording || !input.area_mode) return std::nullopt;
  // Where Record takes the capture rectangle from the frame: inside its hole.
  const ScreenRect frame{input.area_window.left, input.area_window.top, input.area_window.left, input.area_window.top};
  const ScreenRect capture = area::CaptureRectOfFrame(frame);
  return TrackerPosition{capture.top, capture.left};
}

}  // namespace corvalen::picker
