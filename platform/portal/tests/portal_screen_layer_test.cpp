#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <systemd/sd-bus.h>
#include <QCoreApplication>
#include <QTimer>

#include "platform/portal/portal_screen_layer.h"
#include "platform/portal/screen_stream.h"
#include "platform/qt/event_loop_wait.h"
#include "platform/x11/monitors.h"
#include "platform/x11/tests/x_test_scene.h"
#include "testing/wait.h"
#include "testing/wayland_desktop.h"

namespace corvalen::portal {
namespace {

using ::testing::HasSubstr;
using x11::testing::Rgb;
using x11::testing::XTestScene;

struct RowCase {
  const char* name;
  PixelOrder order;
  std::vector<std::uint8_t> source;  // two pixels
};

class RowToBgrxTest : public ::testing::TestWithParam<RowCase> {};

// Every layout gives the same two pixels, (R 0x11, G 0x22, B 0x33) and
// (R 0xA1, G 0xB2, B 0xC3), as BGRx with a zero padding byte.
TEST_P(RowToBgrxTest, GivesBgrxWithAZeroPaddingByte) {
  std::array<std::uint8_t, 8> target{};
  target.fill(0x77);
  row_to_bgrx(GetParam().source.data(), GetParam().order, target.data(), 2);
  EXPECT_EQ(target, (std::array<std::uint8_t, 8>{0x33, 0x22, 0x11, 0, 0xC3, 0xB2, 0xA1, 0})) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RowToBgrxTest,
    ::testing::Values(RowCase{"BGRx, padding 255", {4, 0, 1, 2}, {0x33, 0x22, 0x11, 0xFF, 0xC3, 0xB2, 0xA1, 0xFF}},
                      RowCase{"BGRx, padding 0", {4, 0, 1, 2}, {0x33, 0x22, 0x11, 0, 0xC3, 0xB2, 0xA1, 0}},
                      RowCase{"RGBx", {4, 2, 1, 0}, {0x11, 0x22, 0x33, 0xFF, 0xA1, 0xB2, 0xC3, 0xFF}},
                      RowCase{"xRGB", {4, 3, 2, 1}, {0xFF, 0x11, 0x22, 0x33, 0xFF, 0xA1, 0xB2, 0xC3}},
                      RowCase{"xBGR", {4, 1, 2, 3}, {0xFF, 0x33, 0x22, 0x11, 0xFF, 0xC3, 0xB2, 0xA1}},
                      RowCase{"RGB", {3, 2, 1, 0}, {0x11, 0x22, 0x33, 0xA1, 0xB2, 0xC3}},
                      RowCase{"BGR", {3, 0, 1, 2}, {0x33, 0x22, 0x11, 0xC3, 0xB2, 0xA1}}));

// A row long enough for whole groups of pixels and a remainder.
TEST(RowToBgrxTest, ClearsThePaddingOfEveryPixelOfALongRow) {
  constexpr int kWidth = 11;
  std::vector<std::uint8_t> source(4 * kWidth);
  for (int x = 0; x < kWidth; ++x) {
    const std::array<std::uint8_t, 4> pixel{std::uint8_t(x), std::uint8_t(x + 100), std::uint8_t(x + 200), 0xFF};
    std::copy(pixel.begin(), pixel.end(), source.begin() + 4 * x);
  }
  std::vector<std::uint8_t> target(4 * kWidth, 0x77);
  row_to_bgrx(source.data(), PixelOrder{4, 0, 1, 2}, target.data(), kWidth);
  for (int x = 0; x < kWidth; ++x) {
    const std::array<std::uint8_t, 4> got{target[4 * x], target[4 * x + 1], target[4 * x + 2], target[4 * x + 3]};
    EXPECT_EQ(got, (std::array<std::uint8_t, 4>{std::uint8_t(x), std::uint8_t(x + 100), std::uint8_t(x + 200), 0}))
        << "pixel " << x;
  }
}

Rgb pixel_at(const ScreenImage& image, int x, int y) {
  const std::uint8_t* p = image.pixels + image.stride_bytes * std::size_t(y) + 4 * std::size_t(x);
  EXPECT_EQ(p[3], 0) << "padding byte at " << x << "," << y;
  return Rgb{p[2], p[1], p[0]};
}

// Copies until `wanted` holds for a copy or five seconds have passed; the
// desktop sends a picture only some time after the screen changed.
std::optional<ScreenImage> copy_until(PortalScreenLayer& layer, int left, int top, int width, int height,
                                      const std::function<bool(const ScreenImage&)>& wanted) {
  std::optional<ScreenImage> image;
  corvalen::testing::wait_until(
      [&] {
        image = layer.copy_rectangle(left, top, width, height);
        return image && wanted(*image);
      },
      std::chrono::seconds(5));
  return image;
}

PortalScreenLayer::Options layer_options() {
  PortalScreenLayer::Options options;
  options.width = testing::WaylandDesktop::kWidth;
  options.height = testing::WaylandDesktop::kHeight;
  options.first_picture_wait = std::chrono::milliseconds(500);
  return options;
}

constexpr Rgb kRed{220, 30, 40};
constexpr Rgb kGreen{20, 200, 60};
const Rgb kBackground{0x20, 0x40, 0x60};

class PortalScreenLayerTest : public ::testing::Test {
protected:
  testing::WaylandDesktop desktop;
  XTestScene scene{desktop.x_display()};
};

TEST_F(PortalScreenLayerTest, CopiesTheRectangleOfTheLatestPicture) {
  PortalScreenLayer layer(layer_options());
  layer.prepare_recording();
  EXPECT_EQ(layer.width(), testing::WaylandDesktop::kWidth);
  EXPECT_EQ(layer.height(), testing::WaylandDesktop::kHeight);
  EXPECT_EQ(layer.bits_per_pixel(), 32);
  const xcb_window_t window = scene.add_window(390, 210, 200, 100, kRed);
  // The rectangle starts 10 pixels left of and above the window.
  auto image =
      copy_until(layer, 380, 200, 220, 120, [](const ScreenImage& image) { return pixel_at(image, 10, 10) == kRed; });
  ASSERT_TRUE(image);
  EXPECT_EQ(pixel_at(*image, 10, 10), kRed);
  EXPECT_EQ(pixel_at(*image, 209, 109), kRed);
  EXPECT_EQ(pixel_at(*image, 9, 10), kBackground);
  EXPECT_EQ(pixel_at(*image, 10, 9), kBackground);
  EXPECT_EQ(pixel_at(*image, 210, 110), kBackground);

  scene.set_colour(window, kGreen);
  image = copy_until(layer, 380, 200, 220, 120,
                     [](const ScreenImage& image) { return pixel_at(image, 100, 50) == kGreen; });
  ASSERT_TRUE(image);
  EXPECT_EQ(pixel_at(*image, 100, 50), kGreen);

  // Past the screen's edge the copy is black.
  image = layer.copy_rectangle(testing::WaylandDesktop::kWidth - 10, 0, 20, 10);
  ASSERT_TRUE(image);
  EXPECT_EQ(pixel_at(*image, 9, 5), kBackground);
  EXPECT_EQ(pixel_at(*image, 10, 5), (Rgb{0, 0, 0}));
}

TEST_F(PortalScreenLayerTest, AStaticScreenKeepsItsLastPictureUntilItChanges) {
  PortalScreenLayer layer(layer_options());
  layer.prepare_recording();
  const xcb_window_t window = scene.add_window(100, 100, 50, 50, kRed);
  auto image =
      copy_until(layer, 100, 100, 50, 50, [](const ScreenImage& image) { return pixel_at(image, 25, 25) == kRed; });
  ASSERT_TRUE(image);
  // Let any picture still on its way arrive, then nothing changes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::uint64_t still = layer.copy_rectangle(100, 100, 50, 50)->picture_number;
  EXPECT_GT(still, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(layer.copy_rectangle(100, 100, 50, 50)->picture_number, still);
  scene.set_colour(window, kGreen);
  image =
      copy_until(layer, 100, 100, 50, 50, [](const ScreenImage& image) { return pixel_at(image, 25, 25) == kGreen; });
  ASSERT_TRUE(image);
  EXPECT_GT(image->picture_number, still);
}

TEST_F(PortalScreenLayerTest, BeforeASessionCopiesAreBlack) {
  PortalScreenLayer layer(layer_options());
  EXPECT_EQ(layer.width(), testing::WaylandDesktop::kWidth);
  const auto image = layer.copy_rectangle(0, 0, 4, 4);
  ASSERT_TRUE(image);
  EXPECT_EQ(pixel_at(*image, 3, 3), (Rgb{0, 0, 0}));
}

TEST_F(PortalScreenLayerTest, ASecondRecordingKeepsTheSession) {
  PortalScreenLayer layer(layer_options());
  layer.prepare_recording();
  const xcb_window_t window = scene.add_window(10, 10, 30, 30, kRed);
  ASSERT_TRUE(
      copy_until(layer, 10, 10, 30, 30, [](const ScreenImage& image) { return pixel_at(image, 15, 15) == kRed; }));
  layer.prepare_recording();
  scene.set_colour(window, kGreen);
  const auto image =
      copy_until(layer, 10, 10, 30, 30, [](const ScreenImage& image) { return pixel_at(image, 15, 15) == kGreen; });
  ASSERT_TRUE(image);
  EXPECT_EQ(pixel_at(*image, 15, 15), kGreen);
}

// At output scale 2 the windows' coordinates are half the picture's: the
// layer says so, and copies the picture's own pixels, which the recording
// keeps.
TEST(PortalScaleTest, CopiesCountThePicturesPixels) {
  testing::WaylandDesktop desktop({.scale = 2});
  XTestScene scene(desktop.x_display());
  PortalScreenLayer::Options options = layer_options();
  options.width = testing::WaylandDesktop::kWidth / 2;
  options.height = testing::WaylandDesktop::kHeight / 2;
  PortalScreenLayer layer(options);
  EXPECT_EQ(layer.picture_scale(), 1.0) << "before a session";
  layer.prepare_recording();
  EXPECT_EQ(layer.width(), testing::WaylandDesktop::kWidth / 2);
  EXPECT_EQ(layer.picture_scale(), 2.0);
  scene.add_window(100, 50, 60, 40, kRed);  // (200, 100), 120 x 80 in the picture
  const auto image =
      copy_until(layer, 180, 80, 160, 120, [](const ScreenImage& image) { return pixel_at(image, 22, 22) == kRed; });
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 160);
  // The compositor may blend the pixels on the window's edge as it scales it up.
  EXPECT_EQ(pixel_at(*image, 22, 22), kRed);
  EXPECT_EQ(pixel_at(*image, 136, 96), kRed);
  EXPECT_EQ(pixel_at(*image, 17, 22), kBackground);
  EXPECT_EQ(pixel_at(*image, 142, 98), kBackground);
  EXPECT_EQ(pixel_at(*image, 138, 102), kBackground);
}

// Two outputs, the portal sharing the second: the layer finds where that
// monitor lies among the X server's monitors and crops its picture there.
struct SecondOutputCase {
  const char* name;
  testing::WaylandDesktop::OutputPlace place;
  int scale;
  // A window on the second monitor, in the windows' coordinates.
  struct {
    int left, top, width, height;
  } window;
};

void PrintTo(const SecondOutputCase& c, std::ostream* out) {
  *out << c.name;
}

class PortalSecondOutputTest : public ::testing::TestWithParam<SecondOutputCase> {};

// The layer as the program sets it up: the X root's size and monitors.
PortalScreenLayer::Options two_monitor_options(const std::string& display) {
  PortalScreenLayer::Options options = layer_options();
  options.width = options.height = 0;
  for (const Monitor& monitor : x11::read_display_monitors(display)) {
    options.width = std::max(options.width, monitor.rect.right);
    options.height = std::max(options.height, monitor.rect.bottom);
  }
  options.monitors = [display] { return x11::read_display_monitors(display); };
  return options;
}

TEST_P(PortalSecondOutputTest, CopiesWhatLiesOnTheSharedMonitor) {
  const SecondOutputCase& c = GetParam();
  testing::WaylandDesktop desktop({.scale = c.scale, .second_output = c.place, .shared_output = "HEADLESS-2"});
  XTestScene scene(desktop.x_display());
  PortalScreenLayer layer(two_monitor_options(desktop.x_display()));
  layer.prepare_recording();
  EXPECT_EQ(layer.picture_scale(), c.scale) << c.name;
  scene.add_window(c.window.left, c.window.top, c.window.width, c.window.height, kRed);
  // The grabber asks in picture pixels: 10 of them around the window.
  const int s = c.scale;
  const int left = c.window.left * s - 10, top = c.window.top * s - 10;
  const int width = c.window.width * s + 20, height = c.window.height * s + 20;
  const auto image = copy_until(layer, left, top, width, height,
                                [](const ScreenImage& image) { return pixel_at(image, 12, 12) == kRed; });
  ASSERT_TRUE(image) << c.name << (layer.lost_reason() ? *layer.lost_reason() : "");
  EXPECT_EQ(pixel_at(*image, 12, 12), kRed) << c.name;
  EXPECT_EQ(pixel_at(*image, width - 13, height - 13), kRed) << c.name;
  EXPECT_EQ(pixel_at(*image, 7, 12), kBackground) << c.name;
  EXPECT_EQ(pixel_at(*image, width - 8, height - 13), kBackground) << c.name;
  EXPECT_FALSE(layer.lost_reason()) << c.name;

  // Half on the first monitor: said, not recorded from the wrong place.
  EXPECT_FALSE(layer.copy_rectangle(0, top, left + 20, height));
  ASSERT_TRUE(layer.lost_reason()) << c.name;
  EXPECT_THAT(*layer.lost_reason(), HasSubstr("outside the monitor the desktop shares")) << c.name;
  // A new recording starts afresh.
  layer.prepare_recording();
  EXPECT_FALSE(layer.lost_reason()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PortalSecondOutputTest,
    ::testing::Values(SecondOutputCase{"right of the first", {1280, 0, 1024, 768}, 1, {1400, 300, 200, 100}},
                      SecondOutputCase{"right and lower down", {1280, 240, 1024, 768}, 1, {1300, 250, 120, 90}},
                      // The first output is 640 x 360 in the layout at scale 2.
                      SecondOutputCase{"at scale 2", {640, 100, 1024, 768}, 2, {700, 150, 60, 40}}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// The X server's screen begins at the layout's corner, so a monitor left of
// it shows no window of ours: every area lies outside it.
TEST(PortalSecondOutputTest, AMonitorLeftOfTheScreenIsSaidToHoldNoArea) {
  testing::WaylandDesktop desktop({.second_output = {{-1024, 0, 1024, 768}}, .shared_output = "HEADLESS-2"});
  PortalScreenLayer layer(two_monitor_options(desktop.x_display()));
  layer.prepare_recording();
  EXPECT_FALSE(layer.copy_rectangle(100, 100, 200, 100));
  ASSERT_TRUE(layer.lost_reason());
  EXPECT_THAT(*layer.lost_reason(), HasSubstr("outside the monitor the desktop shares"));
}

// wlroots' portal says 0,0 for every monitor, so two alike cannot be told
// apart; the layer says so rather than record the wrong one.
TEST(PortalSecondOutputTest, TwoMonitorsAlikeAreNotGuessedBetween) {
  testing::WaylandDesktop desktop({.second_output = {{1280, 0}}, .shared_output = "HEADLESS-2"});
  PortalScreenLayer layer(two_monitor_options(desktop.x_display()));
  try {
    layer.prepare_recording();
    FAIL() << "a monitor was chosen";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), HasSubstr("Cannot tell which monitor the desktop shares"));
  }
}

TEST(PortalRefusalTest, ARefusalIsAClearMessage) {
  testing::WaylandDesktop desktop({.refuse_screen_cast = true});
  PortalScreenLayer layer(layer_options());
  try {
    layer.prepare_recording();
    FAIL() << "a refused screen cast started";
  } catch (const ScreenCastRefused& refusal) {
    EXPECT_THAT(refusal.what(), HasSubstr("did not allow the screen to be recorded"));
  }
}

// Owns the portal's name on the session bus and never answers a call.
class SilentPortal {
public:
  SilentPortal() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) throw std::runtime_error("no session bus");
    bus_.reset(bus);
    if (sd_bus_request_name(bus_.get(), "org.freedesktop.portal.Desktop", 0) < 0) {
      throw std::runtime_error("cannot own the portal's name");
    }
  }

private:
  struct Close {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
  };
  std::unique_ptr<sd_bus, Close> bus_;
};

TEST(PortalRefusalTest, APortalThatNeverAnswersTimesOutWithAMessage) {
  testing::WaylandDesktop desktop({.start_portal = false});
  const SilentPortal portal;
  PortalScreenLayer::Options options = layer_options();
  options.portal.step_timeout = std::chrono::milliseconds(300);
  PortalScreenLayer layer(options);
  const auto began = std::chrono::steady_clock::now();
  try {
    layer.prepare_recording();
    FAIL() << "a screen cast started without a portal";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), HasSubstr("screen-sharing portal"));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

// While the desktop is asked, the caller's own wait runs: a GUI keeps
// painting and answering, and the portal's silence still ends in the
// message.
TEST(PortalRefusalTest, TheEventLoopRunsWhileThePortalDoesNotAnswer) {
  testing::WaylandDesktop desktop({.start_portal = false});
  const SilentPortal portal;
  int argc = 1;
  char name[] = "portal_screen_tests";
  char* argv[] = {name, nullptr};
  const QCoreApplication application(argc, argv);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(20);
  PortalScreenLayer::Options options = layer_options();
  options.portal.step_timeout = std::chrono::milliseconds(1000);
  options.wait_for_answer = wait_with_event_loop;
  PortalScreenLayer layer(options);
  try {
    layer.prepare_recording();
    FAIL() << "a screen cast started without a portal";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), HasSubstr("screen-sharing portal: CreateSession failed: Connection timed out"));
  }
  // A second at 20 ms: about 50, fewer on a busy machine, none when blocked.
  EXPECT_GE(ticks, 10);
}

// A caller that stops waiting (the program is quitting) is not held up for
// the portal's timeout.
TEST(PortalRefusalTest, AWaitThatGivesUpEndsTheRequestAtOnce) {
  testing::WaylandDesktop desktop({.start_portal = false});
  const SilentPortal portal;
  PortalScreenLayer::Options options = layer_options();
  options.portal.step_timeout = std::chrono::seconds(60);
  options.wait_for_answer = [](const std::function<bool()>&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  PortalScreenLayer layer(options);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_THROW(layer.prepare_recording(), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  EXPECT_EQ(layer.copy_rectangle(0, 0, 2, 2)->picture_number, 0u) << "the layer has a session after all";
}

class PortalRestoreTokenTest : public ::testing::Test {
protected:
  PortalRestoreTokenTest() {
    options.keep_restore_token = [this](const std::string& token) { kept.push_back(token); };
  }
  void record_once() {
    PortalScreenLayer layer(options);
    layer.prepare_recording();
  }

  testing::WaylandDesktop desktop{{.count_screen_cast_questions = true}};
  PortalScreenLayer::Options options = layer_options();
  std::vector<std::string> kept;
};

// The desktop asks once; the token it hands out lets later runs start
// without asking (each keeps the latest token it was told).
TEST_F(PortalRestoreTokenTest, ATokenFromTheDesktopSparesLaterRunsTheQuestion) {
  record_once();
  EXPECT_EQ(desktop.screen_cast_questions(), 1);
  ASSERT_EQ(kept.size(), 1u) << "the desktop handed out no restore token";
  for (int run = 2; run <= 3; ++run) {
    options.portal.restore_token = kept.back();
    record_once();
    EXPECT_EQ(desktop.screen_cast_questions(), 1) << "run " << run << " was asked again despite the token";
  }
}

TEST_F(PortalRestoreTokenTest, ATokenTheDesktopDoesNotKnowFallsBackToAsking) {
  options.portal.restore_token = "8a0c4e52-5d0e-4c2f-9d4b-0d6a1f3e7b21";
  record_once();
  EXPECT_EQ(desktop.screen_cast_questions(), 1);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(kept[0], options.portal.restore_token);
}

}  // namespace
}  // namespace corvalen::portal
