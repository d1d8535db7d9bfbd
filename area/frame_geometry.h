#pragma once

// The frame window's geometry, in one place and free of any toolkit: its
// designed size, the hole of a recording frame, what a recording of the area
// takes, the strip of buttons in window mode, and where the frame may go on
// the screen. All rectangles are screen pixels, right and bottom exclusive.

#include <algorithm>

#include "platform/wm/window_system.h"

namespace corvalen::area {

// The frame as designed, and as each new recording starts it.
inline constexpr int kFrameWidth = 290;
inline constexpr int kFrameHeight = 265;

// The hollow frame of a recording, relative to the window's outer top-left
// corner: a 30-pixel band at the top drags it, 10 pixels at each side, 45 at
// the bottom over the buttons.
inline constexpr int kHoleLeft = 10;
inline constexpr int kHoleTop = 30;
inline constexpr int kHoleRight = 10;
inline constexpr int kHoleBottom = 45;
inline constexpr int kDragBandHeight = kHoleTop;
// The capture leaves out the hole's top 5 rows as well.
inline constexpr int kCaptureTop = 35;

// The panel that holds Record, Pause and Stop, along the bottom edge.
inline constexpr int kButtonPanelHeight = 34;
// The whole window in window mode: only the strip of buttons.
inline constexpr int kStripHeight = 35;

// How much of the drag band a drag leaves on the screen, across, so the user
// can always take hold of it again.
inline constexpr int kReachableBandWidth = 60;

constexpr int width_of(const ScreenRect& r) {
  return r.right - r.left;
}
constexpr int height_of(const ScreenRect& r) {
  return r.bottom - r.top;
}
constexpr ScreenRect moved_to(const ScreenRect& r, int left, int top) {
  return {left, top, left + width_of(r), top + height_of(r)};
}

// The hole of a frame of this size, relative to its outer top-left corner;
// empty when the frame is too small to have one.
constexpr ScreenRect HoleInFrame(int width_px, int height_px) {
  return {kHoleLeft, kHoleTop, width_px - kHoleRight, height_px - kHoleBottom};
}

// What a recording of the area takes from a frame with these outer bounds.
// Empty or inverted when the frame is 20 pixels wide or less, or 80 high or
// less.
constexpr ScreenRect CaptureRectOfFrame(const ScreenRect& outer) {
  return {outer.left + kHoleLeft, outer.top + kCaptureTop, outer.right - kHoleRight, outer.bottom - kHoleBottom};
}

// The frame moved (not sized) so that all of it lies on the screen; a frame
// larger than the screen keeps its top-left corner on it.
constexpr ScreenRect KeepOnScreen(const ScreenRect& outer, ScreenSize screen) {
  const int left = std::max(0, std::min(outer.left, screen.width - width_of(outer)));
  const int top = std::max(0, std::min(outer.top, screen.height - height_of(outer)));
  return moved_to(outer, left, top);
}

// Where a drag by the band may take the frame: the band stays on the screen,
// wholly upright and at least kReachableBandWidth across.
constexpr ScreenRect ClampDrag(const ScreenRect& outer, ScreenSize screen) {
  const int reachable = std::min(kReachableBandWidth, width_of(outer));
  const int left = std::max(reachable - width_of(outer), std::min(outer.left, screen.width - reachable));
  const int top = std::max(0, std::min(outer.top, screen.height - kDragBandHeight));
  return moved_to(outer, left, top);
}

}  // namespace corvalen::area
