#pragma once

// A plain X window of one colour, for tests that check what a recording or a
// grab shows of the screen.

#include <cstdint>
#include <optional>
#include <string>

#include <xcb/xcb.h>

#include "platform/geometry/screen_rect.h"

namespace corvalen::testing {

struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};

// Fills any window of the display with the colour, through `connection`;
// returns once the server has drawn it. On an indexed screen the nearest
// colour the colour map has.
void paint_window(xcb_connection_t* connection, const xcb_screen_t& screen, xcb_window_t window, Rgb colour);

class ColourWindow {
public:
  enum class Placement {
    kOverride,  //< exactly where asked, above the others, left alone by a window manager
    kManaged,   //< framed by the window manager, which is told the user chose the place
  };

  // Mapped on `display` (DISPLAY when empty). An override window is drawn
  // once this returns; a managed one once the manager shows it (viewable()).
  // Throws std::runtime_error without a display.
  ColourWindow(const ScreenRect& rect, Rgb colour, Placement placement = Placement::kOverride,
               const std::string& display = {});
  ~ColourWindow();
  ColourWindow(const ColourWindow&) = delete;
  ColourWindow& operator=(const ColourWindow&) = delete;

  xcb_window_t id() const { return window_; }
  // Fills the window with another colour, as paint_window() does.
  void paint(Rgb colour) { paint_window(connection_, *screen_, window_, colour); }
  bool viewable();
  // Brings the window to the top, as its program would: a managed one only
  // where the window manager agrees.
  void raise();
  // Where the window lies on the screen, wherever a manager put it.
  std::optional<ScreenRect> screen_rect();
  // Sends the server everything queued and waits until it has done it.
  void sync();

private:
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t window_ = 0;
};

}  // namespace corvalen::testing
