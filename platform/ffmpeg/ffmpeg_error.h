#pragma once

// FFmpeg's negative AVERROR codes as std::error_code, worded by av_strerror,
// for every layer over FFmpeg.

#include <string>
#include <system_error>

extern "C" {
#include <libavutil/error.h>
}

namespace corvalen::ffmpeg {

inline std::string error_text(int averror) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, text, sizeof text);
  return text;
}

class ErrorCategory : public std::error_category {
public:
  const char* name() const noexcept override { return "ffmpeg"; }
  std::string message(int condition) const override { return error_text(condition); }
};

inline const std::error_category& error_category() {
  static const ErrorCategory category;
  return category;
}

// An errno value that FFmpeg handed back keeps the system's own words and
// compares equal to std::errc, so callers can tell a full disk apart.
inline std::error_code make_error(int averror) {
  const int system_error = AVUNERROR(averror);
  if (averror < 0 && system_error > 0 && system_error < 4096) return {system_error, std::generic_category()};
  return {averror, error_category()};
}

}  // namespace corvalen::ffmpeg
