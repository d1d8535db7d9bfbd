#include "platform/screen/premultiplied_argb.h"

#include <algorithm>

namespace corvalen {

std::uint32_t straight_from_premultiplied(std::uint32_t argb) {
  const std::uint32_t alpha = argb >> 24;
  if (alpha == 0) return 0;
  if (alpha == 255) return argb;
  std::uint32_t straight = alpha << 24;
  for (const int shift : {16, 8, 0}) {
    const std::uint32_t channel = argb >> shift & 0xFFu;
    // A colour above its alpha is no valid premultiplied value; keep it in range.
    straight |= std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha) << shift;
  }
  return straight;
}

}  // namespace corvalen
