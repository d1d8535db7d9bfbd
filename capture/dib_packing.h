#pragma once

// Packing a screen image into the rows of a packed DIB frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/screen/screen_layer.h"

namespace corvalen::capture {

struct FrameLayout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int bits_per_pixel = 0;
  std::size_t stride_bytes = 0;
  std::size_t color_table_entries = 0;
  std::size_t pixels_offset = 0;  //< header plus colour table
  std::size_t size_bytes = 0;     //< the whole block
  bool top_down = false;          //< rows stored top row first (a negative biHeight)
};

// Empty when the size cannot be a frame: not positive, or rows beyond what
// biSizeImage (32 bits) can count.
std::optional<FrameLayout> frame_layout(std::int32_t width, std::int32_t height, int bits_per_pixel,
                                        bool top_down = false);

// Row y of the frame's picture, counted from its top, wherever it is stored.
std::uint8_t* frame_row(std::uint8_t* frame, const FrameLayout& layout, std::int32_t y);

// Whether the screen's pixels are those of a 32-bit DIB (blue, green, red,
// unused), so that a row is packed by clearing the unused byte alone.
bool is_dib_xrgb32(const PixelFormat& format);

void write_header(std::uint8_t* frame, const FrameLayout& layout);

// Writes every row where the layout stores it, converting the screen's pixels to the
// frame's depth (16 bits in a DIB mean 5-5-5); padding bytes become zero.
void pack_rows(const ScreenImage& image, const PixelFormat& format, const FrameLayout& layout, std::uint8_t* frame);
// The same for the rows given (top row 0) alone; the others stay as they are.
void pack_rows(const ScreenImage& image, const PixelFormat& format, const FrameLayout& layout, std::uint8_t* frame,
               ScreenRows rows);

// Blends the picture in with its top-left corner at (x, y) of the frame (top
// row 0), clipped to the frame. Indexed frames take the nearest colour of the
// table.
void draw_picture(const CursorPicture& picture, std::int64_t x, std::int64_t y, const FrameLayout& layout,
                  const std::vector<PaletteEntry>& color_table, std::uint8_t* frame);

}  // namespace corvalen::capture
