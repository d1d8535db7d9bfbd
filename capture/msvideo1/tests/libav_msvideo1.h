#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "capture/msvideo1/tests/corpus.h"
#include "platform/ffmpeg/ffmpeg_owners.h"

namespace corvalen::msvideo1::testing {

// libavcodec's Microsoft Video 1 decoder for a 16-bit stream of the given size.
class LibavDecoder {
public:
  LibavDecoder(int width, int height);
  // The picture after this frame, widened to BGRX; none when it fails to decode.
  std::optional<Picture> decode(const std::vector<std::uint8_t>& frame, bool key_frame);

private:
  ffmpeg::CodecContextPtr context_;
  ffmpeg::FramePtr frame_;
  ffmpeg::PacketPtr packet_;
};

// libavcodec's Microsoft Video 1 encoder (sizes in whole blocks only), fed
// RGB555 rounded to the nearest level.
class LibavEncoder {
public:
  LibavEncoder(int width, int height, int key_frame_every);
  std::vector<std::uint8_t> encode(const Picture& picture);

  // The 16-bit input for a picture, made before timing the encoder.
  void load(const Picture& picture);
  std::vector<std::uint8_t> encode_loaded();

private:
  ffmpeg::CodecContextPtr context_;
  ffmpeg::FramePtr frame_;
  ffmpeg::PacketPtr packet_;
  std::int64_t pts_ = 0;
};

// What a coded frame holds, block by block, read as a decoder reads it.
struct FrameSummary {
  bool well_formed = false;  // every block coded once, then the end code, nothing after
  int skipped = 0;
  int fill = 0;
  int two_colour = 0;
  int eight_colour = 0;
};
FrameSummary summarise(const std::vector<std::uint8_t>& frame, int blocks);

}  // namespace corvalen::msvideo1::testing
