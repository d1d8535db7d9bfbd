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
  int height = 0;
  // Rows are stored top row first (a negative biHeight), else bottom row first.
  bool top_down = false;
  int bits_per_pixel = 0;
  std::size_t stride_bytes = 0;
  std::size_t image_bytes = 0;
  // Colour table for 8 bits per pixel, as blue, green, red, reserved bytes.
  std::array<std::uint32_t, 256> palette{};
};

// Where a frame's rows lie: its top row, and the step from a row to the one
// below it (negative for bottom-up rows).
struct DibRows {
  const std::uint8_t* top_row = nullptr;
  std::ptrdiff_t step = 0;
};

inline DibRows rows_from_top(const DibFormat& format, const std::uint8_t* pixels) {
  const auto stride = static_cast<std::ptrdiff_t>(format.stride_bytes);
  if (format.top_down) return {pixels, stride};
  return {pixels + stride * (format.height - 1), -stride};
}

// Reads a BITMAPINFOHEADER and its colour table. Nothing when the format is
// not an uncompressed bitmap of 8, 16, 24 or 32 bits per pixel.
std::optional<DibFormat> parse_dib_format(std::span<const std::uint8_t> format);

}  // namespace corvalen::video
