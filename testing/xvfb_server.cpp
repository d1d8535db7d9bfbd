#include "testing/xvfb_server.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace corvalen::testing {

namespace {

// Reads the display number that Xvfb writes once it accepts connections.
std::string read_display_number(int fd) {
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return number;
    number.push_back(c);
  }
  throw std::runtime_error("Xvfb did not report its display number");
}

}  // namespace

XvfbServer::XvfbServer(const Options& options) : options_(options) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string screen =
      std::to_string(options.width) + "x" + std::to_string(options.height) + "x" + std::to_string(options.depth);
  try {
    process_ = ChildProcess({CORVALEN_XVFB, "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten",
                             "tcp", "-noreset", "+extension", "MIT-SHM", "+extension", "XFIXES", "+extension", "SHAPE"},
                            {fds[1]});
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  close(fds[1]);
  try {
    display_ = ":" + read_display_number(fds[0]);
  } catch (...) {
    close(fds[0]);
    throw;
  }
  close(fds[0]);
}

WindowManager::WindowManager(const std::string& display) {
  const std::string old_display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  setenv("DISPLAY", display.c_str(), 1);
  process_ = ChildProcess({CORVALEN_OPENBOX, "--sm-disable"});
  setenv("DISPLAY", old_display.c_str(), 1);
  // openbox needs a moment to take over the root window.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

}  // namespace corvalen::testing
