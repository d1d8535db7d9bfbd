#pragma once

#include <cstdint>

namespace corvalen {

// A premultiplied 0xAARRGGBB pixel (the form X servers hand cursors out in)
// as straight alpha, each colour rounded to the nearest value; a fully
// transparent pixel becomes 0.
std::uint32_t straight_from_premultiplied(std::uint32_t argb);

}  // namespace corvalen
