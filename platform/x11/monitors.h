#pragma once

#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "platform/geometry/monitor.h"

namespace corvalen::x11 {

// The monitors of the X screen whose root window is given: RandR 1.5's
// monitors where the server has them, else Xinerama's heads (numbered from 1),
// else the whole root window as one monitor named "1". The primary one comes
// first, the others left to right; a layout without a primary monitor makes
// the first one primary.
std::vector<Monitor> read_monitors(xcb_connection_t* connection, xcb_window_t root);

// The same for the default screen of a display of its own connection.
// Throws std::runtime_error when the display cannot be reached.
std::vector<Monitor> read_display_monitors(const std::string& display);

}  // namespace corvalen::x11
