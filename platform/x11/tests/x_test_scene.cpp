/*
 * Gives tests windows of flat colour, moves and cursors on a display. The scene keeps its own
 * connection for requests, while each window is a ColourWindow given the display name and kept in
 * windows_ until the scene goes. Methods that change the server end with sync(), a round trip, so
 * everything sent has been handled before the test grabs. A flat cursor is built from a 1-bit
 * pixmap, an alpha cursor from a 32-bit RENDER picture. In both, the pixmap, gc, picture and
 * cursor ids are freed once the window has the cursor.
 */
#include "platform/x11/tests/x_test_scene.h"

#include <stdexcept>

#include <xcb/render.h>

namespace corvalen::x11::testing {

XTestScene::XTestScene(const std::string& display) : display_(display) {
  int screen_number = 0;
  // xcb_connect writes the screen the display string names (":0.1" gives 1), and the roots
  // iterator is stepped that many times.
  connection_.reset(xcb_connect(display.c_str(), &screen_number));
  if (xcb_connection_has_error(connection_.get())) throw std::runtime_error("cannot open " + display);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_.get()));
  for (; screen_number > 0; --screen_number) xcb_screen_next(&it);
  screen_ = it.data;
}

// Members go in reverse order: the windows first, then the connection.
XTestScene::~XTestScene() = default;

void XTestScene::sync() {
  // GetInputFocus has a reply, and replies come in request order. Waiting for it means every
  // earlier request on this connection has been processed. The reply is dropped.
  XcbReply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));
}

xcb_window_t XTestScene::add_window(int left, int top, int width, int height, Rgb colour) {
  windows_.push_back(std::make_unique<::corvalen::testing::ColourWindow>(
      ScreenRect{left, top, left + width, top + height}, colour,
      ::corvalen::testing::ColourWindow::Placement::kOverride, display_));
  // The id of the window just made; the ColourWindow in windows_ keeps it alive.
  return windows_.back()->id();
}

void XTestScene::set_colour(xcb_window_t window, Rgb colour) {
  ::corvalen::testing::paint_window(connection_.get(), *screen_, window, colour);
}

void XTestScene::move_window(xcb_window_t window, int left, int top) {
  // The values follow the mask's bit order: X, then Y.
  const std::uint32_t place[] = {static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top)};
  xcb_configure_window(connection_.get(), window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
  sync();
}

void XTestScene::set_cursor(xcb_window_t window, int hot_x, int hot_y, Rgb colour, int size) {
  xcb_connection_t* c = connection_.get();
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  const auto side = static_cast<std::uint16_t>(size);
  // A depth-1 pixmap filled with 1s serves as both source and mask, so every pixel is shown and in
  // the foreground colour.
  xcb_create_pixmap(c, 1, pixmap, screen_->root, side, side);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  const std::uint32_t foreground = 1;
  xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &foreground);
  const xcb_rectangle_t all{0, 0, side, side};
  xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
  const xcb_cursor_t cursor = xcb_generate_id(c);
  // 8-bit channels become 16-bit by multiplying by 257: 200 gives 51400, 0xC8C8. The white
  // background is never shown, since no source bit is 0.
  xcb_create_cursor(c, cursor, pixmap, pixmap, static_cast<std::uint16_t>(colour.red * 257),
                    static_cast<std::uint16_t>(colour.green * 257), static_cast<std::uint16_t>(colour.blue * 257),
                    0xFFFF, 0xFFFF, 0xFFFF, static_cast<std::uint16_t>(hot_x), static_cast<std::uint16_t>(hot_y));
  xcb_change_window_attributes(c, window, XCB_CW_CURSOR, &cursor);
  // The window holds its own reference, so the cursor's id can go at once.
  xcb_free_cursor(c, cursor);
  xcb_free_gc(c, gc);
  xcb_free_pixmap(c, pixmap);
  sync();
}

namespace {

xcb_render_pictformat_t argb32_format(xcb_connection_t* c) {
  // Finds the 32-bit direct format whose alpha, red, green and blue sit at bits 24, 16, 8 and 0,
  // the layout of a 0xAARRGGBB word. Throws if RENDER answers nothing or no such format exists.
  XcbReply<xcb_render_query_pict_formats_reply_t> reply(
      xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
  if (!reply) throw std::runtime_error("the X server has no RENDER");
  for (auto it = xcb_render_query_pict_formats_formats_iterator(reply.get()); it.rem > 0;
       xcb_render_pictforminfo_next(&it)) {
    const xcb_render_pictforminfo_t& f = *it.data;
    if (f.type == XCB_RENDER_PICT_TYPE_DIRECT && f.depth == 32 && f.direct.alpha_mask == 0xFF &&
        f.direct.alpha_shift == 24 && f.direct.red_shift == 16 && f.direct.green_shift == 8 &&
        f.direct.blue_shift == 0) {
      return f.id;
    }
  }
  throw std::runtime_error("the X server has no 32-bit ARGB picture format");
}

}  // namespace

void XTestScene::set_argb_cursor(xcb_window_t window, int width, int height, int hot_x, int hot_y,
                                 const std::vector<std::uint32_t>& premultiplied) {
  xcb_connection_t* c = connection_.get();
  const auto w = static_cast<std::uint16_t>(width);
  const auto h = static_cast<std::uint16_t>(height);
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, 32, pixmap, screen_->root, w, h);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  // The words are sent as they lie in memory, width * 4 bytes a row with no padding. The vector
  // must hold width * height entries.
  xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, w, h, 0, 0, 0, 32,
                static_cast<std::uint32_t>(premultiplied.size() * 4),
                reinterpret_cast<const std::uint8_t*>(premultiplied.data()));
  const xcb_render_picture_t picture = xcb_generate_id(c);
  xcb_render_create_picture(c, picture, pixmap, argb32_format(c), 0, nullptr);
  const xcb_cursor_t cursor = xcb_generate_id(c);
  xcb_render_create_cursor(c, cursor, picture, static_cast<std::uint16_t>(hot_x), static_cast<std::uint16_t>(hot_y));
  xcb_change_window_attributes(c, window, XCB_CW_CURSOR, &cursor);
  xcb_free_cursor(c, cursor);
  xcb_render_free_picture(c, picture);
  xcb_free_gc(c, gc);
  xcb_free_pixmap(c, pixmap);
  sync();
}

void XTestScene::warp_pointer(int x, int y) {
  // The position is relative to the root, with no source window, so x and y are screen
  // coordinates. sync() makes the move take effect before the layer asks where the pointer is.
  xcb_warp_pointer(connection_.get(), XCB_NONE, screen_->root, 0, 0, 0, 0, static_cast<std::int16_t>(x),
                   static_cast<std::int16_t>(y));
  sync();
}

}  // namespace corvalen::x11::testing
