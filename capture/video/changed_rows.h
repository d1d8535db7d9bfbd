#pragma once

#include <cstdint>

namespace corvalen::video {

// Rows [top, bottom) of a frame, counted from its top; outside them the
// frame equals the one written before it. Empty: the same frame again.
struct ChangedRows {
  std::int32_t top = 0;
  std::int32_t bottom = 0;
  bool operator==(const ChangedRows&) const = default;
};

}  // namespace corvalen::video
