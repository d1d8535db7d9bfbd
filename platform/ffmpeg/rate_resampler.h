#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace corvalen::ffmpeg {

// Stretches or shrinks 16-bit stereo sound by a few hundred parts per
// million, by resampling: the rate changes smoothly, with no sample repeated
// or left out, so a tone stays a clean tone. One thread at a time.
class RateResampler {
public:
  // Throws std::runtime_error with libswresample's words.
  explicit RateResampler(std::uint32_t rate_hz);
  ~RateResampler();
  RateResampler(RateResampler&&) noexcept;
  RateResampler& operator=(RateResampler&&) noexcept;
  RateResampler(const RateResampler&) = delete;
  RateResampler& operator=(const RateResampler&) = delete;

  // From the next frame on: this many frames more (or, below zero, fewer)
  // out for every million in.
  void set_correction_ppm(double ppm);
  // Appends the frames made of `frames` frames at `samples` (interleaved;
  // nullptr: silence) to `out`. A few frames stay inside until more come.
  void convert(const std::int16_t* samples, std::uint64_t frames, std::vector<std::int16_t>& out);
  // How many frames went in that have not come out yet.
  std::uint64_t frames_inside() const;
  // Appends the frames still inside and starts afresh.
  void drain(std::vector<std::int16_t>& out);

private:
  void open();

  std::uint32_t rate_hz_;
  double correction_ppm_ = 0;
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace corvalen::ffmpeg
