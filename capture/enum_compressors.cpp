#include <span>

#include "capture/screen_cam.h"

namespace corvalen::capture {

namespace {
constexpr std::int32_t kSampleWidth = 320;
constexpr std::int32_t kSampleHeight = 200;
}  // namespace

// Lists the compressors, among the first 32 installed, that accept an
// uncompressed frame of the screen's depth as input.
void TScreenCam::EnumCompressors() {
  FramePtr sample = CaptureFrame(0, 0, kSampleWidth, kSampleHeight);
  CompressorCount = 0;
  if (!sample) return;
  const std::span<const std::uint8_t> format(sample.get(), frame_format_size(sample.get()));
  for (int index = 0; index < kMaxCompressors; ++index) {
    const auto entry = services_.video.compressor_info(video::kTypeVideo, index);
    if (!entry) continue;
    const auto query = services_.video.open_compressor(entry->fccType, entry->fccHandler, video::kQueryMode);
    if (!query) continue;
    if (query->compress_query(format)) Compressors[CompressorCount++] = query->info();
  }
  FreeFrame(sample);
}

}  // namespace corvalen::capture
