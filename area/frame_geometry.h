#pragma once

// The frame window's geometry, in one place and free of any toolkit: its
// designed size, the hole of a recording frame, what a recording of the area
// takes, the strip of buttons in window mode, and where the frame may go on
// the screen. All rectangles are screen pixels, right and bottom exclusive.
//
// Two kinds of pixel meet here. The toolkit places and sizes the frame in
// device-independent pixels, and its bands are that many of them wide; the X
// server, the window list and the capture count device pixels. DeviceScale
// converts between them, and whatever is handed to the capture or read from
// the window system is in device pixels.

#include <algorithm>
#include <cmath>

#include "platform/geometry/screen_rect.h"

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

// Device pixels per device-independent pixel on one screen, and the screen's
// top-left corner, which both kinds of pixel give the same coordinates.
struct DeviceScale {
  double factor = 1.0;
  int origin_x = 0;
  int origin_y = 0;

  int length(int independent) const { return static_cast<int>(std::lround(independent * factor)); }
  int to_device_x(int x) const { return origin_x + length(x - origin_x); }
  int to_device_y(int y) const { return origin_y + length(y - origin_y); }
  int to_independent_x(int x) const { return origin_x + static_cast<int>(std::lround((x - origin_x) / factor)); }
  int to_independent_y(int y) const { return origin_y + static_cast<int>(std::lround((y - origin_y) / factor)); }
  // A band of this many device-independent pixels, rounded outward or inward
  // in device pixels: the window system rounds the frame's edges its own way,
  // and a capture taken with the near edges rounded up and the far ones down
  // stays inside the hole whichever way that is.
  int band_up(int independent) const { return static_cast<int>(std::ceil(independent * factor - 1e-6)); }
  int band_down(int independent) const { return static_cast<int>(std::floor(independent * factor + 1e-6)); }
};

// What a recording of the area takes, in device pixels, from a frame whose
// outer top-left corner the X server has at `corner` (device pixels) and
// whose size the toolkit gives in device-independent pixels.
inline ScreenRect CaptureRectOfFrame(int corner_x, int corner_y, int width, int height, const DeviceScale& scale) {
  return {corner_x + scale.band_up(kHoleLeft), corner_y + scale.band_up(kCaptureTop),
          corner_x + scale.band_down(width - kHoleRight), corner_y + scale.band_down(height - kHoleBottom)};
}

// The frame moved (not sized) so that all of it lies on the monitor; a frame
// larger than the monitor keeps its top-left corner on it. A monitor other
// than the first has its own corner, anywhere on the desktop.
constexpr ScreenRect KeepOnScreen(const ScreenRect& outer, const ScreenRect& monitor) {
  const int left = std::max(monitor.left, std::min(outer.left, monitor.right - width_of(outer)));
  const int top = std::max(monitor.top, std::min(outer.top, monitor.bottom - height_of(outer)));
  return moved_to(outer, left, top);
}
constexpr ScreenRect KeepOnScreen(const ScreenRect& outer, ScreenSize screen) {
  return KeepOnScreen(outer, ScreenRect{0, 0, screen.width, screen.height});
}

// Where a drag by the band may take the frame: the band stays on the monitor
// (the one under the pointer), wholly upright and at least
// kReachableBandWidth across.
constexpr ScreenRect ClampDrag(const ScreenRect& outer, const ScreenRect& monitor) {
  const int reachable = std::min(kReachableBandWidth, width_of(outer));
  const int left =
      std::max(monitor.left + reachable - width_of(outer), std::min(outer.left, monitor.right - reachable));
  const int top = std::max(monitor.top, std::min(outer.top, monitor.bottom - kDragBandHeight));
  return moved_to(outer, left, top);
}
constexpr ScreenRect ClampDrag(const ScreenRect& outer, ScreenSize screen) {
  return ClampDrag(outer, ScreenRect{0, 0, screen.width, screen.height});
}

}  // namespace corvalen::area
