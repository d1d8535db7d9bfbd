#pragma once

#include <filesystem>
#include <memory>
#include <system_error>

#include "capture/video/video_services.h"

namespace corvalen::video {

// A new AVI file written through libavformat; see AviFile.
std::unique_ptr<AviFile> open_avi_for_writing(const std::filesystem::path& path, std::error_code& error);

}  // namespace corvalen::video
