/*
 * Serves the video services from libavcodec: enumeration walks installed_handlers, a compressor
 * query parses the input format and asks encoder_accepts, which tries to open a query-only
 * encoder, and writing goes to open_avi_for_writing. describe fills the compressor's names from
 * the codec found for its handler. No state is kept beyond the global log level set at
 * construction.
 */
#include "capture/video/ffmpeg_video_services.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "capture/video/avi_stream_file.h"
#include "capture/video/dib_format.h"
#include "capture/video/frame_encoder.h"

namespace corvalen::video {

namespace {

// Version 1.10 and up is what the recording loop asks for.
constexpr std::uint32_t kVersion = 0x010A0000u;

CompressorInfo describe(FourCC handler) {
  CompressorInfo info;
  info.fccType = kTypeVideo;
  info.fccHandler = handler;
  // MSVC takes its names from libavcodec's Microsoft Video 1 encoder; when no codec is found the
  // names stay at their defaults.
  const AVCodec* codec = handler == kMSVC ? avcodec_find_encoder(AV_CODEC_ID_MSVIDEO1) : find_avi_encoder(handler);
  if (codec != nullptr) {
    info.szName = codec->name;
    info.szDescription = codec->long_name != nullptr ? codec->long_name : codec->name;
  }
  return info;
}

class FfmpegCompressorQuery : public CompressorQuery {
public:
  explicit FfmpegCompressorQuery(FourCC handler) : handler_(handler) {}

  bool compress_query(std::span<const std::uint8_t> input_format) override {
    const auto input = parse_dib_format(input_format);
    return input && encoder_accepts(handler_, *input);
  }
  CompressorInfo info() const override { return describe(handler_); }

private:
  FourCC handler_;
};

}  // namespace

FfmpegVideoServices::FfmpegVideoServices() {
  // Failures come back as error codes; encoders refusing a size in a query
  // would otherwise fill the terminal.
  av_log_set_level(AV_LOG_FATAL);
}

std::uint32_t FfmpegVideoServices::version() {
  // The low 16 bits carry libavcodec's major version: major 60 gives 0x010A003C.
  return kVersion | (LIBAVCODEC_VERSION_MAJOR & 0xFFFF);
}

std::optional<CompressorInfo> FfmpegVideoServices::compressor_info(FourCC type, int index) {
  const auto& handlers = installed_handlers();
  if (type != kTypeVideo || index < 0 || static_cast<std::size_t>(index) >= handlers.size()) return std::nullopt;
  return describe(handlers[static_cast<std::size_t>(index)]);
}

std::unique_ptr<CompressorQuery> FfmpegVideoServices::open_compressor(FourCC type, FourCC handler, int /*mode*/) {
  if (type != kTypeVideo) return nullptr;
  // MSVC is offered even without a matching libavcodec encoder, since make_frame_encoder codes it
  // with open_msvideo1_encoder.
  if (handler != kMSVC && find_avi_encoder(handler) == nullptr) return nullptr;
  return std::make_unique<FfmpegCompressorQuery>(handler);
}

std::unique_ptr<AviFile> FfmpegVideoServices::open_for_writing(const std::filesystem::path& path,
                                                               std::error_code& error) {
  return open_avi_for_writing(path, error);
}

}  // namespace corvalen::video
