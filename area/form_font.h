#pragma once

#include <QFont>

namespace corvalen::area {

// The forms' 8-point font: "MS Sans Serif" where installed, else the
// system's default sans-serif face.
QFont designed_font();

}  // namespace corvalen::area
