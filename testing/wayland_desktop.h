#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/pulse_daemon.h"
#include "testing/temp_dir.h"

namespace corvalen::testing {

// A headless Wayland desktop of our own, as a person's GNOME, KDE or wlroots
// session would offer it to a recorder: a wlroots compositor (sway, software
// rendering, one 1280 x 720 output) with Xwayland, a private D-Bus session
// bus, PipeWire with WirePlumber, and the desktop portal with its wlroots
// backend sharing the output. While it lives, this process's environment
// points at it (WAYLAND_DISPLAY, DISPLAY, DBUS_SESSION_BUS_ADDRESS, ...), so
// programs the test starts afterwards run on it. Everything stops when it goes.
class WaylandDesktop {
public:
  // kWidth x kHeight: the output's size in pixels, whatever its scale.
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 720;
  enum class Compositor {
    kSway,  //< with Xwayland and the portal, as described above
    // GNOME's compositor, headless, with a virtual monitor of kWidth x
    // kHeight and no X server: its own ScreenCast API on the session bus
    // (org.gnome.Mutter.ScreenCast) shares the monitor. GNOME's portal asks
    // the person in a dialog that no test can answer, so none runs.
    kMutter,
  };
  // An output's place in the layout's coordinates and its size in pixels.
  struct OutputPlace {
    int x = 0;
    int y = 0;
    int width = kWidth;
    int height = kHeight;
  };
  struct Options {
    Compositor compositor = Compositor::kSway;
    // The person refuses to share the screen: every screen-cast request is
    // cancelled, as when the desktop's dialog is closed.
    bool refuse_screen_cast = false;
    // Each screen-cast request that would show the desktop's dialog picks the
    // output through a chooser that counts how often it was asked
    // (screen_cast_questions()); otherwise the output is shared unasked.
    bool count_screen_cast_questions = false;
    int max_fps = 30;
    // false: the session bus has no portal on it.
    bool start_portal = true;
    // The output's scale: X clients then see a root of kWidth / scale by
    // kHeight / scale, which the output shows scale times as large.
    int scale = 1;
    // PipeWire's PulseAudio server, with a null sink (kSoundSink) as the
    // default output; PULSE_SERVER points at it while the desktop lives.
    bool sound_server = false;
    // A second output, HEADLESS-2, at this place in the compositor's layout
    // (HEADLESS-1 stays at 0,0); none when empty.
    std::optional<OutputPlace> second_output = std::nullopt;
    // The output the portal shares, "HEADLESS-1" or "HEADLESS-2".
    std::string shared_output = "HEADLESS-1";
  };
  WaylandDesktop() : WaylandDesktop(Options{}) {}
  // Throws std::runtime_error naming the step that failed and its log.
  explicit WaylandDesktop(const Options& options);
  ~WaylandDesktop();
  WaylandDesktop(const WaylandDesktop&) = delete;
  WaylandDesktop& operator=(const WaylandDesktop&) = delete;

  // The output's background, 0xRRGGBB.
  static constexpr unsigned kBackground = 0x204060;
  // With Options::sound_server: the default output, a null sink whose
  // monitor carries what is played into it.
  static constexpr const char* kSoundSink = "corvalen_sink";

  const std::string& x_display() const { return x_display_; }
  // How often the chooser was asked (with Options::count_screen_cast_questions).
  int screen_cast_questions() const;
  // Has the compositor carry out a command of its own, as a person's key
  // binding would (sway's "[title=...] move position 10 20"). Throws
  // std::runtime_error with the compositor's answer when it fails.
  void compositor_command(const std::string& command) const;
  // The text of one of the services' logs ("sway", "xdpw", "xdp", ...).
  std::string log(const std::string& name) const;

private:
  void start_compositor(const Options& options);
  void start_mutter();
  void start_session_services(const Options& options);
  void start_sound_server();
  void start_logged(const std::string& name, const std::vector<std::string>& argv);
  std::filesystem::path log_path(const std::string& name) const { return dir_ / "logs" / (name + ".log"); }

  TempDir dir_;
  std::string x_display_;
  std::vector<std::unique_ptr<ScopedEnv>> environment_;
  std::vector<ChildProcess> processes_;  //< stopped newest first
};

}  // namespace corvalen::testing
