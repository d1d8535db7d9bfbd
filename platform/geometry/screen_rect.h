#pragma once

// The one rectangle of the engine and the platform layers, free of any
// toolkit. Widgets keep QRect; area/record_area.h converts at their edge.

#include <algorithm>
#include <cstdint>
#include <optional>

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

// Where a box of this size goes on the screen so that it covers none of
// `clear`: beside it on the side with the most room (right, left, below,
// above), centred along it and kept on the screen; nothing where no side has
// room for it.
constexpr std::optional<ScreenRect> PlaceOutside(ScreenSize box, const ScreenRect& clear, const ScreenRect& screen) {
  const auto along = [](int near, int far, int size, int low, int high) {
    return std::max(low, std::min((near + far - size) / 2, high - size));
  };
  const int rooms[] = {screen.right - clear.right, clear.left - screen.left, screen.bottom - clear.bottom,
                       clear.top - screen.top};
  const bool across[] = {true, true, false, false};
  int best = -1;
  for (int side = 0; side < 4; ++side) {
    const bool fits = rooms[side] >= (across[side] ? box.width : box.height);
    if (fits && (best < 0 || rooms[side] > rooms[best])) best = side;
  }
  if (best < 0) return std::nullopt;
  const int top = along(clear.top, clear.bottom, box.height, screen.top, screen.bottom);
  const int left = along(clear.left, clear.right, box.width, screen.left, screen.right);
  switch (best) {
    case 0:
      return ScreenRect{clear.right, top, clear.right + box.width, top + box.height};
    case 1:
      return ScreenRect{clear.left - box.width, top, clear.left, top + box.height};
    case 2:
      return ScreenRect{left, clear.bottom, left + box.width, clear.bottom + box.height};
    default:
      return ScreenRect{left, clear.top - box.height, left + box.width, clear.top};
  }
}

}  // namespace corvalen
