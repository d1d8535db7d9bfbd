#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "audio/drift_estimate.h"
#include "platform/ffmpeg/rate_resampler.h"
#include "platform/sound/sound_layer.h"

namespace corvalen::capture {
class RecordingTimeline;  // timeline/recording_timeline.h
}

namespace corvalen::audio {

// Places captured 16-bit stereo sound on the recording's timeline, so that
// the written sound starts at the first frame of the picture and stays in
// step with it:
// - a block goes where its capture instant says: sound the server could not
//   deliver yet becomes silence, sound from before the first frame or from
//   inside a pause is left out;
// - a hole the server reports is written as silence of its length;
// - the sound device's clock and the recording clock drift apart by up to a
//   few hundred parts per million: the offset is measured at every block and
//   corrected by resampling at a rate that changes slowly (DriftEstimate),
//   so that no frame is repeated or left out.
// Without a timeline, or for blocks that carry no capture instant before any
// that does, sound is written as it comes (holes as silence).
// One thread at a time: the sound server's while capturing, then the owner's
// after the capture has stopped.
class SoundAligner {
public:
  // Appends bytes to the sound file; returns how many went in.
  using Sink = std::function<std::uint64_t(const void* bytes, std::uint64_t length_bytes)>;

  struct Tuning {
    // Offsets up to this are left to the rate correction; past it a jump
    // (silence or a cut) puts the sound right at once.
    std::int64_t jump_over_us = 60'000;
    DriftEstimate::Tuning drift = {};
    // The server's first time stamps can be some 20 ms off while the
    // stream's latency settles: the first sound is placed by the median of
    // the instants of this many blocks captured at least `settle_us` after
    // the first (of all blocks when the sound ends sooner).
    std::size_t first_placement_blocks = 5;
    std::int64_t settle_us = 500'000;
  };

  SoundAligner(std::uint32_t rate_hz, const capture::RecordingTimeline* timeline, Sink sink);
  SoundAligner(std::uint32_t rate_hz, const capture::RecordingTimeline* timeline, Sink sink, Tuning tuning);

  // A Sound or Hole block.
  void add(const sound::CaptureBlock& block);

  // Once nothing more will come: the number of frames the sound must have
  // to last `length_us` of the timeline. Appends silence when it is short;
  // the caller cuts the file when it is longer (frames_written() > result).
  std::uint64_t finish(std::int64_t length_us);

  std::uint64_t frames_written() const { return written_frames_; }
  // Where the last block went against where it belongs, in microseconds
  // (positive: written late), as measured before correcting it.
  std::int64_t last_offset_us() const { return last_offset_us_; }
  // Frames the rate correction has added and taken away.
  std::uint64_t frames_repeated() const { return repeated_; }
  std::uint64_t frames_left_out() const { return left_out_; }

private:
  struct Run {
    std::int64_t captured_at_us;
    const std::uint8_t* bytes;  //< whole 4-byte frames; nullptr: silence
    std::uint64_t frames;
  };

  void hold(const Run& run, bool own_instant);
  void place(const Run& run);
  void place_on_timeline(const Run& run);
  void jump(Run run, std::int64_t offset_frames);
  void write_resampled(const Run& run);
  void drain_resampler();
  void write(const std::uint8_t* bytes, std::uint64_t frames);
  void write_silence(std::uint64_t frames);
  void flush_held();
  std::int64_t frames_to_us(std::int64_t frames) const;
  std::int64_t us_to_frames(std::int64_t us) const;

  std::uint32_t rate_hz_;
  const capture::RecordingTimeline* timeline_;
  Sink sink_;
  Tuning tuning_;
  std::uint64_t written_frames_ = 0;
  bool placed_any_ = false;
  bool jump_unfinished_ = false;
  std::int64_t placed_until_us_ = 0;                 //< the capture instant where the last placed run ended
  std::optional<std::int64_t> next_captured_at_us_;  //< where the block after the last one starts
  std::int64_t last_offset_us_ = 0;
  std::uint64_t repeated_ = 0;
  std::uint64_t left_out_ = 0;
  DriftEstimate drift_;
  ffmpeg::RateResampler resampler_;
  std::uint64_t resampler_holds_frames_ = 0;  //< taken in, not yet out
  std::vector<std::int16_t> resampled_;
  // Sound that came before the first frame's instant was known.
  std::vector<std::uint8_t> held_;
  std::optional<std::int64_t> held_from_us_;
  // Where each held block with an instant of its own says the held sound
  // begins: all of them, and those captured once the timing had settled.
  std::vector<std::int64_t> held_from_estimates_us_;
  std::vector<std::int64_t> settled_estimates_us_;
};

}  // namespace corvalen::audio
