#include "capture/msvideo1/block_coder.h"

#include <algorithm>
#include <array>
#include <utility>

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

// A colour as the decoder shows it, with its 5-5-5 code. Four whole words:
// copies of it move in the pieces it was written in, so that a load never
// waits on two narrower stores.
struct Quantised {
  int b = 0, g = 0, r = 0;
  std::uint32_t code = 0;
};

// This and the other small helpers the search calls for every block are
// inlined by force: GCC keeps them out of line, and the calls, with their
// results passed through memory, cost about 8 % of a frame.
[[gnu::always_inline]] inline Quantised quantise(int b, int g, int r) {
  const int lb = kLevel[b], lg = kLevel[g], lr = kLevel[r];
  return {widen(lb), widen(lg), widen(lr), static_cast<std::uint32_t>((lr << 10) | (lg << 5) | lb)};
}

int distance(const Planar& p, int i, const Quantised& q) {
  const int db = p.b[i] - q.b, dg = p.g[i] - q.g, dr = p.r[i] - q.r;
  return db * db + dg * dg + dr * dr;
}

// The low 16 bits of `value`, little-endian.
void put16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value & 0xFF);
  at[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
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

// Rounded division of a channel sum of n pixels (n 1..16) by n, without a
// divide: multiplying by ceil(2^16 / n) and shifting back is exact for sums
// this small (below 2^16 / 16).
constexpr std::array<std::uint32_t, 17> kReciprocal = [] {
  std::array<std::uint32_t, 17> table{};
  for (std::uint32_t n = 1; n <= 16; ++n) table[n] = ((1u << 16) + n - 1) / n;
  return table;
}();

int divide(int sum, int n) {
  return static_cast<int>((static_cast<std::uint32_t>(sum + n / 2) * kReciprocal[static_cast<std::size_t>(n)]) >> 16);
}

struct Sums {
  int b = 0, g = 0, r = 0, n = 0;
  int squares = 0;  // sum of the squared channels, where asked for
  Quantised mean() const { return quantise(divide(b, n), divide(g, n), divide(r, n)); }
  Sums operator-(const Sums& other) const { return {b - other.b, g - other.g, r - other.r, n - other.n}; }
};

Sums sum_all(const Planar& p, const BlockPixels pixels) {
  Sums s{0, 0, 0, 16};
  for (int i = 0; i < 16; ++i) s.b += p.b[i], s.g += p.g[i], s.r += p.r[i];
  // Squares over the bytes (the X bytes are zero): this form vectorises.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(pixels);
  for (int k = 0; k < 64; ++k) s.squares += bytes[k] * bytes[k];
  return s;
}

// Squared error of showing the pixels summed in `s` as colour `c`, less the
// sum of their squares: -2 c.S + n |c|^2.
int error_beyond_squares(const Sums& s, const Quantised& c) {
  return s.n * (c.b * c.b + c.g * c.g + c.r * c.r) - 2 * (c.b * s.b + c.g * s.g + c.r * s.r);
}

// A choice of pixels: -1 (all bits set) for a chosen pixel, else 0. Lanes
// rather than bits, so that the loops over them vectorise.
using Selection = int[16];

[[gnu::always_inline]] inline Sums sum_of(const Planar& p, const Selection& chosen) {
  Sums s;
  for (int i = 0; i < 16; ++i) {
    s.b += p.b[i] & chosen[i], s.g += p.g[i] & chosen[i], s.r += p.r[i] & chosen[i], s.n -= chosen[i];
  }
  return s;
}

bool same_selection(const Selection& a, const Selection& b) {
  int differ = 0;
  for (int i = 0; i < 16; ++i) differ |= a[i] ^ b[i];
  return differ == 0;
}

std::uint32_t selection_bits(const Selection& chosen) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= static_cast<std::uint32_t>(chosen[i] & 1) << i;
  return bits;
}

[[gnu::always_inline]] inline void code_fill(const Sums& all, CodedBlock& out) {
  const Quantised q = quantise((all.b + 8) >> 4, (all.g + 8) >> 4, (all.r + 8) >> 4);
  out.error = all.squares + error_beyond_squares(all, q);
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

void channel_range(const int (&channel)[16], int& lo, int& hi) {
  lo = 255, hi = 0;
  for (int i = 0; i < 16; ++i) lo = std::min(lo, channel[i]), hi = std::max(hi, channel[i]);
}

// First split of a block in two: across the middle of its widest channel.
void first_split(const Planar& p, Selection& upper) {
  int lo[3], hi[3];
  channel_range(p.b, lo[0], hi[0]);
  channel_range(p.g, lo[1], hi[1]);
  channel_range(p.r, lo[2], hi[2]);
  int widest = 0;
  for (int c = 1; c < 3; ++c) {
    if (hi[c] - lo[c] > hi[widest] - lo[widest]) widest = c;
  }
  const int(&channel)[16] = widest == 0 ? p.b : widest == 1 ? p.g : p.r;
  const int middle = lo[widest] + hi[widest];
  for (int i = 0; i < 16; ++i) upper[i] = -static_cast<int>(2 * channel[i] > middle);
}

// The pixels nearer the second colour than the first: |p - c1|^2 < |p - c0|^2
// is 2 p.(c1 - c0) > |c1|^2 - |c0|^2, one product a pixel.
void nearer_second(const Planar& p, const Quantised (&c)[2], Selection& second) {
  const int db = c[1].b - c[0].b, dg = c[1].g - c[0].g, dr = c[1].r - c[0].r;
  const int bound =
      (c[1].b * c[1].b + c[1].g * c[1].g + c[1].r * c[1].r) - (c[0].b * c[0].b + c[0].g * c[0].g + c[0].r * c[0].r);
  for (int i = 0; i < 16; ++i) {
    second[i] = -static_cast<int>(2 * (p.b[i] * db + p.g[i] * dg + p.r[i] * dr) > bound);
  }
}

void code_two_colour(const Planar& p, const Sums& all, CodedBlock& out) {
  constexpr std::uint32_t kAll = 0xFFFF;
  Selection upper, next;
  first_split(p, upper);
  Sums upper_sums = sum_of(p, upper);
  Quantised colours[2];
  int error = 0;
  // Two rounds of moving each pixel to the nearer of the two colours.
  for (int round = 0; round < 2; ++round) {
    if (upper_sums.n == 0 || upper_sums.n == 16) break;
    colours[0] = (all - upper_sums).mean();
    colours[1] = upper_sums.mean();
    nearer_second(p, colours, next);
    const Sums next_sums = sum_of(p, next);
    error =
        all.squares + error_beyond_squares(all - next_sums, colours[0]) + error_beyond_squares(next_sums, colours[1]);
    const bool settled = same_selection(next, upper);
    std::copy(std::begin(next), std::end(next), std::begin(upper));
    upper_sums = next_sums;
    if (settled) break;
  }
  std::uint32_t bits = selection_bits(upper);
  if (upper_sums.n == 0 || upper_sums.n == 16) {
    colours[0] = colours[1] = all.mean();
    bits = 0;
    error = all.squares + error_beyond_squares(all, colours[0]);
  }
  // The top-right pixel's flag must be 0 (a set top bit would start another
  // code), and flag 0 selects the second colour.
  const int last = static_cast<int>(bits >> 15 & 1);
  const std::uint32_t flags = (bits ^ (last ? kAll : 0)) & kAll;
  out.error = error;
  out.size_bytes = kTwoColourBytes;
  put16(out.bytes, flags);
  put16(out.bytes + 2, colours[1 - last].code);
  put16(out.bytes + 4, colours[last].code);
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
    }
    std::uint32_t first = colours[1 - last].code;
    if (quadrant == 0) first |= 0x8000;  // marks the eight-colour form
    put16(out.bytes + 2 + std::ptrdiff_t{4} * quadrant, first);
    put16(out.bytes + 4 + std::ptrdiff_t{4} * quadrant, colours[last].code);
  }
  out.error = error;
  out.size_bytes = kEightColourBytes;
  put16(out.bytes, flags);
}

std::int64_t cost(const CodedBlock& block, std::int64_t error_per_byte) {
  return block.error + error_per_byte * block.size_bytes;
}

bool one_colour(const BlockPixels pixels) {
  bool same = true;
  for (int i = 0; i < 16; ++i) same &= pixels[i] == pixels[0];
  return same;
}

}  // namespace

bool code_block(const BlockPixels pixels, std::int64_t error_per_byte, std::int64_t skip_error, CodedBlock& out) {
  // Every code costs at least a one-colour block.
  if (skip_error <= error_per_byte * kFillBytes) return false;
  const Planar p = split_channels(pixels);
  // Most of a screen is flat; its blocks need no search.
  if (one_colour(pixels)) {
    code_fill({p.b[0] * 16, p.g[0] * 16, p.r[0] * 16, 16}, out);
    return skip_error > cost(out, error_per_byte);
  }
  const Sums all = sum_all(p, pixels);
  code_fill(all, out);
  // Each dearer mode costs more bytes: try it only if its saving could pay
  // for them, and while skipping could still lose to it. A candidate is
  // coded where the best so far is not, rather than copied over it: its
  // bytes were just stored in pieces, and a wide copy would wait on them.
  std::int64_t best = cost(out, error_per_byte);
  if (skip_error <= std::min(best, error_per_byte * kTwoColourBytes)) return false;
  if (out.error <= error_per_byte * (kTwoColourBytes - out.size_bytes)) return skip_error > best;
  CodedBlock spare;
  CodedBlock* chosen = &out;
  CodedBlock* candidate = &spare;
  code_two_colour(p, all, *candidate);
  if (cost(*candidate, error_per_byte) < best) std::swap(chosen, candidate), best = cost(*chosen, error_per_byte);
  if (skip_error > std::min(best, error_per_byte * kEightColourBytes) && best > error_per_byte * kEightColourBytes) {
    code_eight_colour(p, *candidate);
    if (cost(*candidate, error_per_byte) < best) std::swap(chosen, candidate), best = cost(*chosen, error_per_byte);
  }
  if (skip_error <= best) return false;
  if (chosen != &out) out = *chosen;
  return true;
}

std::uint32_t widened(std::uint16_t code) {
  return static_cast<std::uint32_t>(widen(code >> 10 & 31) << 16 | widen(code >> 5 & 31) << 8 | widen(code & 31));
}

void shown_pixels(const CodedBlock& block, BlockPixels out) {
  const auto word = [&](int at) { return static_cast<std::uint16_t>(block.bytes[at] | block.bytes[at + 1] << 8); };
  const std::uint16_t first = word(0);
  if (first & 0x8000) {
    std::fill(out, out + 16, widened(first));
    return;
  }
  std::uint32_t colours[8];
  const bool eight = word(2) & 0x8000;
  for (int c = 0; c < (eight ? 8 : 2); ++c) colours[c] = widened(word(2 + 2 * c));
  for (int i = 0; i < 16; ++i) {
    // A set flag picks the first colour of the pair: the block's, or the quadrant's.
    const int pair = eight ? 4 * (i / 8) + 2 * ((i % 4) / 2) : 0;
    out[i] = colours[pair + ((first >> i & 1) ^ 1)];
  }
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
