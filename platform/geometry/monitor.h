#pragma once

#include <string>
#include <vector>

#include "platform/geometry/screen_rect.h"

namespace corvalen {

// One monitor of the desktop: the part of the screen it shows, in the
// screen's device pixels. A monitor left of or above the primary one has a
// smaller left or top; none has to start at 0,0.
struct Monitor {
  std::string name;
  ScreenRect rect;
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

// The monitor that holds the point, or else the one nearest to it; null for
// an empty list. A point in a gap between monitors still has a monitor.
inline const Monitor* MonitorAt(const std::vector<Monitor>& monitors, int x, int y) {
  const Monitor* nearest = nullptr;
  long long best = 0;
  for (const Monitor& m : monitors) {
    const long long dx = x < m.rect.left ? m.rect.left - x : (x >= m.rect.right ? x - m.rect.right + 1 : 0);
    const long long dy = y < m.rect.top ? m.rect.top - y : (y >= m.rect.bottom ? y - m.rect.bottom + 1 : 0);
    const long long distance = dx * dx + dy * dy;
    if (!nearest || distance < best) {
      nearest = &m;
      best = distance;
    }
  }
  return nearest;
}

}  // namespace corvalen
