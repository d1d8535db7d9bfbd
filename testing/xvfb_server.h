#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/geometry/screen_rect.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace corvalen::testing {

// A private X server on a display number it picks itself, stopped when the
// owner goes. Tests never touch the user's display.
class XvfbServer {
public:
  struct Options {
    int width = 1920;
    int height = 1080;
    int depth = 24;
    // More of Xvfb's options, such as more screens joined by Xinerama.
    std::vector<std::string> arguments{};
  };
  XvfbServer() : XvfbServer(Options{}) {}
  explicit XvfbServer(const Options& options);  // throws std::runtime_error

  // ":N", for DISPLAY or xcb_connect.
  const std::string& display() const { return display_; }
  const Options& options() const { return options_; }

private:
  Options options_;
  std::string display_;
  ChildProcess process_;
};

// Where a monitor goes on a DummyXServer's desktop, in pixels.
struct MonitorPlacement {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool primary = false;
};

// A private X server (Xorg with the dummy video driver) with monitors that
// RandR can place as on a real desktop: Xvfb has one fixed output. It starts
// with one monitor of 2048x1536.
class DummyXServer {
public:
  DummyXServer();  // throws std::runtime_error

  const std::string& display() const { return display_; }
  // The monitors as given, on outputs DUMMY0, DUMMY1, ... in order, the others
  // off, on a screen just large enough for them, or of the size given. Each
  // monitor's size must be one of the server's standard modes (1024x768,
  // 1280x1024, 1920x1200, ...). Throws std::runtime_error when the server
  // refuses the layout.
  void set_monitors(const std::vector<MonitorPlacement>& monitors, std::optional<ScreenSize> screen = std::nullopt);
  // The name of output `index`'s monitor.
  static std::string output_name(int index) { return "DUMMY" + std::to_string(index); }

private:
  TempDir dir_;
  std::string display_;
  ChildProcess process_;
};

// A window manager (openbox) on a display, stopped when the owner goes.
class WindowManager {
public:
  explicit WindowManager(const std::string& display);  // throws std::runtime_error

private:
  ChildProcess process_;
};

}  // namespace corvalen::testing
