#pragma once

// The desktop's top-level windows and monitors as the window picker and the
// followers see them. The X11 implementation is XcbWindowSystem (xcb_window_system.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry/monitor.h"
#include "platform/geometry/screen_rect.h"

namespace corvalen {

using WindowId = std::uint32_t;

struct TopLevelWindow {
  WindowId id = 0;
  std::string title;  // UTF-8, at most kMaxTitleBytes
  // Shown or minimized; false for a window its client has hidden.
  bool visible = false;
};

// The longest title the picker deals with, in bytes.
inline constexpr std::size_t kMaxTitleBytes = 254;

// Cuts a title to at most max_bytes without splitting a UTF-8 sequence; a
// title ends at its first NUL byte.
std::string cut_title(std::string_view title, std::size_t max_bytes = kMaxTitleBytes);

class WindowSystem {
public:
  virtual ~WindowSystem() = default;

  // Every top-level window, titled or not, the highest in stacking order first.
  virtual std::vector<TopLevelWindow> top_level_windows() = 0;
  virtual bool exists(WindowId window) = 0;
  // The window's rectangle on the screen, with the frame a window manager
  // draws around it; nothing when the window no longer exists.
  virtual std::optional<ScreenRect> outer_rect(WindowId window) = 0;
  // Shows a hidden, minimized or maximized window at its normal size and
  // brings it to the front with the input focus. False when it no longer exists.
  virtual bool restore_and_raise(WindowId window) = 0;
  virtual ScreenSize screen_size() = 0;
  // The desktop's monitors as they are now, the primary one first; at least
  // one while the screen is there.
  virtual std::vector<Monitor> monitors() = 0;
};

}  // namespace corvalen
