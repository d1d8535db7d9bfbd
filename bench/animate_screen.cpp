// Keeps the whole X screen moving, for recording benchmarks: a detailed
// picture scrolls sideways and a box bounces across it, about 60 times a
// second, so every grab differs from the last.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Colour bars, gradients and fine noise: something an encoder has to work at.
std::vector<std::uint32_t> make_picture(int width, int height) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  std::uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      const std::uint32_t bar = static_cast<std::uint32_t>(x * 8 / width);
      std::uint32_t r = (bar & 1) ? 230 : 20, g = (bar & 2) ? 230 : 20, b = (bar & 4) ? 230 : 20;
      r = (r + static_cast<std::uint32_t>(y * 255 / height)) / 2;
      g = (g + static_cast<std::uint32_t>(x * 255 / width)) / 2;
      b = (b + ((noise >> 16) & 0x3F)) & 0xFF;
      pixels[static_cast<std::size_t>(y) * width + x] = r << 16 | g << 8 | b;
    }
  }
  return pixels;
}

void upload(xcb_connection_t* connection, xcb_pixmap_t pixmap, xcb_gcontext_t gc, int width, int height,
            const std::vector<std::uint32_t>& pixels, std::uint8_t depth) {
  constexpr int kRowsPerRequest = 16;
  for (int y = 0; y < height; y += kRowsPerRequest) {
    const int rows = std::min(kRowsPerRequest, height - y);
    xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(width),
                  static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y), 0, depth,
                  static_cast<std::uint32_t>(width * rows * 4),
                  reinterpret_cast<const std::uint8_t*>(pixels.data() + static_cast<std::size_t>(y) * width));
  }
}

}  // namespace

int main() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    std::fprintf(stderr, "animate_screen: cannot open the display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const int width = screen->width_in_pixels, height = screen->height_in_pixels;
  const xcb_window_t window = xcb_generate_id(connection);
  const std::uint32_t window_values[] = {0, 1};
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, window_values);
  xcb_map_window(connection, window);
  const xcb_gcontext_t gc = xcb_generate_id(connection);
  xcb_create_gc(connection, gc, window, 0, nullptr);
  const xcb_pixmap_t picture = xcb_generate_id(connection);
  xcb_create_pixmap(connection, screen->root_depth, picture, window, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height));
  upload(connection, picture, gc, width, height, make_picture(width, height), screen->root_depth);

  const xcb_gcontext_t box_gc = xcb_generate_id(connection);
  const std::uint32_t box_colour = 0xFFFFFF;
  xcb_create_gc(connection, box_gc, window, XCB_GC_FOREGROUND, &box_colour);
  int offset = 0, box_x = 0, box_y = 0, dx = 9, dy = 7;
  const auto period = std::chrono::microseconds(16667);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    offset = (offset + 6) % width;
    xcb_copy_area(connection, picture, window, gc, static_cast<std::int16_t>(offset), 0, 0, 0,
                  static_cast<std::uint16_t>(width - offset), static_cast<std::uint16_t>(height));
    xcb_copy_area(connection, picture, window, gc, 0, 0, static_cast<std::int16_t>(width - offset), 0,
                  static_cast<std::uint16_t>(offset), static_cast<std::uint16_t>(height));
    box_x += dx, box_y += dy;
    if (box_x < 0 || box_x > width - 200) dx = -dx;
    if (box_y < 0 || box_y > height - 200) dy = -dy;
    const xcb_rectangle_t box{static_cast<std::int16_t>(box_x), static_cast<std::int16_t>(box_y), 200, 200};
    xcb_poly_fill_rectangle(connection, window, box_gc, 1, &box);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    if (xcb_connection_has_error(connection)) return 0;  // the server has gone
    next += period;
    std::this_thread::sleep_until(next);
  }
}
