// Starts the tests' headless Wayland desktop for a benchmark script, writes
// the environment that reaches it to the file given, and keeps it until
// SIGTERM or SIGINT.
#include <csignal>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>

#include "testing/wayland_desktop.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: corvalen-bench-wayland-desktop ENV_FILE\n";
    return 2;
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
  try {
    // As a desktop on a 60 Hz screen sends them: a cap at the recording's
    // own rate would make the two clocks beat against each other.
    const corvalen::testing::WaylandDesktop desktop({.max_fps = 60});
    {
      std::ofstream env(argv[1]);
      for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                               "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE"}) {
        const char* value = std::getenv(name);
        env << "export " << name << "='" << (value ? value : "") << "'\n";
      }
    }
    int signal = 0;
    sigwait(&stop_signals, &signal);
  } catch (const std::exception& error) {
    std::cerr << "corvalen-bench-wayland-desktop: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
