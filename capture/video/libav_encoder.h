#pragma once

#include <memory>
#include <system_error>

#include "capture/video/frame_encoder.h"

namespace corvalen::video {

// A libavcodec encoder fed through libswscale. With pad_to above 1 it codes
// frames whose width and height are rounded up to that multiple, the extra
// rows and columns black, so that encoders with size rules take any frame.
std::unique_ptr<FrameEncoder> open_libav_encoder(const AVCodec& codec, const EncoderSettings& settings, int pad_to,
                                                 std::error_code& error);

}  // namespace corvalen::video
