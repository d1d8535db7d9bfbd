#pragma once

#include "capture/video/video_services.h"

namespace corvalen::video {

// The video services over libavcodec, libswscale and libavformat. The
// installed compressors are libavcodec's software video encoders that an AVI
// file can hold; "MSVC" (Microsoft Video 1) is always among them and takes
// every frame size. Thread-safe: each object it hands out is used by one
// thread at a time.
class FfmpegVideoServices : public VideoServices {
public:
  FfmpegVideoServices();

  std::uint32_t version() override;
  std::optional<CompressorInfo> compressor_info(FourCC type, int index) override;
  std::unique_ptr<CompressorQuery> open_compressor(FourCC type, FourCC handler, int mode) override;
  std::unique_ptr<AviFile> open_for_writing(const std::filesystem::path& path, std::error_code& error) override;
};

}  // namespace corvalen::video
