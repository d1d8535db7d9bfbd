/*
 * Reads and writes a GIF save's frame rate and greatest width in the GifOptions section, and turns
 * any stored value outside its range back into the default.
 */
#include "settings/gif_choices.h"

namespace corvalen::settings {

namespace {

constexpr const char* kFps = "Fps";
constexpr const char* kMaxWidth = "MaxWidth";

// Keeps a value inside lowest..highest inclusive and otherwise gives the fallback, so an Fps of 0
// or 51 reads back as 15.
int within(int value, int lowest, int highest, int fallback) {
  return value >= lowest && value <= highest ? value : fallback;
}

}  // namespace

GifChoices read_gif_choices(const ini::IniFile& file) {
  const GifChoices d;
  return {within(file.read_integer(kGifOptions, kFps, d.fps), kGifFpsMin, kGifFpsMax, d.fps),
          within(file.read_integer(kGifOptions, kMaxWidth, d.max_width), kGifWidthMin, kGifWidthMax, d.max_width)};
}

void write_gif_choices(ini::IniFile& file, const GifChoices& choices) {
  ini::IniFile::Changes changes;
  changes.set_integer(kGifOptions, kFps, choices.fps);
  changes.set_integer(kGifOptions, kMaxWidth, choices.max_width);
  file.write(changes);
}

}  // namespace corvalen::settings
