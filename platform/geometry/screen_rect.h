#pragma once

// The one rectangle of the engine and the platform layers, free of any
// toolkit. Widgets keep QRect; area/record_area.h converts at their edge.

#include <cstdint>

namespace corvalen {

// Left, top, right, bottom in pixels, right and bottom exclusive: on the
// screen, or within a picture when its origin is the picture's corner.
struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct ScreenSize {
  int width = 0;
  int height = 0;
  bool operator==(const ScreenSize&) const = default;
};

constexpr int width_of(const ScreenRect& r) {
  return r.right - r.left;
}
constexpr int height_of(const ScreenRect& r) {
  return r.bottom - r.top;
}
constexpr ScreenRect moved_to(const ScreenRect& r, int left, int top) {
  return {left, top, left + width_of(r), top + height_of(r)};
}

}  // namespace corvalen
