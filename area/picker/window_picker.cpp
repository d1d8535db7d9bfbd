#include "area/picker/window_picker.h"

namespace corvalen::picker {

std::vector<std::string> FindWindowTitles(WindowSystem& windows) {
  std::vector<std::string> titles;
  for (const TopLevelWindow& window : windows.top_level_windows()) {
    if (window.visible && !window.title.empty()) titles.push_back(window.title);
  }
  return titles;
}

std::optional<WindowId> FindWindowByTitle(WindowSystem& windows, std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const TopLevelWindow& window : windows.top_level_windows()) {
    if (window.title.find(text) != std::string::npos) return window.id;
  }
  return std::nullopt;
}

WindowSelection SelectWindow(WindowSystem& windows, std::string_view entry, int strip_width, double scale) {
  WindowSelection selection;
  if (entry.empty()) return selection;
  selection.outcome = SelectionOutcome::kWindowGone;
  const auto target = FindWindowByTitle(windows, entry);
  if (!target || !windows.restore_and_raise(*target)) return selection;
  // The window may close between any two of these calls.
  const auto rect = windows.outer_rect(*target);
  if (!rect) return selection;
  selection.outcome = SelectionOutcome::kChosen;
  selection.target = *target;
  selection.capture_rect = *rect;
  selection.area_position = ChosenStripPosition(*rect, windows.screen_size(), strip_width, scale);
  return selection;
}

}  // namespace corvalen::picker
