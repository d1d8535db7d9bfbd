/*
 * In-memory video services for tests. Each file opened adds a File record, and the file, stream
 * and compressed-stream objects handed out keep that record's index and a reference to the owner,
 * storing what they are given and counting themselves in obtained and, on destruction, in
 * released. Every step reads the script under the shared mutex to decide whether to fail with an
 * I/O error. Compressor queries log the parsed size and return the scripted accepts answer. The
 * owner must outlive everything it hands out.
 */
#include "capture/video/fake_video_services.h"

#include "capture/video/dib_format.h"

namespace corvalen::video {

namespace {
std::error_code failure() {
  return std::make_error_code(std::errc::io_error);
}
}  // namespace

class FakeVideoServices::Query : public CompressorQuery {
public:
  Query(FakeVideoServices& owner, Compressor compressor) : owner_(owner), compressor_(std::move(compressor)) {}
  bool compress_query(std::span<const std::uint8_t> input_format) override {
    const auto input = parse_dib_format(input_format);
    if (!input) return false;
    {
      std::lock_guard lock(owner_.mutex_);
      owner_.queries_.emplace_back(input->width, input->height);
    }
    // A format that parse_dib_format refuses returns false above without being logged.
    return compressor_.accepts(input->width, input->height, input->bits_per_pixel);
  }
  CompressorInfo info() const override { return compressor_.info; }

private:
  FakeVideoServices& owner_;
  Compressor compressor_;
};

class FakeVideoServices::FakeCompressed : public CompressedStream {
public:
  FakeCompressed(FakeVideoServices& owner, std::size_t file) : owner_(owner), file_(file) {}
  // Each of the three objects adds one here, so a recording that let go of everything shows
  // released equal to obtained.
  ~FakeCompressed() override {
    std::lock_guard lock(owner_.mutex_);
    ++owner_.files_[file_].released;
  }
  std::error_code set_format(std::int32_t, std::span<const std::uint8_t> format) override {
    std::lock_guard lock(owner_.mutex_);
    if (owner_.script_.fail_set_format) return failure();
    owner_.files_[file_].format.assign(format.begin(), format.end());
    return {};
  }
  std::error_code write(std::int32_t position, std::span<const std::uint8_t>) override {
    // The hook is copied under the lock and run outside it, so on_write may call files() or
    // queries() without deadlocking on the non-recursive mutex.
    std::function<void(std::int32_t)> hook;
    {
      std::lock_guard lock(owner_.mutex_);
      hook = owner_.script_.on_write;
    }
    if (hook) hook(position);
    std::lock_guard lock(owner_.mutex_);
    auto& positions = owner_.files_[file_].positions;
    // writes_ counts attempts, the failing one included: fail_write_number 2 fails the third write
    // only, and the default of -1 never matches.
    if (owner_.script_.fail_write_number == writes_++) return owner_.script_.write_error;
    positions.push_back(position);
    return {};
  }

private:
  FakeVideoServices& owner_;
  std::size_t file_;
  int writes_ = 0;
};

class FakeVideoServices::FakeStream : public AviStream {
public:
  FakeStream(FakeVideoServices& owner, std::size_t file) : owner_(owner), file_(file) {}
  ~FakeStream() override {
    std::lock_guard lock(owner_.mutex_);
    ++owner_.files_[file_].released;
  }
  std::unique_ptr<CompressedStream> make_compressed(const CompressOptions& options, std::error_code& error) override {
    std::lock_guard lock(owner_.mutex_);
    // The options are recorded even when this handler is scripted to fail.
    owner_.files_[file_].options = options;
    if (owner_.script_.fail_make_compressed.count(options.fccHandler) != 0) {
      error = failure();
      return nullptr;
    }
    ++owner_.files_[file_].obtained;
    return std::make_unique<FakeCompressed>(owner_, file_);
  }

private:
  FakeVideoServices& owner_;
  std::size_t file_;
};

class FakeVideoServices::FakeFile : public AviFile {
public:
  FakeFile(FakeVideoServices& owner, std::size_t file) : owner_(owner), file_(file) {}
  ~FakeFile() override {
    std::lock_guard lock(owner_.mutex_);
    ++owner_.files_[file_].released;
  }
  std::error_code close() override {
    std::lock_guard lock(owner_.mutex_);
    // A failed close still leaves the file object to be destroyed and counted as released.
    return owner_.script_.fail_close ? failure() : std::error_code{};
  }
  std::unique_ptr<AviStream> create_stream(const StreamHeader& header, std::error_code& error) override {
    std::lock_guard lock(owner_.mutex_);
    owner_.files_[file_].header = header;
    if (owner_.script_.fail_create_stream) {
      error = failure();
      return nullptr;
    }
    ++owner_.files_[file_].obtained;
    return std::make_unique<FakeStream>(owner_, file_);
  }

private:
  FakeVideoServices& owner_;
  std::size_t file_;
};

FakeVideoServices::FakeVideoServices() = default;
FakeVideoServices::FakeVideoServices(Script script) : script_(std::move(script)) {}

std::uint32_t FakeVideoServices::version() {
  std::lock_guard lock(mutex_);
  return script_.version;
}

std::optional<CompressorInfo> FakeVideoServices::compressor_info(FourCC type, int index) {
  std::lock_guard lock(mutex_);
  // Only the video type is listed; an index past the end ends the caller's enumeration.
  if (type != kTypeVideo || index < 0 || static_cast<std::size_t>(index) >= script_.compressors.size()) {
    return std::nullopt;
  }
  return script_.compressors[static_cast<std::size_t>(index)].info;
}

std::unique_ptr<CompressorQuery> FakeVideoServices::open_compressor(FourCC type, FourCC handler, int) {
  std::lock_guard lock(mutex_);
  for (const Compressor& compressor : script_.compressors) {
    // A compressor scripted not to open is treated as not installed.
    if (compressor.info.fccType == type && compressor.info.fccHandler == handler && compressor.opens) {
      return std::make_unique<Query>(*this, compressor);
    }
  }
  return nullptr;
}

std::unique_ptr<AviFile> FakeVideoServices::open_for_writing(const std::filesystem::path& path,
                                                             std::error_code& error) {
  std::lock_guard lock(mutex_);
  if (script_.fail_open_file) {
    error = failure();
    return nullptr;
  }
  File file;
  file.path = path;
  // obtained starts at 1 for the file object returned below.
  file.obtained = 1;
  files_.push_back(std::move(file));
  // Objects keep an index rather than a pointer because files_ may reallocate when more files
  // open.
  return std::make_unique<FakeFile>(*this, files_.size() - 1);
}

std::vector<FakeVideoServices::File> FakeVideoServices::files() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so a test reads a snapshot that later writes do not change.
  return files_;
}

std::vector<std::pair<int, int>> FakeVideoServices::queries() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

}  // namespace corvalen::video
