#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/wm/window_system.h"

namespace corvalen::app {

// The desktop's windows as the window list offers them: without the
// program's own windows, which cannot record themselves, and without docks
// such as panels and trays, which are part of the desktop rather than
// windows to record. Everything else passes through unchanged.
class PickableWindows : public WindowSystem {
public:
  PickableWindows(WindowSystem& desktop, std::function<bool(WindowId)> is_own)
      : desktop_(desktop), is_own_(std::move(is_own)) {}

  std::vector<TopLevelWindow> top_level_windows() override;
  bool exists(WindowId window) override { return desktop_.exists(window); }
  std::optional<ScreenRect> outer_rect(WindowId window) override { return desktop_.outer_rect(window); }
  bool restore_and_raise(WindowId window) override { return desktop_.restore_and_raise(window); }
  ScreenSize screen_size() override { return desktop_.screen_size(); }
  std::vector<Monitor> monitors() override { return desktop_.monitors(); }

private:
  WindowSystem& desktop_;
  std::function<bool(WindowId)> is_own_;
};

// Whether the window is one of this program's top-level windows.
bool is_own_window(WindowId window);

}  // namespace corvalen::app
