#include "area/picker/follower.h"

#include <algorithm>
#include <cmath>

namespace corvalen::picker {

namespace {

// The strip goes under the window only while the window's bottom is this far
// above the screen's bottom edge, else this far above the window's top.
constexpr int kBottomMargin = 50;
constexpr int kAboveOffset = 40;

int clamp_left(int left, ScreenSize screen, int strip_width) {
  return std::max(0, std::min(left, screen.width - strip_width));
}

int scaled(int independent, double scale) {
  return static_cast<int>(std::lround(independent * scale));
}

bool fits_at(int top, ScreenSize screen, double scale) {
  return top >= 0 && top + scaled(kStripHeight, scale) <= screen.height;
}

}  // namespace

StripPosition FollowStripPosition(const ScreenRect& window, ScreenSize screen, int strip_width, double scale) {
  StripPosition position{clamp_left(window.left, screen, strip_width), 0};
  const int above = window.top - scaled(kAboveOffset, scale);
  if (window.bottom >= 0 && window.bottom + scaled(kBottomMargin, scale) < screen.height) {
    position.top = window.bottom;
  } else if (fits_at(above, screen, scale)) {
    position.top = above;
  } else {
    // A window too tall for either, or one off the screen: the nearest edge.
    position.top = std::max(0, std::min(window.bottom, screen.height - scaled(kStripHeight, scale)));
  }
  return position;
}

StripPosition ChosenStripPosition(const ScreenRect& window, ScreenSize screen, int strip_width, double scale) {
  if (fits_at(window.bottom, screen, scale)) return {clamp_left(window.left, screen, strip_width), window.bottom};
  return FollowStripPosition(window, screen, strip_width, scale);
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
  step.area_position = FollowStripPosition(*target_rect, input.screen, input.strip_width, input.scale);
  return step;
}

WindowFollowStep FollowWindowTick(WindowSystem& windows, const WindowFollowInput& input) {
  const auto rect = input.target ? windows.outer_rect(*input.target) : std::nullopt;
  return PlanWindowFollow(rect, input);
}

std::optional<TrackerPosition> FollowAreaTick(const AreaFollowInput& input) {
  if (!input.recording || !input.area_mode) return std::nullopt;
  // Where Record takes the capture rectangle from the frame: inside its hole.
  const ScreenRect capture = area::CaptureRectOfFrame(input.area_window.left, input.area_window.top, 0, 0, input.scale);
  return TrackerPosition{capture.top, capture.left};
}

}  // namespace corvalen::picker
