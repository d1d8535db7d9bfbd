// Quick Record through the program's windows on the test X server with
// openbox: the overlay driven by xdotool, a recording of a known picture
// decoded and compared, the notification's buttons through a notification
// service of the test's own on a private session bus.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include "app/application.h"
#include "app/file_dialogs.h"
#include "app/forms.h"
#include "app/quick_record.h"
#include "app/quick_record_files.h"
#include "app/screen_cam_options.h"
#include "app/tests/saved_file.h"
#include "capture/clock.h"
#include "capture/screen_cam.h"
#include "capture/video/ffmpeg_video_services.h"
#include "platform/hotkeys/xcb_hotkeys.h"
#include "platform/ini/ini_file.h"
#include "platform/notify/desktop_notifier.h"
#include "platform/qt/qt_gui_steps.h"
#include "platform/qt/x11_sync.h"
#include "platform/shell/shell.h"
#include "platform/sound/pulse_sound_layer.h"
#include "platform/ui/scripted_messages.h"
#include "platform/wm/xcb_window_system.h"
#include "platform/x11/x11_screen_layer.h"
#include "settings/stored_settings.h"
#include "testing/child_process.h"
#include "testing/colour_window.h"
#include "testing/gui_wait.h"
#include "testing/own_cases.h"
#include "testing/temp_dir.h"
#include "testing/window_manager_environment.h"
#include "testing/xvfb_server.h"

namespace corvalen::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvalen::testing::ColourWindow;
using corvalen::testing::pump_for;
using corvalen::testing::pump_until;
using corvalen::testing::Rgb;
using corvalen::testing::ScaleCase;

constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kYellow{255, 255, 0};

void xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{CORVALEN_XDOTOOL};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ASSERT_EQ(corvalen::testing::run_program(argv), 0) << arguments.front();
}

// org.freedesktop.Notifications as a desktop offers it, on a bus of the
// test's own: it keeps what Notify was sent and sends ActionInvoked when
// told, from a thread of its own, since the program waits for Notify's
// reply.
class NotificationService {
public:
  struct Received {
    std::string app_name, summary, body;
    std::vector<std::string> actions;
  };

  explicit NotificationService(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0) {
      throw std::runtime_error("cannot reach the test bus");
    }
    if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                 kTable, this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0) < 0) {
      throw std::runtime_error("cannot offer the notification service");
    }
    thread_ = std::thread([this] { run(); });
  }
  ~NotificationService() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  std::vector<Received> received() const {
    const std::lock_guard lock(mutex_);
    return received_;
  }
  void press(const std::string& key) {
    const std::lock_guard lock(mutex_);
    presses_.push_back(key);
  }
  static constexpr std::uint32_t kId = 41;

private:
  static int notify(sd_bus_message* m, void* self, sd_bus_error*) {
    auto& service = *static_cast<NotificationService*>(self);
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    std::uint32_t replaces = 0;
    char** actions = nullptr;
    if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0 ||
        sd_bus_message_read_strv(m, &actions) < 0) {
      return -EINVAL;
    }
    Received r{app, summary, body, {}};
    for (char** a = actions; a && *a; ++a) {
      r.actions.emplace_back(*a);
      std::free(*a);
    }
    std::free(actions);
    {
      const std::lock_guard lock(service.mutex_);
      service.received_.push_back(r);
    }
    return sd_bus_reply_method_return(m, "u", kId);
  }

  void run() {
    while (!stop_) {
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      std::deque<std::string> presses;
      {
        const std::lock_guard lock(mutex_);
        presses.swap(presses_);
      }
      for (const std::string& key : presses) {
        sd_bus_emit_signal(bus_, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
                           "us", kId, key.c_str());
      }
      sd_bus_wait(bus_, 20'000);
    }
  }

  static constexpr sd_bus_vtable kTable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &NotificationService::notify, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  sd_bus* bus_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  std::deque<std::string> presses_;
};

// A session bus of the test's own, named in DBUS_SESSION_BUS_ADDRESS while
// it lives.
class PrivateSessionBus {
public:
  PrivateSessionBus()
      : address_("unix:path=" + (dir_ / "bus").string()),
        daemon_({CORVALEN_DBUS_DAEMON, "--session", "--nofork", "--nopidfile", "--address=" + address_}) {
    if (!corvalen::testing::wait_until([this] { return fs::exists(dir_ / "bus"); })) {
      throw std::runtime_error("the test bus never came up");
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateSessionBus() { ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); }
  const std::string& address() const { return address_; }

private:
  corvalen::testing::TempDir dir_;
  std::string address_;
  corvalen::testing::ChildProcess daemon_;
};

// The pixel the X server shows at (x, y) on the test display.
Rgb screen_pixel(int x, int y) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_get_image_reply_t* reply =
      xcb_get_image_reply(c,
                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<std::int16_t>(x),
                                        static_cast<std::int16_t>(y), 1, 1, ~0u),
                          nullptr);
  Rgb pixel{};
  if (reply && xcb_get_image_data_length(reply) >= 4) {
    const std::uint8_t* bgrx = xcb_get_image_data(reply);
    pixel = Rgb{bgrx[2], bgrx[1], bgrx[0]};
  }
  std::free(reply);
  xcb_disconnect(c);
  return pixel;
}

[[maybe_unused]] auto* const kWindowManager =
    ::testing::AddGlobalTestEnvironment(new corvalen::testing::WindowManagerEnvironment);

// The program's windows with the real screen, recorder and combiner, a bus
// of the test's own and Videos in a temporary folder. The known picture: a
// blue rectangle on a larger yellow one, both placed exactly.
class QuickRecordTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "quick_record_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new CorvalenApplication(argc, argv);
  }

  void SetUp() override {
    static_cast<CorvalenApplication*>(qApp)->set_error_display(&errors);
    ::setenv("XDG_VIDEOS_DIR", videos.c_str(), 1);
    ini::IniFile settings_file(services.settings_path);
    settings::write_defaults(settings_file, {.follow = true,
                                             .record_audio = false,
                                             .temp_directory = "",
                                             .compressor_index = 0,
                                             .quality_position = 50,
                                             .frame_text = "10",
                                             .audio_index = 0});
    settings_file.write_integer(kQuickRecordSection, "Countdown", 0);
    services.hotkeys = &keys;
    services.notifier = &notifier;
  }

  void TearDown() override {
    forms.reset();
    ::unsetenv("XDG_VIDEOS_DIR");
    static_cast<CorvalenApplication*>(qApp)->set_error_display(nullptr);
  }

  void start() {
    forms = std::make_unique<CorvalenForms>(services);
    // Away from the picture, at any scale.
    const double scale = QGuiApplication::primaryScreen()->devicePixelRatio();
    forms->Form2.move(static_cast<int>(1300 / scale), static_cast<int>(600 / scale));
    forms->Form2.show();
    ASSERT_TRUE(pump_until([&] { return forms->Form2.isActiveWindow(); }));
  }

  QuickRecord& quick() { return forms->Quick; }

  void open_overlay() {
    forms->Form2.QuickRecord1->trigger();
    ASSERT_TRUE(pump_until([&] { return quick().overlay() && quick().overlay()->isVisible(); }));
    sync_windows();
  }

  // What the program asked of the server has been done before xdotool acts.
  void sync_windows() {
    pump_for(50ms);
    yellow.sync();
  }

  void drag(QPoint from, QPoint to) {
    xdotool({"mousemove", std::to_string(from.x()), std::to_string(from.y())});
    xdotool({"mousedown", "1"});
    const QPoint middle = (from + to) / 2;
    xdotool({"mousemove", std::to_string(middle.x()), std::to_string(middle.y())});
    xdotool({"mousemove", std::to_string(to.x()), std::to_string(to.y())});
    xdotool({"mouseup", "1"});
    // The pointer is recorded too: it goes where it shows in no frame.
    xdotool({"mousemove", "1900", "1060"});
    sync_windows();
  }

  std::vector<fs::path> videos_files() const {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(videos, error)) files.push_back(entry.path());
    return files;
  }

  // The program's own windows on the screen other than the main window.
  std::vector<QString> quick_windows_shown() const {
    std::vector<QString> shown;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w != &forms->Form2 && w != &forms->Form5) shown.push_back(w->windowTitle());
    }
    return shown;
  }

  // The user guide's pictures, when CORVALEN_QUICK_SHOTS names a folder for
  // them (scripts/quick-record-shots.sh): the part of the screen around
  // the test's picture, as the X server shows it.
  static void take_shot(const char* name) {
    const char* folder = std::getenv("CORVALEN_QUICK_SHOTS");
    if (!folder) return;
    pump_for(300ms);
    QGuiApplication::primaryScreen()
        ->grabWindow(0, 120, 90, 640, 420)
        .save(QString::fromStdString((fs::path(folder) / name).string()));
  }

  // Gives up a Quick Record at the overlay and checks nothing is left.
  void give_up(bool right_click);

  // Records the chosen area until frames have been written, then stops.
  void record_and_stop() {
    ASSERT_TRUE(pump_until([&] { return quick().stage() == QuickRecord::Stage::Recording; }));
    ASSERT_TRUE(pump_until([&] { return cam.FramesWritten > 15; }, 30s));
    ASSERT_NE(quick().control(), nullptr);
    quick().control()->Stop->click();
    ASSERT_TRUE(pump_until([&] { return quick().stage() == QuickRecord::Stage::Idle; }, 60s));
  }

  corvalen::testing::TempDir dir;
  fs::path videos = dir / "Videos";
  ColourWindow yellow{ScreenRect{150, 100, 550, 420}, kYellow};
  ColourWindow blue{ScreenRect{200, 150, 440, 330}, kBlue};
  X11ScreenLayer screen{X11ScreenLayer::Options{"", true}};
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
  sound::PulseSoundLayer sound;
  XcbWindowSystem windows;
  hotkeys::XcbHotkeys keys{std::getenv("DISPLAY")};
  notify::DesktopNotifier notifier;
  MainWindowServices services{messages, errors, shell,    cam_options, dialogs, dir / "corvalen.ini",
                              "",       &cam,   &tracker, &windows,    &sound,  dir / "private"};
  std::unique_ptr<CorvalenForms> forms;
};

// Every decoded frame is the blue rectangle, all of it and nothing else:
// a yellow edge would be a rectangle too large or misplaced, the outline's
// red or the control's grey would be the program's own windows recorded.
void expect_only_blue(const testing::SavedFile& saved) {
  ASSERT_FALSE(saved.frames.empty());
  for (std::size_t f = 0; f < saved.frames.size(); ++f) {
    int foreign = 0;
    std::string first;
    for (int i = 0; i < saved.width * saved.height; ++i) {
      const std::uint8_t* rgb = &saved.frames[f][static_cast<std::size_t>(i) * 3];
      if (rgb[0] > 40 || rgb[1] > 40 || rgb[2] < 200) {
        if (foreign++ == 0) {
          first = "(" + std::to_string(i % saved.width) + ", " + std::to_string(i / saved.width) + ") is " +
                  std::to_string(rgb[0]) + " " + std::to_string(rgb[1]) + " " + std::to_string(rgb[2]);
        }
      }
    }
    EXPECT_EQ(foreign, 0) << "frame " << f << " holds what is not the chosen picture, first " << first;
  }
}

TEST_F(QuickRecordTest, ADraggedAreaIsSavedIntoVideosWithExactlyItsPixelsAndNothingOfTheProgram) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto asked = std::chrono::steady_clock::now();
  xdotool({"key", "ctrl+shift+F8"});
  ASSERT_TRUE(pump_until([&] { return quick().overlay() && quick().overlay()->isVisible(); }))
      << "the hotkey opened no overlay";
  const auto overlay_shown = std::chrono::steady_clock::now();
  sync_windows();
  ASSERT_NO_FATAL_FAILURE(drag({200, 150}, {439, 329}));
  ASSERT_EQ(quick().overlay()->Selection(), (ScreenRect{200, 150, 440, 330}));
  const auto enter = std::chrono::steady_clock::now();
  xdotool({"key", "Return"});
  ASSERT_TRUE(pump_until([&] { return cam.FramesWritten > 0; }, 10s));
  const auto first_frame = std::chrono::steady_clock::now();
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  std::printf("Quick Record at countdown 0: hotkey to overlay %lld ms, Enter to first frame %lld ms\n",
              static_cast<long long>(ms(overlay_shown - asked)), static_cast<long long>(ms(first_frame - enter)));
  RecordProperty("hotkey_to_overlay_ms", std::to_string(ms(overlay_shown - asked)));
  RecordProperty("enter_to_first_frame_ms", std::to_string(ms(first_frame - enter)));
  ASSERT_NO_FATAL_FAILURE(record_and_stop());

  const std::vector<fs::path> files = videos_files();
  ASSERT_EQ(files.size(), 1u);
  ASSERT_TRUE(quick().last_saved());
  EXPECT_EQ(files[0], *quick().last_saved());
  const std::string name = files[0].filename().string();
  EXPECT_TRUE(name.starts_with("Corvalen ") && name.ends_with(".mp4")) << name;
  const testing::SavedFile saved = testing::decode_saved_file(files[0]);
  EXPECT_EQ(saved.width, 240);
  EXPECT_EQ(saved.height, 180);
  expect_only_blue(saved);
  EXPECT_TRUE(messages.shown().empty()) << messages.shown().front().text;
  EXPECT_EQ(read_quick_record(ini::IniFile(services.settings_path)).last_area, (ScreenRect{200, 150, 440, 330}));

  // Again: the area is offered as it was, so Enter at once records it. From
  // the hotkey to the first frame is then the program's time alone.
  cam.FramesWritten = 0;  // as the last recording left it: no recording runs
  const auto again = std::chrono::steady_clock::now();
  xdotool({"key", "ctrl+shift+F8"});
  ASSERT_TRUE(pump_until([&] { return quick().overlay() && quick().overlay()->isVisible(); }));
  EXPECT_EQ(quick().overlay()->Selection(), (ScreenRect{200, 150, 440, 330}));
  sync_windows();
  xdotool({"key", "Return"});
  ASSERT_TRUE(pump_until([&] { return cam.FramesWritten > 0; }, 10s));
  const auto again_first_frame = std::chrono::steady_clock::now();
  // The first recording's offer is gone, and the outline shows over the
  // desktop again, not under that window's place in the stack.
  EXPECT_FALSE(quick().saved_window() && quick().saved_window()->isVisible());
  ASSERT_TRUE(pump_until([&] {
    return screen_pixel(198, 240) == Rgb{230, 40, 40};
  })) << "the outline does not show on the second recording";
  std::printf("Quick Record at countdown 0, area offered again: hotkey to first frame %lld ms\n",
              static_cast<long long>(ms(again_first_frame - again)));
  RecordProperty("hotkey_to_first_frame_ms", std::to_string(ms(again_first_frame - again)));
  ASSERT_NO_FATAL_FAILURE(record_and_stop());
  EXPECT_EQ(videos_files().size(), 2u) << "the second recording replaced the first";
}

// The tray menu's Quick Record opens the overlay, and its Stop gives up
// before anything is recorded.
TEST_F(QuickRecordTest, TheTrayMenuStartsAndStopsAQuickRecord) {
  ASSERT_NO_FATAL_FAILURE(start());
  corvalen::testing::ChildProcess tray_host({CORVALEN_TRAYER, "--edge", "bottom", "--align", "right", "--widthtype",
                                             "pixel", "--width", "120", "--height", "24"});
  LiveControls& live = forms->Live;
  ASSERT_TRUE(pump_until([&] { return live.tray() && live.tray()->isVisible(); }, 15s)) << "no tray icon";
  ASSERT_TRUE(live.QuickRecordAction->isVisible());
  live.tray()->contextMenu()->aboutToShow();
  EXPECT_TRUE(live.QuickRecordAction->isEnabled());
  live.QuickRecordAction->trigger();
  ASSERT_TRUE(pump_until([&] { return quick().overlay() && quick().overlay()->isVisible(); }));
  live.tray()->contextMenu()->aboutToShow();
  EXPECT_FALSE(live.QuickRecordAction->isEnabled()) << "a second Quick Record while one runs";
  EXPECT_TRUE(live.StopAction->isEnabled());
  live.StopAction->trigger();
  ASSERT_TRUE(pump_until([&] { return quick().stage() == QuickRecord::Stage::Idle; }));
  EXPECT_TRUE(videos_files().empty());
  forms.reset();  // the icon goes before the tray
}

struct FormatCase {
  const char* name;
  const char* format;  //< as the settings file keeps it
  const char* extension;
};

class QuickRecordFormatTest : public QuickRecordTest, public ::testing::WithParamInterface<FormatCase> {};

// The kind of file chosen in General Options names and fills the file; the
// wizard's Pause and Record/Stop hotkeys act on a Quick Record as on the
// wizard's.
TEST_P(QuickRecordFormatTest, TheChosenKindIsSavedAndTheWizardsHotkeysDriveIt) {
  ini::IniFile(services.settings_path).write_string(kQuickRecordSection, "Format", GetParam().format);
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open_overlay());
  ASSERT_NO_FATAL_FAILURE(drag({200, 150}, {439, 329}));
  xdotool({"key", "Return"});
  ASSERT_TRUE(pump_until([&] { return cam.FramesWritten > 5; }, 30s));
  xdotool({"key", "ctrl+shift+F10"});
  ASSERT_TRUE(pump_until([&] { return quick().paused(); })) << "Pause did not pause";
  EXPECT_EQ(forms->Live.tray_state(), LiveControls::TrayState::Paused);
  xdotool({"key", "ctrl+shift+F10"});
  ASSERT_TRUE(pump_until([&] { return !quick().paused(); })) << "Pause did not resume";
  const int frames = cam.FramesWritten;
  ASSERT_TRUE(pump_until([&] { return cam.FramesWritten > frames + 5; }, 30s));
  xdotool({"key", "ctrl+shift+F9"});
  ASSERT_TRUE(pump_until([&] { return quick().stage() == QuickRecord::Stage::Idle; }, 60s)) << "Stop did not stop";

  const std::vector<fs::path> files = videos_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().string().ends_with(GetParam().extension)) << files[0];
  const testing::SavedFile saved = testing::decode_saved_file(files[0]);
  EXPECT_EQ(saved.width, 240);
  EXPECT_EQ(saved.height, 180);
  expect_only_blue(saved);
}

INSTANTIATE_TEST_SUITE_P(Kinds, QuickRecordFormatTest,
                         ::testing::Values(FormatCase{"Matroska", "Matroska", ".mkv"},
                                           FormatCase{"Avi", "AVI", ".avi"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Esc, or a right click, leaves no file and no window behind.
TEST_F(QuickRecordTest, EscLeavesNoFileAndNoWindowBehind) {
  ASSERT_NO_FATAL_FAILURE(start());
  for (const bool right_click : {false, true}) {
    ASSERT_NO_FATAL_FAILURE(give_up(right_click));
  }
}

void QuickRecordTest::give_up(bool right_click) {
  SCOPED_TRACE(right_click ? "right click" : "Esc");
  ASSERT_NO_FATAL_FAILURE(open_overlay());
  ASSERT_NO_FATAL_FAILURE(drag({210, 160}, {300, 260}));
  EXPECT_FALSE(forms->Form2.isEnabled()) << "the wizard could start a second recording";
  if (right_click) {
    xdotool({"mousemove", "600", "600", "click", "3"});
  } else {
    xdotool({"key", "Escape"});
  }
  ASSERT_TRUE(pump_until([&] { return quick().stage() == QuickRecord::Stage::Idle; }));
  pump_for(100ms);
  EXPECT_TRUE(forms->Form2.isEnabled());
  EXPECT_EQ(quick().overlay(), nullptr);
  EXPECT_TRUE(quick_windows_shown().empty()) << quick_windows_shown().front().toStdString();
  EXPECT_TRUE(videos_files().empty());
  EXPECT_EQ(cam.FramesWritten, 0);
}

// A countdown stands beside the area, never in it, and is gone before the
// first frame; the outline and the control lie outside the area too.
TEST_F(QuickRecordTest, TheCountdownOutlineAndControlStayOutsideTheArea) {
  ini::IniFile(services.settings_path).write_integer(kQuickRecordSection, "Countdown", 1);
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open_overlay());
  ASSERT_NO_FATAL_FAILURE(drag({200, 150}, {439, 329}));
  const QRect area(200, 150, 240, 180);
  take_shot("quick-record-select.png");
  const QPoint record = quick().overlay()->RecordButton->mapToGlobal(quick().overlay()->RecordButton->rect().center());
  xdotool({"mousemove", std::to_string(record.x()), std::to_string(record.y()), "click", "1"});
  xdotool({"mousemove", "1900", "1060"});
  ASSERT_TRUE(pump_until([&] { return quick().stage() == QuickRecord::Stage::CountingDown; }));
  ASSERT_NE(quick().countdown(), nullptr);
  EXPECT_TRUE(quick().countdown()->isVisible());
  EXPECT_FALSE(quick().countdown()->geometry().intersects(area)) << "the countdown covers the area";
  EXPECT_EQ(cam.FramesWritten, 0);
  ASSERT_TRUE(pump_until([&] { return quick().stage() == QuickRecord::Stage::Recording; }, 5s));
  EXPECT_EQ(quick().countdown(), nullptr);
  ASSERT_NE(quick().outline(), nullptr);
  EXPECT_EQ(quick().outline()->strips().size(), 4u);
  for (const auto& strip : quick().outline()->strips()) {
    EXPECT_FALSE(strip->geometry().intersects(area)) << "an outline strip lies on the area";
    EXPECT_TRUE(strip->geometry().intersects(area.adjusted(-1, -1, 1, 1))) << "an outline strip is not beside it";
  }
  ASSERT_NE(quick().control(), nullptr);
  EXPECT_TRUE(quick().control()->isVisible());
  EXPECT_FALSE(quick().control()->geometry().intersects(area.adjusted(-2, -2, 2, 2)));
  pump_for(1200ms);
  take_shot("quick-record-recording.png");
  ASSERT_NO_FATAL_FAILURE(record_and_stop());
  ASSERT_TRUE(quick().last_saved());
  expect_only_blue(testing::decode_saved_file(*quick().last_saved()));
}

// Where the X server has a window of the program, in its pixels.
QRect on_server(const QWidget& window) {
  const auto corner = viewable_window_position(window.winId());
  const auto size = window_size_on_server(window.winId());
  return corner && size ? QRect(*corner, *size) : QRect();
}

// The overlay shows the frozen picture one for one: blue at these places of
// the server's, inside the chosen rectangle and away from its handles.
void expect_blue_on_screen(std::initializer_list<QPoint> places) {
  for (const QPoint at : places) {
    const Rgb shown = screen_pixel(at.x(), at.y());
    EXPECT_TRUE(shown.red < 40 && shown.green < 40 && shown.blue > 200)
        << "at " << at.x() << "," << at.y() << ": " << int(shown.red) << " " << int(shown.green) << " "
        << int(shown.blue);
  }
}

// The outline's strips lie just outside `area` and the control clear of it,
// where the server has them.
void expect_windows_outside(const QuickRecord& quick, const QRect& area) {
  ASSERT_NE(quick.outline(), nullptr);
  ASSERT_EQ(quick.outline()->strips().size(), 4u);
  for (const auto& strip : quick.outline()->strips()) {
    const QRect shown = on_server(*strip);
    EXPECT_FALSE(shown.intersects(area)) << "an outline strip lies on the area";
    EXPECT_TRUE(shown.intersects(area.adjusted(-1, -1, 1, 1))) << "an outline strip is not beside it";
  }
  ASSERT_NE(quick.control(), nullptr);
  EXPECT_FALSE(on_server(*quick.control()).intersects(area.adjusted(-2, -2, 2, 2)));
}

// The file saved last holds the 240x180 blue rectangle and nothing else.
void expect_saved_blue_rectangle(const QuickRecord& quick) {
  ASSERT_TRUE(quick.last_saved());
  const testing::SavedFile saved = testing::decode_saved_file(*quick.last_saved());
  EXPECT_EQ(saved.width, 240);
  EXPECT_EQ(saved.height, 180);
  expect_only_blue(saved);
}

// One run at the scale the environment sets; ScaledQuickRecords starts it
// once for each case, as a program of its own with a server of its own,
// since Qt reads the scale once.
class ScaledQuickRecordTest : public QuickRecordTest {
protected:
  static void SetUpTestSuite() {
    if (const char* dpi = std::getenv("CORVALEN_TEST_XFT_DPI")) corvalen::testing::set_xft_dpi(dpi);
    QuickRecordTest::SetUpTestSuite();
  }
};

// On a scaled desktop the rectangle is chosen, shown, recorded and framed in
// the server's pixels: the pointer's, xdotool's and the file's.
TEST_F(ScaledQuickRecordTest, TheDraggedPixelsAreRecordedAndItsWindowsStandOutsideThem) {
  const char* expected_scale = std::getenv("CORVALEN_TEST_EXPECTED_SCALE");
  if (!expected_scale) GTEST_SKIP() << "started by ScaledQuickRecords, with a scale set";
  ini::IniFile(services.settings_path).write_integer(kQuickRecordSection, "Countdown", 1);
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open_overlay());
  ASSERT_DOUBLE_EQ(quick().overlay()->devicePixelRatioF(), std::atof(expected_scale));
  EXPECT_EQ(on_server(*quick().overlay()), QRect(0, 0, 1920, 1080)) << "the overlay does not cover the screen";
  ASSERT_NO_FATAL_FAILURE(drag({200, 150}, {439, 329}));
  ASSERT_EQ(quick().overlay()->Selection(), (ScreenRect{200, 150, 440, 330}));
  pump_for(200ms);
  // The frozen picture lies where it was, one for one: blue as it is inside
  // the rectangle (away from the handles on its corners), the yellow around
  // it dimmed.
  expect_blue_on_screen({QPoint(215, 165), QPoint(424, 314), QPoint(320, 240)});
  const Rgb around = screen_pixel(170, 120);
  EXPECT_TRUE(around.red > 80 && around.red < 160 && around.green > 80 && around.green < 160 && around.blue < 40)
      << int(around.red) << " " << int(around.green) << " " << int(around.blue);

  xdotool({"key", "Return"});
  const QRect area(200, 150, 240, 180);
  ASSERT_TRUE(pump_until([&] { return quick().stage() == QuickRecord::Stage::CountingDown; }));
  ASSERT_NE(quick().countdown(), nullptr);
  EXPECT_FALSE(on_server(*quick().countdown()).intersects(area)) << "the countdown covers the area";
  ASSERT_TRUE(pump_until([&] { return quick().stage() == QuickRecord::Stage::Recording; }, 5s));
  ASSERT_NO_FATAL_FAILURE(expect_windows_outside(quick(), area));
  ASSERT_NO_FATAL_FAILURE(record_and_stop());
  ASSERT_NO_FATAL_FAILURE(expect_saved_blue_rectangle(quick()));
}

class ScaledQuickRecords : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaledQuickRecords, TheDraggedPixelsAreRecorded) {
  const ScaleCase& c = GetParam();
  std::string output;
  const int status = corvalen::testing::run_own_cases(
      {c.setting, std::string("CORVALEN_TEST_EXPECTED_SCALE=") + c.factor}, "ScaledQuickRecordTest.*", output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaledQuickRecords,
                         ::testing::Values(ScaleCase{"QtScaleFactor2", "QT_SCALE_FACTOR=2", "2"},
                                           ScaleCase{"QtScaleFactor1_5", "QT_SCALE_FACTOR=1.5", "1.5"},
                                           ScaleCase{"XftDpi192", "CORVALEN_TEST_XFT_DPI=192", "2"}),
                         [](const ::testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

// Run by QuickRecordOnMonitors, as a program of its own, on a laptop's
// screen at twice the scale with a monitor at one beside it: the overlay,
// one window over both, is drawn at the first one's scale.
class QuickRecordOnMonitorsTest : public QuickRecordTest {
protected:
  void SetUp() override {
    if (!std::getenv("CORVALEN_TEST_MONITORS")) GTEST_SKIP() << "started by QuickRecordOnMonitors";
    QuickRecordTest::SetUp();
  }

  // The same picture on the second monitor.
  ColourWindow yellow_beside{ScreenRect{2050, 100, 2450, 420}, kYellow};
  ColourWindow blue_beside{ScreenRect{2100, 150, 2340, 330}, kBlue};
};

TEST_F(QuickRecordOnMonitorsTest, EachMonitorsPixelsAreChosenAndRecordedWhateverItsScale) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open_overlay());
  EXPECT_EQ(on_server(*quick().overlay()), QRect(0, 0, 3200, 1200)) << "the overlay does not cover both monitors";
  ASSERT_NO_FATAL_FAILURE(drag({200, 150}, {439, 329}));
  EXPECT_EQ(quick().overlay()->Selection(), (ScreenRect{200, 150, 440, 330}));
  ASSERT_NO_FATAL_FAILURE(drag({2100, 150}, {2339, 329}));
  ASSERT_EQ(quick().overlay()->Selection(), (ScreenRect{2100, 150, 2340, 330}));
  pump_for(200ms);
  expect_blue_on_screen({QPoint(2115, 165), QPoint(2324, 314), QPoint(2220, 240)});
  xdotool({"key", "Return"});
  ASSERT_TRUE(pump_until([&] { return quick().stage() == QuickRecord::Stage::Recording; }));
  ASSERT_NO_FATAL_FAILURE(expect_windows_outside(quick(), QRect(2100, 150, 240, 180)));
  ASSERT_NO_FATAL_FAILURE(record_and_stop());
  ASSERT_NO_FATAL_FAILURE(expect_saved_blue_rectangle(quick()));
}

TEST(QuickRecordOnMonitors, ALaptopScreenAtTwoBesideAMonitorAtOne) {
  corvalen::testing::DummyXServer server;
  server.set_monitors({{0, 0, 1920, 1200, true}, {1920, 0, 1280, 1024}});
  std::string output;
  const int status =
      corvalen::testing::run_own_cases({"QT_SCREEN_SCALE_FACTORS=DUMMY0=2;DUMMY1=1",
                                        "CORVALEN_TEST_DISPLAY=" + server.display(), "CORVALEN_TEST_MONITORS=2"},
                                       "QuickRecordOnMonitorsTest.*", output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

struct FolderCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> environment;
  const char* user_dirs;  //< the line in user-dirs.dirs, or null for none
  const char* expected;   //< under HOME
};

// XDG_VIDEOS_DIR from the environment first, then from user-dirs.dirs, else
// ~/Videos; a relative entry is no folder to save into.
TEST(QuickRecordFiles, TheVideosFolderFollowsTheUsersDirectories) {
  const std::vector<FolderCase> cases = {
      {"environment", {{"XDG_VIDEOS_DIR", "/srv/clips"}}, "XDG_VIDEOS_DIR=\"$HOME/Films\"", "/srv/clips"},
      {"user dirs", {}, "XDG_VIDEOS_DIR=\"$HOME/Films\"", "HOME/Films"},
      {"absolute user dir", {}, "XDG_VIDEOS_DIR=\"/media/v\"", "/media/v"},
      {"relative user dir", {}, "XDG_VIDEOS_DIR=\"Films\"", "HOME/Videos"},
      {"none", {}, nullptr, "HOME/Videos"},
  };
  for (const FolderCase& c : cases) {
    corvalen::testing::TempDir home;
    fs::create_directories(home / ".config");
    if (c.user_dirs)
      std::ofstream(home / ".config" / "user-dirs.dirs") << "# written by xdg-user-dirs\n" << c.user_dirs << "\n";
    std::map<std::string, std::string> env{{"HOME", home.path().string()}};
    for (const auto& [key, value] : c.environment) env[key] = value;
    const auto lookup = [&env](const char* name) -> const char* {
      const auto found = env.find(name);
      return found == env.end() ? nullptr : found->second.c_str();
    };
    std::string expected = c.expected;
    if (expected.starts_with("HOME")) expected = home.path().string() + expected.substr(4);
    EXPECT_EQ(videos_folder(lookup), fs::path(expected)) << c.name;
  }
}

TEST(QuickRecordFiles, ANameInUseGetsANumberAndNoFileIsReplaced) {
  corvalen::testing::TempDir folder;
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 11;
  when.tm_mday = 16;
  when.tm_hour = 9;
  when.tm_min = 5;
  when.tm_sec = 7;
  const fs::path first = unused_recording_name(folder.path(), when, QuickFormat::Mp4);
  EXPECT_EQ(first.filename(), "Corvalen 2026-12-16 09-05-07.mp4");
  std::ofstream(first) << "kept";
  fs::create_symlink(folder / "nowhere", folder / "Corvalen 2026-12-16 09-05-07 (2).mp4");
  EXPECT_EQ(unused_recording_name(folder.path(), when, QuickFormat::Mp4).filename(),
            "Corvalen 2026-12-16 09-05-07 (3).mp4");
  EXPECT_EQ(unused_recording_name(folder.path(), when, QuickFormat::Matroska).filename(),
            "Corvalen 2026-12-16 09-05-07.mkv");
}

// A file from before Quick Record has its defaults; what is written reads
// back; values out of range or unreadable fall back.
TEST(QuickRecordFiles, SettingsReadBackAndBadValuesKeepTheirDefaults) {
  corvalen::testing::TempDir dir;
  ini::IniFile file(dir / "corvalen.ini");
  EXPECT_EQ(read_quick_record(file), QuickRecordSettings{});
  const QuickRecordSettings chosen{"Alt+F9", 7, "/data/clips", QuickFormat::Matroska, std::nullopt};
  write_quick_record(file, chosen);
  write_last_area(file, {10, 20, 330, 260});
  QuickRecordSettings expected = chosen;
  expected.last_area = ScreenRect{10, 20, 330, 260};
  EXPECT_EQ(read_quick_record(file), expected);
  file.write_integer(kQuickRecordSection, "Countdown", 99);
  file.write_string(kQuickRecordSection, "Format", "QuickTime");
  file.write_string(kQuickRecordSection, "LastArea", "10,20,5,260");
  const QuickRecordSettings bad = read_quick_record(file);
  EXPECT_EQ(bad.countdown_s, kMaxCountdown_s);
  EXPECT_EQ(bad.format, QuickFormat::Mp4);
  EXPECT_EQ(bad.last_area, std::nullopt);
}

struct PickCase {
  const char* name;
  std::vector<std::string> clicks;  //< xdotool's arguments
  ScreenRect expected;
};

class QuickRecordPickTest : public QuickRecordTest, public ::testing::WithParamInterface<PickCase> {};

// A click picks the window under it with the manager's frame, as Record
// Window does, and with Ctrl the monitor; a drag that ends near a window's
// edges snaps to them. Only windows the manager knows of count (the yellow
// and blue ones bypass it).
TEST_P(QuickRecordPickTest, AClickPicksWhatIsUnderIt) {
  ColourWindow managed(ScreenRect{700, 200, 1000, 400}, kYellow, ColourWindow::Placement::kManaged);
  ASSERT_TRUE(pump_until([&] { return managed.viewable(); }, 15s));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open_overlay());
  std::vector<std::string> args = GetParam().clicks;
  xdotool(args);
  sync_windows();
  ScreenRect expected = GetParam().expected;
  if (width_of(expected) == 0) expected = windows.outer_rect(managed.id()).value_or(ScreenRect{});
  EXPECT_EQ(quick().overlay()->Selection(), expected);
  xdotool({"key", "Escape"});
  ASSERT_TRUE(pump_until([&] { return quick().stage() == QuickRecord::Stage::Idle; }));
}

INSTANTIATE_TEST_SUITE_P(Clicks, QuickRecordPickTest,
                         ::testing::Values(PickCase{"Window", {"mousemove", "850", "300", "click", "1"}, {}},
                                           PickCase{"DragSnapsToTheWindow",
                                                    {"mousemove", "703", "196", "mousedown", "1", "mousemove", "850",
                                                     "300", "mousemove", "996", "421", "mouseup", "1"},
                                                    {}},
                                           PickCase{"MonitorWithCtrl",
                                                    {"mousemove", "1700", "900", "keydown", "ctrl", "click", "1",
                                                     "keyup", "ctrl"},
                                                    {0, 0, 1920, 1080}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each button of the notification does what it says, through the desktop's
// opener; Delete leaves no file.
TEST_F(QuickRecordTest, TheNotificationsButtonsOpenShowTheFolderAndDelete) {
  PrivateSessionBus bus;
  NotificationService service(bus.address());
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open_overlay());
  ASSERT_NO_FATAL_FAILURE(drag({200, 150}, {439, 329}));
  xdotool({"key", "Return"});
  ASSERT_NO_FATAL_FAILURE(record_and_stop());
  ASSERT_TRUE(quick().last_saved());
  const fs::path file = *quick().last_saved();

  const auto received = service.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].app_name, "Corvalen");
  EXPECT_EQ(received[0].body, file.filename().string());
  EXPECT_EQ(received[0].actions,
            (std::vector<std::string>{"open", "Open", "show-folder", "Show in Folder", "delete", "Delete"}));
  EXPECT_EQ(quick().saved_window(), nullptr) << "the window stood in for a notification that was shown";

  service.press("open");
  ASSERT_TRUE(pump_until([&] { return shell.launches.size() == 1; }));
  EXPECT_EQ(shell.launches[0].file, file.string());
  service.press("show-folder");
  ASSERT_TRUE(pump_until([&] { return shell.launches.size() == 2; }));
  EXPECT_EQ(shell.launches[1].file, videos.string());
  service.press("delete");
  ASSERT_TRUE(pump_until([&] { return !fs::exists(file); }));
  EXPECT_TRUE(videos_files().empty());
}

// Without a notification service a window offers the same.
TEST_F(QuickRecordTest, WithoutANotificationServiceAWindowOffersTheSame) {
  PrivateSessionBus bus;  // a bus, but nobody owns the notifications' name
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open_overlay());
  ASSERT_NO_FATAL_FAILURE(drag({200, 150}, {439, 329}));
  xdotool({"key", "Return"});
  ASSERT_NO_FATAL_FAILURE(record_and_stop());
  ASSERT_TRUE(quick().last_saved());
  const fs::path file = *quick().last_saved();
  ASSERT_NE(quick().saved_window(), nullptr);
  EXPECT_TRUE(quick().saved_window()->isVisible());
  quick().saved_window()->ShowInFolder->click();
  ASSERT_EQ(shell.launches.size(), 1u);
  EXPECT_EQ(shell.launches[0].file, videos.string());
  quick().saved_window()->Delete->click();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(pump_until([&] { return !quick().saved_window() || !quick().saved_window()->isVisible(); }));
}

}  // namespace
}  // namespace corvalen::app
