/*
 * Brings up a private headless Wayland session for tests as one logged child process per service.
 * Each service is started only after the one before it shows it is ready (a file appears, a bus
 * name gets an owner, a client is listed), and a service that is not ready within its timeout
 * raises an exception carrying its log. With sway the compositor runs first, then the bus,
 * PipeWire, WirePlumber and optionally the sound server and portal; with mutter the session
 * services come first. ScopedEnv entries point this process's environment at the session, so
 * children started later inherit it.
 */
#include "testing/wayland_desktop.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/wait.h"

namespace corvalen::testing {

namespace fs = std::filesystem;

namespace {

// sway will not run as root, and Xwayland admits only users it can name.
constexpr const char* kCompositorUser = "corvalen-wl";

// Throws when the stream fails to open or write, so a missing configuration surfaces at once.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A missing file reads as an empty string, so screen_cast_questions gives 0 before the chooser
// ever ran.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// How long each part of the desktop may take to come up.
constexpr std::chrono::seconds kStartTimeout{10};

// This is the effective user, the one whose X clients Xwayland must admit.
std::string user_name() {
  const passwd* entry = getpwuid(geteuid());
  if (!entry) throw std::runtime_error("this user has no name for Xwayland to admit");
  return entry->pw_name;
}

// The compositor's user: ourselves, or a system user made for it when we are root.
std::optional<passwd> compositor_user() {
  // When not root the compositor runs as this process's user, signalled by nullopt.
  if (geteuid() != 0) return std::nullopt;
  // The system user is created only when absent, so later runs reuse it.
  if (!getpwnam(kCompositorUser)) {
    run_program({CORVALEN_USERADD, "--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                 "/usr/sbin/nologin", kCompositorUser});
  }
  const passwd* entry = getpwnam(kCompositorUser);
  if (!entry) throw std::runtime_error(std::string("cannot create the user ") + kCompositorUser);
  return *entry;
}

bool bus_name_has_owner(const std::string& name) {
  std::string output;
  const int status = run_program({CORVALEN_DBUS_SEND, "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                  "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                                 &output);
  // Both the exit status and the reply text must agree; a failed call counts as no owner.
  return status == 0 && output.find("boolean true") != std::string::npos;
}

// For example "output HEADLESS-2 resolution 1280x720 position 1280 0 scale 1 bg #204060
// solid_color".
std::string output_line(const std::string& name, const WaylandDesktop::OutputPlace& place, int scale) {
  return "output " + name + " resolution " + std::to_string(place.width) + "x" + std::to_string(place.height) +
         " position " + std::to_string(place.x) + " " + std::to_string(place.y) + " scale " + std::to_string(scale) +
         " bg #204060 solid_color\n";
}

std::string output_lines(const WaylandDesktop::Options& options) {
  // HEADLESS-1 takes the default OutputPlace: 0,0 at kWidth x kHeight.
  std::string lines = output_line("HEADLESS-1", {}, options.scale);
  if (options.second_output) lines += output_line("HEADLESS-2", *options.second_output, options.scale);
  return lines;
}

}  // namespace

WaylandDesktop::WaylandDesktop(const Options& options) {
  fs::create_directories(dir_ / "logs");
  // Mutter finds its runtime directory and bus through the environment that start_session_services
  // sets, so those services must start first; the portal stays off.
  if (options.compositor == Compositor::kMutter) {
    Options services = options;
    services.start_portal = false;
    start_session_services(services);
    start_mutter();
    return;
  }
  // The compositor comes first so that the services after it inherit WAYLAND_DISPLAY and DISPLAY.
  start_compositor(options);
  start_session_services(options);
}

// Popping from the back stops processes newest first, and processes_, declared last, empties
// before environment_ is restored and dir_ removed.
WaylandDesktop::~WaylandDesktop() {
  while (!processes_.empty()) processes_.pop_back();
}

int WaylandDesktop::screen_cast_questions() const {
  const std::string questions = read_file(dir_ / "questions");
  // The chooser script appends one line per question.
  return static_cast<int>(std::count(questions.begin(), questions.end(), '\n'));
}

std::string WaylandDesktop::log(const std::string& name) const {
  return read_file(log_path(name));
}

void WaylandDesktop::compositor_command(const std::string& command) const {
  // sway names its socket after its user and process: there is one.
  fs::path socket;
  for (const auto& entry : fs::directory_iterator(dir_ / "compositor-run")) {
    // This is a prefix test: rfind at position 0 matches only at the start of the name.
    if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0) socket = entry.path();
  }
  if (socket.empty()) throw std::runtime_error("the compositor has no command socket");
  std::string output;
  // On failure swaymsg's output goes into the exception.
  if (run_program({CORVALEN_SWAYMSG, "-s", socket.string(), command}, &output) != 0) {
    throw std::runtime_error("the compositor refused \"" + command + "\": " + output);
  }
}

void WaylandDesktop::start_logged(const std::string& name, const std::vector<std::string>& argv) {
  // O_TRUNC overwrites an older log of the same name; O_CLOEXEC keeps the descriptor from leaking
  // into other children.
  const int fd = ::open(log_path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write the log of " + name);
  try {
    processes_.emplace_back(argv, std::vector<int>{}, fd);
  } catch (...) {
    ::close(fd);
    // The descriptor is closed on both paths before the error is rethrown or the function returns.
    throw;
  }
  ::close(fd);
}

void WaylandDesktop::start_compositor(const Options& options) {
  const fs::path run = dir_ / "compositor-run";
  fs::create_directory(run);
  ::chmod(run.c_str(), 0700);
  const std::optional<passwd> user = compositor_user();
  // As root, the runtime directory belongs to the compositor's user, which sway must be able to
  // write.
  if (user && ::chown(run.c_str(), user->pw_uid, user->pw_gid) != 0) {
    throw std::runtime_error("cannot hand " + run.string() + " to the compositor's user");
  }
  // Xwayland admits only its own user: let ours in, then tell which display it is.
  write_file(dir_ / "sway.conf", output_lines(options) +
                                     "xwayland force\n"
                                     "default_border pixel 2\n"
                                     // As on a stacking desktop: the frame window floats at the size it asks
                                     // for instead of being tiled over the screen.
                                     "for_window [shell=\"xwayland\"] floating enable\n"
                                     "exec sh -c '" CORVALEN_XHOST " +si:localuser:" +
                                     user_name() +
                                     " >/dev/null && echo \"$DISPLAY\" > \"$XDG_RUNTIME_DIR/display\"'\n");
  ::chmod(dir_.path().c_str(), 0755);  // the compositor's user reads its configuration
  // env -i starts sway with only these variables, so it inherits none of this process's display or
  // bus settings.
  std::vector<std::string> argv{
      "/usr/bin/env",          "-i",
      "PATH=/usr/bin:/bin",    "LANG=C.UTF-8",
      "HOME=" + run.string(),  "XDG_RUNTIME_DIR=" + run.string(),
      "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
      "WLR_RENDERER=pixman",   "WLR_HEADLESS_OUTPUTS=" + std::string(options.second_output ? "2" : "1")};
  // setpriv drops to the compositor's user and clears supplementary groups before sway runs.
  if (user) {
    argv.insert(argv.end(), {CORVALEN_SETPRIV, "--reuid=" + std::to_string(user->pw_uid),
                             "--regid=" + std::to_string(user->pw_gid), "--clear-groups"});
  }
  argv.insert(argv.end(), {CORVALEN_SWAY, "-c", (dir_ / "sway.conf").string()});
  start_logged("sway", argv);
  std::error_code missing;
  if (!wait_until(
          [&] {
            // file_size returns -1 with the error code set while the file is absent; the file must
            // also be non-empty, written by the config's exec line.
            return fs::file_size(run / "display", missing) != static_cast<std::uintmax_t>(-1) &&
                   fs::file_size(run / "display", missing) > 0;
          },
          kStartTimeout)) {
    throw std::runtime_error("the compositor did not start Xwayland; see its log:\n" + log("sway"));
  }
  x_display_ = read_file(run / "display");
  while (!x_display_.empty() && (x_display_.back() == '\n' || x_display_.back() == ' ')) x_display_.pop_back();
  environment_.push_back(std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", (run / "wayland-1").string()));
  environment_.push_back(std::make_unique<ScopedEnv>("DISPLAY", x_display_));
}

// On the session bus, which it offers its screen casts on.
void WaylandDesktop::start_mutter() {
  start_logged("mutter", {CORVALEN_MUTTER, "--headless", "--virtual-monitor",
                          std::to_string(kWidth) + "x" + std::to_string(kHeight), "--wayland", "--no-x11"});
  if (!wait_until([] { return bus_name_has_owner("org.gnome.Mutter.ScreenCast"); }, kStartTimeout)) {
    throw std::runtime_error("mutter offered no screen casts; see its log:\n" + log("mutter"));
  }
  // mutter's socket lies in the runtime directory start_session_services exported, dir_/run.
  environment_.push_back(std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", (dir_ / "run" / "wayland-0").string()));
}

void WaylandDesktop::start_session_services(const Options& options) {
  const fs::path run = dir_ / "run";
  fs::create_directories(run);
  fs::create_directories(dir_ / "dbus-services");
  ::chmod(run.c_str(), 0700);
  // These variables are set before any service starts, so each service is launched with them.
  environment_.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", run.string()));
  environment_.push_back(
      std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (run / "bus").string()));
  environment_.push_back(std::make_unique<ScopedEnv>("XDG_CURRENT_DESKTOP", "sway"));
  environment_.push_back(std::make_unique<ScopedEnv>("XDG_SESSION_TYPE", "wayland"));

  // A bus that starts nothing on demand, so no service runs that the test did not start.
  write_file(dir_ / "dbus.conf",
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>unix:path=" +
                 (run / "bus").string() + "</listen><auth>EXTERNAL</auth><servicedir>" +
                 (dir_ / "dbus-services").string() +
                 "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  // Readiness is the bus socket file appearing in run.
  start_logged("dbus",
               {CORVALEN_DBUS_DAEMON, "--config-file=" + (dir_ / "dbus.conf").string(), "--nofork", "--nopidfile"});
  if (!wait_until([&] { return fs::exists(run / "bus"); }, kStartTimeout)) {
    throw std::runtime_error("the session bus did not start; see its log:\n" + log("dbus"));
  }
  start_logged("pipewire", {CORVALEN_PIPEWIRE});
  if (!wait_until([&] { return fs::exists(run / "pipewire-0"); }, kStartTimeout)) {
    throw std::runtime_error("PipeWire did not start; see its log:\n" + log("pipewire"));
  }
  // Without a session manager a stream stays paused and carries nothing.
  start_logged("wireplumber", {CORVALEN_WIREPLUMBER});
  if (!wait_until(
          [&] {
            std::string clients;
            // The exit status is ignored; only WirePlumber appearing among PipeWire's clients
            // counts.
            run_program({CORVALEN_PW_CLI, "ls", "Client"}, &clients);
            return clients.find("WirePlumber") != std::string::npos;
          },
          kStartTimeout)) {
    throw std::runtime_error("WirePlumber did not start; see its log:\n" + log("wireplumber"));
  }
  if (options.sound_server) start_sound_server();
  if (!options.start_portal) return;
  // With a chooser that picks nothing, every request is cancelled.
  std::string chooser = "chooser_type=none\noutput_name=" + options.shared_output + "\n";
  if (options.refuse_screen_cast) {
    // A chooser command that fails cancels every request.
    chooser = "chooser_type=simple\nchooser_cmd=/bin/false\n";
  } else if (options.count_screen_cast_questions) {
    // The script records each question as a line in the questions file and then prints the output
    // name as its choice.
    write_file(dir_ / "chooser", "#!/bin/sh\necho asked >> '" + (dir_ / "questions").string() + "'\necho " +
                                     options.shared_output + "\n");
    ::chmod((dir_ / "chooser").c_str(), 0755);
    chooser = "chooser_type=simple\nchooser_cmd=" + (dir_ / "chooser").string() + "\n";
  }
  write_file(dir_ / "xdpw.conf", "[screencast]\n" + chooser + "max_fps=" + std::to_string(options.max_fps) + "\n");
  start_logged("xdpw", {"/usr/bin/env", "LD_PRELOAD=" CORVALEN_XDPW_SHM_SHIM, CORVALEN_XDPW, "-l", "INFO", "-c",
                        (dir_ / "xdpw.conf").string()});
  if (!wait_until([] { return bus_name_has_owner("org.freedesktop.impl.portal.desktop.wlr"); }, kStartTimeout)) {
    throw std::runtime_error("the portal's wlroots backend did not start; see its log:\n" + log("xdpw"));
  }
  // Where the portal keeps the permissions it hands out as restore tokens;
  // a desktop session starts it on demand.
  start_logged("permission-store",
               {"/usr/bin/env", "XDG_DATA_HOME=" + (dir_ / "data").string(), CORVALEN_PERMISSION_STORE, "--replace"});
  // This wait uses wait_until's default timeout instead of kStartTimeout.
  if (!wait_until([] { return bus_name_has_owner("org.freedesktop.impl.portal.PermissionStore"); })) {
    throw std::runtime_error("the permission store did not start; see its log:\n" + log("permission-store"));
  }
  start_logged("xdp", {CORVALEN_XDP, "-v"});
  if (!wait_until([] { return bus_name_has_owner("org.freedesktop.portal.Desktop"); }, kStartTimeout)) {
    throw std::runtime_error("the desktop portal did not start; see its log:\n" + log("xdp"));
  }
}

// As on a desktop where PipeWire plays the sound: PulseAudio clients reach
// it through pipewire-pulse. A headless machine has no sound card, so the
// default output is a null sink.
void WaylandDesktop::start_sound_server() {
  const fs::path socket = dir_ / "run" / "pulse" / "native";
  start_logged("pipewire-pulse", {CORVALEN_PIPEWIRE_PULSE});
  // Readiness is the PulseAudio socket appearing under run/pulse.
  if (!wait_until([&] { return fs::exists(socket); })) {
    throw std::runtime_error("pipewire-pulse did not start; see its log:\n" + log("pipewire-pulse"));
  }
  // PULSE_SERVER is set before pactl runs, so pactl reaches this server.
  environment_.push_back(std::make_unique<ScopedEnv>("PULSE_SERVER", "unix:" + socket.string()));
  const std::string sink = kSoundSink;
  std::string output;
  // The default sink is set only when loading the null sink succeeded; either failure throws with
  // pactl's output and the server's log.
  if (run_program({CORVALEN_PACTL, "load-module", "module-null-sink", "sink_name=" + sink,
                   "sink_properties=device.description=" + sink},
                  &output) != 0 ||
      run_program({CORVALEN_PACTL, "set-default-sink", sink}, &output) != 0) {
    throw std::runtime_error("pipewire-pulse took no null sink: " + output + "\n" + log("pipewire-pulse"));
  }
}

}  // namespace corvalen::testing
