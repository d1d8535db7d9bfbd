#include "platform/msvideo1/block_coder.h"

#include <array>
#include <limits>

namespace corvalen::msvideo1 {
namespace {

// A decoder widens a 5-bit level v to 8 bits as (v << 3) | (v >> 2); each
// 8-bit value maps to the level whose widened value is nearest.
constexpr int widen(int level) {
  return (level << 3) | (level >> 2);
}

constexpr std::array<std::uint8_t, 256> make_levels() {
  std::array<std::uint8_t, 256> levels{};
  for (int value = 0; value < 256; ++value) {
    int best = 0;
    for (int level = 1; level < 32; ++level) {
      const int d = widen(level) - value, best_d = widen(best) - value;
      if (d * d < best_d * best_d) best = level;
    }
    levels[value] = static_cast<std::uint8_t>(best);
  }
  return levels;
}

constexpr std::array<std::uint8_t, 256> kLevel = make_levels();

// Pixel indices of the four 2x2 quadrants, in the order their colour pairs
// follow one another in an eight-colour block.
constexpr int kQuadrant[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};

constexpr int kFillBytes = 2;
constexpr int kTwoColourBytes = 6;
constexpr int kEightColourBytes = 18;

struct Planar {
  int b[16], g[16], r[16];
};

// A colour as the decoder shows it, with its 5-5-5 code.
struct Quantised {
  int b = 0, g = 0, r = 0;
  std::uint16_t code = 0;
  std::uint32_t bgrx() const { return static_cast<std::uint32_t>((r << 16) | (g << 8) | b); }
};

Quantised quantise(int b, int g, int r) {
  const int lb = kLevel[b], lg = kLevel[g], lr = kLevel[r];
  return {widen(lb), widen(lg), widen(lr), static_cast<std::uint16_t>((lr << 10) | (lg << 5) | lb)};
}

int distance(const Planar& p, int i, const Quantised& q) {
  const int db = p.b[i] - q.b, dg = p.g[i] - q.g, dr = p.r[i] - q.r;
  return db * db + dg * dg + dr * dr;
}

void put16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value & 0xFF);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

Planar split_channels(const BlockPixels pixels) {
  Planar p;
  for (int i = 0; i < 16; ++i) {
    p.b[i] = static_cast<int>(pixels[i] & 0xFF);
    p.g[i] = static_cast<int>((pixels[i] >> 8) & 0xFF);
    p.r[i] = static_cast<int>((pixels[i] >> 16) & 0xFF);
  }
  return p;
}

// Mean colour of the pixels whose bit is set in `members` (not empty).
Quantised group_mean(const Planar& p, std::uint32_t members) {
  int sb = 0, sg = 0, sr = 0, n = 0;
  for (int i = 0; i < 16; ++i) {
    if (!(members >> i & 1)) continue;
    sb += p.b[i], sg += p.g[i], sr += p.r[i], ++n;
  }
  return quantise((sb + n / 2) / n, (sg + n / 2) / n, (sr + n / 2) / n);
}

void code_fill(const Planar& p, CodedBlock& out) {
  int sb = 0, sg = 0, sr = 0;
  for (int i = 0; i < 16; ++i) sb += p.b[i], sg += p.g[i], sr += p.r[i];
  const Quantised q = quantise((sb + 8) >> 4, (sg + 8) >> 4, (sr + 8) >> 4);
  std::int64_t error = 0;
  for (int i = 0; i < 16; ++i) error += distance(p, i, q);
  out.mode = BlockMode::fill;
  out.error = error;
  for (auto& shown : out.shown) shown = q.bgrx();
  // A one-colour code with red level 1 would read as a skip code, so such a
  // colour goes out as a two-colour block of one colour.
  if ((q.code >> 10) == 1) {
    out.size_bytes = kTwoColourBytes;
    put16(out.bytes, 0);
    put16(out.bytes + 2, q.code);
    put16(out.bytes + 4, q.code);
    return;
  }
  out.size_bytes = kFillBytes;
  put16(out.bytes, q.code | 0x8000);
}

// First split of a block in two: across the middle of the line between the
// extremes of its widest channel.
std::uint32_t first_split(const Planar& p) {
  const int* channels[3] = {p.b, p.g, p.r};
  int lo = 0, hi = 0, widest_range = -1;
  for (int c = 0; c < 3; ++c) {
    int cl = 0, ch = 0;
    for (int i = 1; i < 16; ++i) {
      if (channels[c][i] < channels[c][cl]) cl = i;
      if (channels[c][i] > channels[c][ch]) ch = i;
    }
    if (channels[c][ch] - channels[c][cl] > widest_range) {
      lo = cl, hi = ch, widest_range = channels[c][ch] - channels[c][cl];
    }
  }
  const int ab = p.b[hi] - p.b[lo], ag = p.g[hi] - p.g[lo], ar = p.r[hi] - p.r[lo];
  const int length2 = ab * ab + ag * ag + ar * ar;
  std::uint32_t upper = 0;
  for (int i = 0; i < 16; ++i) {
    const int t = (p.b[i] - p.b[lo]) * ab + (p.g[i] - p.g[lo]) * ag + (p.r[i] - p.r[lo]) * ar;
    if (2 * t > length2) upper |= 1u << i;
  }
  return upper;
}

void code_two_colour(const Planar& p, CodedBlock& out) {
  constexpr std::uint32_t kAll = 0xFFFF;
  std::uint32_t upper = first_split(p);
  Quantised colours[2];
  std::int64_t error = 0;
  // Two rounds of moving each pixel to the nearer of the two colours.
  for (int round = 0; round < 2; ++round) {
    if (upper == 0 || upper == kAll) break;
    colours[0] = group_mean(p, kAll & ~upper);
    colours[1] = group_mean(p, upper);
    std::uint32_t next = 0;
    error = 0;
    for (int i = 0; i < 16; ++i) {
      const int d0 = distance(p, i, colours[0]), d1 = distance(p, i, colours[1]);
      if (d1 < d0) next |= 1u << i;
      error += d1 < d0 ? d1 : d0;
    }
    upper = next;
  }
  if (upper == 0 || upper == kAll) {
    colours[0] = colours[1] = group_mean(p, kAll);
    upper = 0;
    error = 0;
    for (int i = 0; i < 16; ++i) error += distance(p, i, colours[0]);
  }
  // The top-right pixel's flag must be 0 (a set top bit would start another
  // code), and flag 0 selects the second colour.
  const int last = upper >> 15 & 1;
  const std::uint32_t flags = (upper ^ (last ? kAll : 0)) & kAll;
  out.mode = BlockMode::two_colour;
  out.error = error;
  out.size_bytes = kTwoColourBytes;
  put16(out.bytes, static_cast<std::uint16_t>(flags));
  put16(out.bytes + 2, colours[1 - last].code);
  put16(out.bytes + 4, colours[last].code);
  for (int i = 0; i < 16; ++i) out.shown[i] = colours[upper >> i & 1].bgrx();
}

// The best split of a quadrant's four pixels in two groups, tried in full;
// bit j of the result puts the quadrant's pixel j in the second group.
int best_quadrant_split(const int (&b)[4], const int (&g)[4], const int (&r)[4]) {
  int best_mask = 0;
  double best_error = std::numeric_limits<double>::max();
  for (int mask = 0; mask < 16; mask += 2) {  // pixel 0 stays in the first group
    double error = 0;
    for (int group = 0; group < 2; ++group) {
      int n = 0, s[3] = {0, 0, 0}, q = 0;
      for (int j = 0; j < 4; ++j) {
        if ((mask >> j & 1) != group) continue;
        ++n, s[0] += b[j], s[1] += g[j], s[2] += r[j];
        q += b[j] * b[j] + g[j] * g[j] + r[j] * r[j];
      }
      if (n) error += q - static_cast<double>(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) / n;
    }
    if (error < best_error) best_error = error, best_mask = mask;
  }
  return best_mask;
}

void code_eight_colour(const Planar& p, CodedBlock& out) {
  std::uint32_t flags = 0;
  std::int64_t error = 0;
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    const int(&index)[4] = kQuadrant[quadrant];
    int b[4], g[4], r[4];
    for (int j = 0; j < 4; ++j) b[j] = p.b[index[j]], g[j] = p.g[index[j]], r[j] = p.r[index[j]];
    const int mask = best_quadrant_split(b, g, r);
    std::uint32_t members[2] = {0, 0};
    for (int j = 0; j < 4; ++j) members[mask >> j & 1] |= 1u << index[j];
    Quantised colours[2];
    colours[0] = group_mean(p, members[0]);
    colours[1] = members[1] ? group_mean(p, members[1]) : colours[0];
    int choice[4];
    for (int j = 0; j < 4; ++j) {
      const int d0 = distance(p, index[j], colours[0]), d1 = distance(p, index[j], colours[1]);
      choice[j] = d1 < d0 ? 1 : 0;
      error += d1 < d0 ? d1 : d0;
    }
    // The quadrant's last pixel takes flag 0: required for the top-right one.
    const int last = choice[3];
    for (int j = 0; j < 4; ++j) {
      if (choice[j] != last) flags |= 1u << index[j];
      out.shown[index[j]] = colours[choice[j]].bgrx();
    }
    std::uint16_t first = colours[1 - last].code;
    if (quadrant == 0) first |= 0x8000;  // marks the eight-colour form
    put16(out.bytes + 2 + 4 * quadrant, first);
    put16(out.bytes + 4 + 4 * quadrant, colours[last].code);
  }
  out.mode = BlockMode::eight_colour;
  out.error = error;
  out.size_bytes = kEightColourBytes;
  put16(out.bytes, static_cast<std::uint16_t>(flags));
}

std::int64_t cost(const CodedBlock& block, std::int64_t error_per_byte) {
  return block.error + error_per_byte * block.size_bytes;
}

}  // namespace

void code_block(const BlockPixels pixels, std::int64_t error_per_byte, CodedBlock& out) {
  const Planar p = split_channels(pixels);
  code_fill(p, out);
  // Each dearer mode costs more bytes; try it only if its saving could pay for them.
  if (out.error <= error_per_byte * (kTwoColourBytes - out.size_bytes)) return;
  CodedBlock candidate;
  code_two_colour(p, candidate);
  if (cost(candidate, error_per_byte) < cost(out, error_per_byte)) out = candidate;
  if (cost(out, error_per_byte) <= error_per_byte * kEightColourBytes) return;
  code_eight_colour(p, candidate);
  if (cost(candidate, error_per_byte) < cost(out, error_per_byte)) out = candidate;
}

std::int64_t block_error(const BlockPixels a, const BlockPixels b) {
  std::int64_t error = 0;
  for (int i = 0; i < 16; ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      const int d = static_cast<int>((a[i] >> shift) & 0xFF) - static_cast<int>((b[i] >> shift) & 0xFF);
      error += d * d;
    }
  }
  return error;
}

}  // namespace corvalen::msvideo1
