/*
 * Keeps the screen as one 32-bit value per position. On each copy it packs the asked-for rectangle
 * into the screen's pixel format, in a buffer the layer owns. Positions outside the screen pack as
 * 0. image_ is reused by every copy, so a returned image lasts only until the next copy.
 */
#include "platform/screen/fake_screen_layer.h"

#include <algorithm>

#include "platform/screen/arrow_cursor.h"

namespace corvalen {

namespace {

// Larger copies fail, as an X server refuses a buffer it cannot map.
constexpr std::int64_t kMaxCopyBytes = std::int64_t{1} << 30;

// Sub-byte pixels are stored leftmost pixel in the highest bits.
void store_pixel(std::uint8_t* row, std::int32_t x, int bits_per_pixel, std::uint32_t pixel) {
  if (bits_per_pixel < 8) {
    const int per_byte = 8 / bits_per_pixel;
    // The first pixel of a byte takes the top bits. For example, at 4 bits per_byte is 2: x = 0
    // gives shift 4 (the high nibble of row[0]), and x = 3 gives shift 0 (the low nibble of
    // row[1]).
    const int shift = 8 - bits_per_pixel * (x % per_byte + 1);
    const auto mask = static_cast<std::uint8_t>(((1u << bits_per_pixel) - 1) << shift);
    std::uint8_t& byte = row[x / per_byte];
    byte = static_cast<std::uint8_t>((byte & ~mask) | ((pixel << shift) & mask));
    return;
  }
  const int bytes = bits_per_pixel / 8;
  // The least significant byte goes first, as ScreenImage is little-endian. A 24-bit pixel writes
  // three bytes, so any fourth byte of `pixel` is dropped.
  for (int i = 0; i < bytes; ++i) row[static_cast<std::size_t>(x) * bytes + i] = (pixel >> (8 * i)) & 0xFF;
}

}  // namespace

FakeScreenLayer::FakeScreenLayer(const PixelFormat& format, std::int32_t width, std::int32_t height)
    : format_(format),
      width_(width),
      height_(height),
      pixels_(static_cast<std::size_t>(width) * height, 0),
      color_table_(format.indexed() ? std::size_t{1} << format.bits_per_pixel : 0) {}

void FakeScreenLayer::fill(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                           std::uint32_t pixel) {
  // The rectangle is clipped to the screen. A rectangle partly off screen writes only its part on
  // the screen, and an empty one writes nothing.
  for (std::int32_t y = std::max(top, 0); y < std::min(top + height, height_); ++y) {
    for (std::int32_t x = std::max(left, 0); x < std::min(left + width, width_); ++x) {
      pixels_[static_cast<std::size_t>(y) * width_ + x] = pixel;
    }
  }
}

std::uint32_t FakeScreenLayer::pixel_at(std::int64_t x, std::int64_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

std::optional<ScreenImage> FakeScreenLayer::copy_rectangle(std::int32_t left, std::int32_t top, std::int32_t width,
                                                           std::int32_t height) {
  // The hook runs before any check, so it runs even for a copy that then fails.
  if (on_copy_) on_copy_();
  // Rows are padded to whole 32-bit words. For example, 10 pixels at 4 bits are 40 bits, (40 + 31)
  // / 32 = 2 words, so the stride is 8 bytes.
  const std::int64_t stride = ((std::int64_t{width} * format_.bits_per_pixel + 31) / 32) * 4;
  if (copies_fail_ || width <= 0 || height <= 0 || stride * height > kMaxCopyBytes) return std::nullopt;
  // Zeroing the buffer leaves the padding at the end of each row at 0.
  image_.assign(static_cast<std::size_t>(stride * height), 0);
  for (std::int32_t y = 0; y < height; ++y) {
    std::uint8_t* row = image_.data() + y * stride;
    for (std::int32_t x = 0; x < width; ++x) {
      store_pixel(row, x, format_.bits_per_pixel, pixel_at(std::int64_t{left} + x, std::int64_t{top} + y));
    }
  }
  return ScreenImage{image_.data(), static_cast<std::size_t>(stride), width, height, picture_number_};
}

const CursorPicture& FakeScreenLayer::arrow_cursor() const {
  return standard_arrow_cursor();
}

}  // namespace corvalen
