/*
 * Runs X11ScreenLayer against the display in DISPLAY. XTestScene draws windows of flat colour, and
 * each copy is checked pixel by pixel against where those windows lie. The copy and damage suites
 * are parameterised on use_shm, so each case runs once through the shared segment and once through
 * the plain GetImage request. Further cases cover the cursor's position, hot spot and picture read
 * through XFixes, conversion from premultiplied to straight alpha, and picture numbers and changed
 * rows under DAMAGE, checked against a second layer that reads every pixel. A display that cannot
 * be opened must throw.
 */
#include "platform/x11/x11_screen_layer.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "platform/screen/premultiplied_argb.h"
#include "platform/x11/tests/x_test_scene.h"

namespace corvalen {
namespace {

using x11::testing::Rgb;
using x11::testing::XTestScene;

// The two colours differ in every channel, so any pixel shows which window it came from.
constexpr Rgb kRust{200, 96, 40};
constexpr Rgb kBlue{16, 64, 160};

// Pixel (x, y) of a 32-bit image, as 0xRRGGBB.
std::uint32_t pixel_at(const ScreenImage& image, int x, int y) {
  std::uint32_t pixel;
  // Assumes 32 bits per pixel in the host's byte order. memcpy avoids an unaligned read. For
  // example, (2, 1) with a stride of 1600 bytes starts at byte 1608.
  std::memcpy(&pixel, image.pixels + y * image.stride_bytes + 4 * x, 4);
  // The top byte is dropped, so the result compares with rgb() whatever the server left there.
  return pixel & 0xFFFFFFu;
}

constexpr std::uint32_t rgb(Rgb c) {
  // kRust {200, 96, 40} packs to 0xC86028.
  return std::uint32_t{c.red} << 16 | std::uint32_t{c.green} << 8 | c.blue;
}

std::string default_display() {
  // The layers are opened with display_name "", which also falls back to DISPLAY, so the scene and
  // the layer share one display.
  return std::getenv("DISPLAY");
}

// The parameter is Options::use_shm.
class X11ScreenLayerCopy : public ::testing::TestWithParam<bool> {};

// Small, then larger (the segment must grow), then small again, through the
// shared segment and through the plain request alike.
TEST_P(X11ScreenLayerCopy, CopiesShowTheWindowsAtTheirPlace) {
  XTestScene scene(default_display());
  scene.add_window(0, 0, 400, 300, kBlue);
  scene.add_window(40, 30, 20, 10, kRust);
  X11ScreenLayer layer({.display_name = "", .use_shm = GetParam()});
  // This holds only where the server offers MIT-SHM. Without it, use_shm stays false even when
  // asked for.
  EXPECT_EQ(layer.uses_shm(), GetParam());
  ASSERT_EQ(layer.bits_per_pixel(), 32);

  struct Case {
    int left, top, width, height;
  };
  // The cases, in order: 35,25 10x10 straddles the rust window's corner, so its lower right part
  // is rust. 400x300 is larger and makes the segment be attached again at a bigger size. 50,35 3x2
  // lies wholly inside the rust window.
  for (const Case& c : {Case{35, 25, 10, 10}, Case{0, 0, 400, 300}, Case{50, 35, 3, 2}}) {
    SCOPED_TRACE(::testing::Message() << c.left << "," << c.top << " " << c.width << "x" << c.height);
    const std::optional<ScreenImage> image = layer.copy_rectangle(c.left, c.top, c.width, c.height);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, c.width);
    ASSERT_EQ(image->height, c.height);
    ASSERT_GE(image->stride_bytes, static_cast<std::size_t>(4 * c.width));
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const int sx = c.left + x, sy = c.top + y;
        // The rust window covers x 40..59 and y 30..39. Every other pixel is the blue window
        // beneath it.
        const bool in_rust = sx >= 40 && sx < 60 && sy >= 30 && sy < 40;
        ASSERT_EQ(pixel_at(*image, x, y), rgb(in_rust ? kRust : kBlue)) << "at " << sx << "," << sy;
      }
    }
  }
}

TEST_P(X11ScreenLayerCopy, WhatLiesOutsideTheScreenIsBlack) {
  XTestScene scene(default_display());
  X11ScreenLayer layer({.display_name = "", .use_shm = GetParam()});
  // The layer is made before the windows, so its size is the root's, not anything the windows
  // affect.
  const int w = layer.width(), h = layer.height();
  scene.add_window(0, 0, 20, 20, kRust);
  scene.add_window(w - 20, h - 20, 20, 20, kBlue);

  // Image pixel (x, y) is screen pixel (x - 10, y - 5). So (9, 10) is screen (-1, 5) and (10, 4)
  // is screen (0, -1), both off the screen and black. (10, 5) is screen (0, 0), and (29, 24) is
  // screen (19, 19), the rust window's last pixel.
  const std::optional<ScreenImage> top_left = layer.copy_rectangle(-10, -5, 30, 30);
  ASSERT_TRUE(top_left);
  EXPECT_EQ(pixel_at(*top_left, 9, 10), 0u);
  EXPECT_EQ(pixel_at(*top_left, 10, 4), 0u);
  EXPECT_EQ(pixel_at(*top_left, 10, 5), rgb(kRust));
  EXPECT_EQ(pixel_at(*top_left, 29, 24), rgb(kRust));

  // Image (9, 9) is screen (w - 1, h - 1), inside the blue window. One step right or down falls
  // past the edge.
  const std::optional<ScreenImage> bottom_right = layer.copy_rectangle(w - 10, h - 10, 30, 30);
  ASSERT_TRUE(bottom_right);
  EXPECT_EQ(pixel_at(*bottom_right, 9, 9), rgb(kBlue));
  EXPECT_EQ(pixel_at(*bottom_right, 10, 9), 0u);
  EXPECT_EQ(pixel_at(*bottom_right, 9, 10), 0u);

  // Even a rectangle with nothing on the screen returns an image, wholly black.
  const std::optional<ScreenImage> outside = layer.copy_rectangle(w + 5, 0, 8, 8);
  ASSERT_TRUE(outside);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) ASSERT_EQ(pixel_at(*outside, x, y), 0u);
  }
}

// Bool() runs every case with false, then with true.
INSTANTIATE_TEST_SUITE_P(SharedMemoryAndPlain, X11ScreenLayerCopy, ::testing::Bool());

TEST(X11ScreenLayer, TellsThePointerPositionAndTheHotSpotOfItsCursor) {
  XTestScene scene(default_display());
  const xcb_window_t window = scene.add_window(100, 100, 200, 200, kBlue);
  scene.set_cursor(window, 3, 5);
  // set_cursor keeps its default colour and 16-pixel size here; only the hot spot matters.
  scene.warp_pointer(133, 144);
  X11ScreenLayer layer;
  const CursorState cursor = layer.current_cursor();
  EXPECT_EQ(cursor.position, (ScreenPoint{133, 144}));
  EXPECT_EQ(cursor.hot_spot, (ScreenPoint{3, 5}));

  // Asked for with the copy: it still tells the position of that moment.
  ASSERT_TRUE(layer.copy_rectangle(0, 0, 10, 10));
  // copy_rectangle sends a cursor request each time and drops one nobody read. current_cursor
  // answers from the second copy's request, so it reports 150,160 and not the position at the
  // first copy.
  scene.warp_pointer(150, 160);
  ASSERT_TRUE(layer.copy_rectangle(0, 0, 10, 10));
  EXPECT_EQ(layer.current_cursor().position, (ScreenPoint{150, 160}));
}

// Every pixel of the picture is the one straight, opaque colour.
void expect_square(const CursorPicture& picture, int size, ScreenPoint hot_spot, Rgb colour) {
  EXPECT_EQ(picture.width, size);
  EXPECT_EQ(picture.height, size);
  EXPECT_EQ(picture.hot_spot, hot_spot);
  // The size is asserted first, so a short vector cannot pass the loop below with too few pixels.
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
  // The same cursor, unmoved, gives an equal CursorState, serial included.
  EXPECT_EQ(layer.current_cursor(), first) << "the same cursor, unmoved";

  // A new shape changes the serial, and real_cursor builds its picture again instead of returning
  // the one it cached for the old serial.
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
  // Each colour is divided by its alpha: 0x80 red over alpha 0x80 gives 0xFF, and grey 0x20 over
  // 0x40 gives 127.5, which rounds to 0x80.
  EXPECT_EQ(picture->argb, (std::vector<std::uint32_t>{0xFF00FF00u, 0x80FF0000u, 0x40808080u, 0x00000000u}));
}

// X servers hand cursors out premultiplied; the layers' pictures are straight.
TEST(StraightFromPremultiplied, DividesTheColoursByTheirAlpha) {
  // A worked case: 0x80402000 gives red 0x40 * 255 / 128 = 127.5, which rounds to 0x80, and green
  // 0x20 * 255 / 128 = 63.75, which rounds to 0x40.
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
    // std::hex prints the failing input in the same form as the table.
    EXPECT_EQ(straight_from_premultiplied(c.premultiplied), c.straight) << std::hex << c.premultiplied;
  }
}

// Every pixel of two copies of the same size, as 0xRRGGBB rows.
std::vector<std::uint32_t> pixels_of(const ScreenImage& image) {
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) pixels.push_back(pixel_at(image, x, y));
  }
  return pixels;
}

// A layer told by the server what changed, checked against one that reads
// every pixel each time, through the shared segment and the plain request.
class X11ScreenLayerDamage : public ::testing::TestWithParam<bool> {
protected:
  void expect_same_pixels_as_a_full_copy(const ScreenImage& image, int left, int top) {
    // With neither shm nor damage, this layer reads every pixel through plain GetImage. That makes
    // it a reference independent of any kept picture.
    X11ScreenLayer full({.display_name = "", .use_shm = false, .use_damage = false});
    const std::optional<ScreenImage> expected = full.copy_rectangle(left, top, image.width, image.height);
    ASSERT_TRUE(expected);
    EXPECT_EQ(pixels_of(image), pixels_of(*expected));
  }

  XTestScene scene{default_display()};
  // Members are built in order, so the scene's connection exists before the layer. The layer keeps
  // the default damage setting, which the tests below assert is on.
  X11ScreenLayer layer{{.display_name = "", .use_shm = GetParam()}};
};

TEST_P(X11ScreenLayerDamage, AnUnchangedRectangleKeepsItsNumberAndAChangeReadsItsRows) {
  scene.add_window(0, 0, 400, 300, kBlue);
  const xcb_window_t corner = scene.add_window(380, 290, 20, 10, kRust);
  const xcb_window_t outside = scene.add_window(500, 0, 20, 20, kRust);
  ASSERT_TRUE(layer.tracks_damage());
  const std::optional<ScreenImage> first = layer.copy_rectangle(0, 0, 400, 300);
  ASSERT_TRUE(first);
  const std::uint64_t number = first->picture_number;
  // With damage on, the first copy raises the number from 0, so 0 never names a tracked picture.
  EXPECT_NE(number, 0u);
  EXPECT_EQ(layer.copy_rectangle(0, 0, 400, 300)->picture_number, number) << "nothing was drawn";
  // The outside window lies at x 500 and up, past the rectangle's right edge at 400.
  scene.set_colour(outside, kBlue);
  EXPECT_EQ(layer.copy_rectangle(0, 0, 400, 300)->picture_number, number) << "drawn outside the rectangle";

  // The corner window covers 380..399 x 290..299, inside the rectangle. Repainting it must bring a
  // higher number and the new colour at 390,295.
  scene.set_colour(corner, kBlue);
  const std::optional<ScreenImage> changed = layer.copy_rectangle(0, 0, 400, 300);
  ASSERT_TRUE(changed);
  EXPECT_GT(changed->picture_number, number);
  EXPECT_EQ(pixel_at(*changed, 390, 295), rgb(kBlue));
  expect_same_pixels_as_a_full_copy(*changed, 0, 0);
}

// A moved window, another rectangle, and one that reaches past the screen's
// edge: each copy shows what a full read shows.
TEST_P(X11ScreenLayerDamage, MovesAndOtherRectanglesShowWhatAFullCopyShows) {
  scene.add_window(0, 0, 400, 300, kBlue);
  const xcb_window_t moving = scene.add_window(40, 30, 20, 10, kRust);
  // This first copy fixes the kept picture that the later copies update row by row.
  ASSERT_TRUE(layer.copy_rectangle(0, 0, 200, 100));
  scene.move_window(moving, 150, 70);
  std::optional<ScreenImage> image = layer.copy_rectangle(0, 0, 200, 100);
  ASSERT_TRUE(image);
  EXPECT_EQ(pixel_at(*image, 45, 35), rgb(kBlue));
  // The uncovered spot at 45,35 must show blue again, and the new spot at 155,75 rust.
  EXPECT_EQ(pixel_at(*image, 155, 75), rgb(kRust));
  expect_same_pixels_as_a_full_copy(*image, 0, 0);

  const std::uint64_t number = image->picture_number;
  // A different rectangle brings a new number even though nothing was drawn, because the request
  // differs from the last one.
  image = layer.copy_rectangle(140, 60, 40, 30);
  ASSERT_TRUE(image);
  EXPECT_NE(image->picture_number, number) << "another rectangle is another picture";
  expect_same_pixels_as_a_full_copy(*image, 140, 60);

  const int w = layer.width();
  // Only 10 of the 30 columns lie on the screen, so this copy goes through the clipped path.
  image = layer.copy_rectangle(w - 10, 0, 30, 30);
  ASSERT_TRUE(image);
  const std::uint64_t clipped = image->picture_number;
  EXPECT_EQ(layer.copy_rectangle(w - 10, 0, 30, 30)->picture_number, clipped);
  scene.add_window(w - 20, 0, 20, 20, kRust);
  image = layer.copy_rectangle(w - 10, 0, 30, 30);
  ASSERT_TRUE(image);
  EXPECT_NE(image->picture_number, clipped);
  // Image column 5 is screen x w - 5, inside the new rust window. Column 15 is w + 5, past the
  // edge, and black.
  EXPECT_EQ(pixel_at(*image, 5, 5), rgb(kRust));
  EXPECT_EQ(pixel_at(*image, 15, 5), 0u);
}

// Once a copy found most of the rectangle drawn, the next reads it whole in
// the round trip that learns what changed: still the same number where
// nothing was drawn, and the same pixels as a full read where something was.
TEST_P(X11ScreenLayerDamage, AfterAWholeChangeAStillScreenKeepsItsNumberAndAChangeShows) {
  const xcb_window_t whole = scene.add_window(0, 0, 200, 100, kBlue);
  const xcb_window_t corner = scene.add_window(190, 90, 10, 10, kBlue);
  // Repainting the whole 200x100 window marks every row, which is at least three quarters, so the
  // copy after it takes the read-whole path.
  ASSERT_TRUE(layer.copy_rectangle(0, 0, 200, 100));
  scene.set_colour(whole, kRust);
  std::optional<ScreenImage> image = layer.copy_rectangle(0, 0, 200, 100);
  ASSERT_TRUE(image);
  const std::uint64_t number = image->picture_number;
  // Pass 0 goes through read_whole, which finds nothing changed and turns read_whole_next off.
  // Pass 1 therefore goes through read_changed_rows, and both paths must agree.
  for (int pass = 0; pass < 2; ++pass) {
    image = layer.copy_rectangle(0, 0, 200, 100);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->picture_number, number) << "nothing was drawn, pass " << pass;
    ASSERT_TRUE(image->changed_rows);
    EXPECT_TRUE(image->changed_rows->empty()) << "pass " << pass;
  }
  scene.set_colour(whole, kBlue);
  // A whole change again, read by read_changed_rows; it sets read_whole_next, so the next copy is
  // read whole.
  image = layer.copy_rectangle(0, 0, 200, 100);
  ASSERT_TRUE(image);
  EXPECT_GT(image->picture_number, number);
  EXPECT_EQ(pixel_at(*image, 100, 50), rgb(kBlue));
  expect_same_pixels_as_a_full_copy(*image, 0, 0);

  const std::uint64_t blue = image->picture_number;
  scene.set_colour(corner, kRust);
  // This copy reads whole, yet must still report the corner's rows from the changes it learns in
  // the same round trip.
  image = layer.copy_rectangle(0, 0, 200, 100);
  ASSERT_TRUE(image);
  EXPECT_GT(image->picture_number, blue);
  EXPECT_EQ(pixel_at(*image, 195, 95), rgb(kRust));
  ASSERT_TRUE(image->changed_rows);
  // The corner covers rows 90..99. The span may be wider but must hold them.
  EXPECT_LE(image->changed_rows->top, 90);
  EXPECT_GE(image->changed_rows->bottom, 100);
  expect_same_pixels_as_a_full_copy(*image, 0, 0);
}

INSTANTIATE_TEST_SUITE_P(SharedMemoryAndPlain, X11ScreenLayerDamage, ::testing::Bool());

TEST(X11ScreenLayer, WithoutDamageEveryCopyReadsTheScreenAnew) {
  XTestScene scene(default_display());
  scene.add_window(0, 0, 100, 100, kBlue);
  X11ScreenLayer layer({.display_name = "", .use_damage = false});
  EXPECT_FALSE(layer.tracks_damage());
  for (int pass = 0; pass < 2; ++pass) {
    const std::optional<ScreenImage> image = layer.copy_rectangle(0, 0, 100, 100);
    ASSERT_TRUE(image);
    // Without damage, copies carry no picture number, so it stays 0 every time.
    EXPECT_EQ(image->picture_number, 0u);
    EXPECT_EQ(pixel_at(*image, 50, 50), rgb(kBlue));
  }
}

TEST(X11ScreenLayer, ADisplayThatCannotBeOpenedThrows) {
  // No server is expected on :9999. The constructor throws before any member is used.
  EXPECT_THROW(X11ScreenLayer({.display_name = ":9999"}), std::runtime_error);
}

}  // namespace
}  // namespace corvalen
