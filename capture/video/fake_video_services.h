#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "capture/video/video_services.h"

namespace corvalen::video {

// Video services for tests: compressors with scripted answers, failures on
// demand, and a record of everything a recording asked for. Thread-safe.
class FakeVideoServices : public VideoServices {
public:
  struct Compressor {
    CompressorInfo info;
    bool opens = true;  // can be opened for queries
    // The compress query's answer for an input of this size and depth.
    std::function<bool(int width, int height, int bits_per_pixel)> accepts = [](int, int, int) { return true; };
  };

  // What one file opened for writing was given.
  struct File {
    std::filesystem::path path;
    StreamHeader header;
    CompressOptions options;
    std::vector<std::uint8_t> format;
    std::vector<std::int32_t> positions;  // of the frames written
    int obtained = 0;                     // file, stream and compressed stream handed out
    int released = 0;                     // and released so far
  };

  struct Script {
    std::uint32_t version = 0x010A0000u;
    std::vector<Compressor> compressors;
    bool fail_open_file = false;
    bool fail_create_stream = false;
    std::set<FourCC> fail_make_compressed;  // handlers whose compressed stream cannot be made
    bool fail_set_format = false;
    int fail_write_number = -1;                                               // 0-based number of the write that fails
    std::error_code write_error = std::make_error_code(std::errc::io_error);  // what that write fails with
    bool fail_close = false;  // closing the file fails (its index cannot be written)
    // Runs inside each write, before it is stored (e.g. to move a scripted clock).
    std::function<void(std::int32_t position)> on_write;
  };

  FakeVideoServices();
  explicit FakeVideoServices(Script script);

  std::uint32_t version() override;
  std::optional<CompressorInfo> compressor_info(FourCC type, int index) override;
  std::unique_ptr<CompressorQuery> open_compressor(FourCC type, FourCC handler, int mode) override;
  std::unique_ptr<AviFile> open_for_writing(const std::filesystem::path& path, std::error_code& error) override;

  std::vector<File> files() const;
  // Input sizes asked about, in order: width, height.
  std::vector<std::pair<int, int>> queries() const;

private:
  class Query;
  class FakeFile;
  class FakeStream;
  class FakeCompressed;

  mutable std::mutex mutex_;
  Script script_;
  std::vector<File> files_;
  std::vector<std::pair<int, int>> queries_;
};

}  // namespace corvalen::video
