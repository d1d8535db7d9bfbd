// The grabber against a screen in memory: the layouts no X server here has
// (24, 4 and 1 bits per pixel), failures, and the order of the frame-colour
// steps around the copy.
#include "capture/frame_grabber.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include "capture/tests/frame_checks.h"
#include "platform/screen/fake_screen_layer.h"
#include "platform/ui/scripted_messages.h"

namespace corvalen::capture {
namespace {

using testing::Colour;
using testing::ExpectedPicture;

// The screen layouts under test, each as a bit depth and its red, green and blue masks; kRgb565
// gives green six bits where the frame's 16-bit form keeps five.
constexpr PixelFormat kXrgb32{32, 0xFF0000, 0xFF00, 0xFF};
constexpr PixelFormat kRgb24{24, 0xFF0000, 0xFF00, 0xFF};
constexpr PixelFormat kRgb565{16, 0xF800, 0x07E0, 0x1F};

// A paletted layout has a depth and no channel masks; the tests pair it with a colour table set on
// the screen.
PixelFormat indexed(int bits_per_pixel) {
  return PixelFormat{bits_per_pixel, 0, 0, 0};
}

// Entry i holds i, 255 - i and i / 2 in its first three fields, so no two of up to 256 entries are
// alike and a table entry copied to the wrong slot fails the comparison; entry 3, for one, is {3,
// 252, 1, 0}.
std::vector<PaletteEntry> numbered_table(int bits_per_pixel) {
  std::vector<PaletteEntry> table(std::size_t{1} << bits_per_pixel);
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i / 2), 0};
  }
  return table;
}

// The layout a grab of that screen should produce: stride_bytes is the padded row size, colours
// the expected biClrUsed and pixels_offset the expected frame_format_size, that is, the header
// plus four bytes per table entry.
struct LayoutCase {
  const char* name;
  PixelFormat format;
  int width, height;
  std::uint32_t stride_bytes;
  std::uint32_t colours;
  std::size_t pixels_offset;
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
  *out << c.name;
}

class FrameLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(FrameLayout, HeaderColourTableAndPaddedRows) {
  const LayoutCase& c = GetParam();
  FakeScreenLayer screen(c.format, 1024, 1024);
  // Every bit set, so that padding taken from the screen would show.
  screen.fill(0, 0, 1024, 1024, 0xFFFFFFFFu >> (32 - c.format.bits_per_pixel));
  if (c.format.indexed()) screen.set_color_table(numbered_table(c.format.bits_per_pixel));
  ScriptedMessages messages;
  FrameGrabber grabber(screen, messages);
  // The size of the block the grab itself will need, so that the dirty block below matches it.
  const std::size_t size_bytes = c.pixels_offset + std::size_t{c.stride_bytes} * c.height;
  {
    // A dirty block of the same size, which the grab may be given again.
    FramePtr dirty = allocate_frame_block(size_bytes);
    // Filling with 0xA5 means padding bytes left over from a reused block would fail
    // expect_zero_padding; the block is freed at the closing brace.
    std::memset(dirty.get(), 0xA5, size_bytes);
  }

  // Grabbing from (3, 5) rather than the origin keeps the copy from lining up with the screen's
  // own rows.
  const FramePtr frame = grabber.CaptureFrame(3, 5, c.width, c.height, GrabOptions{});
  ASSERT_TRUE(frame);
  const BitmapInfoHeader h = frame_header(frame.get());
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biWidth, c.width);
  EXPECT_EQ(h.biHeight, c.height);
  EXPECT_EQ(h.biPlanes, 1);
  EXPECT_EQ(h.biBitCount, c.format.bits_per_pixel);
  EXPECT_EQ(h.biCompression, 0u);
  // For bits24 at width 101: 303 bytes are rounded up to the next multiple of four, 304, and 304
  // times 1000 rows gives biSizeImage.
  EXPECT_EQ(h.biSizeImage, c.stride_bytes * c.height);
  EXPECT_EQ(h.biXPelsPerMeter, 0);
  EXPECT_EQ(h.biYPelsPerMeter, 0);
  EXPECT_EQ(h.biClrUsed, c.colours);
  EXPECT_EQ(h.biClrImportant, 0u);
  EXPECT_EQ(frame_format_size(frame.get()), c.pixels_offset);
  // The table is read straight after the 40-byte header, four bytes per entry, and must equal the
  // screen's table entry for entry.
  const std::vector<PaletteEntry> table = screen.color_table();
  for (std::uint32_t i = 0; i < c.colours; ++i) {
    PaletteEntry entry;
    std::memcpy(&entry, frame.get() + 40 + 4 * i, 4);
    ASSERT_EQ(entry, table[i]) << "colour " << i;
  }
  testing::expect_zero_padding(frame.get());
  // A successful grab shows no message box.
  EXPECT_TRUE(messages.shown().empty());
}

// Worked strides for width 101: 4 bits is 404 bits, 51 bytes, padded to 52; 1 bit is 13 bytes,
// padded to 16; the offsets are 40 + 4 * colours, so 104 and 48.
INSTANTIATE_TEST_SUITE_P(Depths, FrameLayout,
                         ::testing::Values(LayoutCase{"bits32", kXrgb32, 320, 200, 1280, 0, 40},
                                           LayoutCase{"bits24", kRgb24, 101, 1000, 304, 0, 40},
                                           LayoutCase{"bits16", kRgb565, 101, 3, 204, 0, 40},
                                           LayoutCase{"bits8", indexed(8), 101, 3, 104, 256, 1064},
                                           LayoutCase{"bits4", indexed(4), 101, 3, 52, 16, 104},
                                           LayoutCase{"bits1", indexed(1), 101, 3, 16, 2, 48}),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// Screen row y holds the value y; the grab covers rows 10 to 29, so stored row 0 must be screen
// row 29 and stored row s holds 29 - s. At 8 bits and width 8 a row is exactly 8 bytes, so no
// padding enters the index.
TEST(FrameContent, RowsAreStoredBottomRowFirst) {
  FakeScreenLayer screen(indexed(8), 64, 64);
  for (int y = 0; y < 64; ++y) screen.fill(0, y, 64, 1, static_cast<std::uint32_t>(y));
  ScriptedMessages messages;
  FrameGrabber grabber(screen, messages);
  const FramePtr frame = grabber.CaptureFrame(0, 10, 8, 20, GrabOptions{});
  ASSERT_TRUE(frame);
  const std::uint8_t* rows = frame_pixels(frame.get());
  for (int stored = 0; stored < 20; ++stored) EXPECT_EQ(rows[stored * 8], 29 - stored) << "stored row " << stored;
}

// Each screen layout becomes the DIB's: 0x00RRGGBB for 32 bits, 5-5-5 for 16.
struct TrueColourCase {
  const char* name;
  PixelFormat format;
  std::vector<std::uint32_t> screen_pixels;
  std::vector<std::uint32_t> frame_pixels;
};

void PrintTo(const TrueColourCase& c, std::ostream* out) {
  *out << c.name;
}

class TrueColourLayouts : public ::testing::TestWithParam<TrueColourCase> {};

// The screen is one row high, so frame_pixel's row 0 is the only row and each pixel is compared as
// a raw value.
TEST_P(TrueColourLayouts, PixelsTakeTheFrameLayout) {
  const TrueColourCase& c = GetParam();
  const int width = static_cast<int>(c.screen_pixels.size());
  FakeScreenLayer screen(c.format, width, 1);
  for (int x = 0; x < width; ++x) screen.fill(x, 0, 1, 1, c.screen_pixels[x]);
  ScriptedMessages messages;
  FrameGrabber grabber(screen, messages);
  // Wide enough for the vector path, with pixels left over for the scalar one.
  const FramePtr frame = grabber.CaptureFrame(0, 0, width, 1, GrabOptions{});
  ASSERT_TRUE(frame);
  for (int x = 0; x < width; ++x)
    EXPECT_EQ(testing::frame_pixel(frame.get(), x, 0), c.frame_pixels[x]) << "pixel " << x;
}

// Concatenates the pattern `times` times; 3 pixels repeated 7 times give a 21-pixel row.
std::vector<std::uint32_t> repeated(std::vector<std::uint32_t> pixels, int times) {
  std::vector<std::uint32_t> all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), pixels.begin(), pixels.end());
  return all;
}

// Worked cases: xrgb32 drops the top byte (0xFF123456 becomes 0x00123456); rgb565 keeps the top
// five green bits, so 0x0020 becomes 0 and 0x0841 (1, 2, 1) becomes 0x0421 (1, 1, 1); rgb555 drops
// bit 15 (0xFC00 becomes 0x7C00); bgr32 swaps red and blue (0x00123456 becomes 0x00563412).
INSTANTIATE_TEST_SUITE_P(
    Layouts, TrueColourLayouts,
    ::testing::Values(TrueColourCase{"xrgb32", kXrgb32, repeated({0xFF123456, 0x00ABCDEF, 0x80000001}, 7),
                                     repeated({0x00123456, 0x00ABCDEF, 0x00000001}, 7)},
                      TrueColourCase{"rgb565", kRgb565,
                                     repeated({0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0020, 0x0040, 0x0841}, 3),
                                     repeated({0x7C00, 0x03E0, 0x001F, 0x7FFF, 0x0000, 0x0020, 0x0421}, 3)},
                      TrueColourCase{"rgb555", PixelFormat{16, 0x7C00, 0x03E0, 0x1F},
                                     repeated({0xFC00, 0x7FFF, 0x0421}, 7), repeated({0x7C00, 0x7FFF, 0x0421}, 7)},
                      TrueColourCase{"bgr32", PixelFormat{32, 0xFF, 0xFF00, 0xFF0000},
                                     repeated({0x00123456, 0xFF0000FF}, 5), repeated({0x00563412, 0x00FF0000}, 5)}),
    [](const auto& info) { return std::string(info.param.name); });

// The arrow on a plain screen, on every kind of frame.
struct CursorCase {
  const char* name;
  bool record_cursor;
  ScreenPoint position;
  // Empty means the screen reports no hot spot for the pointer.
  std::optional<ScreenPoint> hot_spot;
  ScreenPoint expected_corner;  // in the frame; meaningless when nothing is drawn
};

void PrintTo(const CursorCase& c, std::ostream* out) {
  *out << c.name;
}

// The same colour as the 0x1040A0 fill below.
constexpr Colour kBackground{16, 64, 160};

class FrameCursor : public ::testing::TestWithParam<std::tuple<int, CursorCase>> {};

TEST_P(FrameCursor, TheArrowIsDrawnAtThePointerLessTheHotSpot) {
  const auto& [bpp, c] = GetParam();
  const PixelFormat format = bpp == 8 ? indexed(8) : bpp == 16 ? kRgb565 : kXrgb32;
  FakeScreenLayer screen(format, 400, 300);
  std::uint32_t background = 0x1040A0;
  // The same colour packed as 5-6-5: 16 >> 3 = 2, 64 >> 2 = 16, 160 >> 3 = 20. Each channel is a
  // multiple of 8, so quantised leaves kBackground unchanged in the 16-bit frame.
  if (bpp == 16) background = (16 >> 3) << 11 | (64 >> 2) << 5 | (160 >> 3);
  // frame_colour reads a table entry's bytes as blue, green, red, so entry 7 shows kBackground;
  // entry 1 adds white to the table.
  if (bpp == 8) {
    std::vector<PaletteEntry> table(256);
    table[1] = {255, 255, 255, 0};
    table[7] = {160, 64, 16, 0};
    screen.set_color_table(table);
    background = 7;
  }
  screen.fill(0, 0, 400, 300, background);
  screen.set_cursor({c.position, c.hot_spot});
  ScriptedMessages messages;
  FrameGrabber grabber(screen, messages);
  GrabOptions options;
  options.record_cursor = c.record_cursor;

  // The corner is the pointer less the grab origin less the hot spot: for hot_spot_known, (130 -
  // 100 - 4, 70 - 50 - 6) = (26, 14).
  const FramePtr frame = grabber.CaptureFrame(100, 50, 60, 40, options);
  ASSERT_TRUE(frame);
  ExpectedPicture expected(60, 40, kBackground);
  if (c.record_cursor) expected.draw(screen.arrow_cursor(), c.expected_corner.x, c.expected_corner.y);
  expected.expect_shown_by(frame.get());
}

// An unknown hot spot counts as (0, 0), giving (30, 20). For clipped_top_left the corner is (102 -
// 100 - 7, 51 - 50 - 9) = (-5, -8); ExpectedPicture drops pixels outside the 60 by 40 frame, and
// for outside, at (-80, -30), it draws nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameCursor,
    ::testing::Combine(::testing::Values(32, 16, 8),
                       ::testing::Values(CursorCase{"hot_spot_known", true, {130, 70}, ScreenPoint{4, 6}, {26, 14}},
                                         CursorCase{"hot_spot_unknown", true, {130, 70}, std::nullopt, {30, 20}},
                                         CursorCase{"not_recorded", false, {130, 70}, ScreenPoint{4, 6}, {}},
                                         CursorCase{"clipped_top_left", true, {102, 51}, ScreenPoint{7, 9}, {-5, -8}},
                                         CursorCase{"clipped_bottom_right", true, {155, 85}, std::nullopt, {55, 35}},
                                         CursorCase{"outside", true, {20, 20}, std::nullopt, {-80, -30}})),
    [](const auto& info) {
      // Names such as hot_spot_known_32: the cursor case, then the depth.
      return std::get<1>(info.param).name + std::string("_") + std::to_string(std::get<0>(info.param));
    });

// The real shape is blended by its alpha; a screen that cannot show it gets the arrow.
TEST(FrameRealCursor, IsBlendedByItsAlphaOrLeftToTheArrowWhereUnknown) {
  FakeScreenLayer screen(kXrgb32, 400, 300);
  screen.fill(0, 0, 400, 300, 0x1040A0);
  // Pointer at (130, 70) with hot spot (1, 0); grabbed from (100, 50), the shape's first pixel
  // lands at (29, 20).
  screen.set_cursor({ScreenPoint{130, 70}, ScreenPoint{1, 0}, 5});
  ScriptedMessages messages;
  FrameGrabber grabber(screen, messages);
  GrabOptions options;
  options.real_cursor = true;

  // Opaque red, half white, transparent.
  screen.set_real_cursor(CursorPicture{3, 1, {1, 0}, {0xFFFF0000u, 0x80FFFFFFu, 0x00FFFFFFu}});
  FramePtr frame = grabber.CaptureFrame(100, 50, 60, 40, options);
  ASSERT_TRUE(frame);
  ExpectedPicture expected(60, 40, kBackground);
  // Opaque red replaces the background outright. For the half-white pixel the red channel is
  // (32640 + 2032 + 127) / 255 = 136, and green and blue give 160 and 208. The transparent third
  // pixel at (31, 20) leaves the background showing.
  expected.fill(29, 20, 1, 1, Colour{255, 0, 0});
  // (255 * 128 + under * 127 + 127) / 255 for each channel of {16, 64, 160}
  expected.fill(30, 20, 1, 1, Colour{136, 160, 208});
  expected.expect_shown_by(frame.get());

  // Without a real shape the arrow is drawn, placed by the same hot spot (1, 0), so its corner is
  // again (29, 20).
  screen.set_real_cursor(std::nullopt);
  frame = grabber.CaptureFrame(100, 50, 60, 40, options);
  ASSERT_TRUE(frame);
  ExpectedPicture arrow(60, 40, kBackground);
  arrow.draw(screen.arrow_cursor(), 29, 20);
  arrow.expect_shown_by(frame.get());
}

// A failed copy still yields a frame: the message is shown, the frame keeps its 256-entry table,
// and every pixel reads back black.
TEST(FrameFailures, ACopyThatFailsGivesABlackFrameAfterItsMessage) {
  FakeScreenLayer screen(indexed(8), 100, 100);
  screen.set_color_table(numbered_table(8));
  screen.fill(0, 0, 100, 100, 9);
  screen.set_copies_fail(true);
  ScriptedMessages messages;
  FrameGrabber grabber(screen, messages);
  std::vector<bool> frame_colour_steps;
  GrabOptions options;
  options.set_frame_color = [&](bool grabbing) { frame_colour_steps.push_back(grabbing); };

  const FramePtr frame = grabber.CaptureFrame(0, 0, 10, 10, options);
  ASSERT_TRUE(frame);
  EXPECT_EQ(
      messages.shown(),
      (std::vector<MessageRequest>{{"Error retrieving bitmap bits", "Error", MessageIcon::None, MessageButtons::Ok}}));
  EXPECT_EQ(frame_header(frame.get()).biClrUsed, 256u);
  ExpectedPicture(10, 10, Colour{0, 0, 0}).expect_shown_by(frame.get());
  // The default options also run the step after the grab, so both steps are recorded, the
  // before-step first.
  EXPECT_EQ(frame_colour_steps, (std::vector<bool>{true, false}));
}

// Sizes the grabber must refuse outright.
struct SizeCase {
  const char* name;
  int width, height;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
  *out << c.name;
}

class FrameSizeFailure : public ::testing::TestWithParam<SizeCase> {};

// Without a frame only the step before the grab runs; the step after it needs a packed frame.
TEST_P(FrameSizeFailure, NoFrameAfterTheCaptureMessage) {
  FakeScreenLayer screen(kXrgb32, 100, 100);
  ScriptedMessages messages;
  FrameGrabber grabber(screen, messages);
  std::vector<bool> frame_colour_steps;
  GrabOptions options;
  options.set_frame_color = [&](bool grabbing) { frame_colour_steps.push_back(grabbing); };

  EXPECT_FALSE(grabber.CaptureFrame(0, 0, GetParam().width, GetParam().height, options));
  EXPECT_EQ(messages.shown(), (std::vector<MessageRequest>{{"Error capturing a frame!", "Error",
                                                            MessageIcon::Exclamation, MessageButtons::Ok}}));
  EXPECT_EQ(frame_colour_steps, (std::vector<bool>{true}));
}

// Zero width, a negative height, and 2000000000 by 2000000000, whose size no block can hold.
INSTANTIATE_TEST_SUITE_P(Sizes, FrameSizeFailure,
                         ::testing::Values(SizeCase{"no_width", 0, 10}, SizeCase{"negative_height", 10, -1},
                                           SizeCase{"beyond_any_block", 2000000000, 2000000000}),
                         [](const auto& info) { return std::string(info.param.name); });

// The step before the grab runs before the copy; the step after it, only
// with flashing_rect, once the frame is packed.
TEST(FrameColourSteps, RunAroundTheCopy) {
  for (const bool flashing : {true, false}) {
    SCOPED_TRACE(flashing ? "flashing" : "not flashing");
    FakeScreenLayer screen(kXrgb32, 50, 50);
    ScriptedMessages messages;
    FrameGrabber grabber(screen, messages);
    std::vector<bool> steps;
    GrabOptions options;
    options.record_cursor = false;
    options.flashing_rect = flashing;
    options.set_frame_color = [&](bool grabbing) {
      steps.push_back(grabbing);
      screen.fill(0, 0, 50, 50, grabbing ? 0x00FF00 : 0xFF0000);
    };
    const FramePtr frame = grabber.CaptureFrame(0, 0, 4, 4, options);
    ASSERT_TRUE(frame);
    ExpectedPicture(4, 4, Colour{0, 255, 0}).expect_shown_by(frame.get());
    EXPECT_EQ(steps, (flashing ? std::vector<bool>{true, false} : std::vector<bool>{true}));
  }
}

// Another process mapping a shared block's memory file sees what the block
// holds; a freed one comes back, the same memory, for the next request of
// its size and kind. Blocks too small to be kept for reuse stay private.
TEST(FrameBlocks, ASharedBlockIsItsMemoryFileAndComesBackAsItself) {
  // 4096 bytes is small enough that no memory file is reported for the block.
  const FramePtr small = allocate_frame_block(4096, FrameMemory::kShared);
  ASSERT_TRUE(small);
  EXPECT_FALSE(frame_block_sharing(small.get()));

  constexpr std::size_t kSize = std::size_t{1} << 20;
  FramePtr block = allocate_frame_block(kSize, FrameMemory::kShared);
  ASSERT_TRUE(block);
  const std::optional<FrameBlockSharing> sharing = frame_block_sharing(block.get());
  ASSERT_TRUE(sharing);
  // The last byte is written through the block and read back through a separate read-only mapping
  // of the file at the block's offset.
  block[kSize - 1] = 0x5A;
  void* mapped = mmap(nullptr, sharing->file_bytes, PROT_READ, MAP_SHARED, sharing->fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  EXPECT_EQ(static_cast<const std::uint8_t*>(mapped)[sharing->offset + kSize - 1], 0x5A);
  munmap(mapped, sharing->file_bytes);

  // After release, the next shared request of the same size gets the very same address and sharing
  // id.
  const std::uint8_t* held = block.get();
  block.reset();
  const FramePtr again = allocate_frame_block(kSize, FrameMemory::kShared);
  ASSERT_EQ(again.get(), held);
  EXPECT_EQ(frame_block_sharing(again.get())->id, sharing->id);
  // A plain request of that size does not get the kept shared block; its block reports no sharing.
  const FramePtr unshared = allocate_frame_block(kSize);
  ASSERT_TRUE(unshared);
  EXPECT_FALSE(frame_block_sharing(unshared.get()));
}

// FreeFrame empties the pointer it is given, and calling it again on the emptied pointer leaves it
// empty.
TEST(FreeFrame, EmptiesThePointerAndLeavesAnEmptyOneAlone) {
  FramePtr frame;
  FreeFrame(frame);
  EXPECT_FALSE(frame);
  frame = allocate_frame_block(1 << 20);
  ASSERT_TRUE(frame);
  FreeFrame(frame);
  EXPECT_FALSE(frame);
  FreeFrame(frame);
  EXPECT_FALSE(frame);
}

}  // namespace
}  // namespace corvalen::capture
