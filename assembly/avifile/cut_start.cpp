#include "assembly/avifile/cut_start.h"

#include <algorithm>

extern "C" {
#include <libavutil/opt.h>
}

namespace corvalen::avifile::detail {

namespace {

// The decoder's own format when the encoder takes it, so that nothing is
// converted; else the encoder's first.
AVPixelFormat encoder_format(const AVCodec& codec, AVPixelFormat decoded) {
  if (!codec.pix_fmts) return decoded;
  for (const AVPixelFormat* format = codec.pix_fmts; *format != AV_PIX_FMT_NONE; ++format)
    if (*format == decoded) return decoded;
  return codec.pix_fmts[0];
}

// Only a few pictures are coded anew at each cut, so their size hardly
// matters: they are coded as close to the decoded pictures as the codec goes.
constexpr int kOwnQuality = 10000;

// Our encoder writes 16-bit streams of whole 4x4 blocks, the size the
// stream's header gives; the decoder tells the depth (files written by some
// encoders leave it out of the header).
bool own_encoder_fits(const AVCodecParameters& codec, AVPixelFormat decoded) {
  return codec.codec_id == AV_CODEC_ID_MSVIDEO1 && decoded == AV_PIX_FMT_RGB555 && codec.width % 4 == 0 &&
         codec.height % 4 == 0 && codec.width > 0 && codec.height > 0;
}

PacketPtr copy_of(const AVPacket& packet) {
  PacketPtr copy(av_packet_clone(&packet));
  return copy;
}

}  // namespace

bool CutStart::possible(const AVCodecParameters& codec) {
  return avcodec_find_decoder(codec.codec_id) && avcodec_find_encoder(codec.codec_id);
}

Status CutStart::open(const AVCodecParameters& codec, AVRational time_base) {
  const AVCodec* decoding = avcodec_find_decoder(codec.codec_id);
  const AVCodec* encoding = avcodec_find_encoder(codec.codec_id);
  if (!decoding || !encoding)
    return {kErrClassNotRegistered, "cannot encode " + std::string(avcodec_get_name(codec.codec_id))};
  decoder_.reset(avcodec_alloc_context3(decoding));
  decoded_.reset(av_frame_alloc());
  last_.reset(av_frame_alloc());
  if (!decoder_ || !decoded_ || !last_) return {kErrMemory, "out of memory"};
  if (int error = avcodec_parameters_to_context(decoder_.get(), &codec); error < 0)
    return av_status(error, kErrBadFormat);
  decoder_->pkt_timebase = time_base;
  if (int error = avcodec_open2(decoder_.get(), decoding, nullptr); error < 0) return av_status(error, kErrBadFormat);
  encoder_.reset(avcodec_alloc_context3(encoding));
  if (!encoder_) return {kErrMemory, "out of memory"};
  encoder_->width = codec.width;
  encoder_->height = codec.height;
  encoder_->pix_fmt = encoder_format(*encoding, decoder_->pix_fmt);
  encoder_->time_base = time_base;
  encoder_->bits_per_coded_sample = codec.bits_per_coded_sample;
  // The copied pictures follow in the order they are stored in, so the new
  // ones must not be reordered either.
  encoder_->max_b_frames = 0;
  av_opt_set(encoder_->priv_data, "preset", "veryfast", 0);
  av_opt_set_double(encoder_->priv_data, "crf", 18, 0);
  if (own_encoder_fits(codec, decoder_->pix_fmt)) own_.emplace(codec.width, codec.height, kOwnQuality, 0);
  return {};
}

Status CutStart::take(AVPacket* packet, std::int64_t in_ticks, std::deque<PacketPtr>& ready) {
  in_ticks_ = in_ticks;
  const std::int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  if (packet->size > 0) return decode(packet, in_ticks, ready);
  if (ts < in_ticks) return {};
  // An empty packet repeats the picture before it: the first new picture
  // must be whole, later ones may stay empty.
  if (!started_) return last_->data[0] ? encode(last_.get(), ts, ready) : Status{};
  PacketPtr copy = copy_of(*packet);
  if (!copy) return {kErrMemory, "out of memory"};
  ready.push_back(std::move(copy));
  return {};
}

Status CutStart::decode(const AVPacket* packet, std::int64_t in_ticks, std::deque<PacketPtr>& ready) {
  if (int error = avcodec_send_packet(decoder_.get(), packet); error < 0) return av_status(error, kErrBadFormat);
  for (;;) {
    const int error = avcodec_receive_frame(decoder_.get(), decoded_.get());
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return {};
    if (error < 0) return av_status(error, kErrBadFormat);
    std::int64_t pts = decoded_->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE || (last_pts_ != AV_NOPTS_VALUE && pts <= last_pts_)) pts = last_pts_ + 1;
    if (pts >= in_ticks) {
      // A picture before the in point shows until this one: it opens the cut.
      if (Status status = start_at(pts, ready); !status.ok()) return status;
    }
    last_pts_ = pts;
    av_frame_unref(last_.get());
    if (int ref = av_frame_ref(last_.get(), decoded_.get()); ref < 0) return av_status(ref, kErrMemory);
    av_frame_unref(decoded_.get());
    if (pts < in_ticks) continue;
    if (Status status = encode(last_.get(), pts, ready); !status.ok()) return status;
  }
}

Status CutStart::convert(const AVFrame& frame, const AVFrame*& picture) {
  picture = &frame;
  if (frame.format == encoder_->pix_fmt) return {};
  scaler_.reset(sws_getCachedContext(scaler_.release(), frame.width, frame.height,
                                     static_cast<AVPixelFormat>(frame.format), encoder_->width, encoder_->height,
                                     encoder_->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr));
  if (!scaler_) return {kErrBadFormat, "cannot convert the decoded pictures"};
  if (!converted_) {
    converted_.reset(av_frame_alloc());
    if (!converted_) return {kErrMemory, "out of memory"};
    converted_->format = encoder_->pix_fmt;
    converted_->width = encoder_->width;
    converted_->height = encoder_->height;
    if (int error = av_frame_get_buffer(converted_.get(), 0); error < 0) return av_status(error, kErrMemory);
  }
  if (int error = av_frame_make_writable(converted_.get()); error < 0) return av_status(error, kErrMemory);
  sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, converted_->data, converted_->linesize);
  picture = converted_.get();
  return {};
}

Status CutStart::encode(const AVFrame* frame, std::int64_t pts, std::deque<PacketPtr>& ready) {
  if (own_) {
    if (!frame) return {};  // it holds no pictures back
    const AVFrame* picture = nullptr;
    if (Status status = convert(*frame, picture); !status.ok()) return status;
    return encode_own(*picture, pts, ready);
  }
  if (frame) {
    if (!avcodec_is_open(encoder_.get())) {
      if (int error = avcodec_open2(encoder_.get(), encoder_->codec, nullptr); error < 0)
        return av_status(error, kErrBadFormat);
    }
    const AVFrame* picture = nullptr;
    if (Status status = convert(*frame, picture); !status.ok()) return status;
    ffmpeg::FramePtr timed(av_frame_clone(picture));
    if (!timed) return {kErrMemory, "out of memory"};
    timed->pts = pts;
    timed->pict_type = started_ ? AV_PICTURE_TYPE_NONE : AV_PICTURE_TYPE_I;
    started_ = true;
    if (int error = avcodec_send_frame(encoder_.get(), timed.get()); error < 0) return av_status(error, kErrBadFormat);
  } else if (!avcodec_is_open(encoder_.get())) {
    return {};
  } else if (int error = avcodec_send_frame(encoder_.get(), nullptr); error < 0) {
    return av_status(error, kErrBadFormat);
  }
  for (;;) {
    PacketPtr packet(av_packet_alloc());
    if (!packet) return {kErrMemory, "out of memory"};
    const int error = avcodec_receive_packet(encoder_.get(), packet.get());
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return {};
    if (error < 0) return av_status(error, kErrBadFormat);
    if (packet->dts == AV_NOPTS_VALUE) packet->dts = packet->pts;
    ready.push_back(std::move(packet));
  }
}

// The decoded picture's rows run from the top; a DIB's from the bottom.
Status CutStart::encode_own(const AVFrame& picture, std::int64_t pts, std::deque<PacketPtr>& ready) {
  const msvideo1::DibView dib{picture.data[0] + std::ptrdiff_t{picture.linesize[0]} * (picture.height - 1),
                              -std::ptrdiff_t{picture.linesize[0]}, 16, nullptr};
  const bool key = own_->encode(dib, own_bytes_, !started_);
  started_ = true;
  PacketPtr packet(av_packet_alloc());
  if (!packet) return {kErrMemory, "out of memory"};
  if (int error = av_new_packet(packet.get(), static_cast<int>(own_bytes_.size())); error < 0)
    return av_status(error, kErrMemory);
  std::copy(own_bytes_.begin(), own_bytes_.end(), packet->data);
  packet->pts = packet->dts = pts;
  if (key) packet->flags |= AV_PKT_FLAG_KEY;
  ready.push_back(std::move(packet));
  return {};
}

// Until the recording's next picture after the in point, the one before it
// shows; the cut starts with it unless the next one is at the in point.
Status CutStart::start_at(std::int64_t next_ticks, std::deque<PacketPtr>& ready) {
  if (started_ || next_ticks <= in_ticks_ || !last_->data[0]) return {};
  return encode(last_.get(), in_ticks_, ready);
}

Status CutStart::finish(std::int64_t next_ticks, std::deque<PacketPtr>& ready) {
  if (last_pts_ != AV_NOPTS_VALUE) {
    if (Status status = decode(nullptr, in_ticks_, ready); !status.ok()) return status;
  }
  if (Status status = start_at(next_ticks, ready); !status.ok()) return status;
  return encode(nullptr, 0, ready);
}

}  // namespace corvalen::avifile::detail
