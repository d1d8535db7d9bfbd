#pragma once

// The desktop's top-level windows as the window picker and the followers see
// them. The X11 implementation is XcbWindowSystem (xcb_window_system.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalen {

using WindowId = std::uint32_t;

// Left, top, right, bottom in screen pixels; right and bottom exclusive.
struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct ScreenSize {
  int width = 0;
  int height = 0;
  bool operator==(const ScreenSize&) const = default;
};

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
};

}  // namespace corvalen
