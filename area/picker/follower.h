#pragma once

// The two follow timers' decisions, one tick at a time. The main window's
// timer handlers apply them: CaptureRect, ScreenCam's autoPan, the recording
// thread's TrackerControl (top first, then left) and the area window.

#include <optional>
#include <vector>

#include "area/frame_geometry.h"
#include "platform/wm/window_system.h"

namespace corvalen::picker {

using area::kStripHeight;

struct StripPosition {
  int left = 0;
  int top = 0;
  bool operator==(const StripPosition&) const = default;
};

// Where the tracker control goes: a recording takes its frames from there.
struct TrackerPosition {
  int top = 0;
  int left = 0;
  bool operator==(const TrackerPosition&) const = default;
};

// The strip under the window, or 40 pixels above its top when the window
// reaches within 50 pixels of its monitor's bottom; wherever it goes it is
// kept wholly on that monitor (a part of the screen below a smaller monitor
// is shown by none). Everything is in device pixels, the strip's width
// included; its height and the distances are device-independent ones,
// `scale` device pixels each. A ScreenSize stands for one monitor that
// fills the screen.
StripPosition FollowStripPositionOn(const ScreenRect& window, const ScreenRect& monitor, int strip_width,
                                    double scale = 1.0);
StripPosition FollowStripPosition(const ScreenRect& window, ScreenSize screen, int strip_width, double scale = 1.0);

// The strip right under a freshly chosen window when it fits there on its
// monitor, else where the follower would put it.
StripPosition ChosenStripPositionOn(const ScreenRect& window, const ScreenRect& monitor, int strip_width,
                                    double scale = 1.0);
StripPosition ChosenStripPosition(const ScreenRect& window, ScreenSize screen, int strip_width, double scale = 1.0);

// The monitor the strip of this window stays on: the one under the window's
// middle, or the nearest; the whole screen when none is known.
ScreenRect StripMonitor(const ScreenRect& window, const std::vector<Monitor>& monitors, ScreenSize screen);

struct WindowFollowInput {
  std::optional<WindowId> target;  // TargetWindow
  bool follow_window = false;      // followwindow checked
  bool recording = false;          // ScreenCam has a RecordThread
  ScreenSize screen;
  int strip_width = 0;              // the area window's width, in device pixels
  double scale = 1.0;               // the area window's device pixels per device-independent one
  std::vector<Monitor> monitors{};  // empty: one monitor fills the screen
};

struct WindowFollowStep {
  // The chosen window no longer exists (or none was chosen): nothing else is
  // set, CaptureRect keeps its value, and the timer has nothing to follow.
  bool target_gone = false;
  std::optional<ScreenRect> capture_rect;  // the new CaptureRect
  // Set autoPan and move the tracker control here.
  std::optional<TrackerPosition> tracker;
  std::optional<StripPosition> area_position;
};

// followindowtimerTimer: CaptureRect follows the window on every tick; the
// recording and the strip follow it only with followwindow checked.
WindowFollowStep FollowWindowTick(WindowSystem& windows, const WindowFollowInput& input);
WindowFollowStep PlanWindowFollow(const std::optional<ScreenRect>& target_rect, const WindowFollowInput& input);

struct AreaFollowInput {
  bool recording = false;     // ScreenCam has a RecordThread
  bool area_mode = false;     // RadioButton1 checked
  StripPosition area_window;  // the area window's left and top, in device pixels
  area::DeviceScale scale = {};  // the area window's
};

// followmovableboxtimerTimer: where the tracker control goes so the capture
// stays inside the frame's hole, or nothing to do. Set autoPan with it.
std::optional<TrackerPosition> FollowAreaTick(const AreaFollowInput& input);

}  // namespace corvalen::picker
