#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace corvalen::testing {

// The left channel of 16-bit little-endian stereo PCM bytes.
std::vector<std::int16_t> left_channel(std::string_view s16_stereo_bytes);

// Root mean square, in sample units (a full-scale sine gives about 23170).
double rms(const std::vector<std::int16_t>& samples);

// The frequency of a tone, from the periods between its rising zero
// crossings; 0 for silence.
double tone_frequency_hz(const std::vector<std::int16_t>& samples, std::uint32_t rate_hz);

// How strong one frequency is in the samples (Goertzel), as the amplitude
// of a sine of that frequency, in sample units: a tone at half of full scale
// gives about 16000 at its own frequency when the samples hold whole
// periods of it, and next to nothing at another.
double tone_strength(const std::vector<std::int16_t>& samples, double frequency_hz, std::uint32_t rate_hz);

// How cleanly the samples carry one steady sine near `frequency_hz`: the
// sine that fits them best (its frequency searched within a hertz, its
// amplitude, phase and offset by least squares) against what is left over,
// in decibels. A repeated or dropped sample, a click or a gap leaves a
// residue the fit cannot take; 16-bit quantisation alone allows about 90 dB
// for a tone at half of full scale.
double sine_fit_snr_db(const std::vector<std::int16_t>& samples, double frequency_hz, std::uint32_t rate_hz);

// The sine_fit_snr_db of each consecutive piece of `piece_frames` (a
// trailing shorter piece is left out), lowest first: a damaged stretch shows
// even in a long recording, and a slow change of rate does not.
std::vector<double> piece_snrs_db(const std::vector<std::int16_t>& samples, double frequency_hz, std::uint32_t rate_hz,
                                  std::size_t piece_frames);

// How many samples come before the first whose magnitude passes `threshold`.
std::size_t leading_quiet_frames(const std::vector<std::int16_t>& samples, int threshold);

}  // namespace corvalen::testing
