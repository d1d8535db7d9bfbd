#include "audio/sound_aligner.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "timeline/recording_timeline.h"

namespace corvalen::audio {

namespace {

constexpr std::uint64_t kFrameBytes = 4;  // 16-bit stereo
// Sound held while the first frame's instant is not known yet; older sound
// goes first past this.
constexpr std::int64_t kLongestHold_us = 30'000'000;

}  // namespace

SoundAligner::SoundAligner(std::uint32_t rate_hz, const capture::RecordingTimeline* timeline, Sink sink)
    : SoundAligner(rate_hz, timeline, std::move(sink), Tuning{}) {}

SoundAligner::SoundAligner(std::uint32_t rate_hz, const capture::RecordingTimeline* timeline, Sink sink, Tuning tuning)
    : rate_hz_(rate_hz),
      timeline_(timeline),
      sink_(std::move(sink)),
      tuning_(tuning),
      drift_(tuning.drift),
      resampler_(rate_hz) {}

std::int64_t SoundAligner::frames_to_us(std::int64_t frames) const {
  return frames * 1'000'000 / static_cast<std::int64_t>(rate_hz_);
}

std::int64_t SoundAligner::us_to_frames(std::int64_t us) const {
  // Rounded to the nearest frame, also below zero.
  const double frames = static_cast<double>(us) * rate_hz_ / 1e6;
  return static_cast<std::int64_t>(std::llround(frames));
}

void SoundAligner::write(const std::uint8_t* bytes, std::uint64_t frames) {
  if (frames == 0) return;
  written_frames_ += sink_(bytes, frames * kFrameBytes) / kFrameBytes;
}

void SoundAligner::write_silence(std::uint64_t frames) {
  static const std::array<std::uint8_t, 4096 * kFrameBytes> kSilence{};
  while (frames > 0) {
    const std::uint64_t step = std::min<std::uint64_t>(frames, kSilence.size() / kFrameBytes);
    const std::uint64_t before = written_frames_;
    write(kSilence.data(), step);
    if (written_frames_ - before < step) return;  // the file takes no more
    frames -= step;
  }
}

void SoundAligner::add(const sound::CaptureBlock& block) {
  const bool hole = block.kind == sound::CaptureBlock::Kind::Hole;
  if (block.kind != sound::CaptureBlock::Kind::Sound && !hole) return;
  const std::uint64_t frames = block.length_bytes / kFrameBytes;
  const auto* bytes = hole ? nullptr : static_cast<const std::uint8_t*>(block.bytes);
  const std::optional<std::int64_t> captured_at_us = block.captured_at_us ? block.captured_at_us : next_captured_at_us_;
  if (!timeline_ || !captured_at_us) {
    // Nothing to place it by: in the order it came.
    if (bytes) {
      write(bytes, frames);
    } else {
      write_silence(frames);
    }
    return;
  }
  const Run run{*captured_at_us, bytes, frames};
  next_captured_at_us_ = run.captured_at_us + frames_to_us(static_cast<std::int64_t>(frames));
  // Until the first frame's instant is known, and until enough instants
  // have come to place the first sound by, the sound is held.
  if (!placed_any_) {
    hold(run, block.captured_at_us.has_value());
    if (timeline_->origin_us() && settled_estimates_us_.size() >= tuning_.first_placement_blocks) flush_held();
    return;
  }
  place(run);
}

void SoundAligner::hold(const Run& run, bool own_instant) {
  if (!held_from_us_) held_from_us_ = run.captured_at_us;
  Run rest = run;
  if (own_instant && !held_from_estimates_us_.empty()) {
    // A gap or an overlap as large as a jump is put right in the held sound.
    const std::int64_t held_frames = static_cast<std::int64_t>(held_.size() / kFrameBytes);
    const std::int64_t expected_us = held_from_estimates_us_.front() + frames_to_us(held_frames);
    const std::int64_t off_us = run.captured_at_us - expected_us;
    if (off_us > tuning_.jump_over_us)
      held_.resize(held_.size() + static_cast<std::size_t>(us_to_frames(off_us)) * kFrameBytes);
    if (off_us < -tuning_.jump_over_us) {
      const auto skip = std::min<std::uint64_t>(static_cast<std::uint64_t>(us_to_frames(-off_us)), rest.frames);
      if (rest.bytes) rest.bytes += skip * kFrameBytes;
      rest.frames -= skip;
      rest.captured_at_us += frames_to_us(static_cast<std::int64_t>(skip));
    }
  }
  const std::size_t at = held_.size();
  if (own_instant) {
    const std::int64_t estimate_us = rest.captured_at_us - frames_to_us(static_cast<std::int64_t>(at / kFrameBytes));
    held_from_estimates_us_.push_back(estimate_us);
    if (rest.captured_at_us - *held_from_us_ >= tuning_.settle_us) settled_estimates_us_.push_back(estimate_us);
  }
  held_.resize(at + rest.frames * kFrameBytes);
  if (rest.bytes) std::copy_n(rest.bytes, rest.frames * kFrameBytes, held_.begin() + static_cast<std::ptrdiff_t>(at));
  const auto longest = static_cast<std::size_t>(us_to_frames(kLongestHold_us)) * kFrameBytes;
  if (held_.size() > longest) {
    const std::size_t drop = held_.size() - longest;
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(drop));
    const std::int64_t dropped_us = frames_to_us(static_cast<std::int64_t>(drop / kFrameBytes));
    *held_from_us_ += dropped_us;
    for (std::int64_t& estimate : held_from_estimates_us_) estimate += dropped_us;
    for (std::int64_t& estimate : settled_estimates_us_) estimate += dropped_us;
  }
}

void SoundAligner::flush_held() {
  if (!held_from_us_) return;
  std::vector<std::int64_t>& estimates =
      settled_estimates_us_.empty() ? held_from_estimates_us_ : settled_estimates_us_;
  std::int64_t from_us = *held_from_us_;
  if (!estimates.empty()) {
    std::nth_element(estimates.begin(), estimates.begin() + static_cast<std::ptrdiff_t>(estimates.size() / 2),
                     estimates.end());
    from_us = estimates[estimates.size() / 2];
  }
  const std::vector<std::uint8_t> held = std::move(held_);
  held_.clear();
  held_from_us_.reset();
  held_from_estimates_us_.clear();
  settled_estimates_us_.clear();
  next_captured_at_us_ = from_us + frames_to_us(static_cast<std::int64_t>(held.size() / kFrameBytes));
  place(Run{from_us, held.data(), held.size() / kFrameBytes});
  placed_any_ = true;
}

// Leaves out what was captured during a pause; the rest goes on.
void SoundAligner::place(const Run& run) {
  const auto frame_at = [&](std::int64_t instant_us) {
    const std::int64_t index = us_to_frames(instant_us - run.captured_at_us);
    return static_cast<std::uint64_t>(std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(run.frames)));
  };
  const std::int64_t end_us = run.captured_at_us + frames_to_us(static_cast<std::int64_t>(run.frames));
  std::uint64_t kept_from = 0;
  const auto keep_until = [&](std::uint64_t until) {
    if (until <= kept_from) return;
    place_on_timeline(Run{run.captured_at_us + frames_to_us(static_cast<std::int64_t>(kept_from)),
                          run.bytes ? run.bytes + kept_from * kFrameBytes : nullptr, until - kept_from});
  };
  for (const auto& pause : timeline_->pauses_between(run.captured_at_us, end_us)) {
    keep_until(frame_at(pause.begin_us));
    kept_from = std::max(kept_from, pause.end_us ? frame_at(*pause.end_us) : run.frames);
  }
  keep_until(run.frames);
}

void SoundAligner::place_on_timeline(const Run& run) {
  const std::int64_t due = us_to_frames(timeline_->position_us(run.captured_at_us));
  const auto written = static_cast<std::int64_t>(written_frames_);
  // Positive: this run would play late. The resampler's few frames inside
  // come out before it.
  const std::int64_t offset = written + static_cast<std::int64_t>(resampler_holds_frames_) - due;
  const bool first = !placed_any_;
  placed_any_ = true;
  // A monitor's sound can come before it is played, so sound from after a
  // pause's click may have been written before the click was known: after a
  // pause the sound is put right at once.
  const bool after_pause = !first && !timeline_->pauses_between(placed_until_us_, run.captured_at_us + 1).empty();
  placed_until_us_ = run.captured_at_us + frames_to_us(static_cast<std::int64_t>(run.frames));
  if (!first) last_offset_us_ = frames_to_us(offset);
  if (first || after_pause || jump_unfinished_ || std::abs(last_offset_us_) > tuning_.jump_over_us) {
    // A run too short for all it should leave out: the next one goes on.
    jump_unfinished_ = offset > static_cast<std::int64_t>(run.frames);
    drain_resampler();
    jump(run, offset - static_cast<std::int64_t>(resampler_holds_frames_));
    drift_.forget_offsets();
    return;
  }
  drift_.add(run.captured_at_us, last_offset_us_, frames_to_us(static_cast<std::int64_t>(run.frames)));
  write_resampled(run);
}

// Puts the sound right at once: sound the server never delivered becomes
// silence; sound from before the first frame, or written twice, is left out.
void SoundAligner::jump(Run run, std::int64_t offset_frames) {
  if (offset_frames < 0) write_silence(static_cast<std::uint64_t>(-offset_frames));
  const auto skip = static_cast<std::uint64_t>(std::clamp<std::int64_t>(offset_frames, 0, std::int64_t(run.frames)));
  if (run.bytes) run.bytes += skip * kFrameBytes;
  run.frames -= skip;
  if (run.bytes) {
    write(run.bytes, run.frames);
  } else {
    write_silence(run.frames);
  }
}

// Writes the run at the rate the drift estimate asks for.
void SoundAligner::write_resampled(const Run& run) {
  resampler_.set_correction_ppm(drift_.correction_ppm());
  resampled_.clear();
  resampler_.convert(reinterpret_cast<const std::int16_t*>(run.bytes), run.frames, resampled_);
  const std::uint64_t out_frames = resampled_.size() / 2;
  // What went in and has not come out is still inside; beyond that the rate
  // correction made or took away frames.
  const std::uint64_t inside = resampler_.frames_inside();
  const auto change =
      static_cast<std::int64_t>(out_frames + inside) - static_cast<std::int64_t>(run.frames + resampler_holds_frames_);
  resampler_holds_frames_ = inside;
  if (change > 0) repeated_ += static_cast<std::uint64_t>(change);
  if (change < 0) left_out_ += static_cast<std::uint64_t>(-change);
  write(reinterpret_cast<const std::uint8_t*>(resampled_.data()), out_frames);
}

void SoundAligner::drain_resampler() {
  resampled_.clear();
  resampler_.drain(resampled_);
  resampler_holds_frames_ = 0;
  write(reinterpret_cast<const std::uint8_t*>(resampled_.data()), resampled_.size() / 2);
}

std::uint64_t SoundAligner::finish(std::int64_t length_us) {
  if (!timeline_) return written_frames_;
  if (timeline_->origin_us()) {
    flush_held();
    drain_resampler();
  } else if (held_from_us_) {
    held_from_estimates_us_.clear();
    settled_estimates_us_.clear();
    // No first frame ever came: the sound as it came.
    write(held_.data(), held_.size() / kFrameBytes);
    held_.clear();
    held_from_us_.reset();
    return written_frames_;
  }
  const auto target = static_cast<std::uint64_t>(std::max<std::int64_t>(us_to_frames(length_us), 0));
  if (written_frames_ < target) write_silence(target - written_frames_);
  return target;
}

}  // namespace corvalen::audio
