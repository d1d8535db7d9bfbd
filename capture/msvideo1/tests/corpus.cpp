/*
 * Builds repeatable test pictures, packs them as encoder input, and scores decoded output against
 * its source. The private drawing routines paint into a Picture through fill and at, clipped to
 * the picture. A seeded linear congruential generator makes a given seed draw the same strokes and
 * noise on every run. The public makers combine these routines into frame sequences, and Dib
 * repacks a Picture bottom row first at a chosen depth. psnr compares a decoded frame with its
 * source, while level_of and widen convert between 8-bit channels and the 5-bit levels of the
 * 16-bit form.
 */
#include "capture/msvideo1/tests/corpus.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace corvalen::msvideo1::testing {
namespace {

// Packs blue into the low byte, then green, then red in bits 16 to 23, and leaves the top byte
// zero. Each channel is clamped first, so bgrx(300, -5, 0) gives red 255 and green 0.
std::uint32_t bgrx(int r, int g, int b) {
  const auto c = [](int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
  return c(b) | c(g) << 8 | c(r) << 16;
}

// Small deterministic generator so that every run sees the same corpus.
struct Random {
  // The generator's whole state; the same seed repeats the same sequence.
  std::uint32_t state;
  std::uint32_t next() {
    // One linear congruential step, wrapping modulo 2 to the 32 through unsigned arithmetic; only
    // the upper 24 bits are returned.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  // n must be positive. The remainder gives 0 to n - 1, so below(2) is a coin flip.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

struct Rect {
  int x, y, w, h;
};

// Paints only the part of r that overlaps the picture. A rectangle wholly outside it, or with zero
// or negative size, draws nothing.
void fill(Picture& p, Rect r, std::uint32_t colour) {
  for (int y = std::max(0, r.y); y < std::min(p.height, r.y + r.h); ++y) {
    for (int x = std::max(0, r.x); x < std::min(p.width, r.x + r.w); ++x) p.at(x, y) = colour;
  }
}

// Lines of glyph-like strokes, one or two pixels wide, dark on light.
void draw_text(Picture& p, Rect r, std::uint32_t ink, std::uint32_t variant) {
  Random random{variant};
  // Text lines are 14 rows apart and glyph cells 8 columns wide. The loop bounds keep every stroke
  // inside r: a vertical stroke reaches at most column x + 6 and row line + 10, and a horizontal
  // one column x + 6 and row line + 9.
  for (int line = r.y + 2; line + 11 < r.y + r.h; line += 14) {
    for (int x = r.x + 3; x + 7 < r.x + r.w; x += 8) {
      if (random.below(7) == 0) continue;  // a space
      // Each cell gets 2 to 4 strokes. A stroke is vertical (1 or 2 wide, 6 to 9 tall) or
      // horizontal (3 to 5 wide, 1 tall).
      const int strokes = 2 + random.below(3);
      for (int s = 0; s < strokes; ++s) {
        if (random.below(2)) {
          fill(p, {x + random.below(6), line + random.below(3), 1 + random.below(2), 6 + random.below(4)}, ink);
        } else {
          fill(p, {x + random.below(3), line + random.below(10), 3 + random.below(3), 1}, ink);
        }
      }
    }
  }
}

void draw_gradient(Picture& p, Rect r) {
  for (int y = std::max(0, r.y); y < std::min(p.height, r.y + r.h); ++y) {
    for (int x = std::max(0, r.x); x < std::min(p.width, r.x + r.w); ++x) {
      // u runs from 0 towards 255 across r and v runs down it. max(1, ...) keeps the division
      // defined for an empty size. Example: a pixel halfway across the top row gives red 127,
      // green 255 and blue 63.
      const int u = (x - r.x) * 255 / std::max(1, r.w), v = (y - r.y) * 255 / std::max(1, r.h);
      p.at(x, y) = bgrx(u, 255 - v, (u + v) / 2);
    }
  }
}

// Smooth value noise with fine grain on top, like a photograph.
void draw_photo(Picture& p, Rect r, std::uint32_t variant) {
  Random random{variant};
  constexpr int kCell = 8;
  // Value nodes sit every 8 pixels. The two extra columns and rows keep the neighbours gx + 1 and
  // gy + 1 of the last pixel inside the grid.
  const int cols = r.w / kCell + 2, rows = r.h / kCell + 2;
  std::vector<int> grid(static_cast<std::size_t>(cols * rows * 3));
  for (auto& v : grid) v = random.below(256);
  const auto node = [&](int gx, int gy, int c) { return grid[static_cast<std::size_t>((gy * cols + gx) * 3 + c)]; };
  for (int y = std::max(0, r.y); y < std::min(p.height, r.y + r.h); ++y) {
    for (int x = std::max(0, r.x); x < std::min(p.width, r.x + r.w); ++x) {
      const int lx = x - r.x, ly = y - r.y, gx = lx / kCell, gy = ly / kCell;
      // Position inside the cell as a fraction. For example, lx = 12 gives gx = 1 and fx = 0.5,
      // halfway between nodes 1 and 2.
      const double fx = (lx % kCell) / double(kCell), fy = (ly % kCell) / double(kCell);
      int c[3];
      for (int k = 0; k < 3; ++k) {
        const double top = node(gx, gy, k) * (1 - fx) + node(gx + 1, gy, k) * fx;
        const double bottom = node(gx, gy + 1, k) * (1 - fx) + node(gx + 1, gy + 1, k) * fx;
        // Bilinear blend of the four surrounding nodes, plus grain of -8 to +8. bgrx clamps any
        // value pushed past 0 or 255.
        c[k] = static_cast<int>(top * (1 - fy) + bottom * fy) + random.below(17) - 8;
      }
      p.at(x, y) = bgrx(c[0], c[1], c[2]);
    }
  }
}

void draw_window(Picture& p, Rect r, std::uint32_t variant) {
  // Each layer is painted over the last: a grey frame, a blue title bar 18 rows tall, and white
  // title text in the left half. Then comes a light client area from row 20, with dark text seeded
  // by variant + 1.
  fill(p, r, bgrx(90, 90, 90));
  fill(p, {r.x + 1, r.y + 1, r.w - 2, 18}, bgrx(40, 80, 160));
  draw_text(p, {r.x + 4, r.y + 3, r.w / 2, 16}, bgrx(255, 255, 255), variant);
  fill(p, {r.x + 1, r.y + 20, r.w - 2, r.h - 21}, bgrx(250, 250, 250));
  draw_text(p, {r.x + 1, r.y + 20, r.w - 2, r.h - 21}, bgrx(20, 20, 30), variant + 1);
}

Picture desktop(int width, int height) {
  Picture p{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
  fill(p, {0, 0, width, height}, bgrx(58, 110, 165));
  // A light strip along the bottom, height / 20 + 1 rows tall.
  fill(p, {0, height - height / 20 - 1, width, height / 20 + 1}, bgrx(200, 200, 200));
  // Text covers the top-right quarter. The gradient and the photo patch sit side by side in the
  // lower half, each a third of the width and height.
  draw_text(p, {width / 2, 0, width / 2, height / 2}, bgrx(10, 10, 10), 7);
  draw_gradient(p, {0, height / 2, width / 3, height / 3});
  draw_photo(p, {width / 3, height / 2, width / 3, height / 3}, 11);
  return p;
}

}  // namespace

// Every frame starts from the same desktop, and only the window position and the caret change, so
// most blocks repeat between frames. frames of zero or less gives an empty list.
std::vector<Picture> make_corpus(int width, int height, int frames) {
  const Picture base = desktop(width, height);
  std::vector<Picture> corpus;
  for (int f = 0; f < frames; ++f) {
    Picture frame = base;
    // The window moves 7 pixels right and 3 down each frame. It keeps variant 23, so its contents
    // stay the same while it slides.
    draw_window(frame, {width / 10 + f * 7, height / 10 + f * 3, width / 3, height / 3}, 23);
    fill(frame, {width / 2 + 10, height / 4, 2, 12}, f % 2 ? bgrx(0, 0, 0) : bgrx(255, 255, 255));  // a caret
    corpus.push_back(std::move(frame));
  }
  return corpus;
}

std::vector<Picture> make_animation(int width, int height, int frames) {
  std::vector<Picture> animation;
  for (int f = 0; f < frames; ++f) {
    Picture p{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // The phase advances 0.2 radians a frame. Each channel stays within 1 to 255, since it is
        // 128 plus or minus 127.
        const double t = f * 0.2;
        p.at(x, y) = bgrx(static_cast<int>(128 + 127 * std::sin(x * 0.02 + t)),
                          static_cast<int>(128 + 127 * std::sin(y * 0.03 - t)),
                          static_cast<int>(128 + 127 * std::sin((x + y) * 0.01 + 2 * t)));
      }
    }
    animation.push_back(std::move(p));
  }
  return animation;
}

std::vector<Picture> make_noisy_scroll(int width, int height, int frames) {
  Picture base{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
  Random random{12345};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The width is split into eight vertical bars. Bits 0, 1 and 2 of the bar number choose high
      // (230) or low (20) red, green and blue; for example, bar 5 gives high red, low green and
      // high blue.
      const int bar = x * 8 / width;
      const int r = ((bar & 1 ? 230 : 20) + y * 255 / height) / 2, g = ((bar & 2 ? 230 : 20) + x * 255 / width) / 2;
      // Blue gets noise of 0 to 63 and is wrapped by the mask, so 230 + 50 becomes 24.
      base.at(x, y) = bgrx(r, g, ((bar & 4 ? 230 : 20) + random.below(64)) & 0xFF);
    }
  }
  std::vector<Picture> scroll;
  for (int f = 0; f < frames; ++f) {
    // The copy only gives the frame its size; every pixel is overwritten next.
    Picture p = base;
    for (int y = 0; y < height; ++y) {
      // Frame f shows the base moved left by 12 f pixels, wrapping at the right edge.
      for (int x = 0; x < width; ++x) p.at(x, y) = base.at((x + 12 * f) % width, y);
    }
    scroll.push_back(std::move(p));
  }
  return scroll;
}

Dib::Dib(const Picture& picture, int bits_per_pixel, const std::vector<std::uint32_t>& palette)
    : bits_per_pixel_(bits_per_pixel), stride_(dib_stride(picture.width, bits_per_pixel)), palette_(palette) {
  // Rows start zeroed because the palette depths OR their indices into shared bytes.
  rows_.assign(static_cast<std::size_t>(stride_ * picture.height), 0);
  for (int y = 0; y < picture.height; ++y) {
    // Picture row y lands in buffer row height - 1 - y, so the bottom row comes first.
    std::uint8_t* row = rows_.data() + stride_ * (picture.height - 1 - y);
    for (int x = 0; x < picture.width; ++x) {
      const std::uint32_t c = picture.at(x, y);
      const int b = c & 0xFF, g = c >> 8 & 0xFF, r = c >> 16 & 0xFF;
      switch (bits_per_pixel) {
        case 32:
          std::memcpy(row + 4 * x, &c, 4);
          row[4 * x + 3] = 0xA5;  // the unused byte must not matter
          break;
        case 24:
          row[3 * x] = static_cast<std::uint8_t>(b), row[3 * x + 1] = static_cast<std::uint8_t>(g);
          row[3 * x + 2] = static_cast<std::uint8_t>(r);
          break;
        case 16: {
          // Each channel is rounded to its nearest 5-bit level: red in bits 10 to 14, green in 5
          // to 9 and blue in 0 to 4. The value is stored low byte first.
          const int v = level_of(r) << 10 | level_of(g) << 5 | level_of(b);
          row[2 * x] = static_cast<std::uint8_t>(v & 0xFF), row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
          break;
        }
        default: {
          const auto index = std::find(palette.begin(), palette.end(), c) - palette.begin();
          if (index >= static_cast<std::ptrdiff_t>(palette.size())) throw std::logic_error("colour not in palette");
          const int per_byte = 8 / bits_per_pixel;
          // Pixels fill each byte from the high bits down. Example: at 4 bits per pixel, x = 3
          // gives per_byte 2 and shift 0, which is the low nibble of byte 1. At 1 bit per pixel, x
          // = 0 goes to bit 7 of byte 0.
          const int shift = (per_byte - 1 - x % per_byte) * bits_per_pixel;
          row[x / per_byte] |= static_cast<std::uint8_t>(index << shift);
        }
      }
    }
  }
}

DibView Dib::view() const {
  // An empty palette is passed as null. The view points into this Dib's own buffers.
  return {rows_.data(), stride_, bits_per_pixel_, palette_.empty() ? nullptr : palette_.data()};
}

// Only the source's width and height are scanned, so a decoded picture padded to whole blocks may
// be larger; each picture is indexed with its own width.
double psnr(const Picture& source, const Picture& decoded) {
  double squared = 0;
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < source.width; ++x) {
      const std::uint32_t a = source.at(x, y), b = decoded.at(x, y);
      for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF);
        squared += d * d;
      }
    }
  }
  // Identical pictures would make the ratio infinite, so they score 100.
  if (squared == 0) return 100;
  const double mse = squared / (3.0 * source.width * source.height);
  // Example: every channel off by 1 gives mse 1, and 10 log10(65025) is about 48.1 dB.
  return 10 * std::log10(255.0 * 255.0 / mse);
}

int widen(int level) {
  // Copies the top three bits into the low three bits so both ends are reached: 0 gives 0, 16
  // gives 132 and 31 gives 255.
  return (level << 3) | (level >> 2);
}

int level_of(int value) {
  static const std::vector<int> levels = [] {
    std::vector<int> table(256);
    for (int v = 0; v < 256; ++v) {
      for (int level = 1; level < 32; ++level) {
        // Built once, on the first call. Only a strictly closer level replaces the current one, so
        // ties go to the lower level: 4 is 4 away from both widen(0) = 0 and widen(1) = 8, so it
        // maps to 0.
        if (std::abs(widen(level) - v) < std::abs(widen(table[v]) - v)) table[v] = level;
      }
    }
    return table;
  }();
  // value must be 0 to 255.
  return levels[static_cast<std::size_t>(value)];
}

}  // namespace corvalen::msvideo1::testing
