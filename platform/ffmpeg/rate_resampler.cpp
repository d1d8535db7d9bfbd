#include "platform/ffmpeg/rate_resampler.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/ffmpeg/ffmpeg_error.h"
#include "platform/ffmpeg/ffmpeg_owners.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace corvalen::ffmpeg {

namespace {

// The correction is given as frames over this many, so that a fraction of
// a part per million still counts; it is set again before it runs out.
constexpr int kCompensationFrames = 100'000'000;

void check(int result, const char* what) {
  if (result < 0) throw std::runtime_error(std::string("Cannot ") + what + ": " + error_text(result));
}

}  // namespace

struct RateResampler::Context {
  ResamplerPtr swr;
};

RateResampler::RateResampler(std::uint32_t rate_hz) : rate_hz_(rate_hz), context_(std::make_unique<Context>()) {
  open();
}

RateResampler::~RateResampler() = default;
RateResampler::RateResampler(RateResampler&&) noexcept = default;
RateResampler& RateResampler::operator=(RateResampler&&) noexcept = default;

void RateResampler::open() {
  SwrContext* raw = nullptr;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  const auto rate = static_cast<int>(rate_hz_);
  check(swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_S16, rate, &stereo, AV_SAMPLE_FMT_S16, rate, 0, nullptr),
        "set up the sound's resampler");
  ResamplerPtr swr(raw);
  // Filtering in floating point keeps the 16-bit sound as clean as it came;
  // the resampling flag makes it resample at all at one rate.
  check(av_opt_set_sample_fmt(swr.get(), "internal_sample_fmt", AV_SAMPLE_FMT_FLTP, 0), "set up the sound's resampler");
  check(av_opt_set_int(swr.get(), "swr_flags", SWR_FLAG_RESAMPLE, 0), "set up the sound's resampler");
  // At the full band the filter at a whole-frame phase is the identity:
  // while no correction runs, the sound passes unchanged, sample for sample.
  check(av_opt_set_double(swr.get(), "cutoff", 1.0, 0), "set up the sound's resampler");
  check(swr_init(swr.get()), "start the sound's resampler");
  context_->swr = std::move(swr);
  set_correction_ppm(correction_ppm_);
}

void RateResampler::set_correction_ppm(double ppm) {
  correction_ppm_ = ppm;
  const auto delta = static_cast<int>(std::lround(ppm * 1e-6 * kCompensationFrames));
  check(swr_set_compensation(context_->swr.get(), delta, kCompensationFrames), "correct the sound's rate");
}

void RateResampler::convert(const std::int16_t* samples, std::uint64_t frames, std::vector<std::int16_t>& out) {
  static const std::vector<std::int16_t> kSilence(std::size_t{8192} * 2, 0);
  while (frames > 0) {
    const std::uint64_t step =
        samples ? std::min<std::uint64_t>(frames, 1 << 20) : std::min<std::uint64_t>(frames, 8192);
    const auto* in = reinterpret_cast<const std::uint8_t*>(samples ? samples : kSilence.data());
    const int room = swr_get_out_samples(context_->swr.get(), static_cast<int>(step));
    check(room, "resample the sound");
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(room) * 2);
    auto* target = reinterpret_cast<std::uint8_t*>(out.data() + at);
    const int made = swr_convert(context_->swr.get(), &target, room, &in, static_cast<int>(step));
    check(made, "resample the sound");
    out.resize(at + static_cast<std::size_t>(made) * 2);
    if (samples) samples += step * 2;
    frames -= step;
  }
}

std::uint64_t RateResampler::frames_inside() const {
  const std::int64_t delay = swr_get_delay(context_->swr.get(), rate_hz_);
  return delay > 0 ? static_cast<std::uint64_t>(delay) : 0;
}

void RateResampler::drain(std::vector<std::int16_t>& out) {
  const int room = swr_get_out_samples(context_->swr.get(), 0);
  check(room, "resample the sound");
  if (room > 0) {
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(room) * 2);
    auto* target = reinterpret_cast<std::uint8_t*>(out.data() + at);
    const int made = swr_convert(context_->swr.get(), &target, room, nullptr, 0);
    check(made, "resample the sound");
    out.resize(at + static_cast<std::size_t>(made) * 2);
  }
  open();
}

}  // namespace corvalen::ffmpeg
