#pragma once

// Owners of the libavformat/libavcodec objects this layer uses.

#include <string>

#include "platform/avifile/avi_result.h"
#include "platform/ffmpeg/ffmpeg_error.h"
#include "platform/ffmpeg/ffmpeg_owners.h"

namespace corvalen::avifile::detail {

using ffmpeg::CodecParametersPtr;
using ffmpeg::InputContextPtr;
using ffmpeg::PacketPtr;

// The words of a libav error code.
inline std::string av_error_text(int error) {
  return ffmpeg::error_text(error);
}

}  // namespace corvalen::avifile::detail
