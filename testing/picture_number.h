#pragma once

// A picture's own number, drawn into it as a strip of cells that a decoded
// recording gives back: cell i shows bit i (most significant first) as a
// black and a white half, white on the left for a 1. Each bit is thus read
// as which half is brighter, whatever the codec did to the levels, and a
// check byte after the number tells a torn or smeared strip from a number.
// Cells are 16 pixels wide and high, on a grid of 4 from the strip's corner,
// so that a 4x4 block coder (Microsoft Video 1) never mixes two halves and
// 4:2:0 chroma does not matter (the reader looks at brightness alone).

#include <cstdint>
#include <optional>
#include <span>

namespace corvalen::testing {

struct PictureNumberStrip {
  static constexpr int kNumberBits = 24;
  static constexpr int kCheckBits = 8;
  static constexpr int kCells = kNumberBits + kCheckBits;
  static constexpr int kHalfWidth = 16;
  static constexpr int kHeight = 16;
  static constexpr int kWidth = kCells * 2 * kHalfWidth;
  // Where the animations draw it, from the screen's top left corner.
  static constexpr int kLeft = 16;
  static constexpr int kTop = 16;
};

constexpr std::uint32_t picture_number_check(std::uint32_t number) {
  return ((number ^ (number >> 8) ^ (number >> 16)) + 0x5Bu) & 0xFFu;
}

// The 32 bits the strip shows for a number (its low 24 bits).
constexpr std::uint32_t picture_number_bits(std::uint32_t number) {
  number &= (1u << PictureNumberStrip::kNumberBits) - 1;
  return number << PictureNumberStrip::kCheckBits | picture_number_check(number);
}

// Reads the number from the strip's grey levels (one byte a pixel, rows
// `stride` bytes apart); empty where a half is not clearly lighter than the
// other or the check fails. Only the middle of each half is looked at.
inline std::optional<std::uint32_t> read_picture_number(std::span<const std::uint8_t> grey, std::size_t stride) {
  using S = PictureNumberStrip;
  if (grey.size() < stride * (S::kHeight - 1) + S::kWidth) return std::nullopt;
  const auto half_mean = [&](int x0) {
    int sum = 0;
    for (int y = 4; y < S::kHeight - 4; ++y) {
      for (int x = x0 + 4; x < x0 + S::kHalfWidth - 4; ++x) sum += grey[static_cast<std::size_t>(y) * stride + x];
    }
    return sum / ((S::kHeight - 8) * (S::kHalfWidth - 8));
  };
  std::uint32_t bits = 0;
  for (int cell = 0; cell < S::kCells; ++cell) {
    const int left = half_mean(cell * 2 * S::kHalfWidth);
    const int right = half_mean(cell * 2 * S::kHalfWidth + S::kHalfWidth);
    constexpr int kContrast = 64;
    if (left - right > kContrast) {
      bits = bits << 1 | 1;
    } else if (right - left > kContrast) {
      bits <<= 1;
    } else {
      return std::nullopt;
    }
  }
  const std::uint32_t number = bits >> S::kCheckBits;
  if ((bits & 0xFFu) != picture_number_check(number)) return std::nullopt;
  return number;
}

}  // namespace corvalen::testing
