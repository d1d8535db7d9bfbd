#pragma once

// Owners of the libavformat/libavcodec objects this layer uses.

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/avifile/avi_result.h"

namespace corvalen::avifile::detail {

struct InputCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

struct CodecParametersFree {
  void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersFree>;

// An output context together with the file it writes to.
class OutputFile {
public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Allocates the context for the AVI muxer.
  Status create();
  // Opens the file for writing; the context must exist.
  Status open(const std::string& url);
  // Closes the file and reports a failure of the last writes.
  Status close();

  AVFormatContext* get() const { return context_; }

private:
  AVFormatContext* context_ = nullptr;
};

// The words of a libav error code.
std::string av_error_text(int error);

}  // namespace corvalen::avifile::detail
