/*
 * Turns the setting's text into a screen-layer choice. From that choice and the session's Wayland
 * display, it decides whether recording goes through the portal.
 */
#include "platform/screen/screen_choice.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace corvalen {

std::optional<ScreenLayerChoice> screen_layer_choice_from_text(std::string_view text) {
  std::string lower(text);
  // Each character passes through unsigned char because std::tolower needs such a value, so "X11"
  // and "Auto" match too.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "auto") return ScreenLayerChoice::Automatic;
  if (lower == "x11") return ScreenLayerChoice::X11;
  if (lower == "portal") return ScreenLayerChoice::Portal;
  return std::nullopt;
}

bool records_through_portal(ScreenLayerChoice choice, const char* wayland_display) {
  if (choice != ScreenLayerChoice::Automatic) return choice == ScreenLayerChoice::Portal;
  // With the automatic choice, only a WAYLAND_DISPLAY set to some text selects the portal. A null
  // pointer means X.
  return wayland_display && *wayland_display;
}

}  // namespace corvalen
