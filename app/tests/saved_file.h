#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvalen::app::testing {

// A saved recording as libavformat and libavcodec read it back.
struct SavedFile {
  int video_streams = 0;
  int audio_streams = 0;
  int width = 0;
  int height = 0;
  // Video packets that hold a frame (empty slots left out), and where the
  // last of them ends on the stream's clock.
  int video_frames_stored = 0;
  double video_end_s = 0;
  // Every decoded video frame, as rows of red, green, blue bytes.
  std::vector<std::vector<std::uint8_t>> frames;
  int sample_rate = 0;
  int channels = 0;
  // The first sound stream, decoded to 16-bit interleaved samples.
  std::string pcm;
};

// Throws std::runtime_error when the file cannot be read or decoded.
SavedFile decode_saved_file(const std::filesystem::path& path);

}  // namespace corvalen::app::testing
