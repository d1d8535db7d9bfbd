#pragma once

#include <cstdint>

#include "capture/msvideo1/msvideo1_encoder.h"

namespace corvalen::msvideo1 {

// Throws std::invalid_argument unless the rows are set and their depth is one
// load_dib_row reads, with a colour table where the depth needs one.
void check_dib(const DibView& input);

// Widens the first `width` pixels of DIB row `row` (0 = bottom) to BGRX with a
// zero X byte.
void load_dib_row(const DibView& input, int row, int width, std::uint32_t* out);

}  // namespace corvalen::msvideo1
