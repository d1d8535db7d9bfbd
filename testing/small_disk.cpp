/*
 * Mounts a private tmpfs of a given size at a directory for as long as the object lives. It can
 * remount that tmpfs read-only, or fill it with one appended file until only about a given number
 * of bytes stay free.
 */
#include "testing/small_disk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <sys/mount.h>

namespace corvalen::testing {

namespace fs = std::filesystem;

SmallDisk::SmallDisk(const fs::path& at, const std::string& size) : path_(at) {
  fs::create_directories(at);
  if (::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
    throw std::runtime_error("cannot mount a tmpfs at " + at.string() +
                             " (the test needs root): " + std::strerror(errno));
  }
}

SmallDisk::~SmallDisk() {
  ::umount2(path_.c_str(), MNT_DETACH);
}

void SmallDisk::make_read_only() {
  if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    throw std::runtime_error("cannot make " + path_.string() + " read-only: " + std::strerror(errno));
}

void SmallDisk::fill(std::uintmax_t leave_bytes) {
  const fs::path filler_path = path_ / "filler";
  std::ofstream filler(filler_path, std::ios::binary | std::ios::app);
  const std::vector<char> block(64 * 1024, 'x');
  for (;;) {
    const std::uintmax_t free_bytes = fs::space(path_).available;
    if (free_bytes <= leave_bytes) return;
    // Writes at most one 64 KiB block, and less near the end: with 100000 bytes free and
    // leave_bytes 30000, the chunk is 65536, then about 4464 on the next pass.
    const auto chunk = static_cast<std::streamsize>(std::min<std::uintmax_t>(block.size(), free_bytes - leave_bytes));
    // A failed write or flush ends the loop, so a full disk does not leave it spinning.
    if (!filler.write(block.data(), chunk) || !filler.flush()) return;
  }
}

}  // namespace corvalen::testing
