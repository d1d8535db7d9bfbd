#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "platform/x11/xcb_owners.h"
#include "testing/colour_window.h"

namespace corvalen::x11::testing {

using Rgb = ::corvalen::testing::Rgb;

// Plain X windows of one colour each on a display, for tests that check what
// a grab shows. Works on indexed screens too, where Qt cannot draw.
class XTestScene {
public:
  explicit XTestScene(const std::string& display);  // throws std::runtime_error
  ~XTestScene();
  XTestScene(const XTestScene&) = delete;
  XTestScene& operator=(const XTestScene&) = delete;

  // A mapped window filled with the colour; returns once the server has drawn it.
  xcb_window_t add_window(int left, int top, int width, int height, Rgb colour);
  // Fills a window of the display, the scene's or another's, with another
  // colour; returns once drawn.
  void set_colour(xcb_window_t window, Rgb colour);
  // The cursor shown over the window: a square of the colour, size x size
  // pixels, with its hot spot at (hot_x, hot_y).
  void set_cursor(xcb_window_t window, int hot_x, int hot_y, Rgb colour = {}, int size = 16);
  // A cursor of premultiplied 0xAARRGGBB pixels, top row first, as cursor
  // themes give them (through RENDER).
  void set_argb_cursor(xcb_window_t window, int width, int height, int hot_x, int hot_y,
                       const std::vector<std::uint32_t>& premultiplied);
  // Moves a window of the scene; returns once the server has redrawn what it uncovered.
  void move_window(xcb_window_t window, int left, int top);
  void warp_pointer(int x, int y);

private:
  void sync();

  std::string display_;
  XcbConnection connection_;
  xcb_screen_t* screen_ = nullptr;
  std::vector<std::unique_ptr<::corvalen::testing::ColourWindow>> windows_;
};

}  // namespace corvalen::x11::testing
