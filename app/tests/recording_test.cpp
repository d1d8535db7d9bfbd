// Recordings made through the windows, end to end, on the test X server with
// openbox and, for sound, a private PulseAudio server: the area window over a
// window of changing colours, Record, Pause, Stop and Save, and the saved
// file read back with libavformat.
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include "app/application.h"
#include "app/error_display.h"
#include "app/file_dialogs.h"
#include "app/forms.h"
#include "app/screen_cam_options.h"
#include "app/tests/saved_file.h"
#include "area/record_area.h"
#include "assembly/avifile/avi_file.h"
#include "assembly/avifile/tests/media_samples.h"
#include "capture/clock.h"
#include "capture/screen_cam.h"
#include "capture/video/ffmpeg_video_services.h"
#include "capture/video/fourcc.h"
#include "platform/files/private_temp_dir.h"
#include "platform/files/recording_marker.h"
#include "platform/hotkeys/xcb_hotkeys.h"
#include "platform/ini/ini_file.h"
#include "platform/qt/qt_gui_steps.h"
#include "platform/qt/qt_message_service.h"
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
#include "testing/private_home.h"
#include "testing/pulse_daemon.h"
#include "testing/small_disk.h"
#include "testing/sound_check.h"
#include "testing/temp_dir.h"
#include "testing/window_manager_environment.h"
#include "testing/xvfb_server.h"

namespace corvalen::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock;
using corvalen::testing::pump_for;
using corvalen::testing::pump_until;

double seconds(SteadyTime::duration d) {
  return std::chrono::duration<double>(d).count();
}

using corvalen::testing::Rgb;
// Far from black and from one another, also at 5 bits a channel.
constexpr std::array<Rgb, 4> kColours = {{{255, 0, 0}, {0, 200, 0}, {0, 0, 255}, {255, 255, 0}}};

// The palette entry within a small distance of the pixel, or -1.
int colour_index(const std::uint8_t* rgb) {
  for (std::size_t i = 0; i < kColours.size(); ++i) {
    const Rgb& c = kColours[i];
    if (std::abs(rgb[0] - c.red) <= 24 && std::abs(rgb[1] - c.green) <= 24 && std::abs(rgb[2] - c.blue) <= 24) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// What the X server, and so the user, sees of a window of the program.
class ServerView {
public:
  ServerView() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot open the test display");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }
  ~ServerView() { xcb_disconnect(connection_); }
  ServerView(const ServerView&) = delete;
  ServerView& operator=(const ServerView&) = delete;

  // Whether a shape cuts anything out of the window.
  bool shaped(xcb_window_t window) {
    auto* reply = xcb_shape_query_extents_reply(connection_, xcb_shape_query_extents(connection_, window), nullptr);
    const bool result = reply && reply->bounding_shaped;
    std::free(reply);
    return result;
  }

  // Whether a click at this screen point lands in the window (or the frame
  // the window manager put round it).
  void move_pointer(QPoint to) {
    xcb_warp_pointer(connection_, XCB_NONE, root_, 0, 0, 0, 0, static_cast<std::int16_t>(to.x()),
                     static_cast<std::int16_t>(to.y()));
    xcb_flush(connection_);
  }

  bool takes_clicks_at(xcb_window_t window, QPoint at) {
    move_pointer(at);
    auto* pointer = xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr);
    const xcb_window_t under = pointer ? pointer->child : XCB_NONE;
    std::free(pointer);
    for (xcb_window_t w = window; w != XCB_NONE && w != root_; w = parent_of(w)) {
      if (w == under) return true;
    }
    return false;
  }

private:
  xcb_window_t parent_of(xcb_window_t window) {
    auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
    const xcb_window_t parent = tree ? tree->parent : XCB_NONE;
    std::free(tree);
    return parent;
  }

  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
};

// Opens nothing: remembers each launch and whether the file was a complete
// recording at that moment.
class CheckingShell : public shell::Shell {
public:
  void LaunchFile(const std::string& file, const std::string& parameters, const std::string& directory,
                  int show_command) override {
    launches.push_back({file, parameters, directory, show_command});
    try {
      const testing::SavedFile saved = testing::decode_saved_file(file);
      streams_at_launch.push_back(saved.video_streams + saved.audio_streams);
    } catch (const std::exception&) {
      streams_at_launch.push_back(-1);
    }
  }
  std::vector<shell::RecordingShell::Launch> launches;
  std::vector<int> streams_at_launch;
};

class RoutedMessages : public MessageService {
public:
  explicit RoutedMessages(MessageService& to) : to_(&to) {}
  void route_to(MessageService& to) { to_ = &to; }
  MessageAnswer show(const MessageRequest& request) override { return to_->show(request); }

private:
  MessageService* to_;
};

[[maybe_unused]] auto* const kWindowManager =
    ::testing::AddGlobalTestEnvironment(new corvalen::testing::WindowManagerEnvironment);

// The program's windows and real services: the X11 screen layer, FFmpeg, the
// screen recorder, the PulseAudio sound layer and the combiner; dialogs,
// message boxes and the opener are scripted.
class RecordingTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "recording_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new CorvalenApplication(argc, argv);  // lives for the whole run
  }

  void SetUp() override {
    static_cast<CorvalenApplication*>(qApp)->set_error_display(&errors);
    // A window the window manager places, whose colour changes while it records.
    colours.emplace(ScreenRect{0, 0, 800, 700}, kColours[0], corvalen::testing::ColourWindow::Placement::kManaged);
    // The window manager maps it; on a busy machine that can take a while.
    ASSERT_TRUE(pump_until([&] { return colours->viewable(); }, std::chrono::seconds(15)))
        << "the colour window was never shown";
    ServerView().move_pointer({1900, 1060});  // far from what is recorded
    colour_timer.setInterval(200);
    QObject::connect(&colour_timer, &QTimer::timeout, [this] {
      colour_index = (colour_index + 1) % kColours.size();
      colours->paint(kColours[colour_index]);
      ++colour_changes;
    });
  }

  void TearDown() override {
    colour_timer.stop();
    forms.reset();
    static_cast<CorvalenApplication*>(qApp)->set_error_display(nullptr);
  }

  // The windows as start-up makes them, Include Audio as asked.
  void start(bool include_audio) {
    ini::IniFile settings_file(services.settings_path);  // what each activation loads
    settings::write_defaults(settings_file, {.follow = true,
                                             .record_audio = include_audio,
                                             .temp_directory = "",
                                             .compressor_index = 0,
                                             .quality_position = 50,
                                             .frame_text = "10",
                                             .audio_index = 0});
    forms = std::make_unique<CorvalenForms>(services);
    form().show();
    ASSERT_TRUE(pump_until([&] { return form().isActiveWindow(); })) << "the main window never became active";
    ASSERT_EQ(form().CheckBox1->isChecked(), include_audio);
  }

  TForm2& form() { return forms->Form2; }
  area::TForm5& area_window() { return forms->Form5; }

  // Wizard step 1 in area mode, the frame window where it is asked to be.
  // Placed before the wizard shows it, so that the window manager maps it
  // there rather than moving it while it places it.
  void place_frame(const QRect& bounds) {
    area_window().setGeometry(bounds);
    form().RadioButton1->setChecked(true);
    form().Button3->click();
    ASSERT_TRUE(pump_until([&] { return area_window().isVisible() && area_window().geometry() == bounds; }));
    pump_for(200ms);
    ASSERT_EQ(area_window().geometry(), bounds) << "the window manager moved the frame window";
  }

  void record() {
    colour_timer.start();
    area_window().Button1->click();
  }

  // Runs the GUI until the colours have changed `count` times since now and
  // frames were written meanwhile: on a busy machine a fixed time may hold
  // only one colour.
  void record_through_colour_changes(int count) {
    const int until = colour_changes + count;
    const int frames = cam.FramesWritten;
    ASSERT_TRUE(pump_until([&] { return colour_changes >= until && cam.FramesWritten > frames + count; },
                           std::chrono::seconds(30)));
  }

  void stop() {
    area_window().Button3->click();
    colour_timer.stop();
  }

  // Save Options chosen, then Next: step 4 saves.
  void save_as(QRadioButton* option, const std::optional<fs::path>& name) {
    ASSERT_EQ(form().WizardStep(), 3);
    option->setChecked(true);
    if (name) dialogs.save_answers.push_back(name->string());
    form().Button3->click();
  }

  std::vector<std::string> shown_texts() const {
    std::vector<std::string> texts;
    for (const MessageRequest& r : messages.shown()) texts.push_back(r.text);
    return texts;
  }

  corvalen::testing::TempDir dir;
  fs::path temp_dir = dir / "private";
  std::optional<corvalen::testing::ColourWindow> colours;
  std::size_t colour_index = 0;
  int colour_changes = 0;
  QTimer colour_timer;
  X11ScreenLayer screen{X11ScreenLayer::Options{"", true}};
  QtGuiSteps gui;
  ScriptedMessages messages;
  // Where the program's boxes go: the scripted ones, or real ones as the
  // program shows them.
  QtMessageService boxes{gui};
  RoutedMessages routed{messages};
  DefaultErrorDisplay errors{routed};
  CheckingShell shell;
  ScriptedFileDialogs dialogs;
  video::FfmpegVideoServices video;
  capture::SteadyClock clock;
  capture::TScreenCam cam{capture::CaptureServices{screen, video, routed, gui, clock}};
  ScreenCamOptions cam_options{cam};
  capture::TrackerControl tracker;
  sound::PulseSoundLayer sound;
  XcbWindowSystem windows;
  MainWindowServices services{routed, errors, shell,    cam_options, dialogs, dir / "corvalen.ini",
                              "",     &cam,   &tracker, &windows,    &sound,  temp_dir};
  std::unique_ptr<CorvalenForms> forms;
};

// Every frame shows only the colours under the hole, never the frame's black
// or anything else; and the colours changed while it recorded. The stream's
// frames may be padded to the compressor's 4 x 4 blocks: only the captured
// width x height at their top left count, and in a block that the padding
// shares, a colour may blend with the padding, but is never dark.
void expect_hole_colours_only(const testing::SavedFile& saved, int width, int height) {
  ASSERT_FALSE(saved.frames.empty());
  ASSERT_GE(saved.width, width);
  ASSERT_GE(saved.height, height);
  EXPECT_LT(saved.width, width + 4);
  EXPECT_LT(saved.height, height + 4);
  std::set<int> seen;
  for (std::size_t f = 0; f < saved.frames.size(); ++f) {
    int foreign = 0, dark = 0;
    std::string first_foreign;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* rgb = &saved.frames[f][(static_cast<std::size_t>(y) * saved.width + x) * 3];
        const int index = colour_index(rgb);
        const bool shares_padding_block = x >= width / 4 * 4 || y >= height / 4 * 4;
        if (index < 0 && !shares_padding_block && foreign++ == 0) {
          first_foreign = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + std::to_string(rgb[0]) + " " +
                          std::to_string(rgb[1]) + " " + std::to_string(rgb[2]);
        }
        if (rgb[0] < 64 && rgb[1] < 64 && rgb[2] < 64) ++dark;
        seen.insert(index);
      }
    }
    EXPECT_EQ(dark, 0) << "frame " << f << " shows black";
    EXPECT_EQ(foreign, 0) << "frame " << f << " shows colours not under the hole, first " << first_foreign;
  }
  seen.erase(-1);
  EXPECT_GE(seen.size(), 2u) << "the recording did not follow the changing colours";
}

TEST_F(RecordingTest, AreaRecordingWithSoundSavesTheHoleAndTheToneOfTheUnpausedTime) {
  corvalen::testing::PulseDaemon daemon;
  corvalen::testing::TonePlayer tone(daemon.sink_name(), {.frequency_hz = 440});
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_NO_FATAL_FAILURE(place_frame(QRect(100, 50, 290, 265)));
  ASSERT_TRUE(area::to_qrect(colours->screen_rect().value_or(ScreenRect{})).contains(QRect(110, 85, 270, 185)));

  const auto started = SteadyTime::now();
  record();
  EXPECT_EQ(form().CaptureRect, (ScreenRect{110, 85, 380, 270}));
  EXPECT_EQ(area_window().OuterBounds(), QRect(100, 50, 290, 265));
  pump_for(1200ms);
  if (const char* shot = std::getenv("CORVALEN_FRAME_SCREENSHOT")) {
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(shot));
  }
  area_window().Button2->click();
  const auto paused = SteadyTime::now();
  pump_for(800ms);
  area_window().Button2->click();
  const auto resumed = SteadyTime::now();
  pump_for(1000ms);
  stop();
  const auto stopped = SteadyTime::now();
  const double unpaused_s = seconds(paused - started) + seconds(stopped - resumed);

  EXPECT_EQ(form().WizardStep(), 3);
  EXPECT_TRUE(form().GroupBox4->isVisible());
  const fs::path out = dir / "saved.avi";
  save_as(form().RadioButton5, out);

  EXPECT_TRUE(shown_texts().empty()) << shown_texts().front();
  ASSERT_EQ(shell.launches.size(), 1u);
  EXPECT_EQ(shell.launches[0], (shell::RecordingShell::Launch{out.string(), "", "", shell::SW_SHOW}));
  EXPECT_EQ(shell.streams_at_launch[0], 2) << "the opener had the file before it was complete";
  EXPECT_TRUE(fs::exists(temp_dir / "temp.avi"));
  EXPECT_FALSE(fs::exists(temp_dir / "~AWTemp.avi"));

  const testing::SavedFile saved = testing::decode_saved_file(out);
  EXPECT_EQ(saved.video_streams, 1);
  expect_hole_colours_only(saved, 270, 185);
  ASSERT_EQ(saved.audio_streams, 1);
  EXPECT_EQ(saved.sample_rate, 44100);
  EXPECT_EQ(saved.channels, 2);
  const double sound_s = static_cast<double>(saved.pcm.size()) / 4 / 44100;
  EXPECT_NEAR(sound_s, unpaused_s, 0.3);
  const auto left = corvalen::testing::left_channel(saved.pcm);
  EXPECT_NEAR(corvalen::testing::tone_frequency_hz(left, 44100), 440, 5);
}

TEST_F(RecordingTest, WithoutIncludeAudioTheFileHasOneStreamAndExistingNamesAreRefused) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  fs::create_directory(temp_dir);
  fs::permissions(temp_dir, fs::perms::owner_all, fs::perm_options::replace);
  corvalen::testing::write_sample_wav(temp_dir / "temp.wav", 44100, 2, 44100);  // an older recording's
  const fs::path existing = dir / "existing.avi";
  corvalen::testing::write_text_file(existing, "keep");
  ASSERT_NO_FATAL_FAILURE(place_frame(QRect(300, 200, 200, 200)));
  record();
  ASSERT_NO_FATAL_FAILURE(record_through_colour_changes(3));
  stop();

  save_as(form().RadioButton3, existing);  // and No to replacing it
  EXPECT_EQ(shown_texts(), std::vector<std::string>{"The file " + existing.string() + " already exists. Replace it?"});
  EXPECT_EQ(form().ResultText->text(), "Not saved: the recording is kept.");
  std::ifstream kept(existing);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");

  const fs::path out = dir / "video only.avi";
  dialogs.save_answers.push_back(out.string());
  form().SaveAgainButton->click();  // the dialog opens again
  EXPECT_EQ(form().WizardStep(), 4);
  EXPECT_TRUE(shell.launches.empty());
  const testing::SavedFile saved = testing::decode_saved_file(out);
  EXPECT_EQ(saved.video_streams, 1);
  EXPECT_EQ(saved.audio_streams, 0);
  expect_hole_colours_only(saved, 180, 120);
  EXPECT_TRUE(fs::exists(temp_dir / "temp.wav"));  // left where it was
}

TEST_F(RecordingTest, WhenTheSoundCannotStartTheRecordingIsSavedAsVideoAlone) {
  corvalen::testing::ScopedEnv no_server("PULSE_SERVER", "unix:" + (dir / "no-server").string());
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_NO_FATAL_FAILURE(place_frame(QRect(300, 200, 200, 200)));
  record();
  pump_for(500ms);
  stop();
  EXPECT_EQ(messages.shown().size(), 1u) << "the sound recorder says why there is no sound";
  const fs::path out = dir / "silent.avi";
  save_as(form().RadioButton3, out);
  const testing::SavedFile saved = testing::decode_saved_file(out);
  EXPECT_EQ(saved.video_streams, 1);
  EXPECT_EQ(saved.audio_streams, 0);
  EXPECT_FALSE(saved.frames.empty());
}

// What a panel's Save and the first page keep stays through a recording,
// whose Stop activates the main window again, and through a restart.
TEST_F(RecordingTest, SavedSettingsSurviveARecordingAndARestart) {
  struct Kept {
    const char* what;
    std::function<std::string(TForm2&)> shown;
    std::string expected;
  };
  const std::vector<Kept> kept = {
      {"Follow Window", [](TForm2& f) { return std::to_string(f.followwindow->isChecked()); }, "0"},
      {"frame box", [](TForm2& f) { return f.fpsecond->text().toStdString(); }, "20"},
      {"default rate", [](TForm2& f) { return f.defaultaudiohz->currentText().toStdString(); }, "11025"},
      {"recording rate", [](TForm2& f) { return f.audiohz->currentText().toStdString(); }, "22500"},
      {"Include Audio box", [](TForm2& f) { return std::to_string(f.CheckBox1->isChecked()); }, "0"},
      {"Include Audio item", [](TForm2& f) { return std::to_string(f.include->isChecked()); }, "0"},
  };
  const auto expect_kept = [&](const char* when) {
    for (const Kept& k : kept) EXPECT_EQ(k.shown(form()), k.expected) << k.what << " " << when;
  };
  ASSERT_NO_FATAL_FAILURE(start(true));
  form().General1->trigger();
  form().followwindow->setChecked(false);
  form().fpsecond->setText("20");
  form().defaultaudiohz->setCurrentIndex(2);
  form().Button9->click();
  form().ConfigureVideo1->trigger();
  form().audiohz->setCurrentIndex(1);
  ASSERT_GE(form().ComboBoxCompressor->count(), 3);
  form().ComboBoxCompressor->setCurrentIndex(2);
  form().TrackBarQuality->setValue(90);
  form().ButtonConfig->click();
  const int chosen = cam.SelectedCompressor;
  ASSERT_EQ(chosen, 1);
  const int quality = cam.compressionQuality;
  form().CheckBox1->click();
  ASSERT_NO_FATAL_FAILURE(place_frame(QRect(300, 200, 240, 220)));
  record();
  pump_for(300ms);
  stop();
  ASSERT_TRUE(pump_until([&] { return form().isActiveWindow(); })) << "Stop did not bring the main window back";
  expect_kept("after the recording");
  EXPECT_EQ(cam.compressionQuality, quality) << "the panel's quality, after the main window came back";
  save_as(form().RadioButton4, std::nullopt);
  form().Button3->click();  // Restart
  EXPECT_EQ(area_window().size(), QSize(240, 220)) << "the frame's size at Restart";

  form().close();
  cam_options.SetSelectedCompressor(-1);  // as a new process's recorder starts
  forms = std::make_unique<CorvalenForms>(services);
  form().show();
  ASSERT_TRUE(pump_until([&] { return form().isActiveWindow(); })) << "the main window never became active";
  expect_kept("after a restart");
  EXPECT_EQ(area_window().size(), QSize(240, 220)) << "the frame's size at start";
  EXPECT_EQ(form().ComboBoxCompressor->currentIndex(), 2);
  EXPECT_EQ(cam.SelectedCompressor, chosen) << "the compressor shown is the one recordings use";
}

TEST_F(RecordingTest, DeleteWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_NO_FATAL_FAILURE(place_frame(QRect(300, 200, 200, 200)));
  record();
  pump_for(300ms);
  stop();
  save_as(form().RadioButton4, std::nullopt);
  EXPECT_EQ(dialogs.save_count, 0);
  EXPECT_TRUE(shell.launches.empty());
  EXPECT_EQ(form().Button3->text(), "Restart");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"corvalen.ini", "private"}));
}

TEST_F(RecordingTest, AFailedCombineOpensNothing) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_NO_FATAL_FAILURE(place_frame(QRect(300, 200, 200, 200)));
  record();
  pump_for(300ms);
  stop();
  cam.WaitForRecordingEnd();
  fs::remove(temp_dir / "temp.avi");
  save_as(form().RadioButton5, dir / "never.avi");
  ASSERT_EQ(messages.shown().size(), 1u);
  EXPECT_EQ(messages.shown()[0].caption, "Corvalen");
  EXPECT_EQ(messages.shown()[0].icon, MessageIcon::Error);
  EXPECT_TRUE(shell.launches.empty());
  EXPECT_EQ(form().WizardStep(), 4);
  EXPECT_EQ(form().ResultText->text(), "Not saved: the recording is kept.");
  EXPECT_TRUE(form().SaveAgainButton->isVisible());
}

std::vector<char> bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A disk that fills while saving: the message names the file and the
// reason, no part of it is left nor opened, and the recording, untouched,
// saves from the same step into another place.
TEST_F(RecordingTest, AFullDiskWhileSavingIsNamedAndTheRecordingSavesElsewhere) {
  corvalen::testing::PulseDaemon daemon;
  corvalen::testing::TonePlayer tone(daemon.sink_name(), {.frequency_hz = 440});
  corvalen::testing::SmallDisk disk(dir / "disk", "4m");
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_NO_FATAL_FAILURE(place_frame(QRect(300, 200, 200, 200)));
  record();
  pump_for(1500ms);
  stop();
  cam.WaitForRecordingEnd();
  const std::vector<char> video = bytes_of(temp_dir / "temp.avi");
  const std::vector<char> sound = bytes_of(temp_dir / "temp.wav");
  disk.fill(64 * 1024);

  const fs::path refused = disk.path() / "saved.avi";
  save_as(form().RadioButton5, refused);
  EXPECT_EQ(shown_texts(), std::vector<std::string>{"The file " + refused.string() +
                                                    " could not be saved: the disk is full. The recording is kept; "
                                                    "save it again elsewhere."});
  EXPECT_FALSE(fs::exists(refused));
  EXPECT_TRUE(shell.launches.empty());
  EXPECT_EQ(bytes_of(temp_dir / "temp.avi"), video);
  EXPECT_EQ(bytes_of(temp_dir / "temp.wav"), sound);
  // The page says the recording is kept, and its button saves it again.
  EXPECT_EQ(form().ResultText->text(), "Not saved: the recording is kept.");
  ASSERT_TRUE(form().SaveAgainButton->isVisible());

  const fs::path out = dir / "saved.avi";
  dialogs.save_answers.push_back(out.string());
  form().SaveAgainButton->click();
  EXPECT_EQ(form().WizardStep(), 4);
  EXPECT_EQ(shown_texts().size(), 1u) << shown_texts().back();
  ASSERT_EQ(shell.launches.size(), 1u);
  const testing::SavedFile saved = testing::decode_saved_file(out);
  EXPECT_EQ(saved.video_streams, 1);
  EXPECT_EQ(saved.audio_streams, 1);
  EXPECT_NEAR(static_cast<double>(saved.pcm.size()) / 4 / 44100, 1.5, 0.4);
}

// A disk with room for less than five minutes says so once, and the band
// shows how long the room lasts. When it fills, the recording stops as Stop
// would: the frame no longer shows a recording, the sound stops growing, and
// Save Options offer what was recorded.
TEST_F(RecordingTest, ADiskThatFillsWhileRecordingWarnsThenStopsBothAndTheFrameShowsIt) {
  corvalen::testing::PulseDaemon daemon;
  corvalen::testing::TonePlayer tone(daemon.sink_name(), {.frequency_hz = 440});
  corvalen::testing::SmallDisk disk(dir / "disk", "8m");
  services.temp_dir = disk.path() / "private";
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_NO_FATAL_FAILURE(place_frame(QRect(300, 200, 200, 200)));
  record();
  const auto warned = [&] {
    const auto texts = shown_texts();
    return std::count_if(texts.begin(), texts.end(), [](const std::string& text) {
      return text.starts_with("The disk holding the recording has room for less than 5 minutes more");
    });
  };
  ASSERT_TRUE(pump_until([&] { return warned() > 0; }, std::chrono::seconds(20))) << "no warning of the filling disk";
  area_window().Figures->refresh();
  EXPECT_THAT(area_window().Figures->text().toStdString(), ::testing::HasSubstr("   room for "));
  disk.fill();
  ASSERT_TRUE(pump_until([&] { return !area_window().Button3->isEnabled(); }, std::chrono::seconds(20)))
      << "the frame still offers Stop";
  EXPECT_EQ(warned(), 1) << "the warning came again";
  colour_timer.stop();
  EXPECT_TRUE(pump_until([&] { return form().WizardStep() == 3; })) << "Save Options did not follow";
  EXPECT_FALSE(area_window().Button2->isEnabled()) << "Pause is still offered";
  EXPECT_THAT(shown_texts(), ::testing::Contains(::testing::HasSubstr("The disk holding the recording is full")));
  const auto sound_bytes = fs::file_size(services.temp_dir / "temp.wav");
  pump_for(1000ms);
  EXPECT_EQ(fs::file_size(services.temp_dir / "temp.wav"), sound_bytes) << "the sound goes on";

  const fs::path out = dir / "saved.avi";
  save_as(form().RadioButton5, out);
  const testing::SavedFile saved = testing::decode_saved_file(out);
  EXPECT_EQ(saved.video_streams, 1);
  EXPECT_EQ(saved.audio_streams, 1);
  EXPECT_FALSE(saved.frames.empty());
}

// Refused before anything starts: the window stays whole, nothing records.
struct RefusalCase {
  const char* name;
  QRect frame;
  bool no_sample_rate;
  const char* message;
};

class RecordingRefusalTest : public RecordingTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RecordingRefusalTest, ShowsWhyAndStartsNothing) {
  const RefusalCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start(true));
  if (c.no_sample_rate) form().audiohz->setCurrentIndex(-1);
  ASSERT_NO_FATAL_FAILURE(place_frame(c.frame));
  area_window().Button1->click();
  EXPECT_EQ(shown_texts(), std::vector<std::string>{c.message});
  EXPECT_TRUE(area_window().Button1->isEnabled());
  EXPECT_FALSE(area_window().Button3->isEnabled());
  EXPECT_FALSE(cam.Recording);
  EXPECT_FALSE(fs::exists(temp_dir / "temp.avi"));
  EXPECT_FALSE(form().Session);
}

INSTANTIATE_TEST_SUITE_P(Refusals, RecordingRefusalTest,
                         ::testing::Values(RefusalCase{
                             "NoSampleRate", QRect(300, 200, 290, 265), true,
                             "No sample rate is selected for the sound: choose one in the Audio and Video "
                             "Configuration."}),
                         [](const auto& info) { return std::string(info.param.name); });

// The program ends during a recording: both files are finished first.
TEST_F(RecordingTest, ClosingTheMainWindowDuringARecordingFinishesBothFiles) {
  corvalen::testing::PulseDaemon daemon;
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_NO_FATAL_FAILURE(place_frame(QRect(300, 200, 200, 200)));
  record();
  pump_for(500ms);
  form().close();
  EXPECT_FALSE(cam.Recording);
  EXPECT_EQ(cam.RecordThread.load(), nullptr);
  const testing::SavedFile video = testing::decode_saved_file(temp_dir / "temp.avi");
  EXPECT_EQ(video.video_streams, 1);
  EXPECT_FALSE(video.frames.empty());
  const auto wav = corvalen::testing::inspect_media(temp_dir / "temp.wav");
  ASSERT_EQ(wav.streams.size(), 1u);
  // A finished header counts every byte the file holds.
  EXPECT_EQ(static_cast<std::uintmax_t>(wav.streams[0].audio_bytes) + 44, fs::file_size(temp_dir / "temp.wav"));
}

// The figures on the frame's band follow the recording, stand still while it
// is paused, and describe the file that is saved.
TEST_F(RecordingTest, TheBandsFiguresAdvanceStandStillWhilePausedAndMatchTheSavedFile) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_NO_FATAL_FAILURE(place_frame(QRect(300, 200, 290, 265)));
  record();
  const area::LiveStatus& status = *area_window().Figures;
  ASSERT_TRUE(pump_until([&] { return status.isVisible() && form().live_figures()->frames_written > 3; }));
  const QString early = status.text();
  pump_for(1000ms);
  const area::LiveFigures running = *form().live_figures();
  EXPECT_NE(status.text(), early) << "the figures stood still while recording";
  EXPECT_GE(running.recorded_ms, 1000u);
  EXPECT_GT(running.size_bytes, 0u);

  area_window().Button2->click();
  pump_for(400ms);  // the pass in progress goes into its pause; the band catches up
  const area::LiveFigures paused = *form().live_figures();
  const QString paused_text = status.text();
  pump_for(800ms);
  EXPECT_EQ(form().live_figures()->recorded_ms, paused.recorded_ms);
  EXPECT_EQ(form().live_figures()->frames_written, paused.frames_written);
  // The time and the frame counts; the file's size may still take in frames queued before the pause.
  EXPECT_EQ(status.text().section(' ', 0, 0), paused_text.section(' ', 0, 0));
  EXPECT_EQ(status.text().section('\n', 1), paused_text.section('\n', 1));

  area_window().Button2->click();
  pump_for(800ms);
  const area::LiveFigures last = *form().live_figures();
  EXPECT_GT(last.recorded_ms, paused.recorded_ms + 500);
  stop();
  const fs::path out = dir / "figures.avi";
  save_as(form().RadioButton3, out);
  const testing::SavedFile saved = testing::decode_saved_file(out);
  // The stop comes within a pass or two of the last figures read.
  EXPECT_GE(saved.video_frames_stored, last.frames_written);
  EXPECT_LE(saved.video_frames_stored, last.frames_written + 3);
  EXPECT_EQ(saved.video_frames_stored, cam.FramesWritten.load());
  EXPECT_NEAR(saved.video_end_s, last.recorded_ms / 1000.0, 0.35);
}

// Before Record the frame tells the room on the recording folder's disk:
// how much at first, and once a recording was made, how long it lasts at
// the rate that recording wrote.
TEST_F(RecordingTest, TheRoomBeforeRecordLastsAsLongAsTheLastRecordingsRateAllows) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_NO_FATAL_FAILURE(place_frame(QRect(300, 200, 290, 265)));
  const area::LiveStatus& status = *area_window().Figures;
  ASSERT_TRUE(pump_until([&] { return status.isVisible(); })) << "nothing shown before Record";
  EXPECT_THAT(status.text().toStdString(), ::testing::EndsWith(" free"));
  const auto before = form().room_before_record();
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->room_ms, std::nullopt) << "a rate before any recording";

  record();
  ASSERT_TRUE(pump_until([&] { return form().live_figures() && form().live_figures()->recorded_ms >= 3500; },
                         std::chrono::seconds(20)));
  stop();
  ASSERT_TRUE(pump_until([&] { return !fs::exists(services.temp_dir / "recording"); })) << "the worker never ended";
  const double video_bytes = static_cast<double>(fs::file_size(services.temp_dir / "temp.avi"));
  const double recorded_s = cam.RecordedTime_ms / 1000.0;
  const auto after = form().room_before_record();
  ASSERT_TRUE(after.has_value());
  ASSERT_TRUE(after->room_ms.has_value()) << "the recording's rate was not kept";
  const double expected_s = static_cast<double>(after->available_bytes) / (video_bytes / recorded_s);
  EXPECT_NEAR(*after->room_ms / 1000.0, expected_s, expected_s * 0.1);
  EXPECT_EQ(area::room_text(*after).toStdString().rfind("room for about ", 0), 0u);
}

// The windows with the desktop's global hotkeys, pressed as a user's
// keyboard would through xdotool.
class HotkeyRecordingTest : public RecordingTest {
protected:
  void SetUp() override {
    RecordingTest::SetUp();
    services.hotkeys = &keys;
  }

  static void press(const std::string& combination) {
    ASSERT_EQ(corvalen::testing::run_program({CORVALEN_XDOTOOL, "key", combination}), 0) << combination;
  }

  hotkeys::XcbHotkeys keys{std::getenv("DISPLAY")};
};

TEST_F(HotkeyRecordingTest, TheHotkeysStartPauseAndStopARecordingThatSaves) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_NO_FATAL_FAILURE(place_frame(QRect(100, 50, 290, 265)));
  colour_timer.start();
  press("ctrl+shift+F9");
  ASSERT_TRUE(pump_until([&] { return area_window().Button3->isEnabled(); })) << "Record by hotkey";
  const auto started = SteadyTime::now();
  pump_for(1000ms);
  press("ctrl+shift+F10");
  ASSERT_TRUE(pump_until([&] { return area_window().Button2->text() == "UnPause"; })) << "Pause by hotkey";
  const auto paused = SteadyTime::now();
  pump_for(700ms);
  press("ctrl+shift+F10");
  ASSERT_TRUE(pump_until([&] { return area_window().Button2->text() == "Pause"; })) << "UnPause by hotkey";
  const auto resumed = SteadyTime::now();
  pump_for(800ms);
  press("ctrl+shift+F9");
  ASSERT_TRUE(pump_until([&] { return form().WizardStep() == 3; })) << "Stop by hotkey";
  const auto stopped = SteadyTime::now();
  colour_timer.stop();
  EXPECT_TRUE(shown_texts().empty()) << shown_texts().front();

  const fs::path out = dir / "by keys.avi";
  save_as(form().RadioButton3, out);
  const testing::SavedFile saved = testing::decode_saved_file(out);
  EXPECT_EQ(saved.video_streams, 1);
  EXPECT_FALSE(saved.frames.empty());
  EXPECT_GE(saved.width, 270);  // the hole, padded to the compressor's blocks
  EXPECT_LT(saved.width, 274);
  EXPECT_NEAR(saved.video_end_s, seconds(paused - started) + seconds(stopped - resumed), 0.4);
}

TEST_F(HotkeyRecordingTest, AHotkeyAnotherProgramHoldsIsReportedOnceAndTheButtonsStillWork) {
  hotkeys::XcbHotkeys other(std::getenv("DISPLAY"));
  ASSERT_EQ(other.grab(1, *hotkeys::parse_key_combination("Ctrl+Shift+F9")), hotkeys::GrabResult::Grabbed);
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_EQ(shown_texts().size(), 1u);
  EXPECT_NE(shown_texts()[0].find("Another program already uses Ctrl+Shift+F9"), std::string::npos) << shown_texts()[0];

  ASSERT_NO_FATAL_FAILURE(place_frame(QRect(300, 200, 200, 200)));
  record();
  pump_for(500ms);
  press("ctrl+shift+F10");  // the other hotkey was free and works
  ASSERT_TRUE(pump_until([&] { return area_window().Button2->text() == "UnPause"; }));
  area_window().Button2->click();
  pump_for(300ms);
  stop();
  ASSERT_TRUE(pump_until([&] { return form().isActiveWindow(); }));  // the activation reloads the keys
  EXPECT_EQ(shown_texts().size(), 1u) << "reported once";

  const fs::path out = dir / "by buttons.avi";
  save_as(form().RadioButton3, out);
  const testing::SavedFile saved = testing::decode_saved_file(out);
  EXPECT_EQ(saved.video_streams, 1);
  EXPECT_FALSE(saved.frames.empty());
}

// A tray that comes after Corvalen, before or during a recording, gets the icon.
TEST_F(RecordingTest, ATrayStartedLaterGetsTheIcon) {
  for (const bool recording : {false, true}) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "a tray is already there";
    ASSERT_NO_FATAL_FAILURE(start(false));
    if (recording) {
      ASSERT_NO_FATAL_FAILURE(place_frame(QRect(300, 200, 290, 265)));
      record();
    }
    LiveControls& live = forms->Live;
    EXPECT_EQ(live.tray(), nullptr) << "recording " << recording;
    {
      corvalen::testing::ChildProcess tray_host({CORVALEN_TRAYER, "--edge", "bottom", "--align", "right", "--widthtype",
                                                 "pixel", "--width", "120", "--height", "24"});
      EXPECT_TRUE(pump_until([&] { return live.tray() && live.tray()->isVisible(); }, std::chrono::seconds(15)))
          << "no icon after the tray came, recording " << recording;
    }
    ASSERT_TRUE(pump_until([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, std::chrono::seconds(15)));
    if (recording) stop();
    forms.reset();
  }
}

// With a system tray on the desktop (trayer), its menu drives a recording
// and its icon and tooltip follow it.
TEST_F(RecordingTest, TheTrayMenuDrivesARecordingAndShowCorvalenBringsTheFrameBack) {
  corvalen::testing::ChildProcess tray_host({CORVALEN_TRAYER, "--edge", "bottom", "--align", "right", "--widthtype",
                                             "pixel", "--width", "120", "--height", "24"});
  ASSERT_TRUE(pump_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "trayer offered no tray";
  ASSERT_NO_FATAL_FAILURE(start(false));
  LiveControls& live = forms->Live;
  ASSERT_NE(live.tray(), nullptr);
  ASSERT_NO_FATAL_FAILURE(place_frame(QRect(300, 200, 290, 265)));
  const auto icon_image = [&] { return live.tray()->icon().pixmap(32, 32).toImage(); };
  // As a user does: open the menu, which brings its entries up to date, then choose.
  const auto choose = [&](QAction* action) {
    emit live.tray()->contextMenu()->aboutToShow();
    action->trigger();
  };
  const QImage idle = icon_image();

  choose(live.RecordAction);
  EXPECT_TRUE(area_window().Button3->isEnabled());
  EXPECT_EQ(live.tray_state(), LiveControls::TrayState::Recording);
  ASSERT_TRUE(pump_until([&] { return live.tray()->toolTip() == "Corvalen: recording 0:01"; }))
      << live.tray()->toolTip().toStdString();
  const QImage recording = icon_image();
  choose(live.PauseAction);
  EXPECT_EQ(area_window().Button2->text(), "UnPause");
  ASSERT_TRUE(pump_until([&] { return live.tray()->toolTip().startsWith("Corvalen: paused at 0:0"); }))
      << live.tray()->toolTip().toStdString();
  EXPECT_EQ(live.PauseAction->text(), "UnPause");
  const QImage paused = icon_image();
  EXPECT_NE(idle, recording);
  EXPECT_NE(recording, paused);
  EXPECT_NE(idle, paused);

  // Dragged off the screen, the frame comes back with Show Corvalen.
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  area_window().move(screen.right() + 500, screen.bottom() + 500);
  ASSERT_TRUE(pump_until([&] { return !screen.intersects(area_window().frameGeometry()); }));
  choose(live.ShowAction);
  ASSERT_TRUE(pump_until([&] { return screen.contains(area_window().frameGeometry()); }))
      << "the frame is still at " << area_window().frameGeometry().x() << ", " << area_window().frameGeometry().y();

  choose(live.PauseAction);
  pump_for(500ms);
  choose(live.StopAction);
  EXPECT_EQ(form().WizardStep(), 3);
  ASSERT_TRUE(pump_until([&] { return live.tray()->toolTip() == "Corvalen"; }));
  const fs::path out = dir / "by tray.avi";
  save_as(form().RadioButton3, out);
  const testing::SavedFile saved = testing::decode_saved_file(out);
  EXPECT_EQ(saved.video_streams, 1);
  EXPECT_FALSE(saved.frames.empty());
}

// What a recording killed `seconds` into its run leaves in the private
// directory: the recorder's own video file as the kill left it, the sound
// file with the sizes its header started with, and the marker.
// With `killed` false, a recording that was finished and whose save into
// `saving_to` was killed instead: the marker the save keeps is there, and
// the part of the file the save had written.
void leave_interrupted_recording(const fs::path& dir, int seconds, bool killed = true, const fs::path& saving_to = {}) {
  ensure_private_dir(dir);
  const fs::path video = dir / "temp.avi";
  write_recording_marker(dir, {std::chrono::system_clock::now(), true, saving_to});
  if (!saving_to.empty()) std::ofstream(avifile::partial_path(saving_to)) << "the start of a file";
  const corvalen::testing::PrivateHome home;
  const std::vector<std::string> command = {
      CORVALEN_RECORD, "--rect", "0,0,320,240", "--duration", killed ? "120" : std::to_string(seconds),
      "--period",      "100",    "--rate",      "10",         video.string()};
  if (!killed) {
    std::string output;
    ASSERT_EQ(corvalen::testing::run_program(home.command(command), &output), 0) << output;
    corvalen::testing::write_sample_wav(dir / "temp.wav", 44100, 2, 44100 * seconds);
    return;
  }
  corvalen::testing::ChildProcess recorder(home.command(command));
  std::error_code error;
  ASSERT_TRUE(corvalen::testing::wait_until(
      [&] { return fs::exists(video, error) && fs::file_size(video, error) >= 4096; }, 20s))
      << "the recording did not start";
  std::this_thread::sleep_for(std::chrono::seconds(seconds));  // what the recording holds
  ::kill(recorder.pid(), SIGKILL);
  ASSERT_TRUE(corvalen::testing::wait_until([&] { return !recorder.running(); }));
  corvalen::testing::write_sample_wav(dir / "temp.wav", 44100, 2, 44100 * seconds);
  std::fstream wav(dir / "temp.wav", std::ios::in | std::ios::out | std::ios::binary);
  const char zero[4] = {};
  wav.seekp(4).write(zero, 4);
  wav.seekp(40).write(zero, 4);  // the data size of a 44-byte header
}

// Where an interrupted recording was left, and how.
struct InterruptedCase {
  const char* name;
  const char* subdirectory;  //< under the recording directory; empty: in it
  bool killed;               //< the recording; else its save
};

class InterruptedRecordingTest : public RecordingTest, public ::testing::WithParamInterface<InterruptedCase> {};

TEST_P(InterruptedRecordingTest, IsOfferedRepairedAndSaved) {
  const fs::path place = *GetParam().subdirectory ? temp_dir / GetParam().subdirectory : temp_dir;
  if (place != temp_dir) ensure_private_dir(temp_dir);
  const fs::path out = dir / "kept.avi";
  ASSERT_NO_FATAL_FAILURE(
      leave_interrupted_recording(place, 3, GetParam().killed, GetParam().killed ? fs::path() : out));
  ASSERT_NO_FATAL_FAILURE(start(true));
  messages.queue_answer(MessageAnswer::Yes);
  form().offer_interrupted_recording();
  ASSERT_EQ(messages.shown().size(), 1u) << shown_texts().back();
  const std::string question = shown_texts().front();
  EXPECT_TRUE(question.starts_with("A recording was interrupted on ")) << question;
  EXPECT_THAT(question, ::testing::MatchesRegex(".* on [0-9]{4}-[0-9]{2}-[0-9]{2} at [0-9]{2}:[0-9]{2} "
                                                "\\(00:0[2-4]\\)\\. Keep it\\?"));
  EXPECT_EQ(messages.shown().front().buttons, MessageButtons::YesNo);
  EXPECT_FALSE(read_recording_marker(place)) << "the next start would ask again";
  EXPECT_FALSE(fs::exists(avifile::partial_path(out))) << "the killed save's part stays";
  EXPECT_EQ(form().WizardStep(), 3);
  EXPECT_TRUE(form().GroupBox4->isVisible());

  save_as(form().RadioButton3, out);
  EXPECT_EQ(shown_texts().size(), 1u) << shown_texts().back();
  const testing::SavedFile saved = testing::decode_saved_file(out);
  EXPECT_EQ(saved.video_streams, 1);
  EXPECT_EQ(saved.audio_streams, 1);
  // The screen does not change, so frames come at the key frames only (every
  // half second): the last one tells how much was kept.
  EXPECT_GE(saved.video_end_s, 1.5) << "less than the time before the last second";
  EXPECT_EQ(saved.pcm.size(), 44100u * 4 * 3);
  EXPECT_FALSE(read_recording_marker(place)) << "the saved recording would be offered again";
  if (place != temp_dir) {
    EXPECT_FALSE(fs::exists(place)) << "a saved run's directory stays behind";
  }
}

INSTANTIATE_TEST_SUITE_P(Places, InterruptedRecordingTest,
                         ::testing::Values(InterruptedCase{"killed_recording", "", true},
                                           InterruptedCase{"killed_command_line_run", "record-4242", true},
                                           InterruptedCase{"killed_save", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A corvalen-record run killed while it recorded straight into its AVI
// output leaves a directory whose marker names the file: the next start
// offers it, and repairs the file where it is.
TEST_F(RecordingTest, AKilledCommandLineRecordingIntoAnAviFileIsOfferedAndRepairedWhereItIs) {
  ensure_private_dir(temp_dir);
  const fs::path out = dir / "direct.avi";
  const corvalen::testing::PrivateHome home;
  corvalen::testing::ChildProcess recorder(home.command({CORVALEN_RECORD, "--rect", "0,0,320,240", "--duration", "120",
                                                         "--period", "100", "--rate", "10", out.string()}));
  const std::string run = "record-" + std::to_string(recorder.pid());
  std::error_code error;
  ASSERT_TRUE(corvalen::testing::wait_until([&] { return fs::file_size(out, error) >= 4096 && !error; }, 20s))
      << "the recording did not start";
  std::this_thread::sleep_for(3s);
  ::kill(recorder.pid(), SIGKILL);
  ASSERT_TRUE(corvalen::testing::wait_until([&] { return !recorder.running(); }));
  fs::rename(home.state_dir() / "corvalen" / run, temp_dir / run);  // beside ours, as on a real desktop

  ASSERT_NO_FATAL_FAILURE(start(false));
  messages.queue_answer(MessageAnswer::Yes);
  form().offer_interrupted_recording();
  const auto texts = shown_texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[0].starts_with("A recording into " + out.string() + " was interrupted on ")) << texts[0];
  EXPECT_THAT(texts[0], ::testing::EndsWith(". Repair it?"));
  EXPECT_TRUE(texts[1].starts_with("The recording is repaired in " + out.string() + " (00:0")) << texts[1];
  EXPECT_FALSE(fs::exists(temp_dir / run)) << "the next start would ask again";
  EXPECT_NE(form().WizardStep(), 3) << "nothing is left to save";
  const testing::SavedFile saved = testing::decode_saved_file(out);
  EXPECT_EQ(saved.video_streams, 1);
  EXPECT_GE(saved.video_end_s, 1.5) << "less than the time before the last second";
}

TEST_F(RecordingTest, AnInterruptedRecordingNotKeptStaysUntouchedAndTheMessageSaysWhere) {
  ASSERT_NO_FATAL_FAILURE(leave_interrupted_recording(temp_dir, 1));
  fs::resize_file(temp_dir / "temp.avi", 300);  // cut inside its header: no repair can help
  const std::vector<char> video = bytes_of(temp_dir / "temp.avi");
  const std::vector<char> sound = bytes_of(temp_dir / "temp.wav");
  ASSERT_NO_FATAL_FAILURE(start(true));
  for (const MessageAnswer answer : {MessageAnswer::No, MessageAnswer::Yes}) {
    SCOPED_TRACE(answer == MessageAnswer::Yes ? "Yes, but the file is beyond repair" : "No");
    write_recording_marker(temp_dir, {std::chrono::system_clock::now(), true});
    messages.clear();
    messages.queue_answer(answer);
    form().offer_interrupted_recording();
    ASSERT_EQ(messages.shown().size(), 2u);
    EXPECT_THAT(shown_texts().back(), ::testing::HasSubstr(temp_dir.string()));
    EXPECT_EQ(bytes_of(temp_dir / "temp.avi"), video);
    EXPECT_EQ(bytes_of(temp_dir / "temp.wav"), sound);
    EXPECT_EQ(form().WizardStep(), 0);
  }
  messages.clear();
  form().offer_interrupted_recording();
  EXPECT_TRUE(messages.shown().empty()) << "asked again: " << shown_texts().front();
}

TEST_F(RecordingTest, ASecondCopyRefusesToRecordIntoTheDirectoryInUse) {
  ensure_private_dir(temp_dir);
  const auto other_copy = DirectoryLock::try_take(temp_dir);
  ASSERT_TRUE(other_copy);
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_NO_FATAL_FAILURE(place_frame(QRect(100, 50, 290, 265)));
  record();
  pump_for(300ms);
  ASSERT_EQ(shown_texts().size(), 1u);
  EXPECT_EQ(shown_texts().front(), "Another Corvalen is using " + temp_dir.string() +
                                       " for its recording: this one can record once that one has ended.");
  EXPECT_EQ(cam.RecordThread.load(), nullptr);
  EXPECT_FALSE(fs::exists(temp_dir / "temp.avi"));
}

// A second area recording in the same run: after an enlarged frame's
// recording the frame comes back whole, at the size it recorded at, with its
// instructions, and takes clicks all over; Record cuts the hole again.
TEST_F(RecordingTest, ASecondAreaRecordingStartsFromAWholeFrame) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_NO_FATAL_FAILURE(place_frame(QRect(300, 200, 290, 265)));
  area_window().resize(351, 427);  // enlarged by its corner
  ASSERT_TRUE(pump_until([&] { return area_window().size() == QSize(351, 427); }));
  record();
  pump_for(400ms);
  stop();
  save_as(form().RadioButton4, std::nullopt);  // Delete
  form().Button3->click();                     // Restart
  form().Button3->click();                     // Next: the frame again
  ASSERT_TRUE(pump_until([&] { return area_window().isVisible(); }));

  ServerView server;
  const auto frame = static_cast<xcb_window_t>(area_window().winId());
  EXPECT_FALSE(server.shaped(frame)) << "the last recording's hole is still cut";
  EXPECT_EQ(area_window().size(), QSize(351, 427));
  for (const QLabel* label : {area_window().Label1, area_window().Label2, area_window().Label3, area_window().Label4}) {
    EXPECT_TRUE(label->isVisible()) << label->text().toStdString();
  }
  ASSERT_TRUE(pump_until([&] {
    const QPoint record_button = area_window().Button1->mapToGlobal(area_window().Button1->rect().center());
    return server.takes_clicks_at(frame, record_button) &&
           server.takes_clicks_at(frame, area_window().mapToGlobal(QPoint(145, 130)));
  })) << "clicks on the frame go through it";
  server.move_pointer(QPoint(0, 0));  // the checks left it over the hole, where the recording would draw it

  // The hole is cut again, where the frame now is, and only it is recorded.
  ASSERT_NO_FATAL_FAILURE(place_frame(QRect(300, 200, 290, 265)));
  record();
  // No window of the frame lies over the hole; the buttons sit in its bottom edge.
  EXPECT_FALSE(server.takes_clicks_at(frame, QPoint(300 + 145, 200 + 130)));
  const auto bottom_edge = static_cast<xcb_window_t>(area_window().Edges()[2]->winId());
  EXPECT_TRUE(
      server.takes_clicks_at(bottom_edge, area_window().Button3->mapToGlobal(area_window().Button3->rect().center())));
  pump_for(600ms);
  stop();
  const fs::path out = dir / "second.avi";
  save_as(form().RadioButton3, out);
  expect_hole_colours_only(testing::decode_saved_file(out), 270, 185);
}

// The frame bypasses the window manager, which so no longer keeps it on top.
// Window managers keep their windows under those that bypass them, but
// another program's window that bypasses them too (a menu, an on-screen
// display) raised over the frame goes under it again; and the program's own
// boxes, which the manager would keep under the frame, a question waiting for
// its answer or a notice, stay readable above it.
TEST_F(RecordingTest, TheFrameComesBackOverARaisedWindowButNotOverTheProgramsBoxes) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_NO_FATAL_FAILURE(place_frame(QRect(100, 50, 290, 265)));
  record();
  ServerView server;
  const QPoint on_band(120, 65);
  // Read afresh each time: on a slow machine the band's and edges' windows
  // and the buttons' place may still be settling when the recording starts.
  const auto frame_on_top = [&] {
    const auto band = static_cast<xcb_window_t>(area_window().winId());
    const auto bottom_edge = static_cast<xcb_window_t>(area_window().Edges()[2]->winId());
    const QPoint on_stop = area_window().Button3->mapToGlobal(area_window().Button3->rect().center());
    return server.takes_clicks_at(band, on_band) && server.takes_clicks_at(bottom_edge, on_stop);
  };
  ASSERT_TRUE(pump_until(frame_on_top, 10s));
  // The GUI's events do not run while a window is awaited over the frame: the
  // frame cannot have come back yet.
  const auto comes_over_band = [&](xcb_window_t window) {
    return corvalen::testing::wait_until([&] { return server.takes_clicks_at(window, on_band); });
  };
  {
    // Shown over the frame, as a new window is, then raised again.
    corvalen::testing::ColourWindow other(ScreenRect{50, 20, 600, 500}, kColours[1]);
    for (int raises = 0; raises < 2; ++raises) {
      if (raises > 0) other.raise();
      ASSERT_TRUE(comes_over_band(other.id())) << "the other window never came over the frame";
      EXPECT_TRUE(pump_until(frame_on_top)) << "the frame stayed under the other window";
    }
  }
  // A click on the band gives the frame the keyboard, which the window
  // manager does not.
  ASSERT_EQ(corvalen::testing::run_program({CORVALEN_XDOTOOL, "mousemove", "120", "65", "click", "1"}), 0);
  EXPECT_TRUE(pump_until([&] { return area_window().isActiveWindow(); })) << "the band never took the keyboard";

  for (const Qt::WindowModality modality : {Qt::ApplicationModal, Qt::NonModal}) {
    SCOPED_TRACE(modality == Qt::NonModal ? "notice" : "question");
    QMessageBox box(QMessageBox::Information, "Corvalen", "A box over the frame's band", QMessageBox::Ok, nullptr,
                    Qt::Dialog | Qt::WindowStaysOnTopHint);
    box.setWindowModality(modality);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.move(170, 40);
    box.show();
    ASSERT_TRUE(pump_until([&] { return box.isVisible() && box.frameGeometry().contains(QPoint(200, 65)); }));
    const QPoint on_box_and_band(box.frameGeometry().center().x(), 65);
    const auto box_window = static_cast<xcb_window_t>(box.winId());
    ASSERT_TRUE(pump_until([&] { return server.takes_clicks_at(box_window, on_box_and_band); }))
        << "the box stayed under the frame";
    pump_for(600ms);  // checks of the stacking come and go
    EXPECT_TRUE(server.takes_clicks_at(box_window, on_box_and_band)) << "the frame went over the box";
    // The window manager raises its window to right under the box, over the frame.
    box.hide();
  }
  stop();
  save_as(form().RadioButton4, std::nullopt);  // Delete
}

// Every way through step 0 leads to a frame wholly on the screen, its caption
// too, that the user can still stretch.
enum class Through { ConfigSave, ConfigCancel, GeneralSave, GeneralCancel, FrameClosed, Restart, WindowMode };

struct PlacementCase {
  const char* name;
  Through path;
};

class FramePlacementTest : public RecordingTest, public ::testing::WithParamInterface<PlacementCase> {
protected:
  void go_through_step0(Through path) {
    TForm2& f = form();
    switch (path) {
      case Through::ConfigSave:
      case Through::ConfigCancel:
        f.ConfigureVideo1->trigger();
        (path == Through::ConfigSave ? f.ButtonConfig : f.Button7)->click();
        break;
      case Through::GeneralSave:
      case Through::GeneralCancel:
        f.General1->trigger();
        (path == Through::GeneralSave ? f.Button9 : f.Button8)->click();
        break;
      case Through::FrameClosed:
        f.Button3->click();
        ASSERT_TRUE(pump_until([&] { return area_window().isVisible(); }));
        area_window().close();
        break;
      case Through::Restart:
        f.Button3->click();
        ASSERT_TRUE(pump_until([&] { return area_window().isVisible(); }));
        record();
        pump_for(300ms);
        stop();
        save_as(f.RadioButton4, std::nullopt);
        f.Button3->click();
        break;
      case Through::WindowMode:
        // The strip was last at the screen's bottom edge, under a window.
        f.RadioButton2->setChecked(true);
        f.Button3->click();
        area_window().move(1700, 1060);
        f.Button4->click();
        f.RadioButton1->setChecked(true);
        break;
    }
  }
};

TEST_P(FramePlacementTest, TheFrameComesUpWhollyOnTheScreen) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_NO_FATAL_FAILURE(go_through_step0(GetParam().path));
  ASSERT_EQ(form().WizardStep(), 0);
  form().Button3->click();
  ASSERT_TRUE(pump_until([&] { return area_window().isVisible(); }));
  const auto frame = static_cast<WindowId>(area_window().winId());
  const ScreenSize screen = windows.screen_size();
  std::optional<ScreenRect> outer;
  const bool on_screen = pump_until([&] {
    outer = windows.outer_rect(frame);
    return outer && outer->top < area_window().geometry().top() && outer->left >= 0 && outer->top >= 0 &&
           outer->right <= screen.width && outer->bottom <= screen.height;
  });
  ASSERT_TRUE(outer.has_value());
  EXPECT_TRUE(on_screen) << "the frame lies at " << outer->left << ", " << outer->top << " to " << outer->right << ", "
                         << outer->bottom;
  // Brought down onto the screen, not also pushed aside, as when the
  // window's inside was put where the frame's corner belongs, a pixel
  // further left each settling round. (The strip's frame is moved aside
  // as well, by as much as the window manager's frame decides.)
  if (GetParam().path != Through::WindowMode) {
    pump_for(600ms);
    EXPECT_GE(area_window().geometry().left(), 308) << "the frame is first put at 308 across";
  }
  EXPECT_EQ(area_window().borderStyle(), area::TForm5::BorderStyle::Sizeable);
  EXPECT_NE(area_window().minimumSize(), area_window().maximumSize());
}

INSTANTIATE_TEST_SUITE_P(Paths, FramePlacementTest,
                         ::testing::Values(PlacementCase{"ConfigurationSave", Through::ConfigSave},
                                           PlacementCase{"ConfigurationCancel", Through::ConfigCancel},
                                           PlacementCase{"GeneralSave", Through::GeneralSave},
                                           PlacementCase{"GeneralCancel", Through::GeneralCancel},
                                           PlacementCase{"FrameClosed", Through::FrameClosed},
                                           PlacementCase{"Restart", Through::Restart},
                                           PlacementCase{"AfterTheStripAtTheBottom", Through::WindowMode}),
                         [](const auto& info) { return std::string(info.param.name); });

// The name typed in the real save dialog is the name written, whatever it
// holds; no character of it runs a command, also not in the opener.
class SaveNameTest : public RecordingTest {
protected:
  // In the save dialog, once it shows: goes to the folder, types the name and
  // presses Save.
  void type_when_asked(const fs::path& folder, const QString& name) {
    auto* typist = new QTimer(&form());
    typist->setInterval(20);
    const QString folder_text = QString::fromStdString(folder.string());
    QObject::connect(typist, &QTimer::timeout, [typist, folder_text, name] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      auto* edit = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
      if (!edit) return;
      typist->stop();
      typist->deleteLater();
      dialog->setDirectory(folder_text);
      edit->setText(name);
      dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    });
    typist->start();
  }
};

TEST_F(SaveNameTest, EachNameIsWrittenExactlyAsTyped) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  // The real dialogs and the real opener, which writes down its arguments.
  QtFileDialogs real_dialogs;
  const fs::path opened = dir / "opened";
  const fs::path opener = dir / "opener";
  // Written aside and renamed, so that the test never reads a file the
  // opener has created but not yet filled.
  std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << opened.string()
                        << ".part' && mv '" << opened.string() << ".part' '" << opened.string() << "'\n";
  fs::permissions(opener, fs::perms::owner_all);
  shell::DesktopShell desktop(opener.string());
  forms.reset();
  forms = std::make_unique<CorvalenForms>(MainWindowServices{messages, errors, desktop, cam_options, real_dialogs,
                                                             dir / "corvalen.ini", "", &cam, &tracker, &windows, &sound,
                                                             temp_dir});
  form().show();
  ASSERT_TRUE(pump_until([&] { return form().isActiveWindow(); })) << "the main window never became active";
  ASSERT_FALSE(form().CheckBox1->isChecked());
  ASSERT_NO_FATAL_FAILURE(place_frame(QRect(300, 200, 200, 200)));
  record();
  pump_for(300ms);
  stop();

  const fs::path quoted_folder = dir / "my \"best\" clips";
  fs::create_directory(quoted_folder);
  // Where a command hidden in a name would leave its trace.
  const fs::path work = dir / "work";
  fs::create_directory(work);
  struct InFolder {
    fs::path before = fs::current_path();
    explicit InFolder(const fs::path& folder) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(before); }
  } in_work(work);
  struct NameCase {
    std::string typed;
    fs::path expected;
  };
  const std::vector<NameCase> cases = {
      {"say \"hi\" now", dir / "say \"hi\" now.avi"},
      {(quoted_folder / "q").string(), quoted_folder / "q.avi"},
      {"two  spaces and; semicolon", dir / "two  spaces and; semicolon.avi"},
      {"$(touch pwned)", dir / "$(touch pwned).avi"},
      {"`touch pwned` x", dir / "`touch pwned` x.avi"},
      {"-rf", dir / "-rf.avi"},
      {"Café 日本", dir / "Café 日本.avi"},
  };
  for (const NameCase& c : cases) {
    fs::remove(opened);
    form().resume_at_save_options();
    form().RadioButton5->setChecked(true);
    type_when_asked(dir.path(), QString::fromStdString(c.typed));
    form().Button3->click();
    EXPECT_TRUE(fs::exists(c.expected)) << c.typed << " was not written as " << c.expected;
    ASSERT_TRUE(pump_until([&] { return fs::exists(opened); })) << c.typed << ": the opener never ran";
    std::ifstream in(opened);
    const std::string arguments(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(arguments, c.expected.string() + "\n") << c.typed;
    EXPECT_EQ(form().ResultText->text().remove(QChar(0x200B)).toStdString(),
              "The recording was saved as:\n" + c.expected.string());
  }
  EXPECT_FALSE(fs::exists(work / "pwned")) << "a name ran a command";
  EXPECT_TRUE(shown_texts().empty()) << shown_texts().front();
}

namespace screen_pattern {

// A pattern in which every pixel tells its place on the screen, so that a
// picture from the wrong place, or with any of the frame in it, differs.
Rgb pattern_at(int x, int y) {
  return {static_cast<std::uint8_t>(x & 0xFF), static_cast<std::uint8_t>(y & 0xFF),
          static_cast<std::uint8_t>(((x >> 8) << 4 | (y >> 8)) & 0xFF)};
}

// A window over the whole screen, below the program's windows, whose
// background is the pattern: the server draws it again wherever it shows.
class PatternWindow {
public:
  PatternWindow() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot open the test display");
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const int width = screen->width_in_pixels;
    const int height = screen->height_in_pixels;
    const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
    xcb_create_pixmap(connection_, screen->root_depth, pixmap, screen->root, width, height);
    const xcb_gcontext_t gc = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc, pixmap, 0, nullptr);
    constexpr int kRows = 16;  // one request stays under the server's limit
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(width) * 4 * kRows);
    for (int top = 0; top < height; top += kRows) {
      const int count = std::min(kRows, height - top);
      for (int y = 0; y < count; ++y) {
        for (int x = 0; x < width; ++x) {
          const Rgb c = pattern_at(x, top + y);
          std::uint8_t* bgrx = &rows[(static_cast<std::size_t>(y) * width + x) * 4];
          bgrx[0] = c.blue;
          bgrx[1] = c.green;
          bgrx[2] = c.red;
          bgrx[3] = 0;
        }
      }
      xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, count, 0, top, 0, screen->root_depth,
                    static_cast<std::uint32_t>(width * 4 * count), rows.data());
    }
    window_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {pixmap, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(connection_, window_);
    xcb_free_gc(connection_, gc);
    xcb_free_pixmap(connection_, pixmap);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  ~PatternWindow() { xcb_disconnect(connection_); }
  PatternWindow(const PatternWindow&) = delete;
  PatternWindow& operator=(const PatternWindow&) = delete;

private:
  xcb_connection_t* connection_;
  xcb_window_t window_ = 0;
};

// Every frame shows exactly the pattern of the screen rectangle it was taken
// from: nothing of the frame window, of a box, or of another place.
void expect_screen_under(const testing::SavedFile& saved, const ScreenRect& rect) {
  // The size the coder takes may be rounded up; only the rectangle counts.
  ASSERT_GE(saved.width, width_of(rect));
  ASSERT_GE(saved.height, height_of(rect));
  ASSERT_FALSE(saved.frames.empty());
  for (std::size_t f = 0; f < saved.frames.size(); ++f) {
    int differing = 0;
    std::string first;
    for (int y = 0; y < height_of(rect); ++y) {
      for (int x = 0; x < width_of(rect); ++x) {
        const std::uint8_t* rgb = &saved.frames[f][(static_cast<std::size_t>(y) * saved.width + x) * 3];
        const Rgb want = pattern_at(rect.left + x, rect.top + y);
        if (Rgb{rgb[0], rgb[1], rgb[2]} == want) continue;
        if (differing++ == 0) {
          first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + std::to_string(rgb[0]) + " " +
                  std::to_string(rgb[1]) + " " + std::to_string(rgb[2]);
        }
      }
    }
    EXPECT_EQ(differing, 0) << "frame " << f << " differs from the screen under the hole, first " << first;
  }
}

// So that the frames can be compared with the screen pixel for pixel.
void use_lossless_coder(capture::TScreenCam& cam) {
  cam.EnumCompressors();
  int lossless = -1;
  for (int i = 0; i < cam.CompressorCount; ++i) {
    if (cam.Compressors[i].fccHandler == video::make_fourcc("FFV1")) lossless = i;
  }
  ASSERT_NE(lossless, -1);
  cam.SelectedCompressor = lossless;
}

QMessageBox* shown_box() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  }
  return nullptr;
}

// One run at the scale the environment sets; ScaledDesktops starts it once
// for each case, as a program of its own, since Qt reads the scale once.
class ScaledRecordingTest : public RecordingTest {
protected:
  static void SetUpTestSuite() {
    if (const char* dpi = std::getenv("CORVALEN_TEST_XFT_DPI")) corvalen::testing::set_xft_dpi(dpi);
    RecordingTest::SetUpTestSuite();
  }
};

TEST_F(ScaledRecordingTest, TheHoleIsRecordedPixelForPixel) {
  const char* expected_scale = std::getenv("CORVALEN_TEST_EXPECTED_SCALE");
  if (!expected_scale) GTEST_SKIP() << "started by ScaledDesktops, with a scale set";
  const PatternWindow pattern;
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_NO_FATAL_FAILURE(use_lossless_coder(cam));
  // Placed as place_frame() does; at a fractional scale Qt may read the size
  // back a pixel smaller than it asked for, and the frame is taken as it is.
  area_window().setGeometry(QRect(100, 50, 290, 265));
  form().RadioButton1->setChecked(true);
  form().Button3->click();
  ASSERT_TRUE(pump_until([&] { return area_window().isVisible(); }));
  pump_for(200ms);
  const area::DeviceScale scale = area_window().Scale();
  ASSERT_DOUBLE_EQ(scale.factor, std::atof(expected_scale));

  record();
  const ScreenRect rect = form().CaptureRect;
  pump_for(600ms);
  // Read once the window manager has taken on the frame's new native window.
  const auto corner = windows.outer_rect(static_cast<WindowId>(area_window().winId()));
  ASSERT_TRUE(corner);
  const QSize size = area_window().OuterBounds().size();
  EXPECT_EQ(rect, area::CaptureRectOfFrame(corner->left, corner->top, size.width(), size.height(), scale));
  stop();
  ASSERT_TRUE(pump_until([&] { return cam.RecordThread.load() == nullptr; }));
  EXPECT_TRUE(shown_texts().empty()) << shown_texts().front();

  const testing::SavedFile saved = testing::decode_saved_file(temp_dir / "temp.avi");
  expect_screen_under(saved, rect);
}

// Window mode at the same scale: the strip of buttons lies right under the
// chosen window, in the X server's pixels.
TEST_F(ScaledRecordingTest, TheStripLiesUnderTheChosenWindow) {
  if (!std::getenv("CORVALEN_TEST_EXPECTED_SCALE")) GTEST_SKIP() << "started by ScaledDesktops, with a scale set";
  const std::string title = "Window to record";
  {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, colours->id(), XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
  }
  ASSERT_NO_FATAL_FAILURE(start(false));
  form().RadioButton2->setChecked(true);
  form().Button3->click();
  form().FindWindowTitles();
  const auto listed = form().ListBox1->findItems(QString::fromStdString(title), Qt::MatchExactly);
  ASSERT_EQ(listed.size(), 1);
  form().ListBox1->setCurrentItem(listed.front());
  form().Button3->click();
  ASSERT_TRUE(pump_until([&] { return area_window().isVisible() && !form().isVisible(); }));
  const auto window = windows.outer_rect(colours->id());
  ASSERT_TRUE(window);
  EXPECT_EQ(form().CaptureRect, *window);
  std::optional<QPoint> strip;
  const QPoint under(window->left, window->bottom);
  EXPECT_TRUE(pump_until([&] {
    strip = viewable_window_position(area_window().winId());
    return strip && (*strip - under).manhattanLength() <= 1;
  })) << "the strip is at "
      << (strip ? strip->x() : -1) << "," << (strip ? strip->y() : -1) << ", not under the window at " << under.x()
      << "," << under.y();
}

using corvalen::testing::ScaleCase;

class ScaledDesktops : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaledDesktops, TheHoleIsRecordedPixelForPixelAndTheStripLiesUnderTheWindow) {
  const ScaleCase& c = GetParam();
  std::string output;
  const int status = corvalen::testing::run_own_cases(
      {c.setting, std::string("CORVALEN_TEST_EXPECTED_SCALE=") + c.factor}, "ScaledRecordingTest.*", output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 2 tests"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaledDesktops,
                         ::testing::Values(ScaleCase{"QtScaleFactor1", "QT_SCALE_FACTOR=1", "1"},
                                           ScaleCase{"QtScaleFactor1_25", "QT_SCALE_FACTOR=1.25", "1.25"},
                                           ScaleCase{"QtScaleFactor1_5", "QT_SCALE_FACTOR=1.5", "1.5"},
                                           ScaleCase{"QtScaleFactor2", "QT_SCALE_FACTOR=2", "2"},
                                           ScaleCase{"ScreenScaleFactors1_25", "QT_SCREEN_SCALE_FACTORS=1.25", "1.25"},
                                           ScaleCase{"ScreenScaleFactors1_5", "QT_SCREEN_SCALE_FACTORS=1.5", "1.5"},
                                           ScaleCase{"ScreenScaleFactors2", "QT_SCREEN_SCALE_FACTORS=2", "2"},
                                           ScaleCase{"XftDpi96", "CORVALEN_TEST_XFT_DPI=96", "1"},
                                           ScaleCase{"XftDpi120", "CORVALEN_TEST_XFT_DPI=120", "1.25"},
                                           ScaleCase{"XftDpi144", "CORVALEN_TEST_XFT_DPI=144", "1.5"},
                                           ScaleCase{"XftDpi192", "CORVALEN_TEST_XFT_DPI=192", "2"}),
                         [](const ::testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

// With no sound server the sound recorder's notice comes up while the frame
// records: beside it, as the program shows its boxes, and the recording goes
// on; no frame shows any of the box.
TEST_F(RecordingTest, WithNoSoundServerTheNoticeStaysOutOfTheRecording) {
  const corvalen::testing::ScopedEnv no_server("PULSE_SERVER", "unix:" + (dir / "no-server").string());
  routed.route_to(boxes);
  boxes.keep_clear([this] { return form().area_to_keep_clear(); });
  const PatternWindow pattern;
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_NO_FATAL_FAILURE(use_lossless_coder(cam));
  // Over the middle of the screen, where a box would open by itself.
  ASSERT_NO_FATAL_FAILURE(place_frame(QRect(560, 290, 800, 500)));
  record();
  const ScreenRect rect = form().CaptureRect;
  ASSERT_TRUE(area::to_qrect(rect).contains(QPoint(960, 540)));
  QMessageBox* notice = nullptr;
  ASSERT_TRUE(pump_until([&] { return (notice = shown_box()) != nullptr; })) << "no notice came up";
  EXPECT_EQ(notice->text().toStdString(), "Cannot start default recording device!");
  // The recording's own time, not a span of ours: a busy machine may grab late.
  EXPECT_TRUE(pump_until(
      [&] {
        const auto figures = form().live_figures();
        return figures && figures->recorded_ms >= 700;
      },
      10s))
      << "the recording did not go on";
  EXPECT_NE(cam.RecordThread.load(), nullptr) << "the recording did not go on";
  stop();
  ASSERT_TRUE(pump_until([&] { return cam.RecordThread.load() == nullptr; }));
  notice->close();
  const testing::SavedFile saved = testing::decode_saved_file(temp_dir / "temp.avi");
  EXPECT_GT(saved.video_end_s, 0.5) << "the recording did not go on";
  expect_screen_under(saved, rect);
}

// Run by SeveralMonitors, as a program of its own, on a desktop of several
// monitors that it lays out.
class MonitorRecordingTest : public RecordingTest {
protected:
  void SetUp() override {
    if (!std::getenv("CORVALEN_TEST_MONITORS")) GTEST_SKIP() << "started by SeveralMonitors, on several monitors";
    RecordingTest::SetUp();
    monitors = windows.monitors();
    ASSERT_EQ(monitors.size(), static_cast<std::size_t>(std::atoi(std::getenv("CORVALEN_TEST_MONITORS"))));
    // Whole monitors are recorded: the pointer is on one of them.
    cam.recordCursor = false;
  }

  // The frame shown (step 1) and moved onto the monitor, as the user drags
  // it there: where the window manager first puts a window shown on another
  // monitor than its last is up to it.
  void move_frame_to(const QRect& bounds) {
    area_window().setGeometry(bounds);
    form().RadioButton1->setChecked(true);
    form().Button3->click();
    // Once the window manager has placed it, the server's word counts.
    const auto on_server = [&] { return viewable_window_position(area_window().winId()); };
    // At a fractional scale Qt may read the size back a pixel smaller than it
    // asked for: only the place counts.
    const auto in_place = [&] {
      const area::DeviceScale scale = area_window().Scale();
      return on_server() == QPoint(scale.to_device_x(bounds.x()), scale.to_device_y(bounds.y())) &&
             area_window().geometry().topLeft() == bounds.topLeft();
    };
    ASSERT_TRUE(pump_until([&] { return area_window().isVisible() && on_server(); }));
    ASSERT_TRUE(pump_until([&] {
      if (!in_place()) area_window().setGeometry(bounds);
      return in_place();
    }));
    pump_for(200ms);
    const QRect now = area_window().geometry();
    const QPoint server = on_server().value_or(QPoint(-1, -1));
    ASSERT_TRUE(in_place()) << "the frame was moved from " << bounds.x() << "," << bounds.y() << " to " << now.x()
                            << "," << now.y() << " " << now.width() << "x" << now.height() << ", on the server "
                            << server.x() << "," << server.y() << " at scale " << area_window().Scale().factor;
  }

  static const QScreen* screen_named(const std::string& name) {
    for (const QScreen* screen : QGuiApplication::screens()) {
      if (screen->name().toStdString() == name) return screen;
    }
    return nullptr;
  }

  // Stops, reads the recording, deletes it and leaves the wizard at step 0.
  testing::SavedFile stop_and_read() {
    stop();
    EXPECT_TRUE(pump_until([&] { return cam.RecordThread.load() == nullptr; }));
    testing::SavedFile saved = testing::decode_saved_file(temp_dir / "temp.avi");
    save_as(form().RadioButton4, std::nullopt);  // Delete
    form().Button3->click();                     // Restart
    return saved;
  }

  std::vector<Monitor> monitors;
};

// The frame placed on each monitor in turn, wherever that monitor lies, stays
// there and records the pixels under its hole on that monitor.
TEST_F(MonitorRecordingTest, TheFrameOnEachMonitorRecordsThatMonitor) {
  const PatternWindow pattern;
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_NO_FATAL_FAILURE(use_lossless_coder(cam));
  for (const Monitor& monitor : monitors) {
    SCOPED_TRACE(monitor.name);
    // In Qt's pixels, which may be larger than the server's.
    const QScreen* screen = screen_named(monitor.name);
    ASSERT_NE(screen, nullptr);
    const QPoint corner = screen->geometry().topLeft() + QPoint(20, 40);
    ASSERT_NO_FATAL_FAILURE(move_frame_to(QRect(corner, QSize(290, 265))));
    record();
    const ScreenRect rect = form().CaptureRect;
    EXPECT_TRUE(area::to_qrect(monitor.rect).contains(area::to_qrect(rect)));
    pump_for(600ms);
    const testing::SavedFile saved = stop_and_read();
    expect_screen_under(saved, rect);
    EXPECT_TRUE(shown_texts().empty()) << shown_texts().front();
  }
}

// Each monitor is listed first in Record Window; chosen, it is recorded whole,
// at its own size, and the strip waits on another monitor.
TEST_F(MonitorRecordingTest, AWholeMonitorIsListedAndRecordedAtItsSize) {
  const PatternWindow pattern;
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_NO_FATAL_FAILURE(use_lossless_coder(cam));
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Monitor& monitor = monitors[i];
    SCOPED_TRACE(monitor.name);
    form().RadioButton2->setChecked(true);
    form().Button3->click();
    form().FindWindowTitles();
    ASSERT_GE(form().ListBox1->count(), static_cast<int>(monitors.size()));
    const std::string entry = "Screen: " + monitor.name + " " + std::to_string(width_of(monitor.rect)) + "x" +
                              std::to_string(height_of(monitor.rect));
    EXPECT_EQ(form().ListBox1->item(static_cast<int>(i))->text().toStdString(), entry);
    form().ListBox1->setCurrentRow(static_cast<int>(i));
    form().Button3->click();
    ASSERT_TRUE(pump_until([&] { return area_window().isVisible() && !form().isVisible(); }));
    EXPECT_EQ(form().CaptureRect, monitor.rect);
    std::optional<ScreenRect> strip;
    EXPECT_TRUE(pump_until([&] {
      strip = windows.outer_rect(static_cast<WindowId>(area_window().winId()));
      return strip && !area::to_qrect(monitor.rect).intersects(area::to_qrect(*strip));
    })) << "the strip lies on the recorded monitor, at "
        << (strip ? strip->left : -1) << "," << (strip ? strip->top : -1);
    record();
    pump_for(600ms);
    const testing::SavedFile saved = stop_and_read();
    EXPECT_EQ(saved.width, width_of(monitor.rect));
    EXPECT_EQ(saved.height, height_of(monitor.rect));
    expect_screen_under(saved, monitor.rect);
    EXPECT_TRUE(shown_texts().empty()) << shown_texts().front();
  }
}

// Last of the three: it leaves the desktop a monitor short.
TEST_F(MonitorRecordingTest, AMonitorUnpluggedBeforeNextIsToldAndTheListShowsAgain) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  const Monitor& unplugged = monitors.back();
  const std::string entry = "Screen: " + unplugged.name + " " + std::to_string(width_of(unplugged.rect)) + "x" +
                            std::to_string(height_of(unplugged.rect));
  form().RadioButton2->setChecked(true);
  form().Button3->click();
  form().FindWindowTitles();
  const auto listed = form().ListBox1->findItems(QString::fromStdString(entry), Qt::MatchExactly);
  ASSERT_EQ(listed.size(), 1);
  form().ListBox1->setCurrentItem(listed.front());
  ASSERT_EQ(corvalen::testing::run_program({CORVALEN_XRANDR, "--output", unplugged.name, "--off"}), 0);
  form().Button3->click();

  ASSERT_EQ(shown_texts().size(), 1u);
  EXPECT_EQ(shown_texts()[0],
            "The screen \"" + unplugged.name + "\" is no longer there. Choose another from the list.");
  EXPECT_EQ(form().WizardStep(), 1);
  EXPECT_FALSE(form().GroupBox3->isHidden());
  EXPECT_TRUE(form().ListBox1->findItems(QString::fromStdString(entry), Qt::MatchExactly).isEmpty());
  EXPECT_FALSE(area_window().isVisible());
}

struct MonitorLayoutCase {
  const char* name;
  std::vector<corvalen::testing::MonitorPlacement> monitors;
  std::string scale = "QT_SCALE_FACTOR=1";  // VARIABLE=value for the program's environment
};

void PrintTo(const MonitorLayoutCase& c, std::ostream* out) {
  *out << c.name;
}

class SeveralMonitors : public ::testing::TestWithParam<MonitorLayoutCase> {};

TEST_P(SeveralMonitors, EachMonitorRecordsItsOwnPixelsThroughTheFrameAndWhole) {
  corvalen::testing::DummyXServer server;
  server.set_monitors(GetParam().monitors);
  std::string output;
  const int status =
      corvalen::testing::run_own_cases({GetParam().scale, "CORVALEN_TEST_DISPLAY=" + server.display(),
                                        "CORVALEN_TEST_MONITORS=" + std::to_string(GetParam().monitors.size())},
                                       "MonitorRecordingTest.*", output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 3 tests"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SeveralMonitors,
    ::testing::Values(MonitorLayoutCase{"TwoSideBySide", {{0, 0, 1280, 1024, true}, {1280, 0, 1920, 1200}}},
                      // Left of and above the primary, which lies away from the desktop's corner.
                      MonitorLayoutCase{"ThreeOneLeftOneAbove",
                                        {{800, 768, 1280, 1024, true}, {0, 868, 800, 600}, {800, 0, 1024, 768}}},
                      // A laptop's screen at twice the scale beside a monitor at one.
                      MonitorLayoutCase{"TwoAtScales2And1",
                                        {{0, 0, 1920, 1200, true}, {1920, 0, 1280, 1024}},
                                        "QT_SCREEN_SCALE_FACTORS=DUMMY0=2;DUMMY1=1"},
                      MonitorLayoutCase{
                          "TwoAtScale1_5", {{0, 0, 1920, 1200, true}, {1920, 0, 1280, 1024}}, "QT_SCALE_FACTOR=1.5"}),
    [](const ::testing::TestParamInfo<MonitorLayoutCase>& info) { return std::string(info.param.name); });

}  // namespace screen_pattern

}  // namespace
}  // namespace corvalen::app
