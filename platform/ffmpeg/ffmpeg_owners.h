#pragma once

// Owners of what libavcodec, libavformat, libswscale and libswresample hand out, for the
// layers that talk to FFmpeg and for the tests that decode their files.

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace corvalen::ffmpeg {

// One overload per type. A format context owned this way is one opened for
// reading: a writing one must finish and close its file first, which its
// own class does.
struct Deleter {
  void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
  void operator()(AVCodecParameters* parameters) const noexcept { avcodec_parameters_free(&parameters); }
  void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
  void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
  void operator()(AVFormatContext* input) const noexcept { avformat_close_input(&input); }
  void operator()(SwsContext* scaler) const noexcept { sws_freeContext(scaler); }
  void operator()(SwrContext* resampler) const noexcept { swr_free(&resampler); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, Deleter>;
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, Deleter>;
using FramePtr = std::unique_ptr<AVFrame, Deleter>;
using PacketPtr = std::unique_ptr<AVPacket, Deleter>;
using InputContextPtr = std::unique_ptr<AVFormatContext, Deleter>;
using ScalerPtr = std::unique_ptr<SwsContext, Deleter>;
using ResamplerPtr = std::unique_ptr<SwrContext, Deleter>;

}  // namespace corvalen::ffmpeg
