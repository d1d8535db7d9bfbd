/*
 * Turns a screen image into the rows of a packed DIB frame and blends a cursor picture into it.
 * frame_layout sizes the block, write_header fills in its header, and pack_rows picks one row
 * packer from the screen's pixel format and runs it on each wanted row. Fixed layouts use
 * converter structs with matching scalar and SSE2 paths; any other true-colour layout is rebuilt
 * channel by channel from its masks. draw_picture clips the picture to the frame, then blends each
 * pixel or picks the nearest palette index.
 */
#include "capture/dib_packing.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "capture/frame.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvalen::capture {

namespace {

// One colour with each channel scaled to 0..255, the form shared by read_rgb, write_rgb, channel
// and the palette search.
struct Rgb {
  std::uint32_t red, green, blue;  // 0..255 each
};

using RowPacker = void (*)(const std::uint8_t* from, std::uint8_t* to, std::int32_t width, const PixelFormat& format);

// Each converter gives its pixel type and the same mapping twice, so pixels handled by the scalar
// head and tail come out the same as those handled by the vector loop.
struct Xrgb32ToDib {
  using Pixel = std::uint32_t;
  static Pixel scalar(Pixel pixel) { return pixel & 0x00FFFFFFu; }  // a DIB's fourth byte is reserved, zero
#if defined(__SSE2__)
  static __m128i vector(__m128i pixels) {
    return _mm_and_si128(pixels, _mm_set1_epi32(0x00FFFFFF));
  }
#endif
};

// 16 bits in an uncompressed DIB mean 5-5-5: green loses its lowest bit.
struct Rgb565ToDib {
  using Pixel = std::uint16_t;
  // Moves 5-6-5 to 5-5-5: the shift takes red to bits 10..14 and green to 4..9, and the mask keeps
  // bits 5..14, dropping green's lowest bit. For example 0xFFFF gives 0x7FE0 | 0x1F = 0x7FFF.
  static Pixel scalar(Pixel pixel) { return static_cast<Pixel>(((pixel >> 1) & 0x7FE0u) | (pixel & 0x001Fu)); }
#if defined(__SSE2__)
  static __m128i vector(__m128i pixels) {
    return _mm_or_si128(_mm_and_si128(_mm_srli_epi16(pixels, 1), _mm_set1_epi16(0x7FE0)),
                        _mm_and_si128(pixels, _mm_set1_epi16(0x001F)));
  }
#endif
};

struct Rgb555ToDib {
  using Pixel = std::uint16_t;
  // Clears the top bit, which 5-5-5 does not use.
  static Pixel scalar(Pixel pixel) { return pixel & 0x7FFFu; }
#if defined(__SSE2__)
  static __m128i vector(__m128i pixels) {
    return _mm_and_si128(pixels, _mm_set1_epi16(0x7FFF));
  }
#endif
};

// A plain byte copy, for screens whose bytes are already the frame's bytes.
struct SameBytes {
  using Pixel = std::uint8_t;
  static Pixel scalar(Pixel byte) { return byte; }
#if defined(__SSE2__)
  static __m128i vector(__m128i bytes) {
    return bytes;
  }
#endif
};

// A frame is far larger than the cache and its next reader is the
// compressor, so the vector path writes past the cache. With the rows going
// bottom-up this halves the cost of a full-HD frame.
template <typename Converter>
void convert_row(const std::uint8_t* from, std::uint8_t* to, std::size_t count) {
  using Pixel = typename Converter::Pixel;
  // Goes through memcpy, so neither row needs to be aligned for the pixel type.
  const auto scalar = [&](std::size_t i) {
    Pixel pixel;
    std::memcpy(&pixel, from + i * sizeof(Pixel), sizeof(Pixel));
    pixel = Converter::scalar(pixel);
    std::memcpy(to + i * sizeof(Pixel), &pixel, sizeof(Pixel));
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  constexpr std::size_t kPerVector = 16 / sizeof(Pixel);
  // _mm_stream_si128 needs a 16-byte aligned target, so pixels go one at a time until the target
  // is aligned; the source is read unaligned.
  for (; i < count && reinterpret_cast<std::uintptr_t>(to + i * sizeof(Pixel)) % 16 != 0; ++i) scalar(i);
  for (; i + kPerVector <= count; i += kPerVector) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i * sizeof(Pixel)));
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i * sizeof(Pixel)), Converter::vector(pixels));
  }
#endif
  // Finishes the pixels left after the last whole vector, or the whole row without SSE2.
  for (; i < count; ++i) scalar(i);
}

template <typename Converter>
void pack_pixels(const std::uint8_t* from, std::uint8_t* to, std::int32_t width, const PixelFormat&) {
  convert_row<Converter>(from, to, static_cast<std::size_t>(width));
}

void pack_same_bytes(const std::uint8_t* from, std::uint8_t* to, std::int32_t width, const PixelFormat& format) {
  // Counts bits rather than pixels so that 1-, 4- and 8-bit rows work alike. For example 5 pixels
  // at 4 bits make 20 bits and 3 bytes; the last byte is ANDed with 0xF0, keeping pixel 4 in its
  // high nibble.
  const std::size_t bits = static_cast<std::size_t>(width) * format.bits_per_pixel;
  convert_row<SameBytes>(from, to, (bits + 7) / 8);
  // Bits past the last pixel of a sub-byte row count as padding.
  if (bits % 8 != 0) to[bits / 8] &= static_cast<std::uint8_t>(0xFF00u >> (bits % 8));
}

// Scales the masked field to 0..255. For a 10-bit field at bit 20, max is 1023, so 1023 maps to
// 255 and 512 to 127.
std::uint32_t channel(std::uint32_t pixel, std::uint32_t mask) {
  if (mask == 0) return 0;
  const std::uint32_t max = mask >> std::countr_zero(mask);
  return ((pixel & mask) >> std::countr_zero(mask)) * 255u / max;
}

// Assembles the pixel little-endian from 1 to 4 bytes.
std::uint32_t read_pixel(const std::uint8_t* at, int bytes) {
  std::uint32_t pixel = 0;
  for (int i = 0; i < bytes; ++i) pixel |= std::uint32_t{at[i]} << (8 * i);
  return pixel;
}

// 16 bits keep the top 5 bits of each channel as 5-5-5; otherwise the bytes go blue, green, red,
// and a 32-bit pixel gets a zero fourth byte.
void write_rgb(std::uint8_t* at, int bits_per_pixel, const Rgb& c) {
  if (bits_per_pixel == 16) {
    const auto pixel = static_cast<std::uint16_t>((c.red >> 3) << 10 | (c.green >> 3) << 5 | (c.blue >> 3));
    std::memcpy(at, &pixel, 2);
    return;
  }
  at[0] = static_cast<std::uint8_t>(c.blue);
  at[1] = static_cast<std::uint8_t>(c.green);
  at[2] = static_cast<std::uint8_t>(c.red);
  if (bits_per_pixel == 32) at[3] = 0;
}

// The inverse of write_rgb. A 5-bit channel is scaled back up, so 31 gives 255.
Rgb read_rgb(const std::uint8_t* at, int bits_per_pixel) {
  if (bits_per_pixel == 16) {
    std::uint16_t pixel;
    std::memcpy(&pixel, at, 2);
    return {(pixel >> 10 & 31u) * 255u / 31u, (pixel >> 5 & 31u) * 255u / 31u, (pixel & 31u) * 255u / 31u};
  }
  return {at[2], at[1], at[0]};
}

// Any other true-colour layout (blue in the high bits, 10-bit channels).
void pack_by_masks(const std::uint8_t* from, std::uint8_t* to, std::int32_t width, const PixelFormat& format) {
  const int from_bytes = format.bits_per_pixel / 8;
  const int to_bytes = format.bits_per_pixel == 16 ? 2 : format.bits_per_pixel / 8;
  for (std::int32_t x = 0; x < width; ++x) {
    const std::uint32_t pixel = read_pixel(from + std::ptrdiff_t{x} * from_bytes, from_bytes);
    write_rgb(to + std::ptrdiff_t{x} * to_bytes, format.bits_per_pixel,
              {channel(pixel, format.red_mask), channel(pixel, format.green_mask), channel(pixel, format.blue_mask)});
  }
}

// The first match wins. Indexed rows and 24-bit rows already in blue, green, red byte order are
// copied as they are.
RowPacker packer_for(const PixelFormat& f) {
  if (f.indexed()) return pack_same_bytes;
  if (is_dib_xrgb32(f)) return pack_pixels<Xrgb32ToDib>;
  if (f.bits_per_pixel == 24 && f.red_mask == 0xFF0000u && f.green_mask == 0xFF00u && f.blue_mask == 0xFFu) {
    return pack_same_bytes;
  }
  if (f.bits_per_pixel == 16 && f.red_mask == 0xF800u && f.green_mask == 0x07E0u && f.blue_mask == 0x1Fu) {
    return pack_pixels<Rgb565ToDib>;
  }
  if (f.bits_per_pixel == 16 && f.red_mask == 0x7C00u && f.green_mask == 0x03E0u && f.blue_mask == 0x1Fu) {
    return pack_pixels<Rgb555ToDib>;
  }
  return pack_by_masks;
}

// Squared distance, which is enough to compare colours.
int distance(const PaletteEntry& entry, const Rgb& c) {
  const int r = entry.red - static_cast<int>(c.red);
  const int g = entry.green - static_cast<int>(c.green);
  const int b = entry.blue - static_cast<int>(c.blue);
  return r * r + g * g + b * b;
}

// Ties keep the lower index.
std::uint32_t nearest_index(const std::vector<PaletteEntry>& table, const Rgb& c) {
  std::uint32_t best = 0;
  for (std::uint32_t i = 1; i < table.size(); ++i) {
    if (distance(table[i], c) < distance(table[best], c)) best = i;
  }
  return best;
}

// Pixels sit high bits first. At 4 bits, x=2 gives shift 4 (the high nibble of byte 1) and x=3
// gives shift 0 (its low nibble).
void write_index(std::uint8_t* row, std::int64_t x, int bits_per_pixel, std::uint32_t index) {
  const int per_byte = 8 / bits_per_pixel;
  const int shift = 8 - bits_per_pixel * static_cast<int>(x % per_byte + 1);
  const auto mask = static_cast<std::uint8_t>(((1u << bits_per_pixel) - 1) << shift);
  std::uint8_t& byte = row[x / per_byte];
  byte = static_cast<std::uint8_t>((byte & ~mask) | ((index << shift) & mask));
}

// Rounds to nearest: alpha 255 gives over and 0 gives under. Over 255, under 0 and alpha 128 give
// 128.
std::uint32_t blend(std::uint32_t over, std::uint32_t under, std::uint32_t alpha) {
  return (over * alpha + under * (255 - alpha) + 127) / 255;
}

void draw_pixel(std::uint8_t* row, std::int64_t x, std::uint32_t argb, const FrameLayout& layout,
                const std::vector<PaletteEntry>& table) {
  const std::uint32_t alpha = argb >> 24;
  const Rgb colour{argb >> 16 & 0xFFu, argb >> 8 & 0xFFu, argb & 0xFFu};
  const int bpp = layout.bits_per_pixel;
  // Indexed pixels cannot be blended, so pixels that are at least half opaque take the nearest
  // table colour and the rest are skipped.
  if (bpp <= 8) {
    if (alpha >= 128 && !table.empty()) write_index(row, x, bpp, nearest_index(table, colour));
    return;
  }
  // True colour: reads the pixel under the picture, blends it and writes it back. At 16 bits the
  // result is rounded to 5 bits per channel again.
  std::uint8_t* at = row + x * (bpp / 8);
  const Rgb under = read_rgb(at, bpp);
  write_rgb(at, bpp,
            {blend(colour.red, under.red, alpha), blend(colour.green, under.green, alpha),
             blend(colour.blue, under.blue, alpha)});
}

}  // namespace

bool is_dib_xrgb32(const PixelFormat& f) {
  return f.bits_per_pixel == 32 && f.red_mask == 0xFF0000u && f.green_mask == 0xFF00u && f.blue_mask == 0xFFu;
}

std::optional<FrameLayout> frame_layout(std::int32_t width, std::int32_t height, int bits_per_pixel, bool top_down) {
  if (width <= 0 || height <= 0) return std::nullopt;
  FrameLayout layout;
  layout.top_down = top_down;
  layout.width = width;
  layout.height = height;
  layout.bits_per_pixel = bits_per_pixel;
  const std::int64_t stride = dib_stride(width, bits_per_pixel);
  // biSizeImage is 32 bits, so stride times height must fit in it; dividing avoids the overflow
  // that multiplying could cause.
  if (stride > std::numeric_limits<std::uint32_t>::max() / height) return std::nullopt;
  layout.stride_bytes = static_cast<std::size_t>(stride);
  // 2^bpp entries of 4 bytes each for depths up to 8, for example 256 at 8 bits; none above that.
  layout.color_table_entries = bits_per_pixel <= 8 ? std::size_t{1} << bits_per_pixel : 0;
  layout.pixels_offset = sizeof(BitmapInfoHeader) + 4 * layout.color_table_entries;
  layout.size_bytes = layout.pixels_offset + layout.stride_bytes * static_cast<std::size_t>(height);
  return layout;
}

std::uint8_t* frame_row(std::uint8_t* frame, const FrameLayout& layout, std::int32_t y) {
  // In a bottom-up frame picture row 0 is the last row stored.
  const std::int32_t stored = layout.top_down ? y : layout.height - 1 - y;
  return frame + layout.pixels_offset + static_cast<std::size_t>(stored) * layout.stride_bytes;
}

void write_header(std::uint8_t* frame, const FrameLayout& layout) {
  BitmapInfoHeader header{};
  header.biSize = sizeof(BitmapInfoHeader);
  header.biWidth = layout.width;
  // A negative height is what marks a top-down DIB.
  header.biHeight = layout.top_down ? -layout.height : layout.height;
  header.biPlanes = 1;
  header.biBitCount = static_cast<std::uint16_t>(layout.bits_per_pixel);
  header.biCompression = 0;
  header.biSizeImage = static_cast<std::uint32_t>(layout.stride_bytes * static_cast<std::size_t>(layout.height));
  // biClrUsed matches the table size, so frame_format_size finds the pixels at pixels_offset.
  header.biClrUsed = static_cast<std::uint32_t>(layout.color_table_entries);
  std::memcpy(frame, &header, sizeof header);
}

void pack_rows(const ScreenImage& image, const PixelFormat& format, const FrameLayout& layout, std::uint8_t* frame) {
  pack_rows(image, format, layout, frame, ScreenRows{0, layout.height});
}

void pack_rows(const ScreenImage& image, const PixelFormat& format, const FrameLayout& layout, std::uint8_t* frame,
               ScreenRows wanted) {
  const RowPacker pack = packer_for(format);
  // Only these bytes carry pixels; the rest of the stride is padding.
  const std::size_t row_bytes = (static_cast<std::size_t>(layout.width) * layout.bits_per_pixel + 7) / 8;
  const std::int32_t top = std::clamp(wanted.top, 0, layout.height);
  // Clamping bottom to at least top turns a reversed or out-of-range request into an empty one.
  const std::int32_t bottom = std::clamp(wanted.bottom, top, layout.height);
  for (std::int32_t y = top; y < bottom; ++y) {
    // Screen rows are always counted from the top; only the frame side is flipped.
    const std::uint8_t* from = image.pixels + static_cast<std::size_t>(y) * image.stride_bytes;
    std::uint8_t* to = frame_row(frame, layout, y);
    pack(from, to, layout.width, format);
    std::memset(to + row_bytes, 0, layout.stride_bytes - row_bytes);
  }
#if defined(__SSE2__)
  // Streaming stores are weakly ordered, so the fence makes them complete before any later store
  // that hands the frame over.
  _mm_sfence();  // the streamed rows are visible to whichever thread gets the frame
#endif
}

void draw_picture(const CursorPicture& picture, std::int64_t x, std::int64_t y, const FrameLayout& layout,
                  const std::vector<PaletteEntry>& color_table, std::uint8_t* frame) {
  // Rows and columns outside the frame are skipped one by one, so a picture that hangs over any
  // edge is drawn in part.
  for (std::int32_t py = 0; py < picture.height; ++py) {
    const std::int64_t frame_y = y + py;
    if (frame_y < 0 || frame_y >= layout.height) continue;
    std::uint8_t* row = frame_row(frame, layout, static_cast<std::int32_t>(frame_y));
    for (std::int32_t px = 0; px < picture.width; ++px) {
      const std::int64_t frame_x = x + px;
      const std::uint32_t argb = picture.argb[static_cast<std::size_t>(py) * picture.width + px];
      // Fully transparent pixels are left alone on every depth.
      if (frame_x < 0 || frame_x >= layout.width || (argb >> 24) == 0) continue;
      draw_pixel(row, frame_x, argb, layout, color_table);
    }
  }
}

}  // namespace corvalen::capture
