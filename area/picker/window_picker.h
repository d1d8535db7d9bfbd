#pragma once

// The window picker: the list of windows the user can record and the step
// that turns a chosen entry into the window to record. The main window's
// handlers (FindWindowTitles, selectionfromlist) call these and apply the
// result to their widgets.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "area/picker/follower.h"
#include "platform/wm/window_system.h"

namespace corvalen::picker {

// Titles of the visible, titled top-level windows, the highest first; equal
// titles give equal entries.
std::vector<std::string> FindWindowTitles(WindowSystem& windows);

// The highest top-level window, visible or not, whose title contains text
// (exact bytes, any position). Empty text matches no window.
std::optional<WindowId> FindWindowByTitle(WindowSystem& windows, std::string_view text);

enum class SelectionOutcome {
  kChosen,
  kNothingSelected,  // no list entry was selected
  kWindowGone,       // closed or retitled since the list was filled
  kMonitorGone,      // unplugged or renamed since the list was filled
};

struct WindowSelection {
  SelectionOutcome outcome = SelectionOutcome::kNothingSelected;
  WindowId target = 0;          // the new TargetWindow, when chosen
  ScreenRect capture_rect;      // the new CaptureRect, when chosen
  StripPosition area_position;  // where the area window's strip goes, when chosen
};

// Finds the window of a list entry, restores it and brings it to the front,
// and tells where its capture rectangle and the button strip lie, in device
// pixels (see ChosenStripPosition). entry is empty when no entry is selected.
WindowSelection SelectWindow(WindowSystem& windows, std::string_view entry, int strip_width, double scale = 1.0);

// The list entry of a whole monitor: "Screen: <name> <width>x<height>".
std::string MonitorEntryText(const Monitor& monitor);

// Finds the monitor of that name as the desktop now is: its rectangle is the
// capture rectangle, and no window is the target. The strip goes on the
// middle of another monitor, out of the recording, where there is one, else
// at the bottom of the chosen one, as for a window that fills the screen.
WindowSelection SelectMonitor(WindowSystem& windows, std::string_view name, int strip_width, double scale = 1.0);
StripPosition MonitorStripPosition(const Monitor& chosen, const std::vector<Monitor>& monitors, int strip_width,
                                   double scale = 1.0);

}  // namespace corvalen::picker
