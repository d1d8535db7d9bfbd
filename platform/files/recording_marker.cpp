/*
 * Keeps two things in a recording directory: a text file named "recording" that marks a recording
 * in progress, and an exclusive flock on a file named "lock". The marker is a set of key=value
 * lines: the start in whole seconds since the epoch, a sound flag, and optional "saving" and
 * "video" paths. Writing truncates the file and flushes it to disk. Reading skips lines it does
 * not know and falls back to the file's modification time when no start can be parsed. The lock is
 * tied to the open descriptor, so it lasts exactly as long as the DirectoryLock object.
 */
#include "platform/files/recording_marker.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace corvalen {

namespace {

constexpr const char* kMarkerName = "recording";
constexpr const char* kLockName = "lock";

}  // namespace

std::unique_ptr<DirectoryLock> DirectoryLock::try_take(const std::filesystem::path& dir) {
  // O_NOFOLLOW refuses a link put in place of the lock file. O_CLOEXEC keeps a program started
  // from this one from inheriting the descriptor, and with it the lock.
  const int fd = ::open((dir / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  // LOCK_NB returns at once instead of waiting when another process holds the lock. The descriptor
  // is closed here, so a failed attempt leaks nothing.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<DirectoryLock>(new DirectoryLock(fd));
}

// Closing the descriptor releases the flock; the lock file itself is left in the directory.
DirectoryLock::~DirectoryLock() {
  ::close(fd_);
}

void write_recording_marker(const std::filesystem::path& dir, const RecordingMarker& marker) {
  // Sub-second precision is dropped, so a marker read back gives the start truncated to the
  // second.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(marker.started.time_since_epoch()).count();
  std::string text = "started=" + std::to_string(seconds) + "\nsound=" + (marker.sound ? "1" : "0") + "\n";
  // A name with a line end in it cannot be told apart from the next line.
  const std::string saving_to = marker.saving_to.string();
  // An empty path writes no line at all, so reading the marker leaves that field empty as well.
  if (!saving_to.empty() && saving_to.find('\n') == std::string::npos) text += "saving=" + saving_to + "\n";
  const std::string video = marker.video.string();
  if (!video.empty() && video.find('\n') == std::string::npos) text += "video=" + video + "\n";
  const std::filesystem::path path = dir / kMarkerName;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Success needs all three steps: the open, one write of every byte, and the fsync. A short write
  // counts as a failure.
  const bool ok =
      fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  // close may change errno, so the cause is taken before closing.
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (!ok) throw std::runtime_error("Cannot write " + path.string() + ": " + std::strerror(error));
}

void remove_recording_marker(const std::filesystem::path& dir) {
  std::error_code ignored;
  // A marker that is already gone is not an error; the error code is discarded.
  std::filesystem::remove(dir / kMarkerName, ignored);
}

std::optional<RecordingMarker> read_recording_marker(const std::filesystem::path& dir) {
  // A missing or unreadable marker gives nothing rather than an empty marker.
  std::ifstream in(dir / kMarkerName);
  if (!in) return std::nullopt;
  RecordingMarker marker;
  std::string line;
  bool has_start = false;
  while (std::getline(in, line)) {
    if (line.starts_with("started=")) {
      try {
        // substr(8) skips "started="; stoll takes the leading digits, so "started=12x" reads as 12
        // s. A repeated key overwrites the value from an earlier line.
        marker.started = std::chrono::system_clock::time_point(std::chrono::seconds(std::stoll(line.substr(8))));
        has_start = true;
      } catch (const std::exception&) {
        // A damaged time still marks an interrupted recording; its time is unknown.
      }
    } else if (line == "sound=1") {
      marker.sound = true;
    } else if (line.starts_with("saving=")) {
      marker.saving_to = line.substr(7);
    } else if (line.starts_with("video=")) {
      marker.video = line.substr(6);
    }
  }
  // Without a readable time the file's own is the best guess.
  if (!has_start) {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(dir / kMarkerName, error);
    // The file's time is on file_clock and is converted to the system clock that RecordingMarker
    // uses.
    if (!error) marker.started = std::chrono::file_clock::to_sys(written);
  }
  return marker;
}

}  // namespace corvalen
