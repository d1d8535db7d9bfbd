/*
 * Analyses 16-bit PCM captured by tests. It first pulls the left channel out of interleaved stereo
 * bytes. It then measures loudness, frequency from zero crossings, Goertzel strength at one
 * frequency, and leading silence. It also fits a sine by least squares, searching the frequency by
 * golden section, to give a signal-to-residue ratio for a whole capture or for equal pieces of it.
 */
#include "testing/sound_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace corvalen::testing {

std::vector<std::int16_t> left_channel(std::string_view s16_stereo_bytes) {
  std::vector<std::int16_t> samples;
  samples.reserve(s16_stereo_bytes.size() / 4);
  // Each frame is 4 bytes, left sample first; a trailing partial frame is dropped.
  for (std::size_t at = 0; at + 4 <= s16_stereo_bytes.size(); at += 4) {
    const auto low = static_cast<unsigned char>(s16_stereo_bytes[at]);
    const auto high = static_cast<unsigned char>(s16_stereo_bytes[at + 1]);
    // The little-endian pair is assembled into an unsigned value and wrapped into int16: bytes
    // 0x00, 0x80 give 0x8000, that is -32768.
    samples.push_back(static_cast<std::int16_t>(low | high << 8));
  }
  return samples;
}

double rms(const std::vector<std::int16_t>& samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (const std::int16_t sample : samples) sum += static_cast<double>(sample) * sample;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

double tone_frequency_hz(const std::vector<std::int16_t>& samples, std::uint32_t rate_hz) {
  // The median period between rising zero crossings (placed between samples
  // by linear interpolation): a short gap or a splice where a pause was
  // leaves the median alone.
  std::vector<double> crossings;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      const double before = samples[i - 1];
      const double after = samples[i];
      // The crossing lies where the line between the two samples meets zero: before -100 and after
      // 300 at i = 5 give 4 + 100/400 = 4.25.
      crossings.push_back(static_cast<double>(i - 1) + before / (before - after));
    }
  }
  // At least three crossings are needed for two periods; silence or a constant signal has none and
  // gives 0.
  if (crossings.size() < 3) return 0.0;
  std::vector<double> periods;
  for (std::size_t i = 1; i < crossings.size(); ++i) periods.push_back(crossings[i] - crossings[i - 1]);
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  // The period is in samples, so at 48000 Hz a median period of 109.09 samples gives 440 Hz.
  return rate_hz / periods[periods.size() / 2];
}

double tone_strength(const std::vector<std::int16_t>& samples, double frequency_hz, std::uint32_t rate_hz) {
  if (samples.empty()) return 0.0;
  // This is Goertzel's coefficient 2·cos(ω), with ω the frequency in radians per sample.
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency_hz / rate_hz);
  double previous = 0, before = 0;
  for (const std::int16_t sample : samples) {
    const double next = sample + coefficient * previous - before;
    before = previous;
    previous = next;
  }
  const double power = previous * previous + before * before - coefficient * previous * before;
  // Over whole periods a sine of amplitude A yields magnitude A·N/2, so 2/N scales it back to A;
  // the max keeps rounding from taking the root of a negative number.
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

}  // namespace corvalen::testing

namespace corvalen::testing {

namespace {

// Both fields are sums over all samples, not means; only their ratio is used. signal_power
// excludes the offset c.
struct SineFit {
  double signal_power = 0;
  double residual_power = 0;
};

// Least squares of a·sin + b·cos + c at one frequency.
SineFit fit_at(const std::vector<std::int16_t>& samples, double frequency_hz, std::uint32_t rate_hz) {
  // This is the phase advance in radians per sample.
  const double step = 2.0 * std::numbers::pi * frequency_hz / rate_hz;
  // Normal equations of the three columns, accumulated once.
  double ss = 0, sc = 0, s1 = 0, cc = 0, c1 = 0, ys = 0, yc = 0, y1 = 0;
  const auto n = static_cast<double>(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double s = std::sin(step * static_cast<double>(i));
    const double c = std::cos(step * static_cast<double>(i));
    const double y = samples[i];
    ss += s * s, sc += s * c, s1 += s, cc += c * c, c1 += c;
    ys += y * s, yc += y * c, y1 += y;
  }
  // Cramer's rule on the 3×3 system.
  const std::array<std::array<double, 3>, 3> m{{{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}}};
  const std::array<double, 3> r{ys, yc, y1};
  const auto det = [](const std::array<std::array<double, 3>, 3>& a) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(m);
  // A singular system, as at 0 Hz where the sine column is all zero, yields a fit whose powers are
  // both zero.
  if (d == 0) return {};
  std::array<double, 3> coefficients{};
  for (std::size_t column = 0; column < 3; ++column) {
    auto replaced = m;
    for (std::size_t row = 0; row < 3; ++row) replaced[row][column] = r[row];
    coefficients[column] = det(replaced) / d;
  }
  SineFit fit;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double sine = coefficients[0] * std::sin(step * static_cast<double>(i)) +
                        coefficients[1] * std::cos(step * static_cast<double>(i));
    // The residual removes the offset too, so a DC bias counts neither as signal nor as noise.
    const double residual = samples[i] - sine - coefficients[2];
    fit.signal_power += sine * sine;
    fit.residual_power += residual * residual;
  }
  return fit;
}

}  // namespace

double sine_fit_snr_db(const std::vector<std::int16_t>& samples, double frequency_hz, std::uint32_t rate_hz) {
  // Fewer than 16 samples give 0 dB instead of a fit.
  if (samples.size() < 16) return 0.0;
  // The residue is smallest at the tone's own frequency: a golden-section
  // search within a hertz of the one expected.
  const double golden = (std::sqrt(5.0) - 1.0) / 2.0;
  double low = frequency_hz - 1.0, high = frequency_hz + 1.0;
  // The two probes split [f−1, f+1] at 0.382 and 0.618 of its width; each step reuses one fit and
  // computes only the other.
  double a = high - golden * (high - low), b = low + golden * (high - low);
  SineFit fa = fit_at(samples, a, rate_hz), fb = fit_at(samples, b, rate_hz);
  // Forty steps shrink the 2 Hz interval by 0.618^40, to about 1e-8 Hz.
  for (int step = 0; step < 40; ++step) {
    if (fa.residual_power < fb.residual_power) {
      high = b, b = a, fb = fa;
      a = high - golden * (high - low);
      fa = fit_at(samples, a, rate_hz);
    } else {
      low = a, a = b, fa = fb;
      b = low + golden * (high - low);
      fb = fit_at(samples, b, rate_hz);
    }
  }
  const SineFit& best = fa.residual_power < fb.residual_power ? fa : fb;
  // A perfect fit has no residue to divide by and is reported as 200 dB.
  if (best.residual_power <= 0) return 200.0;
  return 10.0 * std::log10(best.signal_power / best.residual_power);
}

std::vector<double> piece_snrs_db(const std::vector<std::int16_t>& samples, double frequency_hz, std::uint32_t rate_hz,
                                  std::size_t piece_frames) {
  std::vector<double> snrs;
  // A piece_frames of 0 gives an empty result instead of an endless loop.
  for (std::size_t from = 0; piece_frames > 0 && from + piece_frames <= samples.size(); from += piece_frames) {
    const std::vector<std::int16_t> piece(samples.begin() + static_cast<std::ptrdiff_t>(from),
                                          samples.begin() + static_cast<std::ptrdiff_t>(from + piece_frames));
    snrs.push_back(sine_fit_snr_db(piece, frequency_hz, rate_hz));
  }
  // Sorted ascending, the front holds the worst piece.
  std::sort(snrs.begin(), snrs.end());
  return snrs;
}

std::size_t leading_quiet_frames(const std::vector<std::int16_t>& samples, int threshold) {
  // std::abs promotes the int16 to int, so -32768 gives 32768 without overflow.
  const auto loud =
      std::find_if(samples.begin(), samples.end(), [&](std::int16_t s) { return std::abs(s) > threshold; });
  // With no loud sample this is samples.size().
  return static_cast<std::size_t>(loud - samples.begin());
}

}  // namespace corvalen::testing
