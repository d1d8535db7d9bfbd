#pragma once

#include <cstdint>
#include <filesystem>

namespace corvalen::audio {

// The open sound file: owns its descriptor, writes without a buffer of its
// own, so what was appended is in the file at once.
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
  void write_at(std::uint64_t offset, const void* bytes, std::uint64_t length_bytes);
  std::uint64_t size_bytes() const;
  // Cuts the file to `size_bytes`.
  void truncate(std::uint64_t size_bytes);

private:
  int fd_ = -1;
};

}  // namespace corvalen::audio
