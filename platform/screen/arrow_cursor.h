#pragma once

#include "platform/screen/screen_layer.h"

namespace corvalen {

// The classic 12 x 19 arrow, black outline and white body, hot spot at its
// tip (0, 0). The screen layers hand it out as their arrow cursor.
const CursorPicture& standard_arrow_cursor();

}  // namespace corvalen
