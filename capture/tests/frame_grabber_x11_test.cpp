// The grabber on real X servers of depth 24, 16 and 8 (PseudoColor), with
// plain X windows of known colours and the pointer moved by the server.
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "capture/frame_grabber.h"
#include "capture/tests/frame_checks.h"
#include "platform/ui/scripted_messages.h"
#include "platform/x11/tests/x_test_scene.h"
#include "platform/x11/x11_screen_layer.h"
#include "testing/xvfb_server.h"

namespace corvalen::capture {
namespace {

using testing::Colour;
using testing::ExpectedPicture;
using x11::testing::Rgb;

// Full or empty channels: every depth holds them exactly, whatever way the
// server rounds a colour to its channels.
constexpr Colour kBlue{0, 0, 255};
constexpr Colour kYellow{255, 255, 0};
constexpr Colour kBlack{0, 0, 0};

Rgb rgb(Colour c) {
  return {c.red, c.green, c.blue};
}

struct DepthCase {
  int depth;
  int bits_per_pixel;
  std::uint32_t colours;
  std::size_t pixels_offset;
  std::size_t stride_101;  // bytes per row of a 101-pixel-wide frame
};

void PrintTo(const DepthCase& c, std::ostream* out) {
  *out << "depth " << c.depth;
}

class GrabOnDepth : public ::testing::TestWithParam<DepthCase> {
protected:
  static constexpr int kScreenWidth = 640;
  static constexpr int kScreenHeight = 480;

  void SetUp() override {
    server_ = std::make_unique<corvalen::testing::XvfbServer>(
        corvalen::testing::XvfbServer::Options{kScreenWidth, kScreenHeight, GetParam().depth});
    screen_ = std::make_unique<X11ScreenLayer>(X11ScreenLayer::Options{.display_name = server_->display()});
    scene_ = std::make_unique<x11::testing::XTestScene>(server_->display());
    grabber_ = std::make_unique<FrameGrabber>(*screen_, messages_);
    background_ = scene_->add_window(0, 0, kScreenWidth, kScreenHeight, rgb(kBlue));
    scene_->add_window(100, 50, 30, 20, rgb(kYellow));
  }

  FramePtr grab(int left, int top, int width, int height, bool record_cursor) {
    GrabOptions options;
    options.record_cursor = record_cursor;
    return grabber_->CaptureFrame(left, top, width, height, options);
  }

  std::unique_ptr<corvalen::testing::XvfbServer> server_;
  std::unique_ptr<X11ScreenLayer> screen_;
  std::unique_ptr<x11::testing::XTestScene> scene_;
  ScriptedMessages messages_;
  std::unique_ptr<FrameGrabber> grabber_;
  xcb_window_t background_ = 0;
};

TEST_P(GrabOnDepth, LayoutFollowsTheScreen) {
  const DepthCase& c = GetParam();
  EXPECT_EQ(grabber_->bits_per_pixel(), c.bits_per_pixel);
  EXPECT_EQ(grabber_->screen_width(), kScreenWidth);
  EXPECT_EQ(grabber_->screen_height(), kScreenHeight);
  const FramePtr frame = grab(90, 40, 101, 50, false);
  ASSERT_TRUE(frame);
  const BitmapInfoHeader header = frame_header(frame.get());
  EXPECT_EQ(header.biBitCount, c.bits_per_pixel);
  EXPECT_EQ(header.biClrUsed, c.colours);
  EXPECT_EQ(header.biSizeImage, c.stride_101 * 50);
  EXPECT_EQ(frame_format_size(frame.get()), c.pixels_offset);
  testing::expect_zero_padding(frame.get());
  EXPECT_TRUE(messages_.shown().empty());
}

TEST_P(GrabOnDepth, AWindowAppearsAtItsPlace) {
  const FramePtr frame = grab(90, 40, 101, 50, false);
  ASSERT_TRUE(frame);
  ExpectedPicture expected(101, 50, kBlue);
  expected.fill(10, 10, 30, 20, kYellow);
  expected.expect_shown_by(frame.get());
}

TEST_P(GrabOnDepth, WhatLiesPastTheScreenEdgeIsBlack) {
  const FramePtr frame = grab(kScreenWidth - 40, kScreenHeight - 10, 101, 50, false);
  ASSERT_TRUE(frame);
  ExpectedPicture expected(101, 50, kBlack);
  expected.fill(0, 0, 40, 10, kBlue);
  expected.expect_shown_by(frame.get());
}

struct PointerCase {
  const char* name;
  bool record_cursor;
  int pointer_x, pointer_y;  // on the screen
};

class CursorOnDepth : public GrabOnDepth {
protected:
  // A grey cursor at half alpha at (200, 200): drawn blended, it shows a
  // frame that blends it twice or over a stale picture.
  void show_half_clear_cursor() {
    std::vector<std::uint32_t> cursor(8 * 8, 0x80404040u);  // premultiplied
    scene_->set_argb_cursor(background_, 8, 8, 0, 0, cursor);
    scene_->warp_pointer(200, 200);
  }

  // The whole screen read anew, bottom row first, without damage reports:
  // what every frame of the same moment must show.
  FramePtr whole_grab(const GrabOptions& options) {
    if (!whole_) {
      whole_screen_ = std::make_unique<X11ScreenLayer>(
          X11ScreenLayer::Options{.display_name = server_->display(), .use_damage = false});
      whole_ = std::make_unique<FrameGrabber>(*whole_screen_, messages_);
    }
    GrabOptions bottom_up = options;
    bottom_up.top_down = false;
    return whole_->CaptureFrame(0, 0, kScreenWidth, kScreenHeight, bottom_up);
  }

private:
  std::unique_ptr<X11ScreenLayer> whole_screen_;
  std::unique_ptr<FrameGrabber> whole_;
};

// The frame is 101 x 50 at (90, 40); the cursor shown has its hot spot at (7, 4).
TEST_P(CursorOnDepth, TheArrowIsDrawnWhereThePointerIsOnlyWhenAsked) {
  scene_->set_cursor(background_, 7, 4);
  const PointerCase cases[] = {
      {"inside", true, 150, 70},
      {"inside, not recorded", false, 150, 70},
      {"clipped at the top left", true, 92, 41},
      {"clipped at the bottom right", true, 90 + 101 - 3 + 7, 40 + 50 - 4 + 4},
  };
  for (const PointerCase& c : cases) {
    SCOPED_TRACE(c.name);
    scene_->warp_pointer(c.pointer_x, c.pointer_y);
    const FramePtr frame = grab(90, 40, 101, 50, c.record_cursor);
    ASSERT_TRUE(frame);
    ExpectedPicture expected(101, 50, kBlue);
    expected.fill(10, 10, 30, 20, kYellow);
    if (c.record_cursor) expected.draw(screen_->arrow_cursor(), c.pointer_x - 7 - 90, c.pointer_y - 4 - 40);
    expected.expect_shown_by(frame.get());
  }
}

// A window's own cursor: a yellow square, then a smaller white one. With the
// real shape asked for, the frame shows it; without, the arrow.
TEST_P(CursorOnDepth, TheRealShapeIsDrawnOnlyWhenAskedAndFollowsAChangeOfCursor) {
  const xcb_window_t window = scene_->add_window(140, 60, 60, 30, rgb(kBlue));
  scene_->set_cursor(window, 7, 4, rgb(kYellow), 16);
  scene_->warp_pointer(150, 70);
  const auto grab_shape = [&](bool real_cursor) {
    GrabOptions options;
    options.real_cursor = real_cursor;
    return grabber_->CaptureFrame(90, 40, 101, 50, options);
  };
  const auto expect_square = [&](const FramePtr& frame, int left, int top, int size, Colour colour) {
    ASSERT_TRUE(frame);
    ExpectedPicture expected(101, 50, kBlue);
    expected.fill(10, 10, 30, 20, kYellow);
    expected.fill(left, top, size, size, colour);
    expected.expect_shown_by(frame.get());
  };
  expect_square(grab_shape(true), 150 - 7 - 90, 70 - 4 - 40, 16, kYellow);

  FramePtr arrow = grab_shape(false);
  ASSERT_TRUE(arrow);
  ExpectedPicture expected(101, 50, kBlue);
  expected.fill(10, 10, 30, 20, kYellow);
  expected.draw(screen_->arrow_cursor(), 150 - 7 - 90, 70 - 4 - 40);
  expected.expect_shown_by(arrow.get());

  scene_->set_cursor(window, 2, 3, Rgb{255, 255, 255}, 6);
  expect_square(grab_shape(true), 150 - 2 - 90, 70 - 3 - 40, 6, Colour{255, 255, 255});
  EXPECT_TRUE(messages_.shown().empty());
}

// A grab that would repeat the picture named makes no frame; a change on
// the screen, a pointer moved where the arrow is drawn, or another place
// gives a new frame that shows what it should.
TEST_P(CursorOnDepth, AnUnchangedPictureMakesNoFrame) {
  GrabOptions options;
  options.record_cursor = true;
  scene_->set_cursor(background_, 0, 0);
  const xcb_window_t corner = scene_->add_window(180, 80, 6, 6, rgb(kYellow));
  scene_->warp_pointer(300, 300);
  ASSERT_TRUE(grabber_->CaptureFrame(90, 40, 101, 50, options));
  options.unless_picture = grabber_->last_picture_number();
  ASSERT_NE(options.unless_picture, 0u);
  EXPECT_FALSE(grabber_->CaptureFrame(90, 40, 101, 50, options));
  EXPECT_TRUE(grabber_->last_grab_unchanged());
  EXPECT_TRUE(messages_.shown().empty());

  scene_->warp_pointer(310, 300);  // outside the frame: its arrow is not drawn
  EXPECT_FALSE(grabber_->CaptureFrame(90, 40, 101, 50, options));

  // The rows said to have changed must hold every row that did.
  struct Step {
    const char* name;
    std::function<void()> change;
    int left;
    std::optional<ScreenRows> must_cover;  //< none: nothing can be said
  };
  const std::int32_t arrow_height = screen_->arrow_cursor().height;
  const Step steps[] = {
      {"the pointer moved into the frame", [&] { scene_->warp_pointer(150, 70); }, 90,
       ScreenRows{30, std::min(30 + arrow_height, 50)}},
      {"a corner drawn", [&] { scene_->set_colour(corner, rgb(kBlue)); }, 90, ScreenRows{40, 46}},
      {"another place", [] {}, 91, std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const FramePtr frame = grabber_->CaptureFrame(step.left, 40, 101, 50, options);
    ASSERT_TRUE(frame);
    EXPECT_FALSE(grabber_->last_grab_unchanged());
    EXPECT_NE(grabber_->last_picture_number(), options.unless_picture);
    options.unless_picture = grabber_->last_picture_number();
    const std::optional<ScreenRows> rows = grabber_->last_changed_rows();
    ASSERT_EQ(rows.has_value(), step.must_cover.has_value());
    if (rows) {
      EXPECT_LE(rows->top, step.must_cover->top);
      EXPECT_GE(rows->bottom, step.must_cover->bottom);
      EXPECT_LT(rows->bottom - rows->top, 50) << "not every row";
    }
    ExpectedPicture expected(101, 50, kBlue);
    expected.fill(100 - step.left, 10, 30, 20, kYellow);
    if (&step == &steps[0]) expected.fill(180 - step.left, 40, 6, 6, kYellow);
    expected.draw(screen_->arrow_cursor(), 150 - step.left, 70 - 40);
    expected.expect_shown_by(frame.get());
  }
}

// Full-screen frames go back to the frame-block pool, and a grab given a
// block that held an older picture packs only the rows drawn since. Every
// frame must still equal a whole grab of the same moment, the half-clear
// cursor blended once.
TEST_P(CursorOnDepth, ARecycledFrameBlockShowsTheScreenNotThePictureItHeld) {
  GrabOptions options;
  options.real_cursor = true;
  show_half_clear_cursor();
  std::vector<FramePtr> references;  // kept out of the pool
  const auto expect_whole_grab = [&](const FramePtr& frame) {
    ASSERT_TRUE(frame);
    const FramePtr& reference = references.emplace_back(whole_grab(options));
    ASSERT_TRUE(reference);
    const std::size_t size = frame_header(frame.get()).biSizeImage;
    ASSERT_EQ(size, frame_header(reference.get()).biSizeImage);
    EXPECT_EQ(std::memcmp(frame_pixels(frame.get()), frame_pixels(reference.get()), size), 0);
  };

  FramePtr first = grabber_->CaptureFrame(0, 0, kScreenWidth, kScreenHeight, options);
  expect_whole_grab(first);
  // Empty the pool's spare blocks of this size, so those freed below come back.
  std::vector<FramePtr> spares;
  for (std::size_t i = 0; i < kSpareFrameBlocks; ++i)
    spares.push_back(allocate_frame_block(frame_format_size(first.get()) + frame_header(first.get()).biSizeImage));
  const xcb_window_t line = scene_->add_window(20, 300, 200, 12, rgb(kYellow));
  FramePtr second = grabber_->CaptureFrame(0, 0, kScreenWidth, kScreenHeight, options);
  expect_whole_grab(second);

  const std::uint8_t* held_first = first.get();
  first.reset();
  scene_->set_colour(line, rgb(kBlack));
  scene_->warp_pointer(400, 100);
  FramePtr third = grabber_->CaptureFrame(0, 0, kScreenWidth, kScreenHeight, options);
  ASSERT_EQ(third.get(), held_first) << "the block freed is the one given again";
  expect_whole_grab(third);

  // Nothing changed since the picture the block holds: its cursor is drawn
  // on packed rows, not on the one drawn before.
  const std::uint8_t* held_third = third.get();
  third.reset();
  FramePtr again = grabber_->CaptureFrame(0, 0, kScreenWidth, kScreenHeight, options);
  ASSERT_EQ(again.get(), held_third);
  expect_whole_grab(again);
}

// A recording asks for frames top row first. Where the whole picture
// changed, a 32-bit screen's server writes it into the frame itself; else
// the rows are packed, into a recycled block only those drawn since. Every
// frame must show what a whole grab of the same moment shows.
TEST_P(CursorOnDepth, TopDownFramesShowTheScreenHoweverTheyAreFilled) {
  GrabOptions options;
  options.real_cursor = true;
  options.top_down = true;
  show_half_clear_cursor();
  const xcb_window_t cover = scene_->add_window(0, 0, kScreenWidth, kScreenHeight, rgb(kBlue));
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  xcb_window_t line = 0;
  const Step steps[] = {
      {"the first", [] {}},
      {"all of it yellow", [&] { scene_->set_colour(cover, rgb(kYellow)); }},
      {"all of it blue, the pointer moved",
       [&] {
         scene_->set_colour(cover, rgb(kBlue));
         scene_->warp_pointer(400, 100);
       }},
      {"a line drawn", [&] { line = scene_->add_window(20, 300, 200, 12, rgb(kYellow)); }},
      {"nothing", [] {}},
      {"the line black", [&] { scene_->set_colour(line, rgb(kBlack)); }},
      {"all of it yellow again", [&] { scene_->set_colour(cover, rgb(kYellow)); }},
      {"a line drawn on it", [&] { scene_->add_window(20, 100, 200, 12, rgb(kBlue)); }},
  };
  std::vector<FramePtr> kept;  // every other frame stays out of the pool
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    FramePtr frame = grabber_->CaptureFrame(0, 0, kScreenWidth, kScreenHeight, options);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame_header(frame.get()).biHeight, -kScreenHeight);
    const FramePtr reference = whole_grab(options);
    ASSERT_TRUE(reference);
    testing::expect_same_picture(frame.get(), reference.get());
    if ((&step - steps) % 2 == 0) kept.push_back(std::move(frame));
  }
  if (GetParam().bits_per_pixel == 32) {
    EXPECT_GE(screen_->copies_into_targets(), 3u);
  }
  EXPECT_TRUE(messages_.shown().empty());
}

const DepthCase kDepths[] = {
    {24, 32, 0, 40, 404},
    {16, 16, 0, 40, 204},
    {8, 8, 256, 1064, 104},
};

INSTANTIATE_TEST_SUITE_P(Depths, GrabOnDepth, ::testing::ValuesIn(kDepths),
                         [](const auto& info) { return "depth" + std::to_string(info.param.depth); });
INSTANTIATE_TEST_SUITE_P(Depths, CursorOnDepth, ::testing::ValuesIn(kDepths),
                         [](const auto& info) { return "depth" + std::to_string(info.param.depth); });

}  // namespace
}  // namespace corvalen::capture
