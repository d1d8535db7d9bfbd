#pragma once

#include "platform/ini/ini_file.h"

namespace corvalen::settings {

// The section of the settings file that keeps a GIF save's choices.
inline constexpr const char* kGifOptions = "GifOptions";

// Frames per second and greatest width of a GIF animation, as last chosen.
struct GifChoices {
  int fps = 15;
  int max_width = 1280;
  bool operator==(const GifChoices&) const = default;
};

inline constexpr int kGifFpsMin = 1, kGifFpsMax = 50;
inline constexpr int kGifWidthMin = 16, kGifWidthMax = 8192;

// A value out of its range (an edited file) gives its default.
GifChoices read_gif_choices(const ini::IniFile& file);
// Both keys with one save of the file; throws "Unable to write to <path>"
// when the save is refused.
void write_gif_choices(ini::IniFile& file, const GifChoices& choices);

}  // namespace corvalen::settings
