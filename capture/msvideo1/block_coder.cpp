#include "capture/msvideo1/block_coder.h"

#include <algorithm>
#include <array>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

// A mode's result before its bytes are written: a choice among modes writes
// only the one chosen, once. A block written in pieces and then copied
// whole would wait on the pieces.
struct Fill {
  std::uint32_t code = 0;  // 5-5-5
  int error = 0;
  // A one-colour code with red level 1 would read as a skip code, so such a
  // colour goes out as a two-colour block of one colour.
  int size_bytes() const { return (code >> 10) == 1 ? kTwoColourBytes : kFillBytes; }
  std::int64_t cost(std::int64_t error_per_byte) const { return error + error_per_byte * size_bytes(); }
};

struct TwoColour {
  std::uint32_t bits = 0;  // bit i set: pixel i takes the second colour
  std::uint32_t first_code = 0, second_code = 0;
  int error = 0;
};

[[gnu::always_inline]] inline void write_fill(const Fill& fill, CodedBlock& out) {
  out.error = fill.error;
  out.size_bytes = fill.size_bytes();
  if (out.size_bytes == kFillBytes) {
    put16(out.bytes, fill.code | 0x8000);
    return;
  }
  put16(out.bytes, 0);
  put16(out.bytes + 2, fill.code);
  put16(out.bytes + 4, fill.code);
}

[[gnu::always_inline]] inline void write_two_colour(const TwoColour& two, CodedBlock& out) {
  constexpr std::uint32_t kAll = 0xFFFF;
  // The top-right pixel's flag must be 0 (a set top bit would start another
  // code), and flag 0 selects the second colour.
  const bool last = (two.bits >> 15 & 1) != 0;
  const std::uint32_t flags = (two.bits ^ (last ? kAll : 0)) & kAll;
  out.error = two.error;
  out.size_bytes = kTwoColourBytes;
  put16(out.bytes, flags);
  put16(out.bytes + 2, last ? two.first_code : two.second_code);
  put16(out.bytes + 4, last ? two.second_code : two.first_code);
}

[[gnu::always_inline]] inline Fill search_fill(const Sums& all) {
  const Quantised q = quantise((all.b + 8) >> 4, (all.g + 8) >> 4, (all.r + 8) >> 4);
  return {q.code, all.squares + error_beyond_squares(all, q)};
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

TwoColour search_two_colour(const Planar& p, const Sums& all) {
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
  return {bits, colours[0].code, colours[1].code, error};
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

// Chooses among skipping and the modes, and writes the one chosen into
// `out`; false, with `out` unfinished, for a skip. `search_two` finds the
// two-colour code and `code_eight` writes the eight-colour one into the
// block it is given, when asked.
template <typename SearchTwo, typename CodeEight>
[[gnu::always_inline]] inline bool choose_mode(std::int64_t error_per_byte, std::int64_t skip_error, const Fill& fill,
                                               SearchTwo&& search_two, CodeEight&& code_eight, CodedBlock& out) {
  // Each dearer mode costs more bytes: try it only if its saving could pay
  // for them, and while skipping could still lose to it.
  std::int64_t best = fill.cost(error_per_byte);
  if (skip_error <= std::min(best, error_per_byte * kTwoColourBytes)) return false;
  if (fill.error > error_per_byte * (kTwoColourBytes - fill.size_bytes())) {
    const TwoColour two = search_two();
    const std::int64_t two_cost = two.error + error_per_byte * kTwoColourBytes;
    const bool two_wins = two_cost < best;
    if (two_wins) best = two_cost;
    if (skip_error > std::min(best, error_per_byte * kEightColourBytes) && best > error_per_byte * kEightColourBytes) {
      code_eight(out);
      if (cost(out, error_per_byte) < best) return skip_error > cost(out, error_per_byte);
    }
    if (skip_error <= best) return false;
    if (two_wins) {
      write_two_colour(two, out);
      return true;
    }
  }
  if (skip_error <= best) return false;
  write_fill(fill, out);
  return true;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define CORVALEN_BLOCKS_AVX2 1
#define CORVALEN_AVX2 __attribute__((target("avx2")))

// The search for eight blocks at once, one block a 32-bit lane: the fill and
// the two-colour search with the same sums as the code above, but with no
// sum across a block's pixels, which was most of a block's time there.
// Lanes run through both rounds; a lane that would have stopped keeps what
// it had.

struct Lanes {
  __m256i b, g, r;
};

struct LaneColour {
  __m256i b, g, r, code;
};

struct LaneSums {
  __m256i b, g, r, n;
};

CORVALEN_AVX2 inline __m256i mul(__m256i a, __m256i b) {
  return _mm256_mullo_epi32(a, b);
}

CORVALEN_AVX2 inline __m256i add(__m256i a, __m256i b) {
  return _mm256_add_epi32(a, b);
}

CORVALEN_AVX2 inline __m256i sub(__m256i a, __m256i b) {
  return _mm256_sub_epi32(a, b);
}

CORVALEN_AVX2 inline __m256i pick(__m256i if_clear, __m256i if_set, __m256i mask) {
  return _mm256_blendv_epi8(if_clear, if_set, mask);
}

CORVALEN_AVX2 inline __m256i widen_lanes(__m256i level) {
  return _mm256_or_si256(_mm256_slli_epi32(level, 3), _mm256_srli_epi32(level, 2));
}

// Gathers from tables are slow on many processors: the nearest level is
// (31 v + 131) >> 8 for every 8-bit v, and a rounded mean a float division.
CORVALEN_AVX2 inline __m256i level_lanes(__m256i value) {
  return _mm256_srli_epi32(add(sub(_mm256_slli_epi32(value, 5), value), _mm256_set1_epi32(131)), 8);
}

CORVALEN_AVX2 inline LaneColour quantise_lanes(__m256i b, __m256i g, __m256i r) {
  const __m256i lb = level_lanes(b), lg = level_lanes(g), lr = level_lanes(r);
  const __m256i code = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(lr, 10), _mm256_slli_epi32(lg, 5)), lb);
  return {widen_lanes(lb), widen_lanes(lg), widen_lanes(lr), code};
}

// divide(): the quotient of integers below 2^13 is exact in floats, and so
// is its floor.
CORVALEN_AVX2 inline __m256i divide_lanes(__m256i sum, __m256i n, __m256 n_float) {
  const __m256i rounded = add(sum, _mm256_srli_epi32(n, 1));
  return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(rounded), n_float));
}

CORVALEN_AVX2 inline LaneColour mean_lanes(const LaneSums& s) {
  const __m256 n_float = _mm256_cvtepi32_ps(s.n);
  return quantise_lanes(divide_lanes(s.b, s.n, n_float), divide_lanes(s.g, s.n, n_float),
                        divide_lanes(s.r, s.n, n_float));
}

CORVALEN_AVX2 inline __m256i dot(const LaneColour& c, __m256i b, __m256i g, __m256i r) {
  return add(add(mul(c.b, b), mul(c.g, g)), mul(c.r, r));
}

CORVALEN_AVX2 inline __m256i error_beyond_squares_lanes(const LaneSums& s, const LaneColour& c) {
  return sub(mul(s.n, dot(c, c.b, c.g, c.r)), _mm256_slli_epi32(dot(c, s.b, s.g, s.r), 1));
}

CORVALEN_AVX2 inline LaneSums sum_of_lanes(const Lanes (&p)[16], const __m256i (&chosen)[16]) {
  LaneSums s{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  for (int i = 0; i < 16; ++i) {
    s.b = add(s.b, _mm256_and_si256(p[i].b, chosen[i]));
    s.g = add(s.g, _mm256_and_si256(p[i].g, chosen[i]));
    s.r = add(s.r, _mm256_and_si256(p[i].r, chosen[i]));
    s.n = sub(s.n, chosen[i]);
  }
  return s;
}

CORVALEN_AVX2 inline LaneSums minus(const LaneSums& a, const LaneSums& b) {
  return {sub(a.b, b.b), sub(a.g, b.g), sub(a.r, b.r), sub(a.n, b.n)};
}

// What search_fill() and search_two_colour() find, for each lane.
struct LaneResults {
  alignas(32) std::int32_t fill_code[kBatchBlocks];
  alignas(32) std::int32_t fill_error[kBatchBlocks];
  alignas(32) std::int32_t two_bits[kBatchBlocks];
  alignas(32) std::int32_t two_first[kBatchBlocks];
  alignas(32) std::int32_t two_second[kBatchBlocks];
  alignas(32) std::int32_t two_error[kBatchBlocks];
};

// Pixel `first` + i of the eight blocks into lane k of out[i], i 0..7.
CORVALEN_AVX2 inline void transpose(const BlockPixels* blocks, int first, __m256i* out) {
  __m256i row[8], pair[8], quad[8];
  for (int k = 0; k < 8; ++k) row[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks[k] + first));
  for (int k = 0; k < 8; k += 2) {
    pair[k] = _mm256_unpacklo_epi32(row[k], row[k + 1]);      // pixels 0, 1 | 4, 5 of blocks k, k + 1
    pair[k + 1] = _mm256_unpackhi_epi32(row[k], row[k + 1]);  // pixels 2, 3 | 6, 7
  }
  for (int k = 0; k < 8; k += 4) {
    quad[k] = _mm256_unpacklo_epi64(pair[k], pair[k + 2]);          // pixel 0 | 4 of blocks k..k + 3
    quad[k + 1] = _mm256_unpackhi_epi64(pair[k], pair[k + 2]);      // 1 | 5
    quad[k + 2] = _mm256_unpacklo_epi64(pair[k + 1], pair[k + 3]);  // 2 | 6
    quad[k + 3] = _mm256_unpackhi_epi64(pair[k + 1], pair[k + 3]);  // 3 | 7
  }
  for (int i = 0; i < 4; ++i) {
    out[i] = _mm256_permute2x128_si256(quad[i], quad[i + 4], 0x20);
    out[i + 4] = _mm256_permute2x128_si256(quad[i], quad[i + 4], 0x31);
  }
}

// Eight blocks' channels, sums and one-colour codes.
struct LaneBlocks {
  Lanes p[16];
  LaneSums all;
  __m256i squares;
  LaneColour fill;
  __m256i fill_error;
};

CORVALEN_AVX2 void fill_lanes(const BlockPixels* blocks, LaneBlocks& lanes, LaneResults& out) {
  const __m256i byte = _mm256_set1_epi32(0xFF);
  Lanes(&p)[16] = lanes.p;
  LaneSums& all = lanes.all;
  all = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_set1_epi32(16)};
  __m256i squares = _mm256_setzero_si256();
  __m256i pixels[16];
  transpose(blocks, 0, pixels);
  transpose(blocks, 8, pixels + 8);
  for (int i = 0; i < 16; ++i) {
    const __m256i pixel = pixels[i];
    p[i] = {_mm256_and_si256(pixel, byte), _mm256_and_si256(_mm256_srli_epi32(pixel, 8), byte),
            _mm256_and_si256(_mm256_srli_epi32(pixel, 16), byte)};
    all.b = add(all.b, p[i].b), all.g = add(all.g, p[i].g), all.r = add(all.r, p[i].r);
    // Channels below 2^15 with clear upper halves: one multiply-add squares two.
    squares = add(squares, add(_mm256_madd_epi16(p[i].b, p[i].b),
                               add(_mm256_madd_epi16(p[i].g, p[i].g), _mm256_madd_epi16(p[i].r, p[i].r))));
  }
  const __m256i eight = _mm256_set1_epi32(8);
  lanes.squares = squares;
  lanes.fill = quantise_lanes(_mm256_srli_epi32(add(all.b, eight), 4), _mm256_srli_epi32(add(all.g, eight), 4),
                              _mm256_srli_epi32(add(all.r, eight), 4));
  lanes.fill_error = add(squares, error_beyond_squares_lanes(all, lanes.fill));
  _mm256_store_si256(reinterpret_cast<__m256i*>(out.fill_code), lanes.fill.code);
  _mm256_store_si256(reinterpret_cast<__m256i*>(out.fill_error), lanes.fill_error);
}

CORVALEN_AVX2 void two_colour_lanes(const LaneBlocks& lanes, LaneResults& out) {
  const Lanes(&p)[16] = lanes.p;
  const LaneSums& all = lanes.all;
  const __m256i squares = lanes.squares;
  const LaneColour& fill = lanes.fill;
  const __m256i fill_error = lanes.fill_error;
  // First split: across the middle of the widest channel.
  __m256i lo[3], hi[3];
  for (int c = 0; c < 3; ++c) lo[c] = _mm256_set1_epi32(255), hi[c] = _mm256_setzero_si256();
  for (int i = 0; i < 16; ++i) {
    lo[0] = _mm256_min_epi32(lo[0], p[i].b), hi[0] = _mm256_max_epi32(hi[0], p[i].b);
    lo[1] = _mm256_min_epi32(lo[1], p[i].g), hi[1] = _mm256_max_epi32(hi[1], p[i].g);
    lo[2] = _mm256_min_epi32(lo[2], p[i].r), hi[2] = _mm256_max_epi32(hi[2], p[i].r);
  }
  const __m256i green_wider = _mm256_cmpgt_epi32(sub(hi[1], lo[1]), sub(hi[0], lo[0]));
  const __m256i widest_so_far = pick(sub(hi[0], lo[0]), sub(hi[1], lo[1]), green_wider);
  const __m256i red_wider = _mm256_cmpgt_epi32(sub(hi[2], lo[2]), widest_so_far);
  const __m256i middle = pick(pick(add(lo[0], hi[0]), add(lo[1], hi[1]), green_wider), add(lo[2], hi[2]), red_wider);
  __m256i upper[16];
  for (int i = 0; i < 16; ++i) {
    const __m256i channel = pick(pick(p[i].b, p[i].g, green_wider), p[i].r, red_wider);
    upper[i] = _mm256_cmpgt_epi32(_mm256_slli_epi32(channel, 1), middle);
  }
  LaneSums upper_sums = sum_of_lanes(p, upper);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i sixteen = _mm256_set1_epi32(16);
  const auto one_group = [&](const LaneSums& s) CORVALEN_AVX2 {
    return _mm256_or_si256(_mm256_cmpeq_epi32(s.n, zero), _mm256_cmpeq_epi32(s.n, sixteen));
  };
  LaneColour colours[2] = {{zero, zero, zero, zero}, {zero, zero, zero, zero}};
  __m256i error = zero;
  __m256i going = _mm256_set1_epi32(-1);
  for (int round = 0; round < 2; ++round) {
    const __m256i run = _mm256_andnot_si256(one_group(upper_sums), going);
    if (_mm256_testz_si256(run, run)) break;
    const LaneColour c0 = mean_lanes(minus(all, upper_sums));
    const LaneColour c1 = mean_lanes(upper_sums);
    const __m256i db = sub(c1.b, c0.b), dg = sub(c1.g, c0.g), dr = sub(c1.r, c0.r);
    const __m256i bound = sub(dot(c1, c1.b, c1.g, c1.r), dot(c0, c0.b, c0.g, c0.r));
    __m256i next[16];
    __m256i differ = zero;
    for (int i = 0; i < 16; ++i) {
      const __m256i product = add(add(mul(p[i].b, db), mul(p[i].g, dg)), mul(p[i].r, dr));
      next[i] = _mm256_cmpgt_epi32(_mm256_slli_epi32(product, 1), bound);
      differ = _mm256_or_si256(differ, _mm256_xor_si256(next[i], upper[i]));
      upper[i] = pick(upper[i], next[i], run);
    }
    const LaneSums next_sums = sum_of_lanes(p, next);
    const __m256i next_error = add(add(squares, error_beyond_squares_lanes(minus(all, next_sums), c0)),
                                   error_beyond_squares_lanes(next_sums, c1));
    error = pick(error, next_error, run);
    for (int k = 0; k < 2; ++k) {
      const LaneColour& c = k == 0 ? c0 : c1;
      colours[k] = {pick(colours[k].b, c.b, run), pick(colours[k].g, c.g, run), pick(colours[k].r, c.r, run),
                    pick(colours[k].code, c.code, run)};
    }
    upper_sums = {pick(upper_sums.b, next_sums.b, run), pick(upper_sums.g, next_sums.g, run),
                  pick(upper_sums.r, next_sums.r, run), pick(upper_sums.n, next_sums.n, run)};
    const __m256i settled = _mm256_cmpeq_epi32(differ, zero);
    going = _mm256_andnot_si256(settled, run);
  }
  // All pixels on one side: the block's mean for both colours, which is the fill.
  const __m256i single = one_group(upper_sums);
  __m256i bits = zero;
  for (int i = 0; i < 16; ++i) bits = _mm256_or_si256(bits, _mm256_and_si256(upper[i], _mm256_set1_epi32(1 << i)));
  _mm256_store_si256(reinterpret_cast<__m256i*>(out.two_bits), _mm256_andnot_si256(single, bits));
  _mm256_store_si256(reinterpret_cast<__m256i*>(out.two_first), pick(colours[0].code, fill.code, single));
  _mm256_store_si256(reinterpret_cast<__m256i*>(out.two_second), pick(colours[1].code, fill.code, single));
  _mm256_store_si256(reinterpret_cast<__m256i*>(out.two_error), pick(error, fill_error, single));
}

bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

#endif

}  // namespace

bool code_block(const BlockPixels pixels, std::int64_t error_per_byte, std::int64_t skip_error, CodedBlock& out) {
  // Every code costs at least a one-colour block.
  if (skip_error <= error_per_byte * kFillBytes) return false;
  const Planar p = split_channels(pixels);
  // Most of a screen is flat; its blocks need no search.
  if (one_colour(pixels)) {
    const int b = p.b[0], g = p.g[0], r = p.r[0];
    const Fill fill = search_fill({16 * b, 16 * g, 16 * r, 16, 16 * (b * b + g * g + r * r)});
    if (skip_error <= fill.cost(error_per_byte)) return false;
    write_fill(fill, out);
    return true;
  }
  const Sums all = sum_all(p, pixels);
  return choose_mode(
      error_per_byte, skip_error, search_fill(all), [&] { return search_two_colour(p, all); },
      [&](CodedBlock& eight) { code_eight_colour(p, eight); }, out);
}

void code_blocks(const BlockPixels* blocks, const std::int64_t* skip_errors, int count, std::int64_t error_per_byte,
                 CodedBlock* out, bool* coded) {
#if defined(CORVALEN_BLOCKS_AVX2)
  if (has_avx2()) {
    // A block that skipping already beats needs no search; the lanes run
    // when any block of the run needs them.
    bool any = false;
    for (int k = 0; k < count; ++k) any |= skip_errors[k] > error_per_byte * kFillBytes;
    if (!any) {
      std::fill(coded, coded + count, false);
      return;
    }
    // The two-colour search runs for a run of blocks when any of them
    // needs it: on a smooth screen, few do.
    LaneResults found;
    LaneBlocks lanes;
    fill_lanes(blocks, lanes, found);
    bool searched = false;
    for (int k = 0; k < count; ++k) {
      const std::int64_t skip_error = skip_errors[k];
      if (skip_error <= error_per_byte * kFillBytes) {
        coded[k] = false;
        continue;
      }
      const Fill fill{static_cast<std::uint32_t>(found.fill_code[k]), found.fill_error[k]};
      coded[k] = choose_mode(
          error_per_byte, skip_error, fill,
          [&] {
            if (!searched) two_colour_lanes(lanes, found), searched = true;
            return TwoColour{static_cast<std::uint32_t>(found.two_bits[k]),
                             static_cast<std::uint32_t>(found.two_first[k]),
                             static_cast<std::uint32_t>(found.two_second[k]), found.two_error[k]};
          },
          [&](CodedBlock& eight) { code_eight_colour(split_channels(blocks[k]), eight); }, out[k]);
    }
    return;
  }
#endif
  for (int k = 0; k < count; ++k) coded[k] = code_block(blocks[k], error_per_byte, skip_errors[k], out[k]);
}

std::uint32_t widened(std::uint16_t code) {
  return static_cast<std::uint32_t>(widen(code >> 10 & 31) << 16 | widen(code >> 5 & 31) << 8 | widen(code & 31));
}

void shown_pixels(const CodedBlock& block, BlockPixels out) {
  const auto word = [&](int at) { return static_cast<std::uint16_t>(block.bytes[at] | block.bytes[at + 1] << 8); };
  const std::uint16_t flags = word(0);
  if (flags & 0x8000) {
    std::fill(out, out + 16, widened(flags));
    return;
  }
  // A set flag picks the first colour of the pair: the block's, or the quadrant's.
  if (!(word(2) & 0x8000)) {
    // Without a branch a pixel, so that the loop vectorises.
    const std::uint32_t if_set = widened(word(2)), if_clear = widened(word(4)), differ = if_set ^ if_clear;
    for (int i = 0; i < 16; ++i) out[i] = if_clear ^ (differ & (0u - ((flags >> i) & 1u)));
    return;
  }
  std::uint32_t colours[8];
  for (int c = 0; c < 8; ++c) colours[c] = widened(word(2 + 2 * c));
  for (int i = 0; i < 16; ++i) {
    const int pair = 4 * (i / 8) + 2 * ((i % 4) / 2);
    out[i] = colours[pair + ((flags >> i & 1) ^ 1)];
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
