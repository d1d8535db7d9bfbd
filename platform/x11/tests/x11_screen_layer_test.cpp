#include "platform/x11/x11_screen_layer.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/screen/premultiplied_argb.h"
#include "platform/x11/tests/x_test_scene.h"

namespace corvalen {
namespace {

using x11::testing::Rgb;
using x11::testing::XTestScene;

constexpr Rgb kRust{200, 96, 40};
constexpr Rgb kBlue{16, 64, 160};

// Pixel (x, y) of a 32-bit image, as 0xRRGGBB.
std::uint32_t pixel_at(const ScreenImage& image, int x, int y) {
  std::uint32_t pixel;
  std::memcpy(&pixel, image.pixels + y * image.stride_bytes + 4 * x, 4);
  return pixel & 0xFFFFFFu;
}

constexpr std::uint32_t rgb(Rgb c) {
  return std::uint32_t{c.red} << 16 | std::uint32_t{c.green} << 8 | c.blue;
}

std::string default_display() {
  return std::getenv("DISPLAY");
}

class X11ScreenLayerCopy : public ::testing::TestWithParam<bool> {};

// Small, then larger (the segment must grow), then small again, through the
// shared segment and through the plain request alike.
TEST_P(X11ScreenLayerCopy, CopiesShowTheWindowsAtTheirPlace) {
  XTestScene scene(default_display());
  scene.add_window(0, 0, 400, 300, kBlue);
  scene.add_window(40, 30, 20, 10, kRust);
  X11ScreenLayer layer({.display_name = "", .use_shm = GetParam()});
  EXPECT_EQ(layer.uses_shm(), GetParam());
  ASSERT_EQ(layer.bits_per_pixel(), 32);

  struct Case {
    int left, top, width, height;
  };
  for (const Case& c : {Case{35, 25, 10, 10}, Case{0, 0, 400, 300}, Case{50, 35, 3, 2}}) {
    SCOPED_TRACE(testing::Message() << c.left << "," << c.top << " " << c.width << "x" << c.height);
    const std::optional<ScreenImage> image = layer.copy_rectangle(c.left, c.top, c.width, c.height);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, c.width);
    ASSERT_EQ(image->height, c.height);
    ASSERT_GE(image->stride_bytes, static_cast<std::size_t>(4 * c.width));
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const int sx = c.left + x, sy = c.top + y;
        const bool in_rust = sx >= 40 && sx < 60 && sy >= 30 && sy < 40;
        ASSERT_EQ(pixel_at(*image, x, y), rgb(in_rust ? kRust : kBlue)) << "at " << sx << "," << sy;
      }
    }
  }
}

TEST_P(X11ScreenLayerCopy, WhatLiesOutsideTheScreenIsBlack) {
  XTestScene scene(default_display());
  X11ScreenLayer layer({.display_name = "", .use_shm = GetParam()});
  const int w = layer.width(), h = layer.height();
  scene.add_window(0, 0, 20, 20, kRust);
  scene.add_window(w - 20, h - 20, 20, 20, kBlue);

  const std::optional<ScreenImage> top_left = layer.copy_rectangle(-10, -5, 30, 30);
  ASSERT_TRUE(top_left);
  EXPECT_EQ(pixel_at(*top_left, 9, 10), 0u);
  EXPECT_EQ(pixel_at(*top_left, 10, 4), 0u);
  EXPECT_EQ(pixel_at(*top_left, 10, 5), rgb(kRust));
  EXPECT_EQ(pixel_at(*top_left, 29, 24), rgb(kRust));

  const std::optional<ScreenImage> bottom_right = layer.copy_rectangle(w - 10, h - 10, 30, 30);
  ASSERT_TRUE(bottom_right);
  EXPECT_EQ(pixel_at(*bottom_right, 9, 9), rgb(kBlue));
  EXPECT_EQ(pixel_at(*bottom_right, 10, 9), 0u);
  EXPECT_EQ(pixel_at(*bottom_right, 9, 10), 0u);

  const std::optional<ScreenImage> outside = layer.copy_rectangle(w + 5, 0, 8, 8);
  ASSERT_TRUE(outside);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) ASSERT_EQ(pixel_at(*outside, x, y), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(SharedMemoryAndPlain, X11ScreenLayerCopy, ::testing::Bool());

TEST(X11ScreenLayer, TellsThePointerPositionAndTheHotSpotOfItsCursor) {
  XTestScene scene(default_display());
  const xcb_window_t window = scene.add_window(100, 100, 200, 200, kBlue);
  scene.set_cursor(window, 3, 5);
  scene.warp_pointer(133, 144);
  X11ScreenLayer layer;
  const CursorState cursor = layer.current_cursor();
  EXPECT_EQ(cursor.position, (ScreenPoint{133, 144}));
  EXPECT_EQ(cursor.hot_spot, (ScreenPoint{3, 5}));

  // Asked for with the copy: it still tells the position of that moment.
  ASSERT_TRUE(layer.copy_rectangle(0, 0, 10, 10));
  scene.warp_pointer(150, 160);
  ASSERT_TRUE(layer.copy_rectangle(0, 0, 10, 10));
  EXPECT_EQ(layer.current_cursor().position, (ScreenPoint{150, 160}));
}

// Every pixel of the picture is the one straight, opaque colour.
void expect_square(const CursorPicture& picture, int size, ScreenPoint hot_spot, Rgb colour) {
  EXPECT_EQ(picture.width, size);
  EXPECT_EQ(picture.height, size);
  EXPECT_EQ(picture.hot_spot, hot_spot);
  ASSERT_EQ(picture.argb.size(), static_cast<std::size_t>(size) * size);
  for (const std::uint32_t argb : picture.argb) ASSERT_EQ(argb, 0xFF000000u | rgb(colour));
}

TEST(X11ScreenLayer, TheRealCursorIsTheShapeTheWindowShowsAndFollowsItsChanges) {
  XTestScene scene(default_display());
  const xcb_window_t window = scene.add_window(100, 100, 200, 200, kBlue);
  scene.set_cursor(window, 3, 5, kRust, 12);
  scene.warp_pointer(133, 144);
  X11ScreenLayer layer;
  ASSERT_TRUE(layer.copy_rectangle(0, 0, 10, 10));
  const CursorState first = layer.current_cursor();
  const CursorPicture* picture = layer.real_cursor();
  ASSERT_NE(picture, nullptr);
  expect_square(*picture, 12, {3, 5}, kRust);

  ASSERT_TRUE(layer.copy_rectangle(0, 0, 10, 10));
  EXPECT_EQ(layer.current_cursor(), first) << "the same cursor, unmoved";

  scene.set_cursor(window, 1, 2, kBlue, 20);
  ASSERT_TRUE(layer.copy_rectangle(0, 0, 10, 10));
  const CursorState second = layer.current_cursor();
  EXPECT_NE(second.shape_serial, first.shape_serial);
  picture = layer.real_cursor();
  ASSERT_NE(picture, nullptr);
  expect_square(*picture, 20, {1, 2}, kBlue);
}

// A theme's cursor, with shadow and soft edges: the picture comes back with
// straight alpha.
TEST(X11ScreenLayer, TheRealCursorOfAnAlphaCursorHasStraightAlpha) {
  XTestScene scene(default_display());
  const xcb_window_t window = scene.add_window(100, 100, 200, 200, kBlue);
  // Opaque green, half red, a faint grey shadow, nothing.
  scene.set_argb_cursor(window, 2, 2, 1, 1, {0xFF00FF00u, 0x80800000u, 0x40202020u, 0x00000000u});
  scene.warp_pointer(150, 150);
  X11ScreenLayer layer;
  const CursorState cursor = layer.current_cursor();
  EXPECT_EQ(cursor.hot_spot, (ScreenPoint{1, 1}));
  const CursorPicture* picture = layer.real_cursor();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width, 2);
  EXPECT_EQ(picture->height, 2);
  EXPECT_EQ(picture->argb, (std::vector<std::uint32_t>{0xFF00FF00u, 0x80FF0000u, 0x40808080u, 0x00000000u}));
}

// X servers hand cursors out premultiplied; the layers' pictures are straight.
TEST(StraightFromPremultiplied, DividesTheColoursByTheirAlpha) {
  const struct {
    std::uint32_t premultiplied, straight;
  } cases[] = {
      {0xFF102030u, 0xFF102030u},                              // opaque: unchanged
      {0x00000000u, 0x00000000u},                              // transparent
      {0x00FFFFFFu, 0x00000000u},                              // transparent with (invalid) colour left over
      {0x80800000u, 0x80FF0000u},                              // half red
      {0x80402000u, 0x80804000u}, {0x01010101u, 0x01FFFFFFu},  // faintest white
      {0x40FF0000u, 0x40FF0000u},                              // colour above alpha: held in range
      {0x7F3F1F00u, 0x7F7E3E00u},  // to the nearest: 63 * 255 / 127 = 126.496, 31 * 255 / 127 = 62.24
  };
  for (const auto& c : cases) {
    EXPECT_EQ(straight_from_premultiplied(c.premultiplied), c.straight) << std::hex << c.premultiplied;
  }
}

TEST(X11ScreenLayer, ADisplayThatCannotBeOpenedThrows) {
  EXPECT_THROW(X11ScreenLayer({.display_name = ":9999"}), std::runtime_error);
}

}  // namespace
}  // namespace corvalen
