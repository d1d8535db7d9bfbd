/*
 * Starts private X servers and an openbox window manager as child processes for tests, and returns
 * from each constructor only once the process can be used. Both servers are started with
 * -displayfd on a pipe, and read_display_number waits for the number they write there once they
 * accept connections. DummyXServer keeps its configuration, log and output in its own temporary
 * directory, and set_monitors then lays out its RandR outputs with xrandr. WindowManager starts
 * openbox, and wait_for_window_manager then requires that openbox has announced itself on the root
 * window and has framed a probe window.
 */
#include "testing/xvfb_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "platform/x11/xcb_owners.h"
#include "testing/wait.h"

namespace corvalen::testing {

namespace {

// Reads the display number that Xvfb writes once it accepts connections.
std::string read_display_number(int fd) {
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls in 100 ms steps so that the 20 s deadline is checked even while nothing arrives; a
  // server that writes "3\n" yields "3".
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    // End of file comes once every write end is closed, as when the server exits; it and a read
    // error end the wait at once and throw.
    if (n <= 0) break;
    if (c == '\n') return number;
    number.push_back(c);
  }
  throw std::runtime_error("the X server did not report its display number");
}

// Asks for one 32-bit unit of a WINDOW-typed property; a missing property, one of another type, or
// a window that no longer exists gives no value.
std::optional<xcb_window_t> window_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  x11::XcbReply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr));
  if (!reply || xcb_get_property_value_length(reply.get()) != sizeof(xcb_window_t)) return std::nullopt;
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

// An EWMH window manager announces itself on the root window once it has
// taken the root over: the root names a window of the manager's that names
// itself. A manager that has gone leaves the root naming a window that no
// longer exists.
bool manager_announced(xcb_connection_t* c, xcb_window_t root) {
  static constexpr char kName[] = "_NET_SUPPORTING_WM_CHECK";
  // only_if_exists is 0, so the atom is created if no client has made it yet.
  x11::XcbReply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(kName), kName), nullptr));
  if (!atom) return false;
  const auto check = window_property(c, root, atom->atom);
  // The check window must name itself; once it is gone, reading its property fails and the
  // comparison with the root's value is false.
  return check && window_property(c, *check, atom->atom) == check;
}

bool viewable_in_a_frame(xcb_connection_t* c, xcb_window_t window, xcb_window_t root) {
  x11::XcbReply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  x11::XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
  // Viewable means mapped with every ancestor mapped; a parent other than the root shows that the
  // manager has reparented the window into its frame.
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && tree && tree->parent != root;
}

// Openbox announces itself before it has finished starting, and a request to
// map a window made in that gap can be dropped: a test's first window then
// never appears. It is ready once it frames a probe; asking again is harmless.
bool frames_a_probe(xcb_connection_t* c, xcb_window_t root, ChildProcess& manager) {
  const xcb_window_t probe = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  bool framed = false;
  // At most 40 rounds of up to 500 ms each, about 20 s, ending early once the probe is framed or
  // openbox has exited; each round unmaps first so that a dropped map request is made afresh.
  for (int attempt = 0; attempt < 40 && !framed && manager.running(); ++attempt) {
    xcb_unmap_window(c, probe);
    xcb_map_window(c, probe);
    xcb_flush(c);
    framed = wait_until([&] { return viewable_in_a_frame(c, probe, root); }, std::chrono::milliseconds(500));
  }
  // The probe is destroyed whether or not it was framed, so tests never see it.
  xcb_destroy_window(c, probe);
  xcb_flush(c);
  return framed;
}

void wait_for_window_manager(const std::string& display, ChildProcess& manager) {
  x11::XcbConnection connection(xcb_connect(display.c_str(), nullptr));
  if (xcb_connection_has_error(connection.get())) throw std::runtime_error("cannot open display " + display);
  // The root of the connection's first screen.
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
  // Also stops once openbox has exited, so a manager that dies fails at once rather than after the
  // full 20 s.
  const bool ready = wait_until([&] { return !manager.running() || manager_announced(connection.get(), root); },
                                std::chrono::seconds(20));
  if (!ready || !manager.running()) throw std::runtime_error("openbox did not take over display " + display);
  if (!frames_a_probe(connection.get(), root, manager))
    throw std::runtime_error("openbox did not frame a window on display " + display);
}

}  // namespace

XvfbServer::XvfbServer(const Options& options) : options_(options) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of other children; the write end is handed to ChildProcess with
  // the command because -displayfd names it.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The default Options give "1920x1080x24".
  const std::string screen =
      std::to_string(options.width) + "x" + std::to_string(options.height) + "x" + std::to_string(options.depth);
  std::vector<std::string> command{
      CORVALEN_XVFB, "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  for (const char* extension : {"MIT-SHM", "XFIXES", "SHAPE"}) command.insert(command.end(), {"+extension", extension});
  // The caller's arguments come after the built-in ones.
  command.insert(command.end(), options.arguments.begin(), options.arguments.end());
  try {
    process_ = ChildProcess(command, {fds[1]});
  } catch (...) {
    // If the start fails, both ends are closed before the error goes on.
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  // The parent's own write end must be closed, or read would never see end of file when the server
  // dies and the wait would run the full 20 s.
  close(fds[1]);
  try {
    // A reported 5 gives the display ":5".
    display_ = ":" + read_display_number(fds[0]);
  } catch (...) {
    close(fds[0]);
    throw;
  }
  close(fds[0]);
}

namespace {

// As many outputs as the dummy driver offers; the layouts use the first few.
constexpr int kDummyOutputs = 16;

// Starts from nothing of the machine's own configuration: no input devices,
// and a screen that may grow to hold several monitors side by side.
constexpr char kDummyConfig[] = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4096 2048
  EndSubSection
EndSection
)";

std::string size_text(int width, int height, char between) {
  return std::to_string(width) + between + std::to_string(height);
}

}  // namespace

DummyXServer::DummyXServer() {
  // The configuration lives in dir_ and -configdir points at an empty conf.d, so no configuration
  // snippets from the machine reach the server.
  const std::filesystem::path config = dir_ / "xorg.conf";
  std::ofstream(config) << kDummyConfig;
  std::filesystem::create_directory(dir_ / "conf.d");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The server's output goes to a file in dir_; if the open fails the descriptor is -1, which the
  // close calls below skip.
  const int output = open((dir_ / "output").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  try {
    process_ = ChildProcess({CORVALEN_XORG, "-displayfd", std::to_string(fds[1]), "-config", config.string(),
                             "-configdir", (dir_ / "conf.d").string(), "-logfile", (dir_ / "xorg.log").string(),
                             "-nolisten", "tcp", "-noreset", "-novtswitch", "-sharevts"},
                            {fds[1]}, output);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    if (output >= 0) close(output);
    throw;
  }
  // Closed for the same reason as in XvfbServer: a server that dies must end the wait with end of
  // file.
  close(fds[1]);
  if (output >= 0) close(output);
  try {
    display_ = ":" + read_display_number(fds[0]);
  } catch (...) {
    close(fds[0]);
    throw;
  }
  close(fds[0]);
}

void DummyXServer::set_monitors(const std::vector<MonitorPlacement>& monitors, std::optional<ScreenSize> screen) {
  // Starting at 1 keeps the frame buffer at least 1x1 with no monitors; otherwise it reaches each
  // monitor's right and bottom edge, so 1920x1200 at 0,0 and 1280x1024 at 1920,0 give 3200x1200.
  int width = 1, height = 1;
  for (const MonitorPlacement& m : monitors) {
    width = std::max(width, m.left + m.width);
    height = std::max(height, m.top + m.height);
  }
  // A given screen size replaces the computed one, even when it is smaller.
  if (screen) {
    width = screen->width;
    height = screen->height;
  }
  // Each output first has to know the mode it is given.
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    run_program({CORVALEN_XRANDR, "-d", display_, "--addmode", output_name(static_cast<int>(i)),
                 size_text(monitors[i].width, monitors[i].height, 'x')});
  }
  std::vector<std::string> command{CORVALEN_XRANDR, "-d", display_, "--fb", size_text(width, height, 'x')};
  // Every one of the 16 outputs is named in one command, so outputs past the given monitors go off
  // in the same change that sets the new frame buffer; output i takes monitor i.
  for (int i = 0; i < kDummyOutputs; ++i) {
    command.insert(command.end(), {"--output", output_name(i)});
    if (i >= static_cast<int>(monitors.size())) {
      command.push_back("--off");
      continue;
    }
    const MonitorPlacement& m = monitors[static_cast<std::size_t>(i)];
    command.insert(command.end(),
                   {"--mode", size_text(m.width, m.height, 'x'), "--pos", size_text(m.left, m.top, 'x')});
    if (m.primary) command.push_back("--primary");
  }
  // With no primary monitor, --noprimary clears one that an earlier layout set.
  if (std::none_of(monitors.begin(), monitors.end(), [](const MonitorPlacement& m) { return m.primary; })) {
    command.push_back("--noprimary");
  }
  std::string output;
  // xrandr's own output is carried in the exception's text.
  if (run_program(command, &output) != 0) throw std::runtime_error("xrandr refused the monitors: " + output);
}

WindowManager::WindowManager(const std::string& display) {
  // DISPLAY is switched only while openbox starts, since openbox reads its display from it; a
  // DISPLAY that was unset comes back set but empty.
  const std::string old_display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  setenv("DISPLAY", display.c_str(), 1);
  process_ = ChildProcess({CORVALEN_OPENBOX, "--sm-disable"});
  setenv("DISPLAY", old_display.c_str(), 1);
  // Returns only once openbox runs the display, or throws.
  wait_for_window_manager(display, process_);
}

}  // namespace corvalen::testing
