#pragma once

#include <optional>
#include <string_view>

namespace corvalen {

// Which screen layer records: the X server's, the desktop's screen-sharing
// portal (Wayland desktops), or whichever the session calls for.
enum class ScreenLayerChoice {
  Automatic,  //< the portal in a Wayland session, else X
  X11,
  Portal,
};

// "auto", "x11" or "portal", in any case; empty for any other text.
std::optional<ScreenLayerChoice> screen_layer_choice_from_text(std::string_view text);

// Whether the choice records through the portal. In a Wayland session
// (WAYLAND_DISPLAY set) the X root shows Xwayland's windows only, so the
// automatic choice is the portal there.
bool records_through_portal(ScreenLayerChoice choice, const char* wayland_display);

}  // namespace corvalen
