#pragma once

// Owners of the libavformat/libavcodec objects this layer uses, and FFmpeg's
// failures as this layer's results.

#include <system_error>

#include "assembly/avifile/avi_result.h"
#include "platform/ffmpeg/ffmpeg_error.h"
#include "platform/ffmpeg/ffmpeg_owners.h"

namespace corvalen::avifile::detail {

using ffmpeg::CodecParametersPtr;
using ffmpeg::InputContextPtr;
using ffmpeg::PacketPtr;

// A negative libav code as `code`, with libav's words for it and the
// system's error it carried, if any (a full disk), for the caller to name.
inline Status av_status(int error, Result code) {
  return {code, ffmpeg::error_text(error), ffmpeg::make_error(error)};
}

// A failure of the writing context as `code`; success stays success.
inline Status av_status(std::error_code error, Result code) {
  if (!error) return {};
  return {code, error.message(), error};
}

inline Status av_failure(Result code, int error) {
  return av_status(error, code);
}

}  // namespace corvalen::avifile::detail
