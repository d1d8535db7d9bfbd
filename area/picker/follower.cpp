/*
 * Decides where the area strip goes relative to a followed window, and what each follow-timer tick
 * should change. FollowStripPositionOn puts the strip under the window, 40 units above it, or
 * against the nearest monitor edge. ChosenStripPositionOn tries right under the window first and
 * otherwise falls back to it. The ScreenSize variants treat the whole screen as one monitor.
 * PlanWindowFollow picks the monitor with StripMonitor and assembles one tick's capture rectangle,
 * tracker position and strip position, while FollowAreaTick derives the tracker position from the
 * area frame's capture rectangle.
 */
#include "area/picker/follower.h"

#include <algorithm>
#include <cmath>

namespace corvalen::picker {

namespace {

// The strip goes under the window only while the window's bottom is this far
// above the screen's bottom edge, else this far above the window's top.
constexpr int kBottomMargin = 50;
constexpr int kAboveOffset = 40;

// The right-edge limit is applied before the left one, so a monitor narrower than the strip yields
// monitor.left: a 200-wide screen with a 290 strip gives max(0, -90) = 0.
int clamp_left(int left, const ScreenRect& monitor, int strip_width) {
  return std::max(monitor.left, std::min(left, monitor.right - strip_width));
}

// Rounds to the nearest device pixel: 40 at scale 1.25 becomes 50.
int scaled(int independent, double scale) {
  return static_cast<int>(std::lround(independent * scale));
}

bool fits_at(int top, const ScreenRect& monitor, double scale) {
  return top >= monitor.top && top + scaled(kStripHeight, scale) <= monitor.bottom;
}

ScreenRect whole(ScreenSize screen) {
  return {0, 0, screen.width, screen.height};
}

}  // namespace

StripPosition FollowStripPositionOn(const ScreenRect& window, const ScreenRect& monitor, int strip_width,
                                    double scale) {
  StripPosition position{clamp_left(window.left, monitor, strip_width), 0};
  const int above = window.top - scaled(kAboveOffset, scale);
  // The margin test is strict: a bottom at 1030 on a 1080-high monitor has 1030+50 = 1080, which
  // is not below 1080, so the strip goes above. A window wholly above the monitor fails the first
  // test and is not placed under itself.
  if (window.bottom >= monitor.top && window.bottom + scaled(kBottomMargin, scale) < monitor.bottom) {
    position.top = window.bottom;
  } else if (fits_at(above, monitor, scale)) {
    position.top = above;
  } else {
    // A window too tall for either, or one off the monitor: the nearest edge.
    position.top = std::max(monitor.top, std::min(window.bottom, monitor.bottom - scaled(kStripHeight, scale)));
  }
  return position;
}

StripPosition ChosenStripPositionOn(const ScreenRect& window, const ScreenRect& monitor, int strip_width,
                                    double scale) {
  // No bottom margin applies here, so a window ending 50 pixels above the edge keeps the strip
  // right under it.
  if (fits_at(window.bottom, monitor, scale)) return {clamp_left(window.left, monitor, strip_width), window.bottom};
  return FollowStripPositionOn(window, monitor, strip_width, scale);
}

StripPosition FollowStripPosition(const ScreenRect& window, ScreenSize screen, int strip_width, double scale) {
  return FollowStripPositionOn(window, whole(screen), strip_width, scale);
}

StripPosition ChosenStripPosition(const ScreenRect& window, ScreenSize screen, int strip_width, double scale) {
  return ChosenStripPositionOn(window, whole(screen), strip_width, scale);
}

ScreenRect StripMonitor(const ScreenRect& window, const std::vector<Monitor>& monitors, ScreenSize screen) {
  // Uses the window's centre point; when MonitorAt returns nothing, the whole screen stands in as
  // the monitor.
  const Monitor* under = MonitorAt(monitors, window.left + width_of(window) / 2, window.top + height_of(window) / 2);
  return under ? under->rect : whole(screen);
}

WindowFollowStep PlanWindowFollow(const std::optional<ScreenRect>& target_rect, const WindowFollowInput& input) {
  WindowFollowStep step;
  // An unset target or a missing rectangle leaves every other field empty.
  if (!input.target || !target_rect) {
    step.target_gone = true;
    return step;
  }
  step.capture_rect = target_rect;
  // The capture rectangle is set on every tick with a target, even when following is off.
  if (!input.follow_window) return step;
  if (input.recording) step.tracker = TrackerPosition{target_rect->top, target_rect->left};
  step.area_position = FollowStripPositionOn(*target_rect, StripMonitor(*target_rect, input.monitors, input.screen),
                                             input.strip_width, input.scale);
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
