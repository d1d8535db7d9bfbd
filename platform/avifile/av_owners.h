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

// An output context together with the file it writes to.
class OutputFile {
public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Allocates the context for the muxer of that short name.
  Status create(const char* format_name);
  // Opens the file for writing; the context must exist.
  Status open(const std::string& url);
  // Closes the file and reports a failure of the last writes.
  Status close();

  AVFormatContext* get() const { return context_; }

private:
  AVFormatContext* context_ = nullptr;
};

// The words of a libav error code.
inline std::string av_error_text(int error) {
  return ffmpeg::error_text(error);
}

// A failed libav call as a result: its words, and the system's error it
// carried, if any.
inline Status av_failure(Result code, int error) {
  return {code, av_error_text(error), ffmpeg::make_error(error)};
}

}  // namespace corvalen::avifile::detail
