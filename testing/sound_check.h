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

}  // namespace corvalen::testing
