#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "assembly/avifile/av_owners.h"
#include "capture/msvideo1/msvideo1_encoder.h"

namespace corvalen::avifile::detail {

// The pictures between a cut's in point and the next key frame depend on
// pictures before the cut. They are decoded from the key frame before it and
// encoded anew, in the stream's own codec, from a key frame at the in point
// on; what follows is copied as it is. 16-bit Microsoft Video 1 goes
// through our own encoder, many times quicker than libavcodec's.
class CutStart {
public:
  // Whether libavcodec can encode the codec again, so that a cut can start
  // between key frames.
  static bool possible(const AVCodecParameters& codec);

  Status open(const AVCodecParameters& codec, AVRational time_base);
  // Takes the input's packets from the key frame at or before `in_ticks`
  // on; the packets of the new pictures, from `in_ticks` on, go to `ready`
  // with the input's times.
  Status take(AVPacket* packet, std::int64_t in_ticks, std::deque<PacketPtr>& ready);
  // Hands over what the encoder still holds; `next_ticks` is where the
  // copied pictures (or the cut's end) begin.
  Status finish(std::int64_t next_ticks, std::deque<PacketPtr>& ready);

private:
  Status encode(const AVFrame* frame, std::int64_t pts, std::deque<PacketPtr>& ready);
  Status convert(const AVFrame& frame, const AVFrame*& picture);
  Status start_at(std::int64_t next_ticks, std::deque<PacketPtr>& ready);
  Status encode_own(const AVFrame& picture, std::int64_t pts, std::deque<PacketPtr>& ready);
  Status decode(const AVPacket* packet, std::int64_t in_ticks, std::deque<PacketPtr>& ready);

  ffmpeg::CodecContextPtr decoder_;
  ffmpeg::CodecContextPtr encoder_;  //< opened only when `own_` is not used
  std::optional<msvideo1::MsVideo1Encoder> own_;
  std::vector<std::uint8_t> own_bytes_;
  ffmpeg::ScalerPtr scaler_;
  ffmpeg::FramePtr decoded_;
  ffmpeg::FramePtr last_;       //< the picture that an empty packet repeats
  ffmpeg::FramePtr converted_;  //< in the encoder's pixel format, when it differs
  std::int64_t last_pts_ = AV_NOPTS_VALUE;
  std::int64_t in_ticks_ = 0;
  bool started_ = false;  //< the first new picture has been encoded
};

}  // namespace corvalen::avifile::detail
