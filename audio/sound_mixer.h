#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace corvalen::audio {

// Mixes two 16-bit stereo streams that are each already placed on the
// recording's timeline (a microphone and the desktop's sound): frame n of
// the output is the sum of frame n of both, held at full scale instead of
// wrapping. A frame goes out once both streams have it; a stream that ended
// counts as silence, and one that falls far behind is counted as silence
// too, its late sound left out when it comes. One thread at a time.
class SoundMixer {
public:
  using Sink = std::function<std::uint64_t(const void* bytes, std::uint64_t length_bytes)>;

  // `longest_wait_frames`: how far one stream may run ahead of the other.
  explicit SoundMixer(Sink out, std::uint64_t longest_wait_frames);

  // Appends whole frames of stream `index` (0 or 1); returns the bytes taken.
  std::uint64_t add(int index, const void* bytes, std::uint64_t length_bytes);
  // Stream `index` delivers no more: silence from here on.
  void end(int index);
  // Mixes everything held, the shorter stream padded with silence.
  void flush();

private:
  void mix(std::uint64_t frames);

  Sink out_;
  std::uint64_t longest_wait_frames_;
  std::array<std::vector<std::int16_t>, 2> held_;  //< interleaved samples not yet mixed
  std::array<bool, 2> ended_{false, false};
  std::array<std::uint64_t, 2> owed_{0, 0};  //< frames already counted as silence
};

}  // namespace corvalen::audio
