#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/geometry/monitor.h"
#include "platform/portal/screen_cast_portal.h"

namespace corvalen::portal {

// The monitor whose pictures the desktop shares, as the windows' coordinates
// (the X root's) see it: the crop of an area is moved by its corner and
// enlarged by its scale before it is applied to the picture.
struct SharedMonitor {
  Monitor monitor;
  double picture_scale = 1.0;  //< picture pixels per pixel of the windows' coordinates

  // Where a rectangle of the picture-scaled root (as the grabber asks for it)
  // lies in the monitor's picture.
  ScreenRect to_picture(const ScreenRect& scaled_root_rect) const;
  // Why a rectangle of the picture-scaled root cannot be recorded from this
  // monitor: part of it lies on the screen but not on the monitor. What lies
  // beyond the whole screen does not count; it is black on any monitor.
  std::optional<std::string> outside(const ScreenRect& scaled_root_rect, ScreenSize scaled_root) const;
};

// Which of the monitors the stream shows. A desktop that says where its
// monitor lies (a position other than the layout's corner, where some
// desktops answer 0,0 for every monitor) is believed when a monitor of the
// picture's shape is there; otherwise the one monitor of the picture's
// shape. A single monitor is the shared one; none stands for one of the
// picture's size.
// Throws std::runtime_error naming the candidates when it cannot tell.
SharedMonitor find_shared_monitor(const StreamProperties& stream, ScreenSize picture,
                                  const std::vector<Monitor>& monitors);

}  // namespace corvalen::portal
