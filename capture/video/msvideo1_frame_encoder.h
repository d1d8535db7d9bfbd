#pragma once

#include <memory>
#include <system_error>

#include "capture/video/frame_encoder.h"

namespace corvalen::video {

// "MSVC" streams through our own Microsoft Video 1 encoder. Frames of any
// size: the stream is coded at the size rounded up to whole 4x4 blocks.
std::unique_ptr<FrameEncoder> open_msvideo1_encoder(const EncoderSettings& settings, std::error_code& error);

}  // namespace corvalen::video
