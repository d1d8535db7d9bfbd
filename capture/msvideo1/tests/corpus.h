#pragma once

#include <cstdint>
#include <vector>

#include "capture/msvideo1/msvideo1_encoder.h"

namespace corvalen::msvideo1::testing {

// A picture as the screen shows it: BGRX, top row first.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  std::uint32_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Frames of a desktop: flat areas, text-like edges, a gradient, a photo-like
// noise patch, and a window that moves across the others from frame to frame.
std::vector<Picture> make_corpus(int width, int height, int frames);

// Every pixel changes from frame to frame: a scrolling colourful pattern.
std::vector<Picture> make_animation(int width, int height, int frames);

// Colour bars over gradients with fine noise, scrolling sideways by 12
// pixels a frame: every block changes, and few are flat.
std::vector<Picture> make_noisy_scroll(int width, int height, int frames);

// A packed DIB of a picture, as the grabber makes it: bottom row first, rows
// padded to 32 bits. Depths of 8 bits or less index `palette` (the picture's
// pixels must be palette entries).
class Dib {
public:
  Dib(const Picture& picture, int bits_per_pixel, const std::vector<std::uint32_t>& palette = {});
  DibView view() const;

private:
  int bits_per_pixel_;
  std::ptrdiff_t stride_;
  std::vector<std::uint8_t> rows_;
  std::vector<std::uint32_t> palette_;
};

// Peak signal-to-noise ratio over the top-left width x height of `decoded`
// against `source`, all three channels, in dB (100 for identical).
double psnr(const Picture& source, const Picture& decoded);

// Nearest 5-bit level of an 8-bit channel, and a 5-bit level widened to 8.
int level_of(int value);
int widen(int level);

}  // namespace corvalen::msvideo1::testing
