// An area recording through the windows on a Wayland desktop: the program's
// windows on Xwayland, the screen through the desktop's screen-sharing portal.
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/error_display.h"
#include "app/file_dialogs.h"
#include "app/forms.h"
#include "app/quick_record.h"
#include "app/quick_record_files.h"
#include "app/screen_cam_options.h"
#include "area/record_area.h"
#include "area/record_outline.h"
#include "area/selection_overlay.h"
#include "capture/clock.h"
#include "capture/screen_cam.h"
#include "capture/video/ffmpeg_video_services.h"
#include "capture/video/tests/avi_probe.h"
#include "platform/ini/ini_file.h"
#include "platform/portal/portal_screen_layer.h"
#include "platform/qt/event_loop_wait.h"
#include "platform/qt/qt_gui_steps.h"
#include "platform/qt/x11_sync.h"
#include "platform/shell/shell.h"
#include "platform/ui/scripted_messages.h"
#include "platform/wm/xcb_window_system.h"
#include "platform/x11/monitors.h"
#include "platform/x11/tests/x_test_scene.h"
#include "settings/stored_settings.h"
#include "testing/colour_window.h"
#include "testing/gui_wait.h"
#include "testing/temp_dir.h"
#include "testing/wayland_desktop.h"

namespace corvalen::app {
namespace {

using namespace std::chrono_literals;
using corvalen::testing::pump_for;
using corvalen::testing::pump_until;
using x11::testing::Rgb;
using Colour = std::array<std::uint8_t, 3>;

// Microsoft Video 1 keeps 5 bits a channel.
bool near(const Colour& got, Rgb wanted) {
  return std::abs(got[0] - wanted.red) <= 10 && std::abs(got[1] - wanted.green) <= 10 &&
         std::abs(got[2] - wanted.blue) <= 10;
}

class WaylandRecordingTest : public ::testing::Test {
protected:
  // The desktop first: the application opens its windows on its Xwayland.
  // It goes after the application, which must not outlive its display.
  static void SetUpTestSuite() { start_desktop({}); }
  static void start_desktop(const corvalen::testing::WaylandDesktop::Options& options) {
    scale_ = options.scale;
    desktop_ = new corvalen::testing::WaylandDesktop(options);
    static int argc = 1;
    static char name[] = "wayland_recording_tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "xcb");
    application_ = new CorvalenApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete application_;
    delete desktop_;
  }

  void SetUp() override {
    application_->set_error_display(&errors);
    ini::IniFile settings_file(services.settings_path);
    settings::write_defaults(settings_file, {.follow = true,
                                             .record_audio = false,
                                             .temp_directory = "",
                                             .compressor_index = 0,
                                             .quality_position = 50,
                                             .frame_text = "10",
                                             .audio_index = 0});
    forms = std::make_unique<CorvalenForms>(services);
    forms->Form2.show();
    ASSERT_TRUE(pump_until([&] { return forms->Form2.isVisible(); }));
  }

  void TearDown() override {
    forms.reset();
    application_->set_error_display(nullptr);
  }

  // As the program sets it up: the desktop's restore token goes to the settings file.
  static portal::PortalScreenLayer::Options screen_options(const std::filesystem::path& settings_path) {
    portal::PortalScreenLayer::Options options;
    options.keep_restore_token = [settings_path](const std::string& token) {
      ini::IniFile file(settings_path);
      settings::write_portal_restore_token(file, token);
    };
    // The X root's size and its monitors, as the program reads them.
    const std::string display = desktop_->x_display();
    for (const Monitor& monitor : x11::read_display_monitors(display)) {
      options.width = std::max(options.width, monitor.rect.right);
      options.height = std::max(options.height, monitor.rect.bottom);
    }
    options.monitors = [display] { return x11::read_display_monitors(display); };
    options.wait_for_answer = wait_with_event_loop;
    return options;
  }

  static corvalen::testing::WaylandDesktop* desktop_;
  static CorvalenApplication* application_;
  static inline int scale_ = 1;
  corvalen::testing::TempDir dir;
  portal::PortalScreenLayer screen{screen_options(dir / "corvalen.ini")};
  QtGuiSteps gui;
  ScriptedMessages messages;
  DefaultErrorDisplay errors{messages};
  shell::RecordingShell shell;
  ScriptedFileDialogs dialogs;
  video::FfmpegVideoServices video;
  capture::SteadyClock clock;
  capture::TScreenCam cam{capture::CaptureServices{screen, video, messages, gui, clock}};
  ScreenCamOptions cam_options{cam};
  capture::TrackerControl tracker;
  XcbWindowSystem windows;
  MainWindowServices services{messages, errors, shell,    cam_options, dialogs, dir / "corvalen.ini",
                              "",       &cam,   &tracker, &windows,    nullptr, dir / "private"};
  std::unique_ptr<CorvalenForms> forms;
};

corvalen::testing::WaylandDesktop* WaylandRecordingTest::desktop_ = nullptr;
CorvalenApplication* WaylandRecordingTest::application_ = nullptr;

TEST_F(WaylandRecordingTest, AnAreaRecordingKeepsWhatLiesUnderTheHole) {
  area::TForm5& frame = forms->Form5;
  forms->Form2.RadioButton1->setChecked(true);
  forms->Form2.Button3->click();
  ASSERT_TRUE(pump_until([&] { return frame.isVisible(); })) << "the frame window was never shown";
  pump_for(800ms);  // the compositor places it where it likes, and the frame settles on the screen
  const QRect hole = area::to_qrect(area::AreaCaptureRect(frame.OuterBounds()));
  ASSERT_GT(hole.width(), 40);
  ASSERT_GT(hole.height(), 30);

  // Four colours meet at (36, 24) inside the hole, on the encoder's 4 x 4 block edges.
  const int split_x = hole.left() + 36, split_y = hole.top() + 24;
  const int w = corvalen::testing::WaylandDesktop::kWidth, h = corvalen::testing::WaylandDesktop::kHeight;
  const Rgb kTopLeft{230, 20, 20}, kTopRight{20, 220, 20}, kBottomLeft{20, 20, 230}, kBottomRight{230, 230, 20};
  x11::testing::XTestScene scene(desktop_->x_display());
  scene.add_window(0, 0, split_x, split_y, kTopLeft);
  scene.add_window(split_x, 0, w - split_x, split_y, kTopRight);
  scene.add_window(0, split_y, split_x, h - split_y, kBottomLeft);
  const xcb_window_t changing = scene.add_window(split_x, split_y, w - split_x, h - split_y, kBottomRight);

  frame.Button1->click();
  ASSERT_TRUE(cam.Recording) << (messages.shown().empty() ? "" : messages.shown().front().text);
  ASSERT_TRUE(pump_until([&] { return cam.FramesWritten >= 1; }));
  scene.set_colour(changing, kTopLeft);
  pump_until([&] { return cam.FramesWritten >= 2; }, 2s);
  frame.Button3->click();
  cam.WaitForRecordingEnd();
  EXPECT_TRUE(messages.shown().empty()) << messages.shown().front().text;

  const auto path = dir / "private" / "temp.avi";
  const auto top_left = video::testing::probe_avi(path, 35, 23);
  const auto top_right = video::testing::probe_avi(path, 36, 23);
  const auto bottom_left = video::testing::probe_avi(path, 35, 24);
  const auto bottom_right = video::testing::probe_avi(path, 36, 24);
  // The default compressor pads the frame to whole 4 x 4 blocks.
  EXPECT_EQ(top_left.width, (hole.width() + 3) / 4 * 4);
  EXPECT_EQ(top_left.height, (hole.height() + 3) / 4 * 4);
  ASSERT_GE(top_left.colours.size(), 2u) << "the change was not recorded";
  for (std::size_t f = 0; f < top_left.colours.size(); ++f) {
    EXPECT_TRUE(near(top_left.colours[f], kTopLeft)) << "frame " << f;
    EXPECT_TRUE(near(top_right.colours[f], kTopRight)) << "frame " << f;
    EXPECT_TRUE(near(bottom_left.colours[f], kBottomLeft)) << "frame " << f;
  }
  EXPECT_TRUE(near(bottom_right.colours.front(), kBottomRight));
  EXPECT_TRUE(near(bottom_right.colours.back(), kTopLeft));
  // The desktop's permission is kept for the next run.
  EXPECT_FALSE(settings::portal_restore_token(ini::IniFile(services.settings_path)).empty());
}

// As a person's desktop has it: an ordinary window of another program under
// the frame, and the frame moved by the compositor (not by the program)
// before Record. The hole is recorded where the frame was put, and shows
// that window, not the frame's own black.
TEST_F(WaylandRecordingTest, AnAreaOverAnOrdinaryWindowRecordsThatWindowWhereTheFrameWasPut) {
  area::TForm5& frame = forms->Form5;
  forms->Form2.RadioButton1->setChecked(true);
  forms->Form2.Button3->click();
  ASSERT_TRUE(pump_until([&] { return frame.isVisible(); })) << "the frame window was never shown";
  pump_for(800ms);

  const Rgb kRed{230, 20, 20}, kGreen{20, 220, 20};
  const auto background = corvalen::testing::WaylandDesktop::kBackground;
  const Rgb kBackground{std::uint8_t(background >> 16), std::uint8_t(background >> 8), std::uint8_t(background)};
  corvalen::testing::ColourWindow other({100, 100, 500, 400}, kRed,
                                        corvalen::testing::ColourWindow::Placement::kManaged, desktop_->x_display());
  ASSERT_TRUE(pump_until([&] { return other.viewable(); }));
  pump_for(300ms);
  const std::optional<ScreenRect> window = other.screen_rect();
  ASSERT_TRUE(window.has_value());

  // The hole's top-left part over the desktop, its bottom-right over the window.
  desktop_->compositor_command("[title=\"Record Area\"] move position " + std::to_string(window->left - 100) + " " +
                               std::to_string(window->top - 95));
  ASSERT_TRUE(pump_until([&] { return frame.OuterBounds().left() <= window->left - 95; }))
      << "the compositor did not move the frame";
  pump_for(300ms);
  const QRect placed = frame.OuterBounds();
  const ScreenRect capture = area::AreaCaptureRect(placed);
  ASSERT_LT(capture.left + 12, window->left);
  ASSERT_LT(capture.top + 12, window->top);

  frame.Button1->click();
  ASSERT_TRUE(cam.Recording) << (messages.shown().empty() ? "" : messages.shown().front().text);
  EXPECT_EQ(frame.OuterBounds(), placed) << "the frame moved at Record";
  ASSERT_TRUE(pump_until([&] { return cam.FramesWritten >= 2; }));
  other.paint(kGreen);
  pump_until([&] { return cam.FramesWritten >= 4; }, 2s);
  EXPECT_EQ(frame.OuterBounds(), placed) << "the frame moved while recording";
  frame.Button3->click();
  cam.WaitForRecordingEnd();
  EXPECT_TRUE(messages.shown().empty()) << messages.shown().front().text;

  // Away from the window's edge and its border by more than the encoder's blocks.
  const int inside_x = window->left - capture.left + 20, inside_y = window->top - capture.top + 20;
  const auto path = dir / "private" / "temp.avi";
  const auto on_desktop = video::testing::probe_avi(path, 4, inside_y);
  const auto above_window = video::testing::probe_avi(path, inside_x, 4);
  const auto on_window = video::testing::probe_avi(path, inside_x, inside_y);
  ASSERT_GE(on_window.colours.size(), 2u) << "the change was not recorded";
  for (std::size_t f = 0; f < on_window.colours.size(); ++f) {
    EXPECT_TRUE(near(on_desktop.colours[f], kBackground))
        << "frame " << f << ": " << int(on_desktop.colours[f][0]) << "," << int(on_desktop.colours[f][1]) << ","
        << int(on_desktop.colours[f][2]);
    EXPECT_TRUE(near(above_window.colours[f], kBackground)) << "frame " << f;
  }
  EXPECT_TRUE(near(on_window.colours.front(), kRed));
  EXPECT_TRUE(near(on_window.colours.back(), kGreen));
}

// At output scale 2 the desktop shows the X windows twice as large: the
// recording has the monitor's own resolution, twice the hole's size in X
// pixels each way, and shows what lies under the hole where it lies.
class WaylandScaledRecordingTest : public WaylandRecordingTest {
protected:
  static void SetUpTestSuite() { start_desktop({.scale = 2}); }
};

TEST_F(WaylandScaledRecordingTest, AnAreaIsRecordedAtTheMonitorsResolution) {
  area::TForm5& frame = forms->Form5;
  forms->Form2.RadioButton1->setChecked(true);
  forms->Form2.Button3->click();
  ASSERT_TRUE(pump_until([&] { return frame.isVisible(); })) << "the frame window was never shown";
  pump_for(800ms);
  const QRect hole = area::to_qrect(area::AreaCaptureRect(frame.OuterBounds()));
  ASSERT_GT(hole.width(), 40);
  ASSERT_GT(hole.height(), 30);

  // Four colours meet at (36, 24) X pixels inside the hole: (72, 48) in the
  // file, on the encoder's 4 x 4 block edges.
  const int split_x = hole.left() + 36, split_y = hole.top() + 24;
  const int w = corvalen::testing::WaylandDesktop::kWidth / 2, h = corvalen::testing::WaylandDesktop::kHeight / 2;
  const Rgb kTopLeft{230, 20, 20}, kTopRight{20, 220, 20}, kBottomLeft{20, 20, 230}, kBottomRight{230, 230, 20};
  x11::testing::XTestScene scene(desktop_->x_display());
  scene.add_window(0, 0, split_x, split_y, kTopLeft);
  scene.add_window(split_x, 0, w - split_x, split_y, kTopRight);
  scene.add_window(0, split_y, split_x, h - split_y, kBottomLeft);
  scene.add_window(split_x, split_y, w - split_x, h - split_y, kBottomRight);

  frame.Button1->click();
  ASSERT_TRUE(cam.Recording) << (messages.shown().empty() ? "" : messages.shown().front().text);
  ASSERT_TRUE(pump_until([&] { return cam.FramesWritten >= 2; }));
  frame.Button3->click();
  cam.WaitForRecordingEnd();
  EXPECT_TRUE(messages.shown().empty()) << messages.shown().front().text;

  // A whole block away from the split, where the compositor's enlarging may blend.
  const auto path = dir / "private" / "temp.avi";
  const std::vector<std::pair<std::array<int, 2>, Rgb>> expected = {
      {{66, 42}, kTopLeft}, {{78, 42}, kTopRight}, {{66, 54}, kBottomLeft}, {{78, 54}, kBottomRight}};
  for (const auto& [at, colour] : expected) {
    const auto probe = video::testing::probe_avi(path, at[0], at[1]);
    // The default compressor pads the frame to whole 4 x 4 blocks.
    EXPECT_EQ(probe.width, (2 * hole.width() + 3) / 4 * 4);
    EXPECT_EQ(probe.height, (2 * hole.height() + 3) / 4 * 4);
    ASSERT_FALSE(probe.colours.empty());
    for (std::size_t f = 0; f < probe.colours.size(); ++f) {
      EXPECT_TRUE(near(probe.colours[f], colour))
          << "(" << at[0] << ", " << at[1] << ") in frame " << f << ": " << int(probe.colours[f][0]) << ","
          << int(probe.colours[f][1]) << "," << int(probe.colours[f][2]);
    }
  }
}

// Two monitors, the desktop sharing the second, which lies right of the
// first and lower down: the hole on it records what lies under it there;
// a hole on the first monitor is refused in one message, not recorded from
// the wrong place.
class WaylandSecondMonitorRecordingTest : public WaylandRecordingTest {
protected:
  static void SetUpTestSuite() {
    start_desktop({.second_output = {{kSecond.left, kSecond.top, width_of(kSecond), height_of(kSecond)}},
                   .shared_output = "HEADLESS-2"});
  }
  static constexpr ScreenRect kSecond{1280, 240, 2304, 1008};  // 1024 x 768

  // Opens the frame and has the compositor put it at (left, top).
  QRect frame_at(int left, int top) {
    area::TForm5& frame = forms->Form5;
    forms->Form2.RadioButton1->setChecked(true);
    forms->Form2.Button3->click();
    EXPECT_TRUE(pump_until([&] { return frame.isVisible(); })) << "the frame window was never shown";
    pump_for(300ms);
    desktop_->compositor_command("[title=\"Record Area\"] move absolute position " + std::to_string(left) + " " +
                                 std::to_string(top));
    // The compositor places the window's border there, a few pixels outside it.
    const auto moved = [&] {
      const QPoint at = frame.OuterBounds().topLeft();
      return std::abs(at.x() - left) <= 4 && std::abs(at.y() - top) <= 4;
    };
    EXPECT_TRUE(pump_until(moved)) << "the compositor did not move the frame: it is at " << frame.OuterBounds().x()
                                   << "," << frame.OuterBounds().y();
    pump_for(300ms);
    return area::to_qrect(area::AreaCaptureRect(frame.OuterBounds()));
  }
};

TEST_F(WaylandSecondMonitorRecordingTest, TheHoleOnTheSharedMonitorRecordsWhatLiesUnderItThere) {
  const QRect hole = frame_at(kSecond.left + 200, kSecond.top + 150);
  ASSERT_GT(hole.width(), 40);
  ASSERT_GT(hole.height(), 30);
  // Four colours meet at (36, 24) inside the hole, on the encoder's 4 x 4 block edges.
  const int split_x = hole.left() + 36, split_y = hole.top() + 24;
  const Rgb kTopLeft{230, 20, 20}, kTopRight{20, 220, 20}, kBottomLeft{20, 20, 230}, kBottomRight{230, 230, 20};
  x11::testing::XTestScene scene(desktop_->x_display());
  scene.add_window(kSecond.left, kSecond.top, split_x - kSecond.left, split_y - kSecond.top, kTopLeft);
  scene.add_window(split_x, kSecond.top, kSecond.right - split_x, split_y - kSecond.top, kTopRight);
  scene.add_window(kSecond.left, split_y, split_x - kSecond.left, kSecond.bottom - split_y, kBottomLeft);
  scene.add_window(split_x, split_y, kSecond.right - split_x, kSecond.bottom - split_y, kBottomRight);

  forms->Form5.Button1->click();
  ASSERT_TRUE(cam.Recording) << (messages.shown().empty() ? "" : messages.shown().front().text);
  ASSERT_TRUE(pump_until([&] { return cam.FramesWritten >= 2; }));
  forms->Form5.Button3->click();
  cam.WaitForRecordingEnd();
  EXPECT_TRUE(messages.shown().empty()) << messages.shown().front().text;

  const auto path = dir / "private" / "temp.avi";
  const std::vector<std::pair<std::array<int, 2>, Rgb>> expected = {
      {{35, 23}, kTopLeft}, {{36, 23}, kTopRight}, {{35, 24}, kBottomLeft}, {{36, 24}, kBottomRight}};
  for (const auto& [at, colour] : expected) {
    const auto probe = video::testing::probe_avi(path, at[0], at[1]);
    EXPECT_EQ(probe.width, (hole.width() + 3) / 4 * 4);
    ASSERT_FALSE(probe.colours.empty());
    for (std::size_t f = 0; f < probe.colours.size(); ++f) {
      EXPECT_TRUE(near(probe.colours[f], colour))
          << "(" << at[0] << ", " << at[1] << ") in frame " << f << ": " << int(probe.colours[f][0]) << ","
          << int(probe.colours[f][1]) << "," << int(probe.colours[f][2]);
    }
  }
}

TEST_F(WaylandSecondMonitorRecordingTest, AHoleOffTheSharedMonitorIsSaidOnce) {
  frame_at(200, 150);
  forms->Form5.Button1->click();
  // The message is shown on this thread, which must keep running meanwhile.
  ASSERT_TRUE(pump_until([&] { return !messages.shown().empty(); })) << "the recording ended unexplained";
  pump_for(300ms);
  cam.WaitForRecordingEnd();
  ASSERT_EQ(messages.shown().size(), 1u);
  EXPECT_NE(messages.shown().front().text.find("outside the monitor the desktop shares"), std::string::npos)
      << messages.shown().front().text;
}

// Window mode's strip goes beside the chosen window, outside it, and is only
// as high as its buttons: the compositor neither centres it nor gives it a
// floating window's least size.
TEST_F(WaylandRecordingTest, TheWindowModeStripStaysWhereItIsPutAndAsHighAsItsButtons) {
  area::TForm5& strip = forms->Form5;
  const Rgb kRed{230, 20, 20};
  corvalen::testing::ColourWindow other({100, 100, 400, 300}, kRed,
                                        corvalen::testing::ColourWindow::Placement::kManaged, desktop_->x_display());
  ASSERT_TRUE(pump_until([&] { return other.viewable(); }));
  pump_for(300ms);
  const std::optional<ScreenRect> window = other.screen_rect();
  ASSERT_TRUE(window.has_value());

  // As wizard step 1 in window mode and the choice of the window leave it.
  strip.SetBorderStyle(area::TForm5::BorderStyle::None);
  strip.SetHeight(area::kStripHeight);
  strip.WindowMode = true;
  const QPoint below(window->left, window->bottom + 8);
  strip.MoveToDevicePixels(below.x(), below.y());
  strip.show();
  ASSERT_TRUE(pump_until([&] { return viewable_window_position(strip.winId()).has_value(); }));
  pump_for(500ms);  // whatever the compositor would do to it, it has done
  EXPECT_EQ(viewable_window_position(strip.winId()), std::optional<QPoint>(below));
  EXPECT_EQ(strip.geometry(), QRect(below, QSize(area::kFrameWidth, area::kStripHeight)));
  EXPECT_EQ(strip.Panel1->geometry(), QRect(0, 1, area::kFrameWidth, area::kButtonPanelHeight));
  strip.hide();
}

// Quick Record on a Wayland desktop: the frozen picture comes through the
// desktop's screen sharing, the overlay, outline and control through
// Xwayland. The file holds the chosen area and none of the program's own
// windows, which stand just outside it.
TEST_F(WaylandRecordingTest, QuickRecordKeepsTheChosenAreaAndNoneOfItsOwnWindows) {
  const ScreenRect area{200, 120, 440, 300};
  {
    ini::IniFile settings_file(services.settings_path);
    settings_file.write_integer(kQuickRecordSection, "Countdown", 0);
    settings_file.write_string(kQuickRecordSection, "Folder", (dir / "Videos").string());
    settings_file.write_string(kQuickRecordSection, "Format", "AVI");
    write_last_area(settings_file, area);
  }
  const Rgb kRed{230, 20, 20}, kBlue{20, 20, 230};
  x11::testing::XTestScene scene(desktop_->x_display());
  scene.add_window(0, 0, corvalen::testing::WaylandDesktop::kWidth, corvalen::testing::WaylandDesktop::kHeight, kRed);
  scene.add_window(area.left, area.top, width_of(area), height_of(area), kBlue);
  forms->Form2.move(900, 500);  // away from the area

  QuickRecord& quick = forms->Quick;
  forms->Form2.QuickRecord1->trigger();
  ASSERT_TRUE(pump_until([&] { return quick.overlay() && quick.overlay()->isVisible(); }, 10s))
      << (messages.shown().empty() ? "" : messages.shown().front().text);
  ASSERT_EQ(quick.overlay()->Selection(), std::optional<ScreenRect>(area)) << "the last area was not offered";
  quick.overlay()->RecordButton->click();
  ASSERT_TRUE(pump_until([&] { return quick.stage() == QuickRecord::Stage::Recording; }));
  ASSERT_NE(quick.control(), nullptr);
  EXPECT_TRUE(quick.control()->isVisible());
  ASSERT_TRUE(pump_until([&] { return cam.FramesWritten > 10; }, 30s));
  quick.control()->Stop->click();
  ASSERT_TRUE(pump_until([&] { return quick.stage() == QuickRecord::Stage::Idle; }, 60s));
  EXPECT_TRUE(messages.shown().empty()) << messages.shown().front().text;
  ASSERT_TRUE(quick.last_saved().has_value());

  // Its corners and middle are the blue window's in every frame: the
  // outline's red strips or the control would show at the edges.
  const int w = width_of(area), h = height_of(area);
  const std::array<std::pair<int, int>, 5> places{{{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {w / 2, h / 2}}};
  for (const auto& [x, y] : places) {
    const auto probed = video::testing::probe_avi(*quick.last_saved(), x, y);
    EXPECT_EQ(probed.width, w);
    EXPECT_EQ(probed.height, h);
    ASSERT_FALSE(probed.colours.empty());
    for (std::size_t f = 0; f < probed.colours.size(); ++f)
      EXPECT_TRUE(near(probed.colours[f], kBlue)) << "(" << x << ", " << y << ") in frame " << f;
  }
}

}  // namespace
}  // namespace corvalen::app
