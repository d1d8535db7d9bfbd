#include "platform/ffmpeg/picture_reader.h"

#include <stdexcept>
#include <string>

#include "platform/ffmpeg/ffmpeg_error.h"

namespace corvalen::ffmpeg {

namespace {

constexpr AVRational kMicroseconds{1, 1'000'000};

[[noreturn]] void fail(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + error_text(error));
}

}  // namespace

PictureReader::PictureReader(const std::filesystem::path& path) {
  AVFormatContext* opened = nullptr;
  if (int error = avformat_open_input(&opened, path.c_str(), nullptr, nullptr); error < 0)
    fail("cannot open " + path.string(), error);
  input_.reset(opened);
  if (int error = avformat_find_stream_info(input_.get(), nullptr); error < 0)
    fail("cannot read " + path.string(), error);
  const AVCodec* codec = nullptr;
  stream_index_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream_index_ < 0 || !codec) fail(path.string() + " holds no video that can be shown", stream_index_);
  const AVStream& stream = *input_->streams[stream_index_];
  time_base_ = stream.time_base;
  decoder_.reset(avcodec_alloc_context3(codec));
  packet_.reset(av_packet_alloc());
  next_.reset(av_frame_alloc());
  shown_frame_.reset(av_frame_alloc());
  if (!decoder_ || !packet_ || !next_ || !shown_frame_) throw std::runtime_error("out of memory");
  if (int error = avcodec_parameters_to_context(decoder_.get(), stream.codecpar); error < 0)
    fail("cannot decode " + path.string(), error);
  decoder_->pkt_timebase = time_base_;
  if (int error = avcodec_open2(decoder_.get(), codec, nullptr); error < 0)
    fail("cannot decode " + path.string(), error);
  start_ticks_ = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
  const AVRational rate = stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
  frame_period_us_ =
      rate.num > 0 ? av_rescale_q(1, av_inv_q(rate), kMicroseconds) : av_rescale_q(1, time_base_, kMicroseconds);
  if (frame_period_us_ <= 0) frame_period_us_ = 100'000;
  if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
    duration_us_ = av_rescale_q(stream.duration, time_base_, kMicroseconds);
  } else if (input_->duration != AV_NOPTS_VALUE) {
    duration_us_ = av_rescale_q(input_->duration, AVRational{1, AV_TIME_BASE}, kMicroseconds);
  }
}

const Picture& PictureReader::picture_at(std::int64_t time_us) {
  if (!shown_valid_ || time_us < shown_.time_us || key_frame_between(shown_.time_us, time_us)) seek_before(time_us);
  while (next_pending_ || decode_next()) {
    // Before the first picture there is nothing else to show.
    if (shown_valid_ && time_of(*next_) > time_us) break;
    av_frame_unref(shown_frame_.get());
    av_frame_move_ref(shown_frame_.get(), next_.get());
    next_pending_ = false;
    shown_valid_ = true;
    shown_converted_ = false;
    shown_.time_us = time_of(*shown_frame_);
  }
  if (!shown_valid_) throw std::runtime_error("the video holds no picture that can be shown");
  if (!shown_converted_) convert_shown();
  return shown_;
}

std::int64_t PictureReader::time_of(const AVFrame& frame) const {
  std::int64_t ticks = frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
  if (ticks == AV_NOPTS_VALUE) ticks = start_ticks_;
  return av_rescale_q(ticks - start_ticks_, time_base_, kMicroseconds);
}

// Rounded down: the nearest tick may lie after the position, and seeking
// there would skip the picture that shows at it.
std::int64_t PictureReader::ticks_at_or_before(std::int64_t time_us) const {
  return av_rescale_q_rnd(time_us, kMicroseconds, time_base_, AV_ROUND_DOWN);
}

// Decoding on from the picture shown is quicker than seeking, unless a key
// frame lies between it and the position.
bool PictureReader::key_frame_between(std::int64_t from_us, std::int64_t to_us) const {
  AVStream* stream = input_->streams[stream_index_];
  const std::int64_t to_ticks = start_ticks_ + ticks_at_or_before(to_us);
  const int index = av_index_search_timestamp(stream, to_ticks, AVSEEK_FLAG_BACKWARD);
  if (index < 0) return false;
  const AVIndexEntry* key = avformat_index_get_entry(stream, index);
  return key && av_rescale_q(key->timestamp - start_ticks_, time_base_, kMicroseconds) > from_us;
}

void PictureReader::seek_before(std::int64_t time_us) {
  const std::int64_t ticks = start_ticks_ + ticks_at_or_before(time_us);
  if (int error = av_seek_frame(input_.get(), stream_index_, ticks, AVSEEK_FLAG_BACKWARD); error < 0) {
    // Some files cannot be sought; their start is always a key frame.
    if (int again = av_seek_frame(input_.get(), stream_index_, start_ticks_, AVSEEK_FLAG_BACKWARD); again < 0)
      fail("cannot seek in the video", again);
  }
  avcodec_flush_buffers(decoder_.get());
  next_pending_ = false;
  at_end_ = false;
  shown_valid_ = false;
}

bool PictureReader::decode_next() {
  while (true) {
    const int received = avcodec_receive_frame(decoder_.get(), next_.get());
    if (received == 0) {
      next_pending_ = true;
      return true;
    }
    if (received == AVERROR_EOF || (received == AVERROR(EAGAIN) && at_end_)) return false;
    if (received != AVERROR(EAGAIN)) fail("cannot decode the video", received);
    if (int error = av_read_frame(input_.get(), packet_.get()); error < 0) {
      at_end_ = true;
      avcodec_send_packet(decoder_.get(), nullptr);
      continue;
    }
    // An empty packet would end the decoding: it stands for a slot whose
    // picture did not change.
    if (packet_->stream_index == stream_index_ && packet_->size > 0) {
      // A damaged picture is left out; the ones after it may still decode.
      avcodec_send_packet(decoder_.get(), packet_.get());
    }
    av_packet_unref(packet_.get());
  }
}

void PictureReader::convert_shown() {
  const AVFrame& frame = *shown_frame_;
  scaler_.reset(sws_getCachedContext(scaler_.release(), frame.width, frame.height,
                                     static_cast<AVPixelFormat>(frame.format), frame.width, frame.height,
                                     AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr));
  if (!scaler_) throw std::runtime_error("cannot convert the video's pictures");
  // libswscale's vector code writes whole blocks of pixels: where a row's
  // width is no multiple of them, it writes past the row's end, and past the
  // last row it wrote into the heap beyond the picture. Rows padded to 64
  // bytes, and a block's slack after the last, take what it writes there.
  constexpr int kRowAlign = 64, kSlack = 64;
  shown_.width = frame.width;
  shown_.height = frame.height;
  shown_.stride = (frame.width * 4 + kRowAlign - 1) / kRowAlign * kRowAlign;
  shown_.bgra.assign(static_cast<std::size_t>(shown_.stride) * static_cast<std::size_t>(frame.height) + kSlack, 0);
  std::uint8_t* rows[4] = {shown_.bgra.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {shown_.stride, 0, 0, 0};
  sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, rows, strides);
  shown_converted_ = true;
}

}  // namespace corvalen::ffmpeg
