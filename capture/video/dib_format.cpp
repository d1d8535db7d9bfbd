/*
 * Reads the 40-byte bitmap info header from a byte span, keeps only uncompressed 8, 16, 24 or
 * 32-bit pictures up to 16384 pixels a side, and derives the padded row stride and the total image
 * size; for 8-bit pictures it also copies the colour table that follows the header.
 */
#include "capture/video/dib_format.h"

#include <algorithm>
#include <cstring>

namespace corvalen::video {

namespace {

template <typename T>
T read_le(std::span<const std::uint8_t> bytes, std::size_t offset) {
  T value{};
  // memcpy copes with any alignment of offset; each caller has already checked that offset plus
  // sizeof(T) lies within the span.
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

constexpr std::size_t kHeaderBytes = 40;
constexpr std::int32_t kMaxDimension = 16384;

}  // namespace

std::optional<DibFormat> parse_dib_format(std::span<const std::uint8_t> format) {
  if (format.size() < kHeaderBytes || read_le<std::uint32_t>(format, 0) < kHeaderBytes) return std::nullopt;
  DibFormat dib;
  const auto width = read_le<std::int32_t>(format, 4);
  const auto stored_height = read_le<std::int32_t>(format, 8);
  // A negative height means rows top row first; one too large is refused below.
  const std::int32_t height = stored_height < 0 ? -std::max(stored_height, -kMaxDimension - 1) : stored_height;
  dib.bits_per_pixel = read_le<std::uint16_t>(format, 14);
  const auto compression = read_le<std::uint32_t>(format, 16);
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension || compression != 0) {
    return std::nullopt;
  }
  if (dib.bits_per_pixel != 8 && dib.bits_per_pixel != 16 && dib.bits_per_pixel != 24 && dib.bits_per_pixel != 32) {
    return std::nullopt;
  }
  dib.width = width;
  dib.height = height;
  dib.top_down = stored_height < 0;
  // Rows are padded to whole 32-bit words: a width of 3 at 24 bits is 72 bits, (72 + 31) / 32 = 3
  // words, so 12 bytes a row.
  dib.stride_bytes = ((static_cast<std::size_t>(width) * dib.bits_per_pixel + 31) / 32) * 4;
  dib.image_bytes = dib.stride_bytes * static_cast<std::size_t>(height);
  if (dib.bits_per_pixel == 8) {
    const std::size_t header_bytes = read_le<std::uint32_t>(format, 0);
    std::uint32_t colours = read_le<std::uint32_t>(format, 32);
    // A count of zero, or one over 256, means a full 256-entry table.
    if (colours == 0 || colours > 256) colours = 256;
    // The table starts where the header's own size field says, which can be past 40 bytes, so the
    // span must hold it from there.
    if (format.size() < header_bytes + std::size_t{4} * colours) return std::nullopt;
    std::memcpy(dib.palette.data(), format.data() + header_bytes, std::size_t{4} * colours);
  }
  return dib;
}

}  // namespace corvalen::video
