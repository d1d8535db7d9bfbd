#pragma once

#include <array>
#include <cstdint>

namespace corvalen::audio {

inline constexpr std::uint32_t kWaveHeaderBytes = 44;
inline constexpr std::uint16_t kWaveChannels = 2;
inline constexpr std::uint16_t kWaveBitsPerSample = 16;
inline constexpr std::uint16_t kWaveBlockAlignBytes = kWaveChannels * kWaveBitsPerSample / 8;

// Offsets of the two size fields that are filled in when the recording stops.
inline constexpr std::uint32_t kRiffSizeOffset = 4;
inline constexpr std::uint32_t kDataSizeOffset = 40;

// The canonical RIFF/WAVE header of 16-bit stereo PCM.
struct RiffWaveHeader {
  std::uint32_t riff_size_bytes = 36;  //< file size - 8
  std::uint32_t samples_per_second = 0;
  std::uint32_t data_size_bytes = 0;  //< file size - 44

  // Little-endian, as it goes into the file.
  std::array<std::uint8_t, kWaveHeaderBytes> bytes() const;
};

RiffWaveHeader make_wave_header(std::uint32_t samples_per_second);

// Little-endian bytes of a size field.
std::array<std::uint8_t, 4> le32(std::uint32_t value);

}  // namespace corvalen::audio
