// Start-up: the application object, the services, the windows, the loop.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QSocketNotifier>
#include <QTimer>

#include "app/application.h"
#include "app/error_display.h"
#include "app/file_dialogs.h"
#include "app/forms.h"
#include "app/screen_cam_options.h"
#include "app/user_guide.h"
#include "capture/clock.h"
#include "capture/screen_cam.h"
#include "capture/video/ffmpeg_video_services.h"
#include "platform/hotkeys/xcb_hotkeys.h"
#include "platform/ini/ini_file.h"
#include "platform/notify/desktop_notifier.h"
#include "platform/portal/portal_screen_layer.h"
#include "platform/qt/event_loop_wait.h"
#include "platform/qt/qt_gui_steps.h"
#include "platform/qt/qt_message_service.h"
#include "platform/screen/screen_choice.h"
#include "platform/shell/shell.h"
#include "platform/sound/pulse_sound_layer.h"
#include "platform/wm/xcb_window_system.h"
#include "platform/x11/monitors.h"
#include "platform/x11/plain_notice.h"
#include "platform/x11/x11_screen_layer.h"
#include "settings/stored_settings.h"

namespace {

struct Arguments {
  std::optional<std::filesystem::path> settings_path;
  std::optional<corvalen::ScreenLayerChoice> screen;
  bool help = false;
  std::string error;
};

Arguments parse_arguments(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      args.help = true;
    } else if (arg == "--settings" && i + 1 < argc) {
      args.settings_path = argv[++i];
    } else if (arg.starts_with("--settings=")) {
      args.settings_path = arg.substr(std::strlen("--settings="));
    } else if (arg == "--screen" || arg.starts_with("--screen=")) {
      const std::string value = arg == "--screen" ? (i + 1 < argc ? argv[++i] : "") : arg.substr(9);
      args.screen = corvalen::screen_layer_choice_from_text(value);
      if (!args.screen) args.error = "--screen wants auto, x11 or portal";
    } else if (!arg.starts_with("-")) {
      continue;  // left to Qt's own options
    } else if (arg.starts_with("--settings")) {
      args.error = "--settings needs a file name";
    }
  }
  return args;
}

std::filesystem::path settings_path(const Arguments& args) {
  if (args.settings_path) return *args.settings_path;
  auto path = corvalen::settings::user_settings_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  if (path.empty()) path = "corvalen.ini";
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);  // a failure shows at the first write
  return path;
}

// The screen layer: the X display's, or on a Wayland desktop its
// screen-sharing portal. The windows are on the X display either way (on
// Wayland through Xwayland, where they know their place on the screen), so
// a missing display is a clear refusal before Qt would abort for want of one.
// The display is there, but the program cannot draw on its screen: said on
// standard error and, for a program started from a menu, in a notice the X
// server draws itself.
class ScreenRefused : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

std::unique_ptr<corvalen::ScreenLayer> open_screen(const Arguments& args, const std::filesystem::path& settings_file,
                                                   bool& through_portal) {
  using namespace corvalen;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) throw std::runtime_error("no X display to show its windows on (DISPLAY is not set)");
  auto x11 = std::make_unique<X11ScreenLayer>(X11ScreenLayer::Options{display, true});
  // Qt's painting fails on fewer bits than that; the engine alone copes.
  constexpr int kLeastBitsPerPixel = 15;
  if (const int bits = x11->bits_per_pixel(); bits < kLeastBitsPerPixel) {
    throw ScreenRefused("Corvalen needs a screen with " + std::to_string(kLeastBitsPerPixel) +
                        " bits per pixel or more; this one has " + std::to_string(bits) +
                        ". corvalen-record can record it.");
  }
  const ini::IniFile settings(settings_file);
  const ScreenLayerChoice choice = args.screen.value_or(
      screen_layer_choice_from_text(settings::screen_layer_text(settings)).value_or(ScreenLayerChoice::Automatic));
  through_portal = records_through_portal(choice, std::getenv("WAYLAND_DISPLAY"));
  if (!through_portal) return x11;
  portal::PortalScreenLayer::Options options;
  options.width = x11->width();
  options.height = x11->height();
  // The desktop shares one monitor, which the windows' coordinates place.
  options.monitors = [display = std::string(display)] { return corvalen::x11::read_display_monitors(display); };
  options.portal.restore_token = settings::portal_restore_token(settings);
  options.keep_restore_token = [settings_file](const std::string& token) {
    try {
      ini::IniFile file(settings_file);
      settings::write_portal_restore_token(file, token);
    } catch (const std::runtime_error&) {
      // Without the token the desktop asks again next time; nothing else is lost.
    }
  };
  // The desktop's dialog may stay up for minutes; the windows keep painting meanwhile.
  options.wait_for_answer = wait_with_event_loop;
  return std::make_unique<portal::PortalScreenLayer>(options);
}

// Xwayland lists its own windows only; the page says where the others go.
void note_native_windows(corvalen::app::TForm2& form) {
  auto* note = new QLabel(QCoreApplication::translate("corvalen::app::TForm2",
                                                      "Native Wayland windows are not listed: record them with "
                                                      "\"Record Area (Simple)\"."),
                          form.GroupBox3);
  note->setWordWrap(true);
  form.GroupBox3->layout()->addWidget(note);
}

// The desktop's global hotkeys; without a connection for them the program
// still runs, driven by its buttons.
std::unique_ptr<corvalen::hotkeys::XcbHotkeys> open_hotkeys() {
  try {
    return std::make_unique<corvalen::hotkeys::XcbHotkeys>(std::getenv("DISPLAY"));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "corvalen: %s\n", error.what());
    return nullptr;
  }
}

// SIGTERM and SIGINT end the program as its Exit command would, through the
// event loop, so that a running recording still finishes its files and the
// settings are written. The handler only writes to a socket; the loop reads it.
class QuitOnSignals {
public:
  explicit QuitOnSignals(std::function<void()> quit) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets_) != 0) return;
    write_end_ = sockets_[0];
    notifier_ = std::make_unique<QSocketNotifier>(sockets_[1], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, quit = std::move(quit)] {
      char byte = 0;
      [[maybe_unused]] const auto got = ::read(sockets_[1], &byte, 1);
      quit();
    });
    struct sigaction action {};
    action.sa_handler = [](int) {
      const char byte = 1;
      [[maybe_unused]] const auto put = ::write(write_end_, &byte, 1);
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
  }
  ~QuitOnSignals() {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    notifier_.reset();
    if (write_end_ < 0) return;
    write_end_ = -1;
    ::close(sockets_[0]);
    ::close(sockets_[1]);
  }
  QuitOnSignals(const QuitOnSignals&) = delete;
  QuitOnSignals& operator=(const QuitOnSignals&) = delete;

private:
  static inline volatile std::sig_atomic_t write_end_ = -1;
  int sockets_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};

// The icon the desktop entry names, built into the program so that its
// windows carry it wherever the program runs from.
QIcon program_icon() {
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/icons/corvalen-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

int run(int argc, char** argv, const Arguments& args, const std::filesystem::path& settings_file) {
  using namespace corvalen;
  bool through_portal = false;
  const auto screen = open_screen(args, settings_file, through_portal);
  app::CorvalenApplication application(argc, argv);
  application.setWindowIcon(program_icon());
  application.setDesktopFileName(QStringLiteral("org.corvalen.Corvalen"));
  application.load_translation(app::translations_folder(app::running_program_dir()));
  QtGuiSteps gui;
  QtMessageService messages(gui);
  app::DefaultErrorDisplay errors(messages);
  application.set_error_display(&errors);
  shell::DesktopShell desktop;
  app::QtFileDialogs dialogs;
  video::FfmpegVideoServices video;
  capture::SteadyClock clock;
  // Before the recorder: a recording still running when the recorder goes
  // keeps grabbing at the tracker until its worker has ended.
  capture::TrackerControl Form1;
  capture::TScreenCam ScreenCam(capture::CaptureServices{*screen, video, messages, gui, clock});
  app::ScreenCamOptions cam_options(ScreenCam);
  XcbWindowSystem windows;
  sound::PulseSoundLayer sound;
  const auto guide = app::find_user_guide(app::running_program_dir());
  app::MainWindowServices services{
      messages,   errors, desktop,  cam_options, dialogs, settings_file, settings::file_address(guide),
      &ScreenCam, &Form1, &windows, &sound};
  services.user_guide = guide;
  // Released when the program ends: its grabs go with the connection.
  const auto hotkeys = open_hotkeys();
  services.hotkeys = hotkeys.get();
  notify::DesktopNotifier notifier;
  services.notifier = &notifier;
  app::CorvalenForms forms(services);
  messages.keep_clear([&forms] { return forms.Form2.area_to_keep_clear(); });
  if (through_portal) note_native_windows(forms.Form2);
  QObject::connect(&application, &QCoreApplication::aboutToQuit, [&forms] { forms.Form2.finish_recording(); });
  const QuitOnSignals quit_on_signals([&forms, &errors] {
    errors.show_on_stderr_only();
    forms.Form2.close();
  });
  forms.Form2.show();
  QTimer::singleShot(0, &forms.Form2, [&forms, &errors] {
    app::run_guarded(errors, [&] { forms.Form2.offer_interrupted_recording(); });
  });
  const int result = application.exec();
  application.set_error_display(nullptr);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments args = parse_arguments(argc, argv);
  if (args.help || !args.error.empty()) {
    if (!args.error.empty()) std::fprintf(stderr, "corvalen: %s\n", args.error.c_str());
    std::fputs("Usage: corvalen [--settings FILE] [--screen auto|x11|portal]\n", args.help ? stdout : stderr);
    if (args.help) {
      const auto guide = corvalen::app::find_user_guide(corvalen::app::running_program_dir());
      std::printf("User guide: %s\n", guide.c_str());
    }
    return args.help ? 0 : 2;
  }
  // On a Wayland desktop the windows go through Xwayland: only there can the
  // frame window know where it is on the screen.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  try {
    return run(argc, argv, args, settings_path(args));
  } catch (const ScreenRefused& error) {
    std::fprintf(stderr, "corvalen: %s\n", error.what());
    std::fflush(stderr);
    corvalen::show_plain_notice(std::getenv("DISPLAY"), "Corvalen", error.what());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "corvalen: %s\n", error.what());
    return 1;
  }
}
