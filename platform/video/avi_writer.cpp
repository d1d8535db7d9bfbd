/*
 * Writes an AVI with one video stream through libavformat, behind the AviFile, AviStream and
 * CompressedStream interfaces. open_avi_for_writing opens the file, create_stream adds the single
 * video stream, and make_compressed checks the codec. set_format then builds the encoder, writes
 * the header and starts an EncodeQueue; its encode thread rescales packet timestamps and writes
 * the packets. All three objects share one Muxer, so the trailer is written and the file closed
 * only when the last of them is destroyed. Frames are accepted only after set_format, at strictly
 * rising positions.
 */
#include "platform/video/avi_writer.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/video/encode_queue.h"
#include "platform/video/ffmpeg_error.h"
#include "platform/video/frame_encoder.h"

namespace corvalen::video {

namespace {

// The open file, shared by the file and its streams: the index and header
// are finished when the last of them lets go.
class Muxer {
public:
  explicit Muxer(AVFormatContext* context) : context_(context) {}
  // The trailer is written only after a header, so a file whose set_format never ran or failed is
  // closed without one.
  ~Muxer() {
    if (header_written_) av_write_trailer(context_);
    avio_closep(&context_->pb);
    avformat_free_context(context_);
  }
  Muxer(const Muxer&) = delete;
  Muxer& operator=(const Muxer&) = delete;

  AVFormatContext& context() { return *context_; }
  std::error_code write_header() {
    if (const int result = avformat_write_header(context_, nullptr); result < 0) return make_ffmpeg_error(result);
    header_written_ = true;
    return {};
  }

private:
  AVFormatContext* context_;
  bool header_written_ = false;
};

// Rounds dwRate / dwScale to the nearest whole rate, treats scale 0 as 1 and never gives less than
// 1. For example, rate 30000 and scale 1001 give (30000 + 500) / 1001 = 30, and rate 0 gives 1.
int frames_per_second(const StreamHeader& header) {
  const std::uint32_t scale = std::max<std::uint32_t>(header.dwScale, 1);
  return static_cast<int>(std::max<std::uint32_t>((header.dwRate + scale / 2) / scale, 1));
}

class FfmpegCompressedStream : public CompressedStream {
public:
  FfmpegCompressedStream(std::shared_ptr<Muxer> muxer, AVStream& stream, const StreamHeader& header,
                         const CompressOptions& options)
      : muxer_(std::move(muxer)), stream_(stream), header_(header), options_(options) {}
  // The queue's thread calls write_packets on this object, so the queue is joined before any other
  // member goes away.
  ~FfmpegCompressedStream() override { queue_.reset(); }  // drains the frames still queued

  std::error_code set_format(std::int32_t position, std::span<const std::uint8_t> format) override;
  std::error_code write(std::int32_t position, std::span<const std::uint8_t> pixels) override;
  std::error_code write_shared(std::int32_t position, std::span<const std::uint8_t> pixels,
                               std::shared_ptr<const void> owner) override;

private:
  std::error_code check_write(std::int32_t position, std::size_t size_bytes);
  std::error_code write_packets(std::vector<PacketPtr>& packets);

  std::shared_ptr<Muxer> muxer_;
  AVStream& stream_;
  StreamHeader header_;
  CompressOptions options_;
  std::size_t image_bytes_ = 0;
  // Starts at -1 so the first write may use position 0.
  std::int64_t last_position_ = -1;
  std::unique_ptr<EncodeQueue> queue_;
};

std::error_code FfmpegCompressedStream::set_format(std::int32_t /*position*/, std::span<const std::uint8_t> format) {
  // A second call fails: the header is already written and the queue is already running.
  if (queue_) return make_ffmpeg_error(AVERROR(EINVAL));  // the format is set once
  const auto input = parse_dib_format(format);
  if (!input) return make_ffmpeg_error(AVERROR(EINVAL));
  EncoderSettings settings;
  settings.handler = options_.fccHandler;
  settings.input = *input;
  settings.frames_per_second = frames_per_second(header_);
  settings.quality = options_.dwQuality;
  // Forced key frames are asked for only when kCompressKeyFrames is set, otherwise 0 goes to the
  // encoder.
  settings.key_frame_every = (options_.dwFlags & kCompressKeyFrames) != 0 ? options_.dwKeyFrameEvery : 0;
  std::error_code error;
  std::unique_ptr<FrameEncoder> encoder = make_frame_encoder(settings, error);
  if (!encoder) return error;
  encoder->describe(*stream_.codecpar);
  // A time base of 1/fps makes each position one tick. For example, 30 fps gives 1/30.
  stream_.time_base = AVRational{1, settings.frames_per_second};
  stream_.avg_frame_rate = AVRational{settings.frames_per_second, 1};
  // Kept apart from stream_.time_base because avformat_write_header may change the stream's time
  // base. Packets are therefore rescaled from the encoder's 1/fps to whatever the stream holds
  // after the header.
  const AVRational encoder_time_base{1, settings.frames_per_second};
  // The header comes after codecpar and the time base are filled in, since libavformat reads them
  // when writing it.
  if (error = muxer_->write_header(); error) return error;
  image_bytes_ = input->image_bytes;
  queue_ =
      std::make_unique<EncodeQueue>(std::move(encoder), [this, encoder_time_base](std::vector<PacketPtr>& packets) {
        for (PacketPtr& packet : packets) av_packet_rescale_ts(packet.get(), encoder_time_base, stream_.time_base);
        return write_packets(packets);
      });
  return {};
}

std::error_code FfmpegCompressedStream::check_write(std::int32_t position, std::size_t size_bytes) {
  // Rejects a write before set_format, a buffer shorter than one image, and a position not above
  // the last one accepted. For example, after 5, positions 5 and 3 fail and 7 passes, skipping 6.
  if (!queue_ || size_bytes < image_bytes_ || position <= last_position_) return make_ffmpeg_error(AVERROR(EINVAL));
  last_position_ = position;
  return {};
}

std::error_code FfmpegCompressedStream::write(std::int32_t position, std::span<const std::uint8_t> pixels) {
  if (auto error = check_write(position, pixels.size())) return error;
  // Only the first image_bytes_ go on, so trailing bytes are ignored. push copies them, so the
  // caller may reuse its buffer at once.
  return queue_->push(position, pixels.first(image_bytes_));
}

std::error_code FfmpegCompressedStream::write_shared(std::int32_t position, std::span<const std::uint8_t> pixels,
                                                     std::shared_ptr<const void> owner) {
  if (auto error = check_write(position, pixels.size())) return error;
  // The pixels are not copied; owner keeps them alive until the encode thread has encoded them.
  return queue_->push_shared(position, pixels.first(image_bytes_), std::move(owner));
}

// Encode thread. Positions the encoder skipped are filled by the muxer with
// empty chunks, which players show as the frame before.
std::error_code FfmpegCompressedStream::write_packets(std::vector<PacketPtr>& packets) {
  for (PacketPtr& packet : packets) {
    packet->stream_index = stream_.index;
    // The first failed write stops the batch, and its error goes back to the queue, which then
    // refuses further frames.
    if (const int result = av_write_frame(&muxer_->context(), packet.get()); result < 0) {
      return make_ffmpeg_error(result);
    }
  }
  // Cleared only on success, because the queue reuses one packet vector for every frame.
  packets.clear();
  return {};
}

class FfmpegAviStream : public AviStream {
public:
  FfmpegAviStream(std::shared_ptr<Muxer> muxer, AVStream& stream, const StreamHeader& header)
      : muxer_(std::move(muxer)), stream_(stream), header_(header) {}

  std::unique_ptr<CompressedStream> make_compressed(const CompressOptions& options, std::error_code& error) override {
    // kMSVC passes without an encoder lookup; any other handler must be known to find_avi_encoder.
    if (options.fccHandler != kMSVC && find_avi_encoder(options.fccHandler) == nullptr) {
      error = make_ffmpeg_error(AVERROR_ENCODER_NOT_FOUND);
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
    // Allows one video stream only, with a non-zero rate; nb_streams must still be 0.
    if (header.fccType != kStreamVideo || header.dwRate == 0 || muxer_->context().nb_streams != 0) {
      error = make_ffmpeg_error(AVERROR(EINVAL));
      return nullptr;
    }
    AVStream* stream = avformat_new_stream(&muxer_->context(), nullptr);
    if (stream == nullptr) {
      error = make_ffmpeg_error(AVERROR(ENOMEM));
      return nullptr;
    }
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    // Sizes come from the frame rectangle; for example, left 0 and right 640 give a width of 640.
    stream->codecpar->width = header.rcFrame.right - header.rcFrame.left;
    stream->codecpar->height = header.rcFrame.bottom - header.rcFrame.top;
    return std::make_unique<FfmpegAviStream>(muxer_, *stream, header);
  }

private:
  std::shared_ptr<Muxer> muxer_;
};

}  // namespace

std::unique_ptr<AviFile> open_avi_for_writing(const std::filesystem::path& path, std::error_code& error) {
  AVFormatContext* context = nullptr;
  // "file:" keeps a name that looks like a URL or protocol an ordinary file.
  const std::string name = "file:" + std::filesystem::absolute(path).string();
  // Naming "avi" picks the AVI muxer whatever the path's extension.
  if (const int result = avformat_alloc_output_context2(&context, nullptr, "avi", name.c_str()); result < 0) {
    error = make_ffmpeg_error(result);
    return nullptr;
  }
  // Each frame reaches the file as it is written, so that the file's size on
  // disk tells how far a running recording has come.
  context->flush_packets = 1;
  auto muxer = std::make_shared<Muxer>(context);
  if (const int result = avio_open(&context->pb, name.c_str(), AVIO_FLAG_WRITE); result < 0) {
    error = make_ffmpeg_error(result);
    // Returning drops the muxer, which frees the context; no header was written, so no trailer is
    // written.
    return nullptr;
  }
  return std::make_unique<FfmpegAviFile>(std::move(muxer));
}

}  // namespace corvalen::video
