#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvalen {

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// How the screen stores one pixel. Masks are zero on indexed (colour-mapped)
// screens, whose pixels are indexes into the colour table.
struct PixelFormat {
  int bits_per_pixel = 0;
  std::uint32_t red_mask = 0;
  std::uint32_t green_mask = 0;
  std::uint32_t blue_mask = 0;
  bool indexed() const { return red_mask == 0 && green_mask == 0 && blue_mask == 0; }
};

// Rows [top, bottom) of a copied rectangle, counted from its top.
struct ScreenRows {
  std::int32_t top = 0;
  std::int32_t bottom = 0;
  bool empty() const { return bottom <= top; }
  // The rows of both; rows between them count too.
  ScreenRows joined(const ScreenRows& other) const {
    if (empty()) return other;
    if (other.empty()) return *this;
    return {std::min(top, other.top), std::max(bottom, other.bottom)};
  }
};

// Memory a layer may copy a rectangle straight into: rows top row first,
// `stride_bytes` apart, in a memory file another process can map (a display
// server writing into it itself).
struct CopyTarget {
  std::uint8_t* pixels = nullptr;
  std::size_t stride_bytes = 0;
  int fd = -1;
  std::size_t offset = 0;      //< of `pixels` in the file
  std::size_t file_bytes = 0;  //< the file's length, all of it mapped
  // The same number for the same memory, as long as the process lives.
  std::uint64_t id = 0;
};

// A copied rectangle in the screen's pixel format, little-endian, top row
// first. It points into the layer's own buffer.
struct ScreenImage {
  const std::uint8_t* pixels = nullptr;
  std::size_t stride_bytes = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // Layers that know when the screen changes (they are sent pictures only
  // then, or told what was drawn) number them from 1, so that a copy of the
  // same picture can be told apart; 0 where every copy reads the screen anew.
  std::uint64_t picture_number = 0;
  // Outside these rows the copy equals the layer's copy before it, of the
  // same rectangle; empty where the layer cannot tell.
  std::optional<ScreenRows> changed_rows{};
};

// One colour-table entry in the order a DIB stores it.
struct PaletteEntry {
  std::uint8_t blue = 0;
  std::uint8_t green = 0;
  std::uint8_t red = 0;
  std::uint8_t reserved = 0;
  bool operator==(const PaletteEntry&) const = default;
};

// A cursor picture: width x height pixels of straight (not premultiplied)
// 0xAARRGGBB, top row first; alpha 0 leaves the screen as it is.
struct CursorPicture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  ScreenPoint hot_spot;
  std::vector<std::uint32_t> argb;
};

struct CursorState {
  std::optional<ScreenPoint> position;  //< empty when the pointer is on no screen of ours
  std::optional<ScreenPoint> hot_spot;  //< the current cursor's, when it can be known
  // Differs whenever the cursor's shape does, so that a changed shape counts
  // as a changed cursor; 0 where the layer cannot tell shapes apart.
  std::uint32_t shape_serial = 0;
  bool operator==(const CursorState&) const = default;
};

// The screen as the frame grabber sees it. One thread at a time may use it;
// copy_rectangle's image stays valid until the next call.
class ScreenLayer {
public:
  virtual ~ScreenLayer() = default;

  // GUI thread, before a recording starts. A layer that must first ask the
  // desktop for the screen does so here, and throws std::runtime_error with
  // the reason when it may not record.
  virtual void prepare_recording() {}

  virtual PixelFormat pixel_format() const = 0;
  int bits_per_pixel() const { return pixel_format().bits_per_pixel; }
  // In the windows' coordinates.
  virtual std::int32_t width() const = 0;
  virtual std::int32_t height() const = 0;
  // Pixels of the screen's picture per pixel of the windows' coordinates,
  // as known once prepare_recording() has run: above 1 where the desktop
  // shows the program's windows enlarged (a Wayland output's scale), whose
  // picture has more pixels than the X server. copy_rectangle() counts the
  // picture's pixels, so that a recording keeps the monitor's resolution.
  virtual double picture_scale() const { return 1.0; }

  // The screen's pixels in the rectangle; whatever lies outside the screen is
  // black. Empty when the pixels cannot be had.
  virtual std::optional<ScreenImage> copy_rectangle(std::int32_t left, std::int32_t top, std::int32_t width,
                                                    std::int32_t height) = 0;
  // The same, but where the layer reads the whole rectangle anew it may read
  // it straight into the target, in the screen's pixel format; the image's
  // pixels then are the target's. A layer that cannot copies as above, and
  // says so in takes_copy_targets(), so that no target need be made.
  virtual bool takes_copy_targets() const { return false; }
  virtual std::optional<ScreenImage> copy_rectangle_into(std::int32_t left, std::int32_t top, std::int32_t width,
                                                         std::int32_t height, const CopyTarget& /*target*/) {
    return copy_rectangle(left, top, width, height);
  }

  // Where the pointer is and, if known, the hot spot of the cursor it shows.
  virtual CursorState current_cursor() = 0;

  // The standard arrow, the picture drawn for the cursor whatever its shape.
  virtual const CursorPicture& arrow_cursor() const = 0;

  // The picture of the cursor the last current_cursor() told of, as the user
  // sees it; null where the layer cannot show it. Valid until the next call
  // of either.
  virtual const CursorPicture* real_cursor() { return nullptr; }

  // 2^bits_per_pixel entries on an indexed screen, from its colour map;
  // empty on any other.
  virtual std::vector<PaletteEntry> color_table() = 0;

  // Asked once a copy came back empty: why no copy will succeed any more
  // (the display gone, the screen resized, the desktop's sharing ended), in
  // words for the user; nothing for a failure that may pass.
  virtual std::optional<std::string> lost_reason() { return std::nullopt; }
};

}  // namespace corvalen
