#include "platform/ffmpeg/output_file.h"

#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "platform/ffmpeg/ffmpeg_error.h"

namespace corvalen::ffmpeg {

namespace {

constexpr int kBufferBytes = 256 * 1024;

bool disk_is_full(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

}  // namespace

std::unique_ptr<OutputFile> OutputFile::create(const std::filesystem::path& path, const char* format,
                                               std::error_code& error, bool open_now) {
  std::unique_ptr<OutputFile> file(new OutputFile);
  file->path_ = path;
  file->reserve_path_ = path.parent_path() / ("." + path.filename().string() + ".reserve");
  if (const int result = avformat_alloc_output_context2(&file->context_, nullptr, format, nullptr); result < 0) {
    error = make_error(result);
    return nullptr;
  }
  // Muxers that rewrite their file when they finish (MP4 moving its index
  // to the front) read it back by this name. The "file:" prefix keeps a
  // colon in the name from choosing another protocol.
  av_freep(&file->context_->url);
  file->context_->url = av_strdup(("file:" + path.string()).c_str());
  if (!file->context_->url) {
    error = make_error(AVERROR(ENOMEM));
    return nullptr;
  }
  if (open_now) error = file->open();
  return error ? nullptr : std::move(file);
}

std::error_code OutputFile::open() {
  if (fd_ >= 0) return {};
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return {errno, std::generic_category()};
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
  // A captureless generic lambda fits the callback types of every FFmpeg
  // version, whether they pass the data as const or not.
  io_ = buffer ? avio_alloc_context(
                     buffer, kBufferBytes, 1, this, nullptr,
                     [](void* opaque, auto* data, int size) { return write_packet(opaque, data, size); }, &seek)
               : nullptr;
  if (!io_) {
    av_free(buffer);
    return make_error(AVERROR(ENOMEM));
  }
  context_->pb = io_;
  return {};
}

OutputFile::~OutputFile() {
  if (io_) {
    avio_flush(io_);
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  if (context_) {
    context_->pb = nullptr;
    avformat_free_context(context_);
  }
  if (fd_ >= 0) ::close(fd_);
  drop_reserve();
}

int OutputFile::write_packet(void* opaque, const std::uint8_t* data, int size) {
  auto& file = *static_cast<OutputFile*>(opaque);
  int left = size;
  while (left > 0) {
    const ssize_t put = ::write(file.fd_, data, static_cast<std::size_t>(left));
    if (put > 0) {
      data += put;
      left -= static_cast<int>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && disk_is_full(errno) && file.reserve_fd_ >= 0) {
      file.drop_reserve();
      file.disk_filled_ = true;
    } else {
      if (put < 0 && disk_is_full(errno)) file.disk_filled_ = true;
      return put < 0 ? AVERROR(errno) : AVERROR(EIO);
    }
  }
  return size;
}

std::int64_t OutputFile::seek(void* opaque, std::int64_t offset, int whence) {
  auto& file = *static_cast<OutputFile*>(opaque);
  if (whence == AVSEEK_SIZE) {
    const off_t here = ::lseek(file.fd_, 0, SEEK_CUR);
    const off_t end = ::lseek(file.fd_, 0, SEEK_END);
    ::lseek(file.fd_, here, SEEK_SET);
    return end < 0 ? AVERROR(errno) : end;
  }
  const off_t at = ::lseek(file.fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

std::error_code OutputFile::write_header(AVDictionary** options) {
  if (const int result = avformat_write_header(context_, options); result < 0) return make_error(result);
  header_written_ = true;
  return {};
}

std::error_code OutputFile::flush() {
  avio_flush(io_);
  last_flush_ = std::chrono::steady_clock::now();
  if (io_->error < 0) return make_error(io_->error);
  // Starts the disk write-back without waiting: the data is safe from a
  // crash of the program already, and soon from a crash of the machine.
  ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  return {};
}

std::error_code OutputFile::flush_every(std::chrono::steady_clock::duration period) {
  if (std::chrono::steady_clock::now() - last_flush_ < period) return {};
  return flush();
}

std::error_code OutputFile::finish() {
  if (finished_) return finish_result_;
  finished_ = true;
  if (fd_ < 0) return finish_result_;
  if (header_written_) {
    if (const int result = av_write_trailer(context_); result < 0) finish_result_ = make_error(result);
  }
  avio_flush(io_);
  if (!finish_result_ && io_->error < 0) finish_result_ = make_error(io_->error);
  if (::fsync(fd_) != 0 && !finish_result_ && errno != EINVAL) finish_result_ = {errno, std::generic_category()};
  if (::close(std::exchange(fd_, -1)) != 0 && !finish_result_) finish_result_ = {errno, std::generic_category()};
  drop_reserve();
  return finish_result_;
}

// The reserve has no name: its room is the system's again as soon as the
// descriptor closes, also when the program is killed. Where the file system
// cannot make a nameless file, a named one is unlinked at once.
void OutputFile::keep_reserve(std::uintmax_t size_bytes) {
  if (reserve_fd_ >= 0 || fd_ < 0) return;
  const std::filesystem::path dir = path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
  reserve_fd_ = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (reserve_fd_ < 0) {
    reserve_fd_ = ::open(reserve_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (reserve_fd_ >= 0) ::unlink(reserve_path_.c_str());
  }
  if (reserve_fd_ < 0) return;
  if (::posix_fallocate(reserve_fd_, 0, static_cast<off_t>(size_bytes)) != 0) drop_reserve();
}

void OutputFile::drop_reserve() {
  if (reserve_fd_ >= 0) ::close(std::exchange(reserve_fd_, -1));
}

}  // namespace corvalen::ffmpeg
