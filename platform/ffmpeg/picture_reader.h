#pragma once

// The pictures of a video file one at a time, for showing a recording: the
// file is read from the key frame before a position onwards, never whole.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/ffmpeg/ffmpeg_owners.h"

namespace corvalen::ffmpeg {

// A decoded picture as 32-bit rows from the top, in the byte order of a
// little-endian 0xAARRGGBB word (B, G, R, A), alpha opaque.
struct Picture {
  int width = 0;
  int height = 0;
  int stride = 0;            //< bytes from one row to the next
  std::int64_t time_us = 0;  //< when it starts to show, from the file's start
  std::vector<std::uint8_t> bgra;
};

class PictureReader {
public:
  // Opens the first video stream. Throws std::runtime_error with the reason.
  explicit PictureReader(const std::filesystem::path& path);

  std::int64_t duration_us() const { return duration_us_; }
  // One slot of the stream's rate; the time between pictures when playing.
  std::int64_t frame_period_us() const { return frame_period_us_; }

  // The picture that shows at `time_us`: the last one starting at or before
  // it (a slot without a picture shows the one before). A later position
  // with no key frame since the last picture read is decoded on from there;
  // any other seeks to the key frame before it first. Throws
  // std::runtime_error when nothing decodes.
  const Picture& picture_at(std::int64_t time_us);

private:
  std::int64_t time_of(const AVFrame& frame) const;
  std::int64_t ticks_at_or_before(std::int64_t time_us) const;
  bool key_frame_between(std::int64_t from_us, std::int64_t to_us) const;
  void seek_before(std::int64_t time_us);
  // The next decoded frame into `next_`; false at the end of the file.
  bool decode_next();
  void convert_shown();

  InputContextPtr input_;
  CodecContextPtr decoder_;
  ScalerPtr scaler_;
  PacketPtr packet_;
  FramePtr next_;
  FramePtr shown_frame_;
  int stream_index_ = -1;
  AVRational time_base_{1, 1};
  std::int64_t start_ticks_ = 0;
  std::int64_t duration_us_ = 0;
  std::int64_t frame_period_us_ = 100'000;
  bool next_pending_ = false;  //< `next_` holds a frame decoded but not yet shown
  bool at_end_ = false;
  bool shown_valid_ = false;
  bool shown_converted_ = false;  //< `shown_` holds `shown_frame_`'s pixels
  Picture shown_;
};

}  // namespace corvalen::ffmpeg
