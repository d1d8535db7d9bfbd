#pragma once

// What a recording leaves in its private directory so that the next start
// can tell that it was interrupted, and the lock that keeps two running
// copies of the program from sharing that directory's files.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace corvalen {

// The recording directory held for this process: the lock lasts as long as
// the object (and ends with the process, however it ends).
class DirectoryLock {
public:
  // The lock, or nothing when another process holds it.
  static std::unique_ptr<DirectoryLock> try_take(const std::filesystem::path& dir);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
  explicit DirectoryLock(int fd) : fd_(fd) {}
  int fd_;
};

struct RecordingMarker {
  std::chrono::system_clock::time_point started;
  bool sound = false;  //< the recording wrote a sound file too
  // While a save reads the files: the file it writes, whose unfinished part
  // a killed save leaves beside it. Empty otherwise.
  std::filesystem::path saving_to = {};
  // A recording made straight into a file of the user's (corvalen-record's
  // AVI output) names it; empty for the directory's own files.
  std::filesystem::path video = {};
};

// Written, and flushed to the disk, when a recording starts; removed once
// its files are finished. Throws std::runtime_error with the reason when it
// cannot be written.
void write_recording_marker(const std::filesystem::path& dir, const RecordingMarker& marker);
void remove_recording_marker(const std::filesystem::path& dir);
// The marker a recording left, or nothing.
std::optional<RecordingMarker> read_recording_marker(const std::filesystem::path& dir);

}  // namespace corvalen
