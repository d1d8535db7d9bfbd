#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace corvalen {

// What a recording is about to record, for telling how fast its files grow.
struct RecordingShape {
  std::string compressor;    //< four-character code
  std::uint64_t pixels = 0;  //< of the recorded area
  double frames_per_s = 0;
  std::uint32_t sound_bytes_per_s = 0;  //< 0 without sound
};

// How fast the video of the last recording made with each compressor grew,
// kept between runs beside the recordings, so that the room a disk has can be
// told as a time before the next recording starts. A compressor's output
// grows with the area and the frame rate, so the figure is kept per pixel of
// a frame slot; the sound's rate is exact and needs no note.
class WritingRates {
public:
  // What `dir` keeps; none known when there is no note or it cannot be read.
  static WritingRates load(const std::filesystem::path& dir);
  // Writes the note whole or not at all. Throws std::runtime_error.
  void save(const std::filesystem::path& dir) const;

  // Keeps how fast a finished recording's video grew. A recording of a second
  // or two says more of its first key frame than of its rate, and is left out.
  void note(const RecordingShape& shape, std::uint64_t video_bytes, std::uint32_t recorded_ms);
  // Bytes a second that a recording of this shape writes; unknown before a
  // recording with its compressor was noted.
  std::optional<double> bytes_per_s(const RecordingShape& shape) const;
  // How long `available_bytes` lasts such a recording.
  std::optional<std::uint32_t> room_ms(const RecordingShape& shape, std::uint64_t available_bytes) const;

private:
  std::map<std::string, double> video_bytes_per_pixel_slot_;
};

}  // namespace corvalen
