#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace corvalen::audio {

// The open sound file: owns its descriptor, writes without a buffer of its
// own, so what was appended is in the file at once.
//
// The first write the file refuses (a full disk, a disk gone read-only), or
// finishes short, is kept with the system's reason. From then on nothing
// more is appended, so that the sound kept stays in step up to where it
// ends instead of going on with a gap in it; the sizes are still written.
class WaveFile {
public:
  // Creates the file, or empties an existing one. Throws std::runtime_error
  // "Cannot create file <path>".
  explicit WaveFile(const std::filesystem::path& path);
  ~WaveFile();
  WaveFile(const WaveFile&) = delete;
  WaveFile& operator=(const WaveFile&) = delete;

  // Writes at the end; returns how many bytes went in.
  std::uint64_t append(const void* bytes, std::uint64_t length_bytes);
  // False when not all went in.
  bool write_at(std::uint64_t offset, const void* bytes, std::uint64_t length_bytes);
  std::uint64_t size_bytes() const;
  // Cuts the file to `size_bytes`.
  void truncate(std::uint64_t size_bytes);

  // The first failure of a write, or none. Read once writing has stopped.
  std::error_code error() const { return error_; }

private:
  void keep_error(int system_error);

  int fd_ = -1;
  std::error_code error_;
};

}  // namespace corvalen::audio
