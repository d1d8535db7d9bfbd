#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

struct AVDictionary;
struct AVFormatContext;
struct AVIOContext;

namespace corvalen::ffmpeg {

// A muxer's context together with the file it writes, the one owner of a
// writing context for every layer over libavformat.
//
// The bytes go to the file through our own descriptor: a failed write keeps
// the system's reason (a full disk reads as such), a short write is finished
// instead of being lost, and what the muxer has handed over is in the file
// whenever flush() returns, so a reader finds it after a crash.
class OutputFile {
public:
  // Allocates the context for the muxer `format` ("avi") and creates or
  // empties the file at once unless `open_now` is false (then open() does).
  // Nothing on failure, with the reason in `error`.
  static std::unique_ptr<OutputFile> create(const std::filesystem::path& path, const char* format,
                                            std::error_code& error, bool open_now = true);
  std::error_code open();
  // Closes without writing the trailer when finish() was not called.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  AVFormatContext* context() const { return context_; }

  // `options` go to the muxer; those it did not take are left in them.
  std::error_code write_header(AVDictionary** options = nullptr);
  // Hands what the muxer has buffered to the file and has the system start
  // writing it to the disk, without waiting for it.
  std::error_code flush();
  // The same, at most once per `period` (for callers that write often).
  std::error_code flush_every(std::chrono::steady_clock::duration period);
  // Writes the trailer (when the header was written) and closes the file;
  // the first failure on the way. Further calls return the first result.
  std::error_code finish();

  // Sets aside `size_bytes` of the file's disk in a file without a name
  // beside it, which nothing can leave behind.
  // When the disk fills, the reserve is given up so that what is buffered
  // and the trailer still fit: the file can be finished and stays readable.
  // Without room for a reserve, nothing is set aside.
  void keep_reserve(std::uintmax_t size_bytes);
  // True once the disk filled and the reserve has been used.
  bool disk_filled() const { return disk_filled_; }

private:
  OutputFile() = default;
  static int write_packet(void* opaque, const std::uint8_t* data, int size);
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence);
  void drop_reserve();

  std::filesystem::path path_;
  AVFormatContext* context_ = nullptr;
  AVIOContext* io_ = nullptr;
  int fd_ = -1;
  std::filesystem::path reserve_path_;
  int reserve_fd_ = -1;
  bool disk_filled_ = false;
  bool header_written_ = false;
  bool finished_ = false;
  std::error_code finish_result_;
  std::chrono::steady_clock::time_point last_flush_ = std::chrono::steady_clock::now();
};

}  // namespace corvalen::ffmpeg
