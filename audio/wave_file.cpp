/*
 * WaveFile writes the sound straight to a descriptor. append writes at the end and write_at writes
 * at a given offset, and both go through write_fully, which carries on after partial writes and
 * stops at the first refusal. keep_error holds the first system error from any write or truncate.
 * After that error, append writes nothing and returns 0, but write_at still tries, so the size
 * fields can still be written at their offsets.
 */
#include "audio/wave_file.h"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvalen::audio {

namespace {

// Repeats a write until everything is in or the file refuses more; returns
// how much went in, and the system's error when it was refused.
template <typename WriteOnce>
std::uint64_t write_fully(const void* bytes, std::uint64_t length_bytes, int& error, WriteOnce write_once) {
  const auto* first = static_cast<const char*>(bytes);
  std::uint64_t done = 0;
  error = 0;
  while (done < length_bytes) {
    const ssize_t n = write_once(first + done, length_bytes - done, done);
    // An interrupted write is tried again with the same remainder and is not counted as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno of its own, so EIO is kept as its reason.
      error = n < 0 ? errno : EIO;
      break;
    }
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

void WaveFile::keep_error(int system_error) {
  // Only the first failure is kept, and zero means success, so later errors never replace it.
  if (system_error != 0 && !error_) error_ = {system_error, std::generic_category()};
}

std::uint64_t WaveFile::append(const void* bytes, std::uint64_t length_bytes) {
  // After the first failure nothing more goes in, so the sound kept ends where it last stayed
  // whole.
  if (error_) return 0;
  int error = 0;
  const std::uint64_t done =
      write_fully(bytes, length_bytes, error,
                  [this](const char* next, std::uint64_t count, std::uint64_t) { return ::write(fd_, next, count); });
  keep_error(error);
  return done;
}

bool WaveFile::write_at(std::uint64_t offset, const void* bytes, std::uint64_t length_bytes) {
  int error = 0;
  const std::uint64_t done = write_fully(bytes, length_bytes, error,
                                         [this, offset](const char* next, std::uint64_t count, std::uint64_t done) {
                                           // pwrite leaves the file position alone, so later
                                           // appends still go to the end; adding done moves the
                                           // offset past what earlier rounds wrote.
                                           return ::pwrite(fd_, next, count, static_cast<off_t>(offset + done));
                                         });
  keep_error(error);
  return done == length_bytes;
}

std::uint64_t WaveFile::size_bytes() const {
  struct stat info {};
  // If fstat fails, the size reads as 0.
  if (::fstat(fd_, &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

void WaveFile::truncate(std::uint64_t size_bytes) {
  while (::ftruncate(fd_, static_cast<off_t>(size_bytes)) != 0) {
    if (errno != EINTR) {
      keep_error(errno);
      return;
    }
  }
}

}  // namespace corvalen::audio
