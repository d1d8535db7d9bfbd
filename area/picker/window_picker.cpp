/*
 * Turns the window system's top-level windows and monitors into list entries, and turns a chosen
 * entry into a capture rectangle and a strip position. SelectWindow finds a window through
 * FindWindowByTitle, raises it, reads its outer rectangle and places the strip. SelectMonitor
 * takes a monitor's rectangle and places the strip through MonitorStripPosition. Every call asks
 * the window system afresh, so each result reflects the desktop as it is at that moment.
 */
#include "area/picker/window_picker.h"

#include <algorithm>
#include <cmath>

namespace corvalen::picker {

std::vector<std::string> FindWindowTitles(WindowSystem& windows) {
  std::vector<std::string> titles;
  for (const TopLevelWindow& window : windows.top_level_windows()) {
    // Duplicate titles are kept, so two windows named alike give two equal entries.
    if (window.visible && !window.title.empty()) titles.push_back(window.title);
  }
  return titles;
}

std::optional<WindowId> FindWindowByTitle(WindowSystem& windows, std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const TopLevelWindow& window : windows.top_level_windows()) {
    // The first match in top_level_windows order wins, whether the window is visible or not.
    if (window.title.find(text) != std::string::npos) return window.id;
  }
  return std::nullopt;
}

WindowSelection SelectWindow(WindowSystem& windows, std::string_view entry, int strip_width, double scale) {
  WindowSelection selection;
  if (entry.empty()) return selection;
  // Set before the lookups, so that any failure below returns kWindowGone, while an empty entry
  // keeps the default kNothingSelected.
  selection.outcome = SelectionOutcome::kWindowGone;
  const auto target = FindWindowByTitle(windows, entry);
  if (!target || !windows.restore_and_raise(*target)) return selection;
  // The window may close between any two of these calls.
  const auto rect = windows.outer_rect(*target);
  if (!rect) return selection;
  selection.outcome = SelectionOutcome::kChosen;
  selection.target = *target;
  selection.capture_rect = *rect;
  const ScreenRect monitor = StripMonitor(*rect, windows.monitors(), windows.screen_size());
  selection.area_position = ChosenStripPositionOn(*rect, monitor, strip_width, scale);
  return selection;
}

std::string MonitorEntryText(const Monitor& monitor) {
  return "Screen: " + monitor.name + " " + std::to_string(width_of(monitor.rect)) + "x" +
         std::to_string(height_of(monitor.rect));
}

StripPosition MonitorStripPosition(const Monitor& chosen, const std::vector<Monitor>& monitors, int strip_width,
                                   double scale) {
  // For example, a strip height of 35 at scale 1.5 rounds 52.5 up to 53.
  const int strip_height = static_cast<int>(std::lround(kStripHeight * scale));
  for (const Monitor& other : monitors) {
    const ScreenRect& r = other.rect;
    // A monitor is skipped by name, so a clone with another name passes this test and is then
    // refused by the overlap check.
    if (other.name == chosen.name || width_of(r) < strip_width || height_of(r) < strip_height) continue;
    // Monitors may overlap (a cloned one): the strip must stay out of the chosen one.
    const StripPosition middle{r.left + (width_of(r) - strip_width) / 2, r.top + (height_of(r) - strip_height) / 2};
    const ScreenRect strip{middle.left, middle.top, middle.left + strip_width, middle.top + strip_height};
    const ScreenRect& c = chosen.rect;
    // The comparisons are strict, so a strip that only touches the chosen monitor's edge does not
    // count as overlapping.
    const bool overlaps = strip.left < c.right && c.left < strip.right && strip.top < c.bottom && c.top < strip.bottom;
    // The first monitor in list order that fits wins.
    if (!overlaps) return middle;
  }
  // Below the monitor may lie a part of the screen that no monitor shows.
  return {chosen.rect.left, std::max(chosen.rect.top, chosen.rect.bottom - strip_height)};
}

WindowSelection SelectMonitor(WindowSystem& windows, std::string_view name, int strip_width, double scale) {
  WindowSelection selection;
  // This outcome stands unless a monitor of that name is found, and target stays 0 even when one
  // is chosen.
  selection.outcome = SelectionOutcome::kMonitorGone;
  // One copy of the list serves both the name lookup and the strip placement, so the two see the
  // same monitors.
  const std::vector<Monitor> monitors = windows.monitors();
  for (const Monitor& monitor : monitors) {
    if (monitor.name != name) continue;
    selection.outcome = SelectionOutcome::kChosen;
    selection.capture_rect = monitor.rect;
    selection.area_position = MonitorStripPosition(monitor, monitors, strip_width, scale);
    break;
  }
  return selection;
}

}  // namespace corvalen::picker
