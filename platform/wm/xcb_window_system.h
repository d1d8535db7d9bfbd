#pragma once

#include <memory>
#include <string>

#include "platform/wm/window_system.h"

namespace corvalen {

// The window system of an X server: the window manager's client list and
// stacking order (EWMH) where one runs, the root window's children where none
// does. Use from one thread.
class XcbWindowSystem final : public WindowSystem {
public:
  // display: ":N", or empty for $DISPLAY. Throws std::runtime_error when the
  // X server cannot be reached.
  explicit XcbWindowSystem(const std::string& display = {});
  ~XcbWindowSystem() override;
  XcbWindowSystem(const XcbWindowSystem&) = delete;
  XcbWindowSystem& operator=(const XcbWindowSystem&) = delete;

  std::vector<TopLevelWindow> top_level_windows() override;
  bool exists(WindowId window) override;
  std::optional<ScreenRect> outer_rect(WindowId window) override;
  bool restore_and_raise(WindowId window) override;
  ScreenSize screen_size() override;
  std::vector<Monitor> monitors() override;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvalen
