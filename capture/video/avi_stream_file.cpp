/*
 * Writes a single video stream into a new AVI file through libavformat. open_avi_for_writing
 * yields an AviFile, create_stream adds the stream, make_compressed checks the handler, and
 * set_format on the compressed stream builds the encoder, writes the file header and starts an
 * EncodeQueue. Frames pushed with strictly rising positions come back from the encode thread as
 * packets, which are rescaled and written through the Muxer that the file, stream and compressed
 * stream all share. The output is finished by close() or by the Muxer's destructor, and once the
 * disk fills, each write path reports no_space_on_device.
 */
#include "capture/video/avi_stream_file.h"

#include <algorithm>
#include <chrono>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "capture/video/encode_queue.h"
#include "capture/video/frame_encoder.h"
#include "platform/ffmpeg/ffmpeg_error.h"
#include "platform/ffmpeg/output_file.h"

namespace corvalen::video {

namespace {

// The open file, shared by the file and its streams: the index and sizes
// are written by close(), or when the last of them lets go.
class Muxer {
public:
  explicit Muxer(std::unique_ptr<ffmpeg::OutputFile> output) : output_(std::move(output)) {}
  ~Muxer() { output_->finish(); }
  Muxer(const Muxer&) = delete;
  Muxer& operator=(const Muxer&) = delete;

  AVFormatContext& context() { return *output_->context(); }
  ffmpeg::OutputFile& output() { return *output_; }

private:
  std::unique_ptr<ffmpeg::OutputFile> output_;
};

// What has been recorded reaches the file at least this often, so that a
// crash loses no more than this much.
constexpr std::chrono::seconds kFlushPeriod{1};

// Room kept back for the end of the file when the disk fills: the buffered
// data, the frame being written and the index (16 bytes a frame, over an
// hour at 30 frames a second).
std::uintmax_t reserve_bytes(std::size_t image_bytes) {
  // Four MiB plus two images: a 1920x1080 BGRX frame of 8,294,400 bytes gives 4,194,304 +
  // 16,588,800 = 20,783,104 bytes kept back.
  return (std::uintmax_t{4} << 20) + 2 * std::uintmax_t{image_bytes};
}

std::error_code disk_full() {
  return std::make_error_code(std::errc::no_space_on_device);
}

// Rounds rate over scale to the nearest whole number, never below 1 and with a zero scale read as
// 1: rate 30000 over scale 1001 gives 30500 / 1001 = 30.
int frames_per_second(const StreamHeader& header) {
  const std::uint32_t scale = std::max<std::uint32_t>(header.dwScale, 1);
  return static_cast<int>(std::max<std::uint32_t>((header.dwRate + scale / 2) / scale, 1));
}

// The seconds per slot, scale over rate reduced to fit int: scale 2 and rate 60 give 1/30, and a
// zero in either is taken as 1.
AVRational slot_time_base(const StreamHeader& header) {
  AVRational slot{1, 1};
  av_reduce(&slot.num, &slot.den, std::max<std::uint32_t>(header.dwScale, 1), std::max<std::uint32_t>(header.dwRate, 1),
            INT32_MAX);
  return slot;
}

class FfmpegCompressedStream : public CompressedStream {
public:
  FfmpegCompressedStream(std::shared_ptr<Muxer> muxer, AVStream& stream, const StreamHeader& header,
                         const CompressOptions& options)
      : muxer_(std::move(muxer)), stream_(stream), header_(header), options_(options) {}
  // The queue's callback captures this and uses muxer_ and stream_, so the queue is ended here,
  // before any member is destroyed.
  ~FfmpegCompressedStream() override { queue_.reset(); }  // drains the frames still queued

  std::error_code set_format(std::int32_t position, std::span<const std::uint8_t> format) override;
  std::error_code write(std::int32_t position, std::span<const std::uint8_t> pixels) override;
  std::error_code write_shared(std::int32_t position, std::span<const std::uint8_t> pixels,
                               std::shared_ptr<const void> owner) override;
  std::error_code write_changed(std::int32_t position, std::span<const std::uint8_t> pixels,
                                std::shared_ptr<const void> owner, ChangedRows changed) override;
  std::error_code finish() override;

private:
  std::error_code check_write(std::int32_t position, std::size_t size_bytes);
  std::error_code write_packets(std::vector<PacketPtr>& packets);

  std::shared_ptr<Muxer> muxer_;
  AVStream& stream_;
  StreamHeader header_;
  CompressOptions options_;
  // Zero until set_format succeeds, then the byte size each written frame must at least have.
  std::size_t image_bytes_ = 0;
  // Starts at -1 so that position 0 is the first accepted.
  std::int64_t last_position_ = -1;
  std::unique_ptr<EncodeQueue> queue_;
};

std::error_code FfmpegCompressedStream::set_format(std::int32_t /*position*/, std::span<const std::uint8_t> format) {
  if (queue_) return ffmpeg::make_error(AVERROR(EINVAL));  // the format is set once
  const auto input = parse_dib_format(format);
  if (!input) return ffmpeg::make_error(AVERROR(EINVAL));
  EncoderSettings settings;
  settings.handler = options_.fccHandler;
  settings.input = *input;
  settings.frames_per_second = frames_per_second(header_);
  settings.quality = options_.dwQuality;
  // Forced key frames are asked for only when the flag is set; 0 otherwise.
  settings.key_frame_every = (options_.dwFlags & kCompressKeyFrames) != 0 ? options_.dwKeyFrameEvery : 0;
  std::error_code error;
  std::unique_ptr<FrameEncoder> encoder = make_frame_encoder(settings, error);
  if (!encoder) return error;
  encoder->describe(*stream_.codecpar);
  // One tick is one slot, exactly as the header says (33/1000 s at 33 ms,
  // 1/30 s at 30 frames a second): positions are slots, so the packets'
  // times are the positions themselves.
  stream_.time_base = slot_time_base(header_);
  stream_.avg_frame_rate = av_inv_q(stream_.time_base);
  // Captured before the header is written; the packet callback rescales from this value to
  // whatever stream_.time_base holds when the packets arrive.
  const AVRational encoder_time_base = stream_.time_base;
  if (error = muxer_->output().write_header(); error) return error;
  image_bytes_ = input->image_bytes;
  // The reserve depends on the frame size, so it can only be set once the input format is known.
  muxer_->output().keep_reserve(reserve_bytes(image_bytes_));
  queue_ =
      std::make_unique<EncodeQueue>(std::move(encoder), [this, encoder_time_base](std::vector<PacketPtr>& packets) {
        for (PacketPtr& packet : packets) av_packet_rescale_ts(packet.get(), encoder_time_base, stream_.time_base);
        return write_packets(packets);
      });
  return {};
}

std::error_code FfmpegCompressedStream::check_write(std::int32_t position, std::size_t size_bytes) {
  // Rejects frames before set_format, buffers shorter than one image, and positions that do not
  // rise: after positions 4 and 5, another 5 fails with EINVAL.
  if (!queue_ || size_bytes < image_bytes_ || position <= last_position_) return ffmpeg::make_error(AVERROR(EINVAL));
  // Recorded before the push, so a position is used up even if the queue then refuses the frame.
  last_position_ = position;
  return {};
}

std::error_code FfmpegCompressedStream::write(std::int32_t position, std::span<const std::uint8_t> pixels) {
  if (auto error = check_write(position, pixels.size())) return error;
  // Only the first image_bytes_ bytes are queued; any bytes past the image are dropped.
  return queue_->push(position, pixels.first(image_bytes_));
}

std::error_code FfmpegCompressedStream::write_shared(std::int32_t position, std::span<const std::uint8_t> pixels,
                                                     std::shared_ptr<const void> owner) {
  if (auto error = check_write(position, pixels.size())) return error;
  // The owner is handed to the queue with the span, rather than the pixels being passed bare as in
  // write.
  return queue_->push_shared(position, pixels.first(image_bytes_), std::move(owner));
}

std::error_code FfmpegCompressedStream::write_changed(std::int32_t position, std::span<const std::uint8_t> pixels,
                                                      std::shared_ptr<const void> owner, ChangedRows changed) {
  if (auto error = check_write(position, pixels.size())) return error;
  return queue_->push_shared(position, pixels.first(image_bytes_), std::move(owner), changed);
}

// Encode thread. Positions the encoder skipped are filled by the muxer with
// empty chunks, which players show as the frame before.
std::error_code FfmpegCompressedStream::write_packets(std::vector<PacketPtr>& packets) {
  ffmpeg::OutputFile& output = muxer_->output();
  for (PacketPtr& packet : packets) {
    // Past a full disk only the end of the file is written, into the reserve.
    if (output.disk_filled()) return disk_full();
    packet->stream_index = stream_.index;
    if (const int result = av_write_frame(&muxer_->context(), packet.get()); result < 0) {
      // A failed write while the disk is full is reported as disk full, not as the libavformat
      // error.
      return output.disk_filled() ? disk_full() : ffmpeg::make_error(result);
    }
  }
  // Cleared only after every packet has been written; an early return leaves the vector as it was.
  packets.clear();
  // Data reaches the file at most once per kFlushPeriod; a flush failure on a full disk is also
  // reported as disk full.
  if (const auto error = output.flush_every(kFlushPeriod)) return output.disk_filled() ? disk_full() : error;
  return output.disk_filled() ? disk_full() : std::error_code{};
}

std::error_code FfmpegCompressedStream::finish() {
  // Without a queue the format was never set, so there is nothing to drain; a second finish lands
  // here too and returns no error.
  if (!queue_) return {};
  std::error_code error = queue_->finish();
  queue_.reset();
  return error;
}

class FfmpegAviStream : public AviStream {
public:
  FfmpegAviStream(std::shared_ptr<Muxer> muxer, AVStream& stream, const StreamHeader& header)
      : muxer_(std::move(muxer)), stream_(stream), header_(header) {}

  std::unique_ptr<CompressedStream> make_compressed(const CompressOptions& options, std::error_code& error) override {
    // kMSVC is accepted without an encoder lookup; any other handler needs find_avi_encoder to
    // find one.
    if (options.fccHandler != kMSVC && find_avi_encoder(options.fccHandler) == nullptr) {
      error = ffmpeg::make_error(AVERROR_ENCODER_NOT_FOUND);
      return nullptr;
    }
    return std::make_unique<FfmpegCompressedStream>(muxer_, stream_, header_, options);
  }

private:
  std::shared_ptr<Muxer> muxer_;
  AVStream& stream_;
  StreamHeader header_;
};

class FfmpegAviFile : public AviFile {
public:
  explicit FfmpegAviFile(std::shared_ptr<Muxer> muxer) : muxer_(std::move(muxer)) {}

  std::unique_ptr<AviStream> create_stream(const StreamHeader& header, std::error_code& error) override {
    // Only one stream per file: a video stream with a nonzero rate, and only while the context has
    // no streams yet.
    if (header.fccType != kStreamVideo || header.dwRate == 0 || muxer_->context().nb_streams != 0) {
      error = ffmpeg::make_error(AVERROR(EINVAL));
      return nullptr;
    }
    AVStream* stream = avformat_new_stream(&muxer_->context(), nullptr);
    if (stream == nullptr) {
      error = ffmpeg::make_error(AVERROR(ENOMEM));
      return nullptr;
    }
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    // The frame rectangle gives the size: left 0 and right 640 make a width of 640.
    stream->codecpar->width = header.rcFrame.right - header.rcFrame.left;
    stream->codecpar->height = header.rcFrame.bottom - header.rcFrame.top;
    return std::make_unique<FfmpegAviStream>(muxer_, *stream, header);
  }

  // Finishes the output now; the Muxer's destructor calls finish again once the last holder lets
  // go.
  std::error_code close() override { return muxer_->output().finish(); }

private:
  std::shared_ptr<Muxer> muxer_;
};

}  // namespace

std::unique_ptr<AviFile> open_avi_for_writing(const std::filesystem::path& path, std::error_code& error) {
  auto output = ffmpeg::OutputFile::create(path, "avi", error);
  if (!output) return nullptr;
  return std::make_unique<FfmpegAviFile>(std::make_shared<Muxer>(std::move(output)));
}

}  // namespace corvalen::video
