#include "platform/msvideo1/block_coder.h"

#include <array>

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

struct Sums {
  int b = 0, g = 0, r = 0, n = 0;
  Quantised mean() const { return quantise((b + n / 2) / n, (g + n / 2) / n, (r + n / 2) / n); }
  Sums operator-(const Sums& other) const { return {b - other.b, g - other.g, r - other.r, n - other.n}; }
};

Sums sum_all(const Planar& p) {
  Sums s{0, 0, 0, 16};
  for (int i = 0; i < 16; ++i) s.b += p.b[i], s.g += p.g[i], s.r += p.r[i];
  return s;
}

// Sums of the pixels whose bit is set in `members`.
Sums sum_of(const Planar& p, std::uint32_t members) {
  Sums s;
  for (int i = 0; i < 16; ++i) {
    const int in = -static_cast<int>(members >> i & 1);
    s.b += p.b[i] & in, s.g += p.g[i] & in, s.r += p.r[i] & in, s.n -= in;
  }
  return s;
}

void code_fill(const Planar& p, const Sums& all, CodedBlock& out) {
  const Quantised q = quantise((all.b + 8) >> 4, (all.g + 8) >> 4, (all.r + 8) >> 4);
  int error = 0;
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
    upper |= static_cast<std::uint32_t>(2 * t > length2) << i;
  }
  return upper;
}

void code_two_colour(const Planar& p, const Sums& all, CodedBlock& out) {
  constexpr std::uint32_t kAll = 0xFFFF;
  std::uint32_t upper = first_split(p);
  Quantised colours[2];
  std::int64_t error = 0;
  // Two rounds of moving each pixel to the nearer of the two colours.
  for (int round = 0; round < 2; ++round) {
    if (upper == 0 || upper == kAll) break;
    const Sums upper_sums = sum_of(p, upper);
    colours[0] = (all - upper_sums).mean();
    colours[1] = upper_sums.mean();
    std::uint32_t next = 0;
    int round_error = 0;
    for (int i = 0; i < 16; ++i) {
      const int d0 = distance(p, i, colours[0]), d1 = distance(p, i, colours[1]);
      next |= static_cast<std::uint32_t>(d1 < d0) << i;
      round_error += d1 < d0 ? d1 : d0;
    }
    error = round_error;
    const bool settled = next == upper;
    upper = next;
    if (settled) break;
  }
  if (upper == 0 || upper == kAll) {
    colours[0] = colours[1] = all.mean();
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

struct Quadrant {
  int b[4], g[4], r[4];
};

// The best split of a quadrant's four pixels in two groups, tried in full;
// bit j of the result puts the quadrant's pixel j in the second group. The
// split with the least squared error about the group means is the one with
// the largest sum over groups of |sum|^2 / count, scaled here by 12.
int best_quadrant_split(const Quadrant& q) {
  constexpr int kScale[5] = {0, 12, 6, 4, 3};
  int best_mask = 0;
  std::int64_t best_score = -1;
  for (int mask = 0; mask < 16; mask += 2) {  // pixel 0 stays in the first group
    std::int64_t score = 0;
    for (int group = 0; group < 2; ++group) {
      int n = 0, sb = 0, sg = 0, sr = 0;
      for (int j = 0; j < 4; ++j) {
        if ((mask >> j & 1) != group) continue;
        ++n, sb += q.b[j], sg += q.g[j], sr += q.r[j];
      }
      score += static_cast<std::int64_t>(kScale[n]) * (sb * sb + sg * sg + sr * sr);
    }
    if (score > best_score) best_score = score, best_mask = mask;
  }
  return best_mask;
}

Quantised quadrant_mean(const Quadrant& q, int mask, int group) {
  Sums s;
  for (int j = 0; j < 4; ++j) {
    if ((mask >> j & 1) != group) continue;
    s.b += q.b[j], s.g += q.g[j], s.r += q.r[j], ++s.n;
  }
  return s.mean();
}

void code_eight_colour(const Planar& p, CodedBlock& out) {
  std::uint32_t flags = 0;
  std::int64_t error = 0;
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    const int(&index)[4] = kQuadrant[quadrant];
    Quadrant q;
    for (int j = 0; j < 4; ++j) q.b[j] = p.b[index[j]], q.g[j] = p.g[index[j]], q.r[j] = p.r[index[j]];
    const int mask = best_quadrant_split(q);
    Quantised colours[2];
    colours[0] = quadrant_mean(q, mask, 0);
    colours[1] = mask ? quadrant_mean(q, mask, 1) : colours[0];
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

bool one_colour(const BlockPixels pixels) {
  bool same = true;
  for (int i = 1; i < 16; ++i) same &= pixels[i] == pixels[0];
  return same;
}

}  // namespace

void code_block(const BlockPixels pixels, std::int64_t error_per_byte, CodedBlock& out) {
  // Most of a screen is flat; its blocks need neither sums nor a search.
  if (one_colour(pixels)) {
    const Planar p = split_channels(pixels);
    return code_fill(p, {p.b[0] * 16, p.g[0] * 16, p.r[0] * 16, 16}, out);
  }
  const Planar p = split_channels(pixels);
  const Sums all = sum_all(p);
  code_fill(p, all, out);
  // Each dearer mode costs more bytes; try it only if its saving could pay for them.
  if (out.error <= error_per_byte * (kTwoColourBytes - out.size_bytes)) return;
  CodedBlock candidate;
  code_two_colour(p, all, candidate);
  if (cost(candidate, error_per_byte) < cost(out, error_per_byte)) out = candidate;
  if (cost(out, error_per_byte) <= error_per_byte * kEightColourBytes) return;
  code_eight_colour(p, candidate);
  if (cost(candidate, error_per_byte) < cost(out, error_per_byte)) out = candidate;
}

std::int64_t block_error(const BlockPixels a, const BlockPixels b) {
  // At most 16 * 3 * 255^2: fits 32 bits, which lets the loop vectorise.
  std::int32_t error = 0;
  const auto* x = reinterpret_cast<const std::uint8_t*>(a);
  const auto* y = reinterpret_cast<const std::uint8_t*>(b);
  for (int i = 0; i < 64; ++i) {
    const int d = x[i] - y[i];
    error += d * d;
  }
  return error;
}

}  // namespace corvalen::msvideo1
