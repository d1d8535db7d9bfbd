/*
 * Mixes two interleaved 16-bit stereo streams, frame by frame, into one sink. add drops the frames
 * a stream still owes, appends the rest to its held buffer, then mixes what both streams hold. If
 * the other stream has ended, or this one is more than longest_wait_frames ahead, it mixes all
 * this stream holds. mix sums the held prefixes, removes them, and marks as owed the frames a live
 * stream lacked.
 */
#include "audio/sound_mixer.h"

#include <algorithm>
#include <cstring>

namespace corvalen::audio {

namespace {

constexpr std::uint64_t kFrameBytes = 4;

std::uint64_t frames_of(const std::vector<std::int16_t>& samples) {
  return samples.size() / 2;
}

}  // namespace

SoundMixer::SoundMixer(Sink out, std::uint64_t longest_wait_frames)
    : out_(std::move(out)), longest_wait_frames_(longest_wait_frames) {}

std::uint64_t SoundMixer::add(int index, const void* bytes, std::uint64_t length_bytes) {
  auto& held = held_[static_cast<std::size_t>(index)];
  std::uint64_t frames = length_bytes / kFrameBytes;
  const auto* first = static_cast<const std::uint8_t*>(bytes);
  // Sound that was already counted as silence is left out.
  std::uint64_t& owed = owed_[static_cast<std::size_t>(index)];
  // Example: owed 100 and a block of 60 frames: all 60 are dropped and 40 stay owed.
  const std::uint64_t skip = std::min(owed, frames);
  owed -= skip;
  first += skip * kFrameBytes;
  frames -= skip;
  const std::size_t at = held.size();
  held.resize(at + frames * 2);
  std::memcpy(held.data() + at, first, frames * kFrameBytes);
  const int other = 1 - index;
  const std::uint64_t ready = frames_of(held_[static_cast<std::size_t>(other)]);
  const std::uint64_t mine = frames_of(held);
  // Example: longest wait 1000, this stream 1500 frames, the other 400: 1500 > 1400, so all 1500
  // go out and the other owes 1100.
  if (ended_[static_cast<std::size_t>(other)] || mine > ready + longest_wait_frames_) {
    mix(mine);
  } else {
    mix(std::min(mine, ready));
  }
  // Reports whole frames taken, dropped ones included; a trailing partial frame is never copied or
  // counted.
  return length_bytes / kFrameBytes * kFrameBytes;
}

void SoundMixer::end(int index) {
  ended_[static_cast<std::size_t>(index)] = true;
  const auto& other = held_[static_cast<std::size_t>(1 - index)];
  mix(frames_of(other));
}

void SoundMixer::flush() {
  mix(std::max(frames_of(held_[0]), frames_of(held_[1])));
}

// Mixes the first `frames` frames; a stream short of them counts as silence
// there and owes them.
void SoundMixer::mix(std::uint64_t frames) {
  if (frames == 0) return;
  std::vector<std::int16_t> mixed(frames * 2);
  for (std::size_t s = 0; s < 2; ++s) {
    auto& held = held_[s];
    const std::uint64_t have = std::min(frames_of(held), frames);
    for (std::size_t i = 0; i < have * 2; ++i) {
      const int sum = mixed[i] + held[i];
      mixed[i] = static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
    }
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(have * 2));
    // An ended stream will deliver nothing more, so it owes nothing.
    if (!ended_[s]) owed_[s] += frames - have;
  }
  out_(mixed.data(), frames * kFrameBytes);
}

}  // namespace corvalen::audio
