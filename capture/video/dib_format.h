#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corvalen::video {

// An uncompressed device-independent bitmap format: what the engine hands
// the video services as a stream's input.
struct DibFormat {
  int width = 0;
  int height = 0;  // rows are stored bottom row first
  int bits_per_pixel = 0;
  std::size_t stride_bytes = 0;
  std::size_t image_bytes = 0;
  // Colour table for 8 bits per pixel, as blue, green, red, reserved bytes.
  std::array<std::uint32_t, 256> palette{};
};

// Reads a BITMAPINFOHEADER and its colour table. Nothing when the format is
// not an uncompressed bottom-up bitmap of 8, 16, 24 or 32 bits per pixel.
std::optional<DibFormat> parse_dib_format(std::span<const std::uint8_t> format);

}  // namespace corvalen::video
