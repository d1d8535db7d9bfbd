#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace corvalen::testing {

// A small file system of its own (tmpfs), mounted at a directory while the
// owner lives, so that filling it troubles nobody else. Mounting needs root;
// the constructor throws std::runtime_error with the reason without it.
class SmallDisk {
public:
  explicit SmallDisk(const std::filesystem::path& at, const std::string& size = "16m");
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Takes all the space that is left but about `leave_bytes`.
  void fill(std::uintmax_t leave_bytes = 0);
  // From now on nothing may be written to it (as root, the one way to be
  // refused). Throws std::runtime_error.
  void make_read_only();

private:
  std::filesystem::path path_;
};

}  // namespace corvalen::testing
