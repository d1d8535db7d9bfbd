#pragma once

// Owners of the libavformat/libavcodec objects this layer uses, and FFmpeg's
// failures as this layer's results.

#include <system_error>

#include "platform/avifile/avi_result.h"
#include "platform/ffmpeg/ffmpeg_error.h"
#include "platform/ffmpeg/ffmpeg_owners.h"

namespace corvalen::avifile::detail {

using ffmpeg::CodecParametersPtr;
using ffmpeg::InputContextPtr;
using ffmpeg::PacketPtr;

// A negative libav code as `code`, with libav's words for it.
inline Status av_status(int error, Result code) {
  return {code, ffmpeg::error_text(error)};
}

// A failure of the writing context as `code`; success stays success.
inline Status av_status(std::error_code error, Result code) {
  if (!error) return {};
  return {code, error.message()};
}

}  // namespace corvalen::avifile::detail
