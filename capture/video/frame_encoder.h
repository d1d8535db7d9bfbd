#pragma once

// Inside the video layer: the encoder behind one compressed stream.

#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

#include "capture/video/changed_rows.h"
#include "capture/video/dib_format.h"
#include "capture/video/fourcc.h"
#include "platform/ffmpeg/ffmpeg_owners.h"

namespace corvalen::video {

using ffmpeg::PacketPtr;

struct EncoderSettings {
  FourCC handler = 0;
  DibFormat input;
  int frames_per_second = 10;
  std::uint32_t quality = 0;  // 0..10000
  std::uint32_t key_frame_every = 0;
  // Opened only to learn whether the encoder takes the input: one thread and
  // no picture, since a full-HD H.264 encoder's threads and buffers cost
  // more to set up than the question is worth.
  bool query_only = false;
};

// Turns bottom-up DIB frames into compressed packets whose pts and dts are
// the frame positions (no reordering).
class FrameEncoder {
public:
  virtual ~FrameEncoder() = default;
  // What the file's stream header and format say about the coded frames.
  virtual void describe(AVCodecParameters& parameters) const = 0;
  // Encodes one frame of the input format and appends the packets ready now.
  virtual std::error_code encode(const std::uint8_t* pixels, std::int64_t position, std::vector<PacketPtr>& out) = 0;
  // The same, told which rows can differ from the frame encoded before;
  // encoders that cannot use that look at the whole frame.
  virtual std::error_code encode_changed(const std::uint8_t* pixels, std::int64_t position, ChangedRows changed,
                                         std::vector<PacketPtr>& out) {
    (void)changed;
    return encode(pixels, position, out);
  }
  // Appends the packets still held back.
  virtual std::error_code flush(std::vector<PacketPtr>& out) = 0;
};

// The software encoder of a FOURCC that an AVI file can hold, or none.
const AVCodec* find_avi_encoder(FourCC handler);

// Every FOURCC with such an encoder, the ones worth most for screen
// recording first, in a fixed order.
const std::vector<FourCC>& installed_handlers();

// The encoder for a stream; "MSVC" takes every size (it pads internally).
std::unique_ptr<FrameEncoder> make_frame_encoder(const EncoderSettings& settings, std::error_code& error);

// Whether make_frame_encoder would succeed for this handler and input.
bool encoder_accepts(FourCC handler, const DibFormat& input);

}  // namespace corvalen::video
