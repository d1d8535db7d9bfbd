// Screens for recording benchmarks, over a detailed picture that fills the
// X screen:
//   (no argument)  the picture scrolls sideways and a box bounces across it,
//                  60 times a second (or --fps N), so every grab differs from
//                  the last; each picture carries its number in a strip at
//                  the top left (testing/picture_number.h), so that a decoded
//                  recording tells which pictures reached it;
//   --still        the picture, and nothing moves;
//   --typing       a line of text grows by a character 10 times a second, as
//                  in an editor;
//   --desktop      the typing, and a window that moves across the lower half
//                  of the screen 30 steps a second.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "testing/picture_number.h"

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

void sync(xcb_connection_t* connection) {
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// A character of a made-up font: a few strokes in an 8 x 14 cell.
void draw_character(xcb_connection_t* connection, xcb_window_t window, xcb_gcontext_t gc, int x, int y,
                    unsigned shape) {
  xcb_rectangle_t strokes[4];
  std::uint32_t count = 0;
  auto stroke = [&](int sx, int sy, int w, int h) {
    strokes[count++] = {static_cast<std::int16_t>(x + sx), static_cast<std::int16_t>(y + sy),
                        static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
  };
  stroke(1, 3, 1, 10);
  if (shape & 1) stroke(1, 3, 6, 1);
  if (shape & 2) stroke(1, 8, 5, 1);
  if (shape & 4) stroke(6, 3, 1, 10);
  xcb_poly_fill_rectangle(connection, window, gc, count, strokes);
}

// A line of text typed into a white page, a character every 100 ms; a full
// line is cleared and typing starts over.
[[noreturn]] void type_text(xcb_connection_t* connection, xcb_window_t window, int width) {
  const xcb_gcontext_t ink = xcb_generate_id(connection), paper = xcb_generate_id(connection);
  const std::uint32_t black = 0x101010, white = 0xFFFFFF;
  xcb_create_gc(connection, ink, window, XCB_GC_FOREGROUND, &black);
  xcb_create_gc(connection, paper, window, XCB_GC_FOREGROUND, &white);
  const int left = 200, top = 400, line_width = width - 400;
  const xcb_rectangle_t page{static_cast<std::int16_t>(left - 20), static_cast<std::int16_t>(top - 20),
                             static_cast<std::uint16_t>(line_width + 40), 60};
  xcb_poly_fill_rectangle(connection, window, paper, 1, &page);
  int column = 0;
  unsigned shape = 1;
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    if ((column + 1) * 8 > line_width) {
      const xcb_rectangle_t line{static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                                 static_cast<std::uint16_t>(line_width), 14};
      xcb_poly_fill_rectangle(connection, window, paper, 1, &line);
      column = 0;
    }
    shape = shape * 5 + 3;
    draw_character(connection, window, ink, left + 8 * column++, top, shape >> 2);
    sync(connection);
    if (xcb_connection_has_error(connection)) std::exit(0);
    next += std::chrono::milliseconds(100);
    std::this_thread::sleep_until(next);
  }
}

// A window of a title bar and some text, moved to and fro below the typing
// 30 times a second. Both windows have their pictures as backgrounds, so the
// server itself repaints what the move uncovers.
[[noreturn]] void move_window(xcb_connection_t* connection, const xcb_screen_t& screen, xcb_window_t desktop,
                              xcb_pixmap_t picture, int width, int height) {
  const std::uint32_t desktop_values[] = {picture};
  xcb_change_window_attributes(connection, desktop, XCB_CW_BACK_PIXMAP, desktop_values);
  xcb_clear_area(connection, 0, desktop, 0, 0, 0, 0);
  constexpr int kWidth = 480, kHeight = 320, kTop = 520;
  const xcb_pixmap_t face = xcb_generate_id(connection);
  xcb_create_pixmap(connection, screen.root_depth, face, desktop, kWidth, kHeight);
  const xcb_gcontext_t paint = xcb_generate_id(connection);
  const std::uint32_t grey = 0xD8D8D8, blue = 0x3050A0, ink = 0x101010;
  xcb_create_gc(connection, paint, desktop, XCB_GC_FOREGROUND, &grey);
  const xcb_rectangle_t whole{0, 0, kWidth, kHeight}, title{0, 0, kWidth, 24};
  xcb_poly_fill_rectangle(connection, face, paint, 1, &whole);
  xcb_change_gc(connection, paint, XCB_GC_FOREGROUND, &blue);
  xcb_poly_fill_rectangle(connection, face, paint, 1, &title);
  xcb_change_gc(connection, paint, XCB_GC_FOREGROUND, &ink);
  unsigned shape = 7;
  for (int row = 40; row + 14 < kHeight; row += 20) {
    for (int x = 12; x + 8 < kWidth - 12; x += 8) {
      shape = shape * 5 + 3;
      draw_character(connection, face, paint, x, row, shape >> 2);
    }
  }
  const xcb_window_t window = xcb_generate_id(connection);
  const std::uint32_t values[] = {face, 1};
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen.root, 0, kTop, kWidth, kHeight, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT,
                    values);
  xcb_map_window(connection, window);
  int x = 0, y = kTop, dx = 6, dy = 2;
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    x += dx, y += dy;
    if (x < 0 || x > width - kWidth) dx = -dx;
    if (y < kTop || y > height - kHeight) dy = -dy;
    const std::uint32_t place[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
    xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    sync(connection);
    if (xcb_connection_has_error(connection)) std::exit(0);
    next += std::chrono::microseconds(33333);
    std::this_thread::sleep_until(next);
  }
}

// The strip of cells that carries the picture's number.
void draw_number(xcb_connection_t* connection, xcb_window_t window, xcb_gcontext_t black, xcb_gcontext_t white,
                 std::uint32_t number) {
  using Strip = corvalen::testing::PictureNumberStrip;
  const std::uint32_t bits = corvalen::testing::picture_number_bits(number);
  std::vector<xcb_rectangle_t> light, dark;
  for (int cell = 0; cell < Strip::kCells; ++cell) {
    const bool one = (bits >> (Strip::kCells - 1 - cell) & 1) != 0;
    const int x = Strip::kLeft + cell * 2 * Strip::kHalfWidth;
    const xcb_rectangle_t left{static_cast<std::int16_t>(x), Strip::kTop, Strip::kHalfWidth, Strip::kHeight};
    const xcb_rectangle_t right{static_cast<std::int16_t>(x + Strip::kHalfWidth), Strip::kTop, Strip::kHalfWidth,
                                Strip::kHeight};
    (one ? light : dark).push_back(left);
    (one ? dark : light).push_back(right);
  }
  xcb_poly_fill_rectangle(connection, window, white, static_cast<std::uint32_t>(light.size()), light.data());
  xcb_poly_fill_rectangle(connection, window, black, static_cast<std::uint32_t>(dark.size()), dark.data());
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = "";
  int fps = 60;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fps") == 0 && i + 1 < argc) {
      fps = std::atoi(argv[++i]);
    } else {
      mode = argv[i];
    }
  }
  if ((std::strcmp(mode, "") != 0 && std::strcmp(mode, "--still") != 0 && std::strcmp(mode, "--typing") != 0 &&
       std::strcmp(mode, "--desktop") != 0) ||
      fps <= 0 || fps > 1000) {
    std::fprintf(stderr, "usage: animate_screen [--still | --typing | --desktop] [--fps N]\n");
    return 2;
  }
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
  if (std::strcmp(mode, "") != 0) {
    xcb_copy_area(connection, picture, window, gc, 0, 0, 0, 0, static_cast<std::uint16_t>(width),
                  static_cast<std::uint16_t>(height));
    sync(connection);
    if (std::strcmp(mode, "--typing") == 0) type_text(connection, window, width);
    if (std::strcmp(mode, "--desktop") == 0) {
      std::thread([=] { type_text(connection, window, width); }).detach();
      move_window(connection, *screen, window, picture, width, height);
    }
    // Still: wait for the server to go.
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) std::free(event);
    return 0;
  }

  const xcb_gcontext_t box_gc = xcb_generate_id(connection), black_gc = xcb_generate_id(connection);
  const std::uint32_t box_colour = 0xFFFFFF, black = 0;
  xcb_create_gc(connection, box_gc, window, XCB_GC_FOREGROUND, &box_colour);
  xcb_create_gc(connection, black_gc, window, XCB_GC_FOREGROUND, &black);
  int offset = 0, box_x = 0, box_y = 0, dx = 9, dy = 7;
  // Steps in whole nanoseconds keep 60 a second from drifting to 60.0024.
  const auto period = std::chrono::nanoseconds(1'000'000'000 / fps);
  auto next = std::chrono::steady_clock::now();
  for (std::uint32_t number = 1;; ++number) {
    // A grab sees the whole of one picture or the whole of the next, as from
    // a desktop that presents each picture at once, never one half-drawn.
    xcb_grab_server(connection);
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
    draw_number(connection, window, black_gc, box_gc, number);
    xcb_ungrab_server(connection);
    sync(connection);
    if (xcb_connection_has_error(connection)) return 0;  // the server has gone
    next += period;
    std::this_thread::sleep_until(next);
  }
}
