/*
 * Widens one row of a DIB frame at a time to BGRX with a zero X byte, with one loader for each
 * depth. check_dib must pass first: load_dib_row sends every depth other than 32, 24 and 16 to the
 * palette loader, which reads the colour table unchecked.
 */
#include "capture/msvideo1/dib_rows.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace corvalen::msvideo1 {
namespace {

constexpr std::uint32_t kColourBits = 0x00FFFFFF;

void load_bgrx(const std::uint8_t* src, int width, std::uint32_t* out) {
  std::memcpy(out, src, static_cast<std::size_t>(width) * 4);
  // The source's fourth byte may hold anything, so it is cleared after the bulk copy.
  for (int x = 0; x < width; ++x) out[x] &= kColourBits;
}

void load_bgr(const std::uint8_t* src, int width, std::uint32_t* out) {
  for (int x = 0; x < width; ++x, src += 3) out[x] = src[0] | src[1] << 8 | src[2] << 16;
}

void load_rgb555(const std::uint8_t* src, int width, std::uint32_t* out) {
  // Repeats a 5-bit level's top bits in the low three, so 0 maps to 0 and 31 to 255; 16 gives 128
  // | 4 = 132.
  const auto widen = [](unsigned level) { return (level << 3) | (level >> 2); };
  for (int x = 0; x < width; ++x, src += 2) {
    const unsigned v = src[0] | src[1] << 8;
    out[x] = widen(v & 31) | widen(v >> 5 & 31) << 8 | widen(v >> 10 & 31) << 16;
  }
}

void load_indexed(const std::uint8_t* src, int width, int bits, const std::uint32_t* palette, std::uint32_t* out) {
  const int per_byte = 8 / bits;
  const unsigned mask = (1u << bits) - 1;
  for (int x = 0; x < width; ++x) {
    // The leftmost pixel sits in the byte's highest bits.
    const int shift = (per_byte - 1 - x % per_byte) * bits;
    out[x] = palette[(src[x / per_byte] >> shift) & mask] & kColourBits;
  }
}

}  // namespace

void check_dib(const DibView& input) {
  if (!input.rows) throw std::invalid_argument("A frame without pixel rows");
  switch (input.bits_per_pixel) {
    case 32:
    case 24:
    case 16:
      return;
    case 8:
    case 4:
    case 1:
      if (input.palette) return;
      throw std::invalid_argument("A frame of " + std::to_string(input.bits_per_pixel) +
                                  " bits per pixel needs a colour table");
    default:
      throw std::invalid_argument("Cannot read frames of " + std::to_string(input.bits_per_pixel) + " bits per pixel");
  }
}

void load_dib_row(const DibView& input, int row, int width, std::uint32_t* out) {
  // The stride may be negative, for rows stored top row first.
  const std::uint8_t* src = input.rows + input.stride * row;
  switch (input.bits_per_pixel) {
    case 32:
      return load_bgrx(src, width, out);
    case 24:
      return load_bgr(src, width, out);
    case 16:
      return load_rgb555(src, width, out);
    default:  // 8, 4 or 1 bits, checked by check_dib
      return load_indexed(src, width, input.bits_per_pixel, input.palette, out);
  }
}

}  // namespace corvalen::msvideo1
