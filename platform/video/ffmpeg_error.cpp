/*
 * Turns FFmpeg's integer error codes into std::error_code values of one shared category, whose
 * messages come from av_strerror.
 */
#include "platform/video/ffmpeg_error.h"

#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace corvalen::video {

namespace {

class FfmpegCategory : public std::error_category {
public:
  const char* name() const noexcept override { return "ffmpeg"; }
  std::string message(int condition) const override {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(condition, text, sizeof text);
    return text;
  }
};

}  // namespace

const std::error_category& ffmpeg_category() {
  // A single function-local instance: error_category compares by address, so every code must share
  // this one object.
  static const FfmpegCategory category;
  return category;
}

std::error_code make_ffmpeg_error(int averror) {
  return {averror, ffmpeg_category()};
}

}  // namespace corvalen::video
