#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace corvalen::video::testing {

// What libavformat and libavcodec read back from an AVI file's first video
// stream. Throws std::runtime_error when the file cannot be read.
struct ProbedVideo {
  std::uint32_t codec_tag = 0;
  int width = 0;
  int height = 0;
  int rate_num = 0;  // frames per second = rate_num / rate_den
  int rate_den = 1;
  std::int64_t frame_count = 0;         // the stream header's length, skipped positions included
  std::vector<std::int64_t> positions;  // of the packets that carry a frame
  std::vector<bool> key_frames;         // of the same packets
  // Red, green, blue at the sample point of each decoded frame, in order.
  std::vector<std::array<std::uint8_t, 3>> colours;
  // Every decoded frame whole, RGB rows from the top, when asked for.
  std::vector<std::vector<std::uint8_t>> pictures;
};

// sample_x/sample_y: the pixel whose colour is taken, from the top left.
ProbedVideo probe_avi(const std::filesystem::path& path, int sample_x = 0, int sample_y = 0,
                      bool keep_pictures = false);

}  // namespace corvalen::video::testing
