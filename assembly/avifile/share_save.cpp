#include "assembly/avifile/share_save.h"

#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

#include "platform/ffmpeg/output_file.h"

namespace corvalen::avifile::detail {

namespace {

using ffmpeg::CodecContextPtr;
using ffmpeg::FramePtr;
using ffmpeg::ScalerPtr;

// Constant-quality H.264 at x264's own middle setting: on screen content
// it keeps small text sharp (about 44 to 45 dB PSNR on a page of text), and
// the preset trades compression for speed, so that a save takes less time
// than the recording did.
constexpr const char* kH264Preset = "veryfast";
constexpr double kH264Crf = 23;
constexpr std::int64_t kAacBitRatePerChannel = 80'000;
// VP9 at constant quality, for WebM. At "good" with cpu-used 4 the encoder
// still keeps text legible at this level; row-mt lets both threads work on
// one picture, as screen recordings have few pictures but large ones.
constexpr const char* kVp9Deadline = "good";
constexpr int kVp9CpuUsed = 4;
constexpr int kVp9Crf = 32;
constexpr int kVp9Threads = 2;
// Opus codes at 48 kHz whatever the input's rate; speech and system sounds
// are clear at this rate per channel.
constexpr int kOpusRate = 48'000;
constexpr std::int64_t kOpusBitRatePerChannel = 48'000;

// Our recordings' YUV is BT.601 in limited range (see the H.264 encoder of
// the recording), and so is what this save converts; tagged as such, a
// player that would assume BT.709 for HD shows the recorded colours.
void tag_recorded_colours(AVCodecParameters& codec) {
  if (codec.color_space == AVCOL_SPC_UNSPECIFIED) codec.color_space = AVCOL_SPC_SMPTE170M;
  if (codec.color_range == AVCOL_RANGE_UNSPECIFIED) codec.color_range = AVCOL_RANGE_MPEG;
  if (codec.color_primaries == AVCOL_PRI_UNSPECIFIED) codec.color_primaries = AVCOL_PRI_BT709;
  if (codec.color_trc == AVCOL_TRC_UNSPECIFIED) codec.color_trc = AVCOL_TRC_IEC61966_2_1;
}

struct ResamplerFree {
  void operator()(SwrContext* context) const noexcept { swr_free(&context); }
};
struct FifoFree {
  void operator()(AVAudioFifo* fifo) const noexcept { av_audio_fifo_free(fifo); }
};
struct FilterFree {
  void operator()(AVBSFContext* context) const noexcept { av_bsf_free(&context); }
};
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFree>;
using FilterPtr = std::unique_ptr<AVBSFContext, FilterFree>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFree>;

// Hands each frame the decoder has ready to `use`, until it wants more input.
template <class Use>
Status drain(AVCodecContext* decoder, AVFrame* frame, Use&& use) {
  for (;;) {
    const int error = avcodec_receive_frame(decoder, frame);
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return {};
    if (error < 0) return av_status(error, kErrBadFormat);
    Status status = use(*frame);
    av_frame_unref(frame);
    if (!status.ok()) return status;
  }
}

// Sends `frame` to the encoder (null: the input has ended) and writes what
// it has ready into `stream`. A packet that comes without a length gets
// `fallback_duration`, in the encoder's time base.
Status encode_and_write(AVFormatContext* output, AVCodecContext* encoder, const AVFrame* frame, AVStream* stream,
                        std::int64_t fallback_duration) {
  if (int error = avcodec_send_frame(encoder, frame); error < 0) return av_status(error, kErrFileWrite);
  ffmpeg::PacketPtr packet(av_packet_alloc());
  if (!packet) return {kErrMemory, "out of memory"};
  for (;;) {
    const int error = avcodec_receive_packet(encoder, packet.get());
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return {};
    if (error < 0) return av_status(error, kErrFileWrite);
    if (packet->duration <= 0) packet->duration = fallback_duration;
    if (Status status = write_packet(output, packet.get(), encoder->time_base, stream); !status.ok()) return status;
  }
}

// One stream of the new file, fed with the packets of its input.
class Lane {
public:
  virtual ~Lane() = default;
  virtual Status take(AVPacket* packet) = 0;
  // Writes what the lane still holds once its input has ended.
  virtual Status finish() = 0;
};

}  // namespace

Status open_decoder(const StreamParams& params, CodecContextPtr& decoder) {
  const AVCodec* codec = avcodec_find_decoder(params.codec->codec_id);
  if (!codec) return {kErrBadFormat, "no decoder for " + std::string(avcodec_get_name(params.codec->codec_id))};
  decoder.reset(avcodec_alloc_context3(codec));
  if (!decoder) return {kErrMemory, "out of memory"};
  if (int error = avcodec_parameters_to_context(decoder.get(), params.codec.get()); error < 0)
    return av_status(error, kErrBadFormat);
  decoder->pkt_timebase = params.time_base;
  if (int error = avcodec_open2(decoder.get(), codec, nullptr); error < 0) return av_status(error, kErrBadFormat);
  return {};
}

namespace {

Status add_stream_for(AVFormatContext* output, const AVCodecContext& encoder, AVStream*& stream) {
  stream = avformat_new_stream(output, nullptr);
  if (!stream) return {kErrMemory, "out of memory"};
  if (int error = avcodec_parameters_from_context(stream->codecpar, &encoder); error < 0)
    return av_status(error, kErrMemory);
  stream->time_base = encoder.time_base;
  return {};
}

// One frame's ticks in the stream's time base.
std::int64_t frame_ticks(const StreamParams& params) {
  if (params.frame_rate.num <= 0 || params.frame_rate.den <= 0) return 1;
  return std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(params.frame_rate), params.time_base));
}

// The end of a packet of the input, empty ones included.
std::int64_t packet_end(const AVPacket& packet, const StreamParams& params) {
  const std::int64_t start = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  return start + (packet.duration > 0 ? packet.duration : frame_ticks(params));
}

// H.264 from AVI carries its parameter sets in the stream only; MP4 and
// Matroska want them in the header, so they are taken from the first picture.
Status find_parameter_sets(const InputLane& input, AVCodecParameters* codec) {
  const AVBitStreamFilter* filter = av_bsf_get_by_name("extract_extradata");
  if (!filter) return {kErrClassNotRegistered, "libavcodec lacks extract_extradata"};
  AVBSFContext* raw = nullptr;
  if (int error = av_bsf_alloc(filter, &raw); error < 0) return av_status(error, kErrMemory);
  FilterPtr extractor(raw);
  if (int error = avcodec_parameters_copy(extractor->par_in, codec); error < 0) return av_status(error, kErrMemory);
  extractor->time_base_in = input.time_base;
  if (int error = av_bsf_init(extractor.get()); error < 0) return av_status(error, kErrBadFormat);
  if (Status status = input.source->rewind(); !status.ok()) return status;
  input.source->mark_read();
  ffmpeg::PacketPtr packet(av_packet_alloc());
  if (!packet) return {kErrMemory, "out of memory"};
  while (av_read_frame(input.source->context(), packet.get()) >= 0) {
    if (packet->stream_index != input.input_index || packet->size == 0) {
      av_packet_unref(packet.get());
      continue;
    }
    if (int error = av_bsf_send_packet(extractor.get(), packet.get()); error < 0)
      return av_status(error, kErrBadFormat);
    if (av_bsf_receive_packet(extractor.get(), packet.get()) < 0) return {};
    std::size_t size = 0;
    const std::uint8_t* sets = av_packet_get_side_data(packet.get(), AV_PKT_DATA_NEW_EXTRADATA, &size);
    if (sets && size > 0) {
      codec->extradata = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!codec->extradata) return {kErrMemory, "out of memory"};
      std::memcpy(codec->extradata, sets, size);
      codec->extradata_size = static_cast<int>(size);
    }
    return {};
  }
  return {};
}

// Video the container takes as it is. Empty packets, which repeat the frame
// before in AVI, are left out: the frame before lasts longer instead, so
// each packet is held until the next one says how long it lasts.
class CopyLane : public Lane {
public:
  CopyLane(AVFormatContext* output, const StreamParams& params, const InputLane& input)
      : output_(output), params_(params), input_(input) {}

  Status open() {
    held_.reset(av_packet_alloc());
    if (!held_) return {kErrMemory, "out of memory"};
    stream_ = avformat_new_stream(output_, nullptr);
    if (!stream_) return {kErrMemory, "out of memory"};
    if (int error = avcodec_parameters_copy(stream_->codecpar, params_.codec.get()); error < 0)
      return av_status(error, kErrMemory);
    stream_->codecpar->codec_tag = 0;  // the container's own tag, not AVI's
    if (stream_->codecpar->codec_id == AV_CODEC_ID_H264) tag_recorded_colours(*stream_->codecpar);
    stream_->time_base = params_.time_base;
    stream_->avg_frame_rate = params_.frame_rate;
    if (stream_->codecpar->codec_id == AV_CODEC_ID_H264 && stream_->codecpar->extradata_size == 0)
      return find_parameter_sets(input_, stream_->codecpar);
    return {};
  }

  Status take(AVPacket* packet) override {
    if (packet->pts == AV_NOPTS_VALUE) packet->pts = packet->dts;  // AVI keeps no presentation times
    end_ = std::max(end_, packet_end(*packet, params_));
    if (packet->size == 0) return {};
    if (Status status = write_held(packet->pts); !status.ok()) return status;
    av_packet_move_ref(held_.get(), packet);
    return {};
  }

  Status finish() override { return write_held(end_); }

private:
  Status write_held(std::int64_t next_start) {
    if (held_->size == 0) return {};
    const std::int64_t length = next_start - held_->pts;
    held_->duration = held_->pts != AV_NOPTS_VALUE && length > 0 ? length : frame_ticks(params_);
    Status status = write_packet(output_, held_.get(), params_.time_base, stream_);
    av_packet_unref(held_.get());
    return status;
  }

  AVFormatContext* output_;
  const StreamParams& params_;
  const InputLane& input_;
  AVStream* stream_ = nullptr;
  ffmpeg::PacketPtr held_;
  std::int64_t end_ = 0;
};

const AVCodec* video_encoder(Container container) {
  if (container == Container::kWebM) return avcodec_find_encoder_by_name("libvpx-vp9");
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  return codec ? codec : avcodec_find_encoder(AV_CODEC_ID_H264);
}

void set_encoder_options(Container container, AVCodecContext& encoder) {
  if (container == Container::kWebM) {
    av_opt_set(encoder.priv_data, "deadline", kVp9Deadline, 0);
    av_opt_set_int(encoder.priv_data, "cpu-used", kVp9CpuUsed, 0);
    av_opt_set_int(encoder.priv_data, "crf", kVp9Crf, 0);
    av_opt_set_int(encoder.priv_data, "row-mt", 1, 0);
    encoder.bit_rate = 0;  // quality alone decides
    encoder.thread_count = kVp9Threads;
    return;
  }
  av_opt_set(encoder.priv_data, "preset", kH264Preset, 0);
  av_opt_set_double(encoder.priv_data, "crf", kH264Crf, 0);
}

// Video decoded and encoded again as H.264 (VP9 for WebM), 4:2:0. A frame
// keeps its time; a size that 4:2:0 cannot hold grows by a black row or
// column.
class EncodeVideoLane : public Lane {
public:
  EncodeVideoLane(AVFormatContext* output, const StreamParams& params, Container container)
      : output_(output), params_(params), container_(container) {}

  Status open() {
    if (Status status = open_decoder(params_, decoder_); !status.ok()) return status;
    const AVCodec* codec = video_encoder(container_);
    if (!codec) return {kErrClassNotRegistered, container_ == Container::kWebM ? "no VP9 encoder" : "no H.264 encoder"};
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) return {kErrMemory, "out of memory"};
    encoder_->width = (params_.codec->width + 1) & ~1;
    encoder_->height = (params_.codec->height + 1) & ~1;
    encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder_->time_base = params_.time_base;
    encoder_->framerate = params_.frame_rate;
    encoder_->sample_aspect_ratio = AVRational{1, 1};
    encoder_->colorspace = AVCOL_SPC_SMPTE170M;
    encoder_->color_range = AVCOL_RANGE_MPEG;
    encoder_->color_primaries = AVCOL_PRI_BT709;
    encoder_->color_trc = AVCOL_TRC_IEC61966_2_1;
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    set_encoder_options(container_, *encoder_);
    if (int error = avcodec_open2(encoder_.get(), codec, nullptr); error < 0) return av_status(error, kErrBadFormat);
    if (Status status = add_stream_for(output_, *encoder_, stream_); !status.ok()) return status;
    stream_->avg_frame_rate = params_.frame_rate;
    return prepare_picture();
  }

  Status take(AVPacket* packet) override {
    last_start_ = std::max(last_start_, packet_end(*packet, params_) - frame_ticks(params_));
    if (packet->size == 0) return {};
    if (int error = avcodec_send_packet(decoder_.get(), packet); error < 0) return av_status(error, kErrBadFormat);
    return drain_decoder();
  }

  Status finish() override {
    if (int error = avcodec_send_packet(decoder_.get(), nullptr); error < 0) return av_status(error, kErrBadFormat);
    if (Status status = drain_decoder(); !status.ok()) return status;
    // Empty slots at the end repeat the last picture, so that the video
    // keeps its length.
    if (last_pts_ != AV_NOPTS_VALUE && last_start_ > last_pts_) {
      if (Status status = repeat_until(last_start_ + frame_ticks(params_)); !status.ok()) return status;
    }
    return encode_picture(nullptr);
  }

private:
  Status prepare_picture() {
    picture_.reset(av_frame_alloc());
    decoded_.reset(av_frame_alloc());
    if (!picture_ || !decoded_) return {kErrMemory, "out of memory"};
    picture_->format = AV_PIX_FMT_YUV420P;
    picture_->width = encoder_->width;
    picture_->height = encoder_->height;
    if (int error = av_frame_get_buffer(picture_.get(), 0); error < 0) return av_status(error, kErrMemory);
    // Black in the rows and columns that only the padding uses.
    std::memset(picture_->data[0], 16, static_cast<std::size_t>(picture_->linesize[0]) * picture_->height);
    for (int plane = 1; plane <= 2; ++plane)
      std::memset(picture_->data[plane], 128,
                  static_cast<std::size_t>(picture_->linesize[plane]) * picture_->height / 2);
    return {};
  }

  Status drain_decoder() {
    return drain(decoder_.get(), decoded_.get(), [this](const AVFrame& frame) { return encode(frame); });
  }

  Status encode(const AVFrame& frame) {
    std::int64_t pts = frame.best_effort_timestamp;
    if (last_pts_ != AV_NOPTS_VALUE && (pts == AV_NOPTS_VALUE || pts <= last_pts_)) pts = last_pts_ + 1;
    if (pts == AV_NOPTS_VALUE) pts = 0;
    if (Status status = repeat_until(pts); !status.ok()) return status;
    const AVFrame* source = &frame;
    if (Status status = widen(frame, source); !status.ok()) return status;
    // Bicubic halving of the colour planes keeps coloured text and edges
    // closer to the recording than bilinear (SSIM 0.984 against 0.981 on a
    // desktop recording in VP9), for a small part of the encoding's time.
    scaler_.reset(sws_getCachedContext(scaler_.release(), source->width, source->height,
                                       static_cast<AVPixelFormat>(source->format), source->width, source->height,
                                       AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler_) return {kErrBadFormat, "cannot convert the decoded pictures"};
    // RGB in full range to BT.601 in limited range, as the tags say.
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(scaler_.get(), bt601, rgb_input(*source) ? 1 : 0, bt601, 0, 0, 1 << 16, 1 << 16);
    if (int error = av_frame_make_writable(picture_.get()); error < 0) return av_status(error, kErrMemory);
    sws_scale(scaler_.get(), source->data, source->linesize, 0, source->height, picture_->data, picture_->linesize);
    return send_picture(pts);
  }

  // 15- and 16-bit pixels (Microsoft Video 1's) to 32 bits first: converted
  // straight to YUV their full intensity reads as 248 of 255, a red or green
  // eight steps too dark; widened, each channel's top bits fill its bottom.
  Status widen(const AVFrame& frame, const AVFrame*& source) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    if (format != AV_PIX_FMT_RGB555LE && format != AV_PIX_FMT_RGB565LE && format != AV_PIX_FMT_BGR555LE &&
        format != AV_PIX_FMT_BGR565LE)
      return {};
    widener_.reset(sws_getCachedContext(widener_.release(), frame.width, frame.height, format, frame.width,
                                        frame.height, AV_PIX_FMT_BGR0, SWS_POINT, nullptr, nullptr, nullptr));
    if (!widener_) return {kErrBadFormat, "cannot convert the decoded pictures"};
    if (!widened_ || widened_->width != frame.width || widened_->height != frame.height) {
      widened_.reset(av_frame_alloc());
      if (!widened_) return {kErrMemory, "out of memory"};
      widened_->format = AV_PIX_FMT_BGR0;
      widened_->width = frame.width;
      widened_->height = frame.height;
      if (int error = av_frame_get_buffer(widened_.get(), 0); error < 0) return av_status(error, kErrMemory);
    }
    sws_scale(widener_.get(), frame.data, frame.linesize, 0, frame.height, widened_->data, widened_->linesize);
    source = widened_.get();
    return {};
  }

  static bool rgb_input(const AVFrame& frame) {
    const AVPixFmtDescriptor* described = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    return described && (described->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
  }

  // Every slot gets a picture, so that the file has a constant frame rate:
  // a slot the recording left empty shows the picture before it again.
  Status repeat_until(std::int64_t pts) {
    if (last_pts_ == AV_NOPTS_VALUE) return {};
    for (std::int64_t slot = last_pts_ + frame_ticks(params_); slot < pts; slot += frame_ticks(params_)) {
      if (Status status = send_picture(slot); !status.ok()) return status;
    }
    return {};
  }

  Status send_picture(std::int64_t pts) {
    last_pts_ = pts;
    picture_->pts = pts;
    return encode_picture(picture_.get());
  }

  // The last frame keeps its length; the others end where the next starts.
  Status encode_picture(const AVFrame* picture) {
    return encode_and_write(output_, encoder_.get(), picture, stream_, frame_ticks(params_));
  }

  AVFormatContext* output_;
  const StreamParams& params_;
  Container container_;
  CodecContextPtr decoder_;
  CodecContextPtr encoder_;
  ScalerPtr scaler_;
  ScalerPtr widener_;
  FramePtr widened_;
  FramePtr decoded_;
  FramePtr picture_;
  AVStream* stream_ = nullptr;
  std::int64_t last_pts_ = AV_NOPTS_VALUE;
  std::int64_t last_start_ = 0;  //< of the input's last slot, empty or not
};

// The rate the encoder takes that lies nearest the recording's.
int nearest_rate(const AVCodec& codec, int rate) {
  if (!codec.supported_samplerates) return rate;
  int best = codec.supported_samplerates[0];
  for (const int* r = codec.supported_samplerates; *r; ++r)
    if (std::abs(*r - rate) < std::abs(best - rate)) best = *r;
  return best;
}

AVSampleFormat chosen_format(const AVCodec& codec) {
  if (!codec.sample_fmts) return AV_SAMPLE_FMT_S16;
  for (const AVSampleFormat* f = codec.sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
    if (*f == AV_SAMPLE_FMT_S16) return *f;
  return codec.sample_fmts[0];
}

// Sound decoded, converted and encoded in whole encoder frames. It starts
// where the input starts and keeps its length.
class EncodeSoundLane : public Lane {
public:
  EncodeSoundLane(AVFormatContext* output, const StreamParams& params, AVCodecID codec_id)
      : output_(output), params_(params), codec_id_(codec_id) {}

  Status open() {
    if (Status status = open_decoder(params_, decoder_); !status.ok()) return status;
    const AVCodec* codec = codec_id_ == AV_CODEC_ID_OPUS ? avcodec_find_encoder_by_name("libopus") : nullptr;
    if (!codec) codec = avcodec_find_encoder(codec_id_);
    if (!codec) return {kErrClassNotRegistered, "no encoder for " + std::string(avcodec_get_name(codec_id_))};
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) return {kErrMemory, "out of memory"};
    const int channels = decoder_->ch_layout.nb_channels;
    av_channel_layout_default(&encoder_->ch_layout, channels);
    encoder_->sample_rate = codec_id_ == AV_CODEC_ID_OPUS ? kOpusRate : nearest_rate(*codec, decoder_->sample_rate);
    encoder_->sample_fmt = chosen_format(*codec);
    encoder_->time_base = AVRational{1, encoder_->sample_rate};
    if (codec_id_ == AV_CODEC_ID_AAC) encoder_->bit_rate = kAacBitRatePerChannel * channels;
    if (codec_id_ == AV_CODEC_ID_OPUS) encoder_->bit_rate = kOpusBitRatePerChannel * channels;
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int error = avcodec_open2(encoder_.get(), codec, nullptr); error < 0) return av_status(error, kErrBadFormat);
    if (Status status = add_stream_for(output_, *encoder_, stream_); !status.ok()) return status;
    frame_size_ = encoder_->frame_size > 0 ? encoder_->frame_size : 4096;
    return open_converter();
  }

  Status take(AVPacket* packet) override {
    if (next_pts_ == AV_NOPTS_VALUE)
      next_pts_ = packet->pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(packet->pts, params_.time_base, encoder_->time_base);
    if (int error = avcodec_send_packet(decoder_.get(), packet); error < 0) return av_status(error, kErrBadFormat);
    return drain_decoder();
  }

  Status finish() override {
    if (int error = avcodec_send_packet(decoder_.get(), nullptr); error < 0) return av_status(error, kErrBadFormat);
    if (Status status = drain_decoder(); !status.ok()) return status;
    if (Status status = convert(nullptr); !status.ok()) return status;
    if (Status status = send_frames(true); !status.ok()) return status;
    return encode_and_write(output_, encoder_.get(), nullptr, stream_, 0);
  }

private:
  Status open_converter() {
    SwrContext* raw = nullptr;
    if (int error = swr_alloc_set_opts2(&raw, &encoder_->ch_layout, encoder_->sample_fmt, encoder_->sample_rate,
                                        &decoder_->ch_layout, decoder_->sample_fmt, decoder_->sample_rate, 0, nullptr);
        error < 0)
      return av_status(error, kErrMemory);
    resampler_.reset(raw);
    if (int error = swr_init(resampler_.get()); error < 0) return av_status(error, kErrBadFormat);
    fifo_.reset(av_audio_fifo_alloc(encoder_->sample_fmt, encoder_->ch_layout.nb_channels, frame_size_));
    decoded_.reset(av_frame_alloc());
    if (!fifo_ || !decoded_) return {kErrMemory, "out of memory"};
    return {};
  }

  Status drain_decoder() {
    return drain(decoder_.get(), decoded_.get(), [this](const AVFrame& frame) {
      if (Status status = convert(&frame); !status.ok()) return status;
      return send_frames(false);
    });
  }

  // Into the encoder's format and rate; a null frame flushes the converter.
  Status convert(const AVFrame* frame) {
    const int room = swr_get_out_samples(resampler_.get(), frame ? frame->nb_samples : 0);
    if (room <= 0) return {};
    FramePtr converted(av_frame_alloc());
    if (!converted) return {kErrMemory, "out of memory"};
    converted->format = encoder_->sample_fmt;
    converted->sample_rate = encoder_->sample_rate;
    if (int error = av_channel_layout_copy(&converted->ch_layout, &encoder_->ch_layout); error < 0)
      return av_status(error, kErrMemory);
    converted->nb_samples = room;
    if (int error = av_frame_get_buffer(converted.get(), 0); error < 0) return av_status(error, kErrMemory);
    const int got = swr_convert(resampler_.get(), converted->data, room,
                                frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr,
                                frame ? frame->nb_samples : 0);
    if (got < 0) return av_status(got, kErrBadFormat);
    if (got > 0 && av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(converted->data), got) < got)
      return {kErrMemory, "out of memory"};
    return {};
  }

  // Whole encoder frames; at the end also the shorter last one.
  Status send_frames(bool last) {
    while (av_audio_fifo_size(fifo_.get()) >= frame_size_ || (last && av_audio_fifo_size(fifo_.get()) > 0)) {
      FramePtr frame(av_frame_alloc());
      if (!frame) return {kErrMemory, "out of memory"};
      frame->nb_samples = std::min(frame_size_, av_audio_fifo_size(fifo_.get()));
      frame->format = encoder_->sample_fmt;
      frame->sample_rate = encoder_->sample_rate;
      if (int error = av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout); error < 0)
        return av_status(error, kErrMemory);
      if (int error = av_frame_get_buffer(frame.get(), 0); error < 0) return av_status(error, kErrMemory);
      av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->data), frame->nb_samples);
      if (next_pts_ == AV_NOPTS_VALUE) next_pts_ = 0;
      frame->pts = next_pts_;
      next_pts_ += frame->nb_samples;
      if (Status status = encode_and_write(output_, encoder_.get(), frame.get(), stream_, 0); !status.ok())
        return status;
    }
    return {};
  }

  AVFormatContext* output_;
  const StreamParams& params_;
  AVCodecID codec_id_;
  CodecContextPtr decoder_;
  CodecContextPtr encoder_;
  ResamplerPtr resampler_;
  FifoPtr fifo_;
  FramePtr decoded_;
  AVStream* stream_ = nullptr;
  int frame_size_ = 0;
  std::int64_t next_pts_ = AV_NOPTS_VALUE;
};

// H.264 in 4:2:0 goes into either container as it is; Matroska takes any
// other video too, as long as every slot has its picture. MP4 gets H.264 because that is what players and sites
// take from an MP4 file.
// Whether every slot of the input's video holds a picture of its own. An
// AVI recording leaves a slot empty where the screen did not change; such a
// stream cannot be copied into a file that plays at a constant rate.
bool fills_every_slot(const InputLane& input) {
  AVStream* stream = input.source->context()->streams[input.input_index];
  const int entries = avformat_index_get_entries_count(stream);
  if (stream->duration != AV_NOPTS_VALUE && entries < stream->duration) return false;
  for (int i = 0; i < entries; ++i) {
    if (avformat_index_get_entry(stream, i)->size == 0) return false;
  }
  return true;
}

bool copies_video(Container container, const AVCodecParameters& codec, const InputLane& input) {
  if (container == Container::kWebM || !fills_every_slot(input)) return false;
  if (container == Container::kMatroska) return true;
  if (codec.codec_id != AV_CODEC_ID_H264) return false;
  const auto format = static_cast<AVPixelFormat>(codec.format);
  return format == AV_PIX_FMT_NONE || format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

template <class L>
Status make_lane(std::unique_ptr<L> lane, std::vector<std::unique_ptr<Lane>>& lanes) {
  if (Status status = lane->open(); !status.ok()) return status;
  lanes.push_back(std::move(lane));
  return {};
}

Status make_lanes(AVFormatContext* output, Container container, std::span<const InputLane> inputs,
                  std::span<const StreamParams* const> params, bool trimmed,
                  std::vector<std::unique_ptr<Lane>>& lanes) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const StreamParams* p = params[i];
    const AVCodecParameters& codec = *p->codec;
    Status status;
    if (codec.codec_type == AVMEDIA_TYPE_AUDIO) {
      // FLAC keeps the recorded samples exactly, at any rate, in half the room.
      const AVCodecID sound = container == Container::kMp4    ? AV_CODEC_ID_AAC
                              : container == Container::kWebM ? AV_CODEC_ID_OPUS
                                                              : AV_CODEC_ID_FLAC;
      status = make_lane(std::make_unique<EncodeSoundLane>(output, *p, sound), lanes);
    } else if (codec.codec_type == AVMEDIA_TYPE_VIDEO &&
               (!copies_video(container, codec, inputs[i]) || (trimmed && codec.codec_id == AV_CODEC_ID_H264))) {
      status = make_lane(std::make_unique<EncodeVideoLane>(output, *p, container), lanes);
    } else {
      status = make_lane(std::make_unique<CopyLane>(output, *p, inputs[i]), lanes);
    }
    if (!status.ok()) return status;
  }
  return {};
}

Status write_all(PacketMerger& merger, std::span<const InputLane> inputs, std::vector<std::unique_ptr<Lane>>& lanes,
                 ProgressTracker& progress) {
  ffmpeg::PacketPtr packet(av_packet_alloc());
  if (!packet) return {kErrMemory, "out of memory"};
  for (;;) {
    int lane = -1;
    if (Status status = merger.next(packet.get(), lane); !status.ok()) return status;
    if (lane < 0) break;
    const double played_s = static_cast<double>(packet->dts) * av_q2d(inputs[lane].time_base);
    if (Status status = lanes[lane]->take(packet.get()); !status.ok()) return status;
    av_packet_unref(packet.get());
    if (Status status = progress.advance(played_s); !status.ok()) return status;
  }
  for (auto& lane : lanes) {
    if (Status status = lane->finish(); !status.ok()) return status;
  }
  return {};
}

}  // namespace

Status save_for_sharing(const std::filesystem::path& path, Container container, std::span<const InputLane> inputs,
                        std::span<const StreamParams* const> params, const SaveProgress& progress,
                        const std::optional<Span>& span) {
  std::error_code error;
  const char* format = container == Container::kMp4 ? "mp4" : container == Container::kWebM ? "webm" : "matroska";
  const auto output = ffmpeg::OutputFile::create(path, format, error, false);
  if (!output) return av_status(error, kErrMemory);
  std::vector<std::unique_ptr<Lane>> lanes;
  if (Status status = make_lanes(output->context(), container, inputs, params, span.has_value(), lanes); !status.ok())
    return status;
  PacketMerger merger;
  if (Status status = merger.start({inputs.begin(), inputs.end()}, span); !status.ok()) return status;
  if (Status status = av_status(output->open(), kErrFileOpen); !status.ok()) return status;
  AVDictionary* options = nullptr;
  // The index goes to the front, so that a player can start before the file
  // has arrived whole.
  if (container == Container::kMp4) av_dict_set(&options, "movflags", "+faststart", 0);
  error = output->write_header(&options);
  av_dict_free(&options);
  if (Status status = av_status(error, kErrFileWrite); !status.ok()) return status;
  ProgressTracker tracker(progress, total_seconds(params, span));
  if (Status status = write_all(merger, inputs, lanes, tracker); !status.ok()) return status;
  if (Status status = av_status(output->finish(), kErrFileWrite); !status.ok()) return status;
  tracker.finish();
  return {};
}

}  // namespace corvalen::avifile::detail
