#include "audio/wave_file.h"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvalen::audio {

namespace {

// Repeats a write until everything is in or the file refuses more; returns
// how much went in.
template <typename WriteOnce>
std::uint64_t write_fully(const void* bytes, std::uint64_t length_bytes, WriteOnce write_once) {
  const auto* first = static_cast<const char*>(bytes);
  std::uint64_t done = 0;
  while (done < length_bytes) {
    const ssize_t n = write_once(first + done, length_bytes - done, done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  return done;
}

}  // namespace

WaveFile::WaveFile(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
  if (fd_ < 0) throw std::runtime_error("Cannot create file " + path.string());
}

WaveFile::~WaveFile() {
  ::close(fd_);
}

std::uint64_t WaveFile::append(const void* bytes, std::uint64_t length_bytes) {
  return write_fully(bytes, length_bytes, [this](const char* next, std::uint64_t count, std::uint64_t) {
    return ::write(fd_, next, count);
  });
}

void WaveFile::write_at(std::uint64_t offset, const void* bytes, std::uint64_t length_bytes) {
  write_fully(bytes, length_bytes, [this, offset](const char* next, std::uint64_t count, std::uint64_t done) {
    return ::pwrite(fd_, next, count, static_cast<off_t>(offset + done));
  });
}

std::uint64_t WaveFile::size_bytes() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace corvalen::audio

namespace corvalen::audio {

void WaveFile::truncate(std::uint64_t size_bytes) {
  while (::ftruncate(fd_, static_cast<off_t>(size_bytes)) != 0 && errno == EINTR) {
  }
}

}  // namespace corvalen::audio
