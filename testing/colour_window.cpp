/*
 * Shows an X window filled with one colour over its own xcb connection, and repaints windows
 * through a given connection. Colours become pixels by allocation on the default colour map. Each
 * change ends with sync(), a round trip that returns only after the server has handled every
 * earlier request. Replies are freed through owned().
 */
#include "testing/colour_window.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <xcb/xcb_icccm.h>

namespace corvalen::testing {

namespace {

template <class Reply>
std::unique_ptr<Reply, decltype(&std::free)> owned(Reply* reply) {
  return {reply, &std::free};
}

void sync(xcb_connection_t* connection) {
  // Any request with a reply works here; waiting for the reply flushes the queue and shows the
  // server has reached this point.
  owned(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

std::uint32_t pixel_of(xcb_connection_t* connection, const xcb_screen_t& screen, Rgb colour) {
  // 257 spreads an 8-bit value over 16 bits exactly (0xC8 -> 0xC8C8).
  const auto reply = owned(xcb_alloc_color_reply(
      connection,
      xcb_alloc_color(connection, screen.default_colormap, static_cast<std::uint16_t>(colour.red * 257),
                      static_cast<std::uint16_t>(colour.green * 257), static_cast<std::uint16_t>(colour.blue * 257)),
      nullptr));
  if (!reply) throw std::runtime_error("cannot allocate a colour");
  return reply->pixel;
}

}  // namespace

void paint_window(xcb_connection_t* connection, const xcb_screen_t& screen, xcb_window_t window, Rgb colour) {
  const std::uint32_t pixel = pixel_of(connection, screen, colour);
  xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXEL, &pixel);
  // A zero width and height clear to the window's edges, so the whole window is redrawn in the new
  // background.
  xcb_clear_area(connection, 0, window, 0, 0, 0, 0);
  sync(connection);
}

ColourWindow::ColourWindow(const ScreenRect& rect, Rgb colour, Placement placement, const std::string& display) {
  int screen_number = 0;
  connection_ = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
  if (xcb_connection_has_error(connection_)) {
    xcb_disconnect(connection_);
    throw std::runtime_error("cannot open the test display " + display);
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  // xcb_connect reports the display's default screen number, and the roots iterator is advanced
  // that many times.
  for (; screen_number > 0; --screen_number) xcb_screen_next(&it);
  screen_ = it.data;
  window_ = xcb_generate_id(connection_);
  const bool managed = placement == Placement::kManaged;
  // The background pixel, and whether a window manager leaves the window alone.
  const std::uint32_t values[] = {pixel_of(connection_, *screen_, colour), managed ? 0u : 1u};
  // The values follow the mask's bit order, background pixel before override-redirect, as the X
  // protocol requires.
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, static_cast<std::int16_t>(rect.left),
                    static_cast<std::int16_t>(rect.top), static_cast<std::uint16_t>(width_of(rect)),
                    static_cast<std::uint16_t>(height_of(rect)), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  if (managed) {
    xcb_size_hints_t hints{};
    // The position is flagged as user-specified so that the window manager keeps it.
    xcb_icccm_size_hints_set_position(&hints, 1, rect.left, rect.top);
    xcb_icccm_set_wm_normal_hints(connection_, window_, &hints);
  }
  xcb_map_window(connection_, window_);
  sync();
}

ColourWindow::~ColourWindow() {
  xcb_disconnect(connection_);
}

void ColourWindow::sync() {
  testing::sync(connection_);
}

void ColourWindow::raise() {
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  sync();
}

bool ColourWindow::viewable() {
  const auto reply =
      owned(xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window_), nullptr));
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::optional<ScreenRect> ColourWindow::screen_rect() {
  const auto place = owned(xcb_translate_coordinates_reply(
      connection_, xcb_translate_coordinates(connection_, window_, screen_->root, 0, 0), nullptr));
  const auto size = owned(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr));
  if (!place || !size) return std::nullopt;
  // Translating the window's origin to the root gives its place even inside a manager's frame.
  // Right and bottom are that place plus the geometry's width and height.
  return ScreenRect{place->dst_x, place->dst_y, place->dst_x + size->width, place->dst_y + size->height};
}

}  // namespace corvalen::testing
