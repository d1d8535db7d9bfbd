#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace corvalen::portal {

// The desktop would not share its screen; the text says why, in words for the
// user.
class ScreenCastRefused : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A file descriptor owned once.
class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

private:
  int fd_ = -1;
};

// What the desktop tells of the monitor it shares, in the stream's properties
// of its Start answer; each part is empty where it told nothing.
struct StreamProperties {
  std::uint32_t node_id = 0;
  // The monitor's top-left corner in the desktop's layout; a desktop may
  // leave it out, or send 0,0 whatever the layout.
  std::optional<std::array<std::int32_t, 2>> position;
  std::optional<std::array<std::int32_t, 2>> size;  //< width and height
  std::optional<std::uint32_t> source_type;         //< 1 a monitor, 2 a window, 4 virtual
};

// One screen-cast session of the desktop's ScreenCast portal
// (org.freedesktop.portal.ScreenCast) over the D-Bus session bus: it asks for
// one monitor and hands out the PipeWire connection that carries its
// pictures. The session ends with the object.
class ScreenCastSession {
public:
  struct Options {
    bool embed_cursor = true;  //< the desktop draws the pointer into the pictures
    // From an earlier session: lets the desktop start without asking again,
    // where it allows that.
    std::string restore_token;
    // How long a step that needs no person may take.
    std::chrono::milliseconds step_timeout{10'000};
    // How long the desktop's own dialog may stay open.
    std::chrono::milliseconds dialog_timeout{180'000};
    // Set by another thread to give up at once (the program is quitting);
    // checked at least every tenth of a second.
    const std::atomic<bool>* abandoned = nullptr;
  };

  // Runs CreateSession, SelectSources, Start and OpenPipeWireRemote. Throws
  // ScreenCastRefused when the person or the desktop says no, and
  // std::runtime_error when the portal cannot be reached or does not answer.
  explicit ScreenCastSession(const Options& options);
  ~ScreenCastSession();
  ScreenCastSession(const ScreenCastSession&) = delete;
  ScreenCastSession& operator=(const ScreenCastSession&) = delete;

  // The PipeWire connection; the caller takes it over.
  UniqueFd take_pipewire_fd() { return std::move(pipewire_fd_); }
  std::uint32_t node_id() const { return stream_.node_id; }
  // The shared stream's, the first where the desktop gave several.
  const StreamProperties& stream() const { return stream_; }
  // Empty when the desktop gave none.
  const std::string& restore_token() const { return restore_token_; }

private:
  struct Bus;
  std::unique_ptr<Bus> bus_;
  UniqueFd pipewire_fd_;
  StreamProperties stream_;
  std::string restore_token_;
};

}  // namespace corvalen::portal
