#pragma once

#include <string>

#include "testing/child_process.h"

namespace corvalen::testing {

// A private X server on a display number it picks itself, stopped when the
// owner goes. Tests never touch the user's display.
class XvfbServer {
public:
  struct Options {
    int width = 1920;
    int height = 1080;
    int depth = 24;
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

// A window manager (openbox) on a display, stopped when the owner goes.
class WindowManager {
public:
  explicit WindowManager(const std::string& display);  // throws std::runtime_error

private:
  ChildProcess process_;
};

}  // namespace corvalen::testing
