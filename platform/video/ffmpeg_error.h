#pragma once

#include <system_error>

namespace corvalen::video {

// FFmpeg's negative AVERROR codes as std::error_code, worded by av_strerror.
const std::error_category& ffmpeg_category();
std::error_code make_ffmpeg_error(int averror);

}  // namespace corvalen::video
