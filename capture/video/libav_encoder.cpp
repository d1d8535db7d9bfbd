#include "capture/video/libav_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "capture/video/bgrx_to_yuv420.h"
#include "capture/video/key_frame_spacing.h"
#include "platform/ffmpeg/ffmpeg_error.h"
#include "platform/ffmpeg/ffmpeg_owners.h"

namespace corvalen::video {

namespace {

AVPixelFormat dib_pixel_format(int bits_per_pixel) {
  switch (bits_per_pixel) {
    case 32:
      return AV_PIX_FMT_BGR0;
    case 24:
      return AV_PIX_FMT_BGR24;
    case 16:
      return AV_PIX_FMT_RGB555LE;  // an uncompressed 16-bit DIB is 5-5-5
    default:
      return AV_PIX_FMT_PAL8;
  }
}

// The input format itself when the encoder takes it, else the encoder's own
// first choice (the one its players expect, e.g. 4:2:0 for H.264).
AVPixelFormat coded_pixel_format(const AVCodec& codec, AVPixelFormat input) {
  if (codec.pix_fmts == nullptr) return input;
  for (const AVPixelFormat* format = codec.pix_fmts; *format != AV_PIX_FMT_NONE; ++format) {
    if (*format == input) return input;
  }
  return codec.pix_fmts[0];
}

// Encoders whose quality is a quantiser scale (1 best .. 31 worst).
bool uses_qscale(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kNames = {
      "mjpeg", "mpeg4", "msmpeg4v2", "msmpeg4", "mpeg1video", "mpeg2video", "h263",
      "h263p", "flv",   "wmv1",      "wmv2",    "h261",       "libxvid",    "snow"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

bool is_x264(std::string_view name) {
  return name == "libx264" || name == "libx264rgb";
}

void apply_quality(AVCodecContext& context, const AVCodec& codec, std::uint32_t quality) {
  const double worst = 1.0 - std::min<std::uint32_t>(quality, 10000) / 10000.0;
  const std::string_view name = codec.name;
  if (is_x264(name)) {
    av_opt_set(context.priv_data, "preset", "ultrafast", 0);
    // A recording encodes as it grabs: threads that split each frame into
    // slices, rather than frames held in a pipeline (three on two cores),
    // hand each frame back before the next comes, so the queue stays short
    // and a stop finishes at once.
    av_opt_set(context.priv_data, "tune", "zerolatency", 0);
    av_opt_set_double(context.priv_data, "crf", 51.0 * worst, 0);
  } else if (uses_qscale(name)) {
    context.flags |= AV_CODEC_FLAG_QSCALE;
    context.global_quality = static_cast<int>(FF_QP2LAMBDA * (1.0 + 30.0 * worst) + 0.5);
  }
}

// libx264's threads code slices of each frame at once. On two cores they
// only compete with the grab and the X server for them: up to full HD at 60
// frames a second one thread kept every picture at 4-6 % less CPU. 4K at 30
// needs more (one thread lost 6-8 % of the pictures there).
int encoder_threads(const AVCodec& codec, const EncoderSettings& settings) {
  if (settings.query_only) return 1;
  constexpr std::int64_t kOneThreadPixelsPerSecond = std::int64_t{1920} * 1080 * 60;
  const std::int64_t pixels_per_second =
      std::int64_t{settings.input.width} * settings.input.height * std::max(settings.frames_per_second, 1);
  if (is_x264(codec.name) && pixels_per_second <= kOneThreadPixelsPerSecond) return 1;
  return 0;  // the encoder's own choice
}

void apply_key_frames(AVCodecContext& context, std::uint32_t key_frame_every) {
  if (key_frame_every == 0) return;
  context.gop_size = static_cast<int>(key_frame_every);
  // Microsoft Video 1 codes a key frame once keyint_min frames have passed.
  if (context.codec_id == AV_CODEC_ID_MSVIDEO1) context.keyint_min = static_cast<int>(key_frame_every) - 1;
}

int round_up(int value, int multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

class LibavEncoder : public FrameEncoder {
public:
  LibavEncoder(FourCC handler, const DibFormat& input, std::uint32_t key_frame_every)
      : handler_(handler), input_(input), key_frames_(key_frame_every) {}

  std::error_code open(const AVCodec& codec, const EncoderSettings& settings, int pad_to);
  void describe(AVCodecParameters& parameters) const override;
  std::error_code encode(const std::uint8_t* pixels, std::int64_t position, std::vector<PacketPtr>& out) override;
  std::error_code encode_changed(const std::uint8_t* pixels, std::int64_t position, ChangedRows changed,
                                 std::vector<PacketPtr>& out) override;
  std::error_code flush(std::vector<PacketPtr>& out) override;

private:
  std::error_code receive(std::vector<PacketPtr>& out);
  std::error_code send(std::int64_t position, std::vector<PacketPtr>& out);
  void convert(const std::uint8_t* pixels);
  void convert_rows(const std::uint8_t* pixels, ChangedRows changed);

  FourCC handler_;
  DibFormat input_;
  AVPixelFormat input_format_ = AV_PIX_FMT_NONE;
  ffmpeg::CodecContextPtr context_;
  ffmpeg::FramePtr frame_;
  ffmpeg::ScalerPtr scaler_;  // null where our own conversion serves
  std::array<std::uint32_t, 256> palette_{};
  KeyFrameSpacing key_frames_;     // the encoder's own spacing counts frames, not positions
  bool holds_last_frame_ = false;  // frame_ is the last frame sent, converted
};

namespace {

// Pictures are converted to YUV with the BT.601 matrix in limited range (our
// routine and libswscale's default alike); untagged, HD players assume
// BT.709 and show pure green as (0, 208, 0). The screen's primaries and
// transfer are sRGB's.
void tag_colours(AVCodecContext& context) {
  const AVPixFmtDescriptor* described = av_pix_fmt_desc_get(context.pix_fmt);
  if (!described || (described->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) || described->nb_components < 3)
    return;
  context.colorspace = AVCOL_SPC_SMPTE170M;
  context.color_range = AVCOL_RANGE_MPEG;
  context.color_primaries = AVCOL_PRI_BT709;
  context.color_trc = AVCOL_TRC_IEC61966_2_1;
}

}  // namespace

std::error_code LibavEncoder::open(const AVCodec& codec, const EncoderSettings& settings, int pad_to) {
  context_.reset(avcodec_alloc_context3(&codec));
  frame_.reset(av_frame_alloc());
  if (!context_ || !frame_) return ffmpeg::make_error(AVERROR(ENOMEM));
  input_format_ = dib_pixel_format(input_.bits_per_pixel);
  AVCodecContext& context = *context_;
  context.width = round_up(input_.width, pad_to);
  context.height = round_up(input_.height, pad_to);
  context.pix_fmt = coded_pixel_format(codec, input_format_);
  const int rate = std::max(settings.frames_per_second, 1);
  context.time_base = AVRational{1, rate};
  context.framerate = AVRational{rate, 1};
  context.max_b_frames = 0;  // frames leave in the order they came, at their positions
  tag_colours(context);
  context.thread_count = encoder_threads(codec, settings);
  apply_quality(context, codec, settings.quality);
  apply_key_frames(context, settings.key_frame_every);
  if (const int result = avcodec_open2(&context, &codec, nullptr); result < 0) return ffmpeg::make_error(result);
  // The screen's own format to H.264's is the hot path of a full-HD
  // recording; ours takes a quarter of libswscale's time for it.
  if (input_format_ != AV_PIX_FMT_BGR0 || context.pix_fmt != AV_PIX_FMT_YUV420P) {
    scaler_.reset(sws_getContext(input_.width, input_.height, input_format_, input_.width, input_.height,
                                 context.pix_fmt, SWS_POINT, nullptr, nullptr, nullptr));
    if (!scaler_) return ffmpeg::make_error(AVERROR(EINVAL));
  }
  if (settings.query_only) return {};

  frame_->format = context.pix_fmt;
  frame_->width = context.width;
  frame_->height = context.height;
  if (const int result = av_frame_get_buffer(frame_.get(), 0); result < 0) return ffmpeg::make_error(result);
  // Padding stays black: the scaler only ever writes the input's area.
  if (context.width != input_.width || context.height != input_.height) {
    std::array<std::ptrdiff_t, 4> linesizes{};
    for (int plane = 0; plane < 4; ++plane) linesizes[plane] = frame_->linesize[plane];
    av_image_fill_black(frame_->data, linesizes.data(), context.pix_fmt, AVCOL_RANGE_JPEG, context.width,
                        context.height);
  }
  for (std::size_t index = 0; index < palette_.size(); ++index) palette_[index] = input_.palette[index] | 0xFF000000u;
  return {};
}

void LibavEncoder::describe(AVCodecParameters& parameters) const {
  avcodec_parameters_from_context(&parameters, context_.get());
  parameters.codec_tag = handler_;
}

std::error_code LibavEncoder::encode(const std::uint8_t* pixels, std::int64_t position, std::vector<PacketPtr>& out) {
  holds_last_frame_ = false;
  if (const int result = av_frame_make_writable(frame_.get()); result < 0) return ffmpeg::make_error(result);
  convert(pixels);
  return send(position, out);
}

// A typing screen changes a line or two: converting the whole of a full-HD
// frame for it cost as much as encoding it. The converted frame is kept
// (making it writable copies it if the encoder still holds it), so only the
// changed rows need converting again, and none for the same frame again.
std::error_code LibavEncoder::encode_changed(const std::uint8_t* pixels, std::int64_t position, ChangedRows changed,
                                             std::vector<PacketPtr>& out) {
  if (scaler_ || !holds_last_frame_) return encode(pixels, position, out);
  holds_last_frame_ = false;
  if (const int result = av_frame_make_writable(frame_.get()); result < 0) return ffmpeg::make_error(result);
  convert_rows(pixels, changed);
  return send(position, out);
}

std::error_code LibavEncoder::send(std::int64_t position, std::vector<PacketPtr>& out) {
  frame_->pts = position;
  frame_->pict_type = key_frames_.take(position) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (const int result = avcodec_send_frame(context_.get(), frame_.get()); result < 0) {
    return ffmpeg::make_error(result);
  }
  holds_last_frame_ = true;
  return receive(out);
}

void LibavEncoder::convert(const std::uint8_t* pixels) {
  const auto [top_row, stride] = rows_from_top(input_, pixels);
  if (!scaler_) {
    bgrx_to_yuv420(top_row, stride, input_.width, input_.height,
                   {frame_->data[0], frame_->linesize[0], frame_->data[1], frame_->linesize[1], frame_->data[2],
                    frame_->linesize[2]});
    return;
  }
  const std::uint8_t* source[4] = {top_row, reinterpret_cast<const std::uint8_t*>(palette_.data()), nullptr, nullptr};
  const int source_strides[4] = {static_cast<int>(stride), 0, 0, 0};
  sws_scale(scaler_.get(), source, source_strides, 0, input_.height, frame_->data, frame_->linesize);
}

// 4:2:0 shares each chroma sample between two rows, so the band starts and
// ends on an even row: the row paired with a changed one is converted again.
void LibavEncoder::convert_rows(const std::uint8_t* pixels, ChangedRows changed) {
  const int top = std::clamp(changed.top, 0, input_.height) & ~1;
  const int bottom = std::min((std::clamp(changed.bottom, 0, input_.height) + 1) & ~1, input_.height);
  if (bottom <= top) return;
  const auto [top_row, stride] = rows_from_top(input_, pixels);
  const std::uint8_t* band_top = top_row + stride * top;
  const int chroma_top = top / 2;
  bgrx_to_yuv420(band_top, stride, input_.width, bottom - top,
                 {frame_->data[0] + std::ptrdiff_t{frame_->linesize[0]} * top, frame_->linesize[0],
                  frame_->data[1] + std::ptrdiff_t{frame_->linesize[1]} * chroma_top, frame_->linesize[1],
                  frame_->data[2] + std::ptrdiff_t{frame_->linesize[2]} * chroma_top, frame_->linesize[2]});
}

std::error_code LibavEncoder::flush(std::vector<PacketPtr>& out) {
  const int result = avcodec_send_frame(context_.get(), nullptr);
  if (result < 0 && result != AVERROR_EOF) return ffmpeg::make_error(result);
  return receive(out);
}

std::error_code LibavEncoder::receive(std::vector<PacketPtr>& out) {
  for (;;) {
    PacketPtr packet(av_packet_alloc());
    if (!packet) return ffmpeg::make_error(AVERROR(ENOMEM));
    const int result = avcodec_receive_packet(context_.get(), packet.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return {};
    if (result < 0) return ffmpeg::make_error(result);
    packet->dts = packet->pts;
    out.push_back(std::move(packet));
  }
}

}  // namespace

std::unique_ptr<FrameEncoder> open_libav_encoder(const AVCodec& codec, const EncoderSettings& settings, int pad_to,
                                                 std::error_code& error) {
  auto encoder = std::make_unique<LibavEncoder>(settings.handler, settings.input, settings.key_frame_every);
  error = encoder->open(codec, settings, std::max(pad_to, 1));
  if (error) return nullptr;
  return encoder;
}

}  // namespace corvalen::video
