#pragma once

// Reading packed DIB frames back in tests, and the picture a frame should show.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "capture/frame.h"
#include "platform/screen/screen_layer.h"

namespace corvalen::capture::testing {

struct Colour {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const Colour&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Colour& c) {
  return out << "(" << int{c.red} << "," << int{c.green} << "," << int{c.blue} << ")";
}

// What a frame of that depth can hold of the colour: 16-bit frames keep 5 bits a channel.
inline Colour quantised(Colour c, int bits_per_pixel) {
  if (bits_per_pixel != 16) return c;
  return {static_cast<std::uint8_t>(c.red & 0xF8), static_cast<std::uint8_t>(c.green & 0xF8),
          static_cast<std::uint8_t>(c.blue & 0xF8)};
}

// The raw pixel value at (x, y), y counted from the top of the picture.
inline std::uint32_t frame_pixel(const std::uint8_t* frame, int x, int y) {
  const BitmapInfoHeader header = frame_header(frame);
  const std::int64_t stride = dib_stride(header.biWidth, header.biBitCount);
  const int stored = header.biHeight > 0 ? header.biHeight - 1 - y : y;  // negative: top row first
  const std::uint8_t* row = frame_pixels(frame) + stored * stride;
  const int bpp = header.biBitCount;
  if (bpp < 8) return (row[x * bpp / 8] >> (8 - bpp - (x * bpp) % 8)) & ((1u << bpp) - 1);
  std::uint32_t pixel = 0;
  std::memcpy(&pixel, row + static_cast<std::size_t>(x) * (bpp / 8), static_cast<std::size_t>(bpp / 8));
  return pixel;
}

inline Colour frame_colour(const std::uint8_t* frame, int x, int y) {
  const int bpp = frame_header(frame).biBitCount;
  const std::uint32_t pixel = frame_pixel(frame, x, y);
  if (bpp <= 8) {
    const std::uint8_t* entry = frame + sizeof(BitmapInfoHeader) + 4 * pixel;
    return {entry[2], entry[1], entry[0]};
  }
  if (bpp == 16) {
    return {static_cast<std::uint8_t>((pixel >> 10 & 31) << 3), static_cast<std::uint8_t>((pixel >> 5 & 31) << 3),
            static_cast<std::uint8_t>((pixel & 31) << 3)};
  }
  return {static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
          static_cast<std::uint8_t>(pixel)};
}

// The picture a frame should show, top row first.
class ExpectedPicture {
public:
  ExpectedPicture(int width, int height, Colour background)
      : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height, background) {}

  void fill(int left, int top, int width, int height, Colour c) {
    for (int y = top; y < top + height; ++y) {
      for (int x = left; x < left + width; ++x) set(x, y, c);
    }
  }

  // The cursor picture with its top-left corner at (x, y); opaque pixels only.
  void draw(const CursorPicture& picture, int x, int y) {
    for (int py = 0; py < picture.height; ++py) {
      for (int px = 0; px < picture.width; ++px) {
        const std::uint32_t argb = picture.argb[static_cast<std::size_t>(py) * picture.width + px];
        if (argb >> 24 == 0) continue;
        set(x + px, y + py,
            {static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
             static_cast<std::uint8_t>(argb)});
      }
    }
  }

  // Compares every pixel; reports the first that differs and how many do.
  void expect_shown_by(const std::uint8_t* frame) const {
    const BitmapInfoHeader header = frame_header(frame);
    ASSERT_EQ(header.biWidth, width_);
    ASSERT_EQ(std::abs(header.biHeight), height_);
    int wrong = 0;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const Colour want = quantised(pixels_[static_cast<std::size_t>(y) * width_ + x], header.biBitCount);
        const Colour got = frame_colour(frame, x, y);
        if (got != want && wrong++ == 0) ADD_FAILURE() << "at " << x << "," << y << ": " << got << " not " << want;
      }
    }
    EXPECT_EQ(wrong, 0) << "pixels that differ";
  }

private:
  void set(int x, int y, Colour c) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_) pixels_[static_cast<std::size_t>(y) * width_ + x] = c;
  }

  int width_;
  int height_;
  std::vector<Colour> pixels_;
};

// Both frames show the same colours, however their rows are stored.
inline void expect_same_picture(const std::uint8_t* frame, const std::uint8_t* reference) {
  const BitmapInfoHeader header = frame_header(frame);
  const BitmapInfoHeader wanted = frame_header(reference);
  ASSERT_EQ(header.biWidth, wanted.biWidth);
  ASSERT_EQ(std::abs(header.biHeight), std::abs(wanted.biHeight));
  int wrong = 0;
  for (int y = 0; y < std::abs(header.biHeight); ++y) {
    for (int x = 0; x < header.biWidth; ++x) {
      const Colour want = frame_colour(reference, x, y);
      const Colour got = frame_colour(frame, x, y);
      if (got != want && wrong++ == 0) ADD_FAILURE() << "at " << x << "," << y << ": " << got << " not " << want;
    }
  }
  EXPECT_EQ(wrong, 0) << "pixels that differ";
}

// Every byte of every row past the last pixel is zero, bits of a partly used byte included.
inline void expect_zero_padding(const std::uint8_t* frame) {
  const BitmapInfoHeader header = frame_header(frame);
  const std::int64_t stride = dib_stride(header.biWidth, header.biBitCount);
  const std::int64_t used_bits = std::int64_t{header.biWidth} * header.biBitCount;
  for (int r = 0; r < std::abs(header.biHeight); ++r) {
    const std::uint8_t* row = frame_pixels(frame) + r * stride;
    if (used_bits % 8 != 0) {
      ASSERT_EQ(row[used_bits / 8] & (0xFF >> (used_bits % 8)), 0) << "row " << r;
    }
    for (std::int64_t i = (used_bits + 7) / 8; i < stride; ++i) ASSERT_EQ(row[i], 0) << "row " << r << " byte " << i;
  }
}

}  // namespace corvalen::capture::testing
