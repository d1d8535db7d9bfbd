#include "capture/video/bgrx_to_yuv420.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define CORVALEN_HAS_AVX2_PATH 1
#endif

namespace corvalen::video {

namespace {

constexpr int kFractionBits = 15;

constexpr std::int16_t coefficient(double value) {
  return static_cast<std::int16_t>(value * (1 << kFractionBits) + (value < 0 ? -0.5 : 0.5));
}

// BT.601: luma weights 0.299, 0.587, 0.114, squeezed into 16..235 for luma
// and 16..240 for chroma.
constexpr double kLumaScale = 219.0 / 255.0;
constexpr double kChromaScale = 224.0 / 255.0;
constexpr std::int16_t kYR = coefficient(0.299 * kLumaScale);
constexpr std::int16_t kYG = coefficient(0.587 * kLumaScale);
constexpr std::int16_t kYB = coefficient(0.114 * kLumaScale);
constexpr std::int16_t kUR = coefficient(-0.299 / 1.772 * kChromaScale);
constexpr std::int16_t kUG = coefficient(-0.587 / 1.772 * kChromaScale);
constexpr std::int16_t kUB = coefficient(0.5 * kChromaScale);
constexpr std::int16_t kVR = coefficient(0.5 * kChromaScale);
constexpr std::int16_t kVG = coefficient(-0.587 / 1.402 * kChromaScale);
constexpr std::int16_t kVB = coefficient(-0.114 / 1.402 * kChromaScale);

constexpr std::int16_t kLumaRounding = 1 << (kFractionBits - 1);
// Chroma is computed from the sum of four pixels: two bits more to shed.
constexpr int kChromaShift = kFractionBits + 2;
constexpr std::int32_t kChromaOffset = (128 << kChromaShift) + (1 << (kChromaShift - 1));

struct Channels {
  int blue, green, red;
};

Channels channels_at(const std::uint8_t* row, int x) {
  const std::uint8_t* pixel = row + 4 * static_cast<std::ptrdiff_t>(x);
  return {pixel[0], pixel[1], pixel[2]};
}

std::uint8_t luma(Channels c) {
  return static_cast<std::uint8_t>(((c.blue * kYB + c.green * kYG + c.red * kYR + kLumaRounding) >> kFractionBits) +
                                   16);
}

std::uint8_t chroma(Channels sum, std::int16_t for_red, std::int16_t for_green, std::int16_t for_blue) {
  const int value = (sum.blue * for_blue + sum.green * for_green + sum.red * for_red + kChromaOffset) >> kChromaShift;
  return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

struct RowPair {
  const std::uint8_t* upper;
  const std::uint8_t* lower;  // the upper row again when the picture ends on an odd row
  std::uint8_t* upper_y;
  std::uint8_t* lower_y;  // null when there is no lower row
  std::uint8_t* u;
  std::uint8_t* v;
};

// Columns from `first` (even) to the end, one 2x2 block at a time.
void convert_pair_scalar(const RowPair& rows, int first, int width) {
  for (int x = first; x < width; x += 2) {
    const int right = std::min(x + 1, width - 1);
    const Channels block[4] = {channels_at(rows.upper, x), channels_at(rows.upper, right), channels_at(rows.lower, x),
                               channels_at(rows.lower, right)};
    rows.upper_y[x] = luma(block[0]);
    if (x + 1 < width) rows.upper_y[x + 1] = luma(block[1]);
    if (rows.lower_y != nullptr) {
      rows.lower_y[x] = luma(block[2]);
      if (x + 1 < width) rows.lower_y[x + 1] = luma(block[3]);
    }
    Channels sum{0, 0, 0};
    for (const Channels& c : block) sum = {sum.blue + c.blue, sum.green + c.green, sum.red + c.red};
    rows.u[x / 2] = chroma(sum, kUR, kUG, kUB);
    rows.v[x / 2] = chroma(sum, kVR, kVG, kVB);
  }
}

#if defined(__SSE2__)

// Two 16-bit lanes (low, high) repeated: the second operand of pmaddwd.
__m128i lane_pair(std::int16_t low, std::int16_t high) {
  return _mm_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16 |
                                         static_cast<std::uint16_t>(low)));
}

// Eight pixels' channels as 16-bit lanes.
struct Lanes {
  __m128i blue, green, red;
};

Lanes load_lanes(const std::uint8_t* pixels) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16));
  const __m128i byte = _mm_set1_epi32(0xFF);
  const auto channel = [&](int shift) {
    return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(first, shift), byte),
                           _mm_and_si128(_mm_srli_epi32(second, shift), byte));
  };
  return {channel(0), channel(8), channel(16)};
}

// a*ca + b*cb + c*cc + offset per lane, the products summed in 32 bits and
// shifted down: the same sums as the scalar path.
__m128i weigh(__m128i a, __m128i b, __m128i c, std::int16_t ca, std::int16_t cb, std::int16_t cc,
              std::int16_t small_offset, std::int32_t offset, int shift) {
  const __m128i ab = lane_pair(ca, cb);
  const __m128i c1 = lane_pair(cc, small_offset);
  const __m128i one = _mm_set1_epi16(1);
  const __m128i wide = _mm_set1_epi32(offset);
  const auto half = [&](__m128i ab_lanes, __m128i c_lanes) {
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(ab_lanes, ab), _mm_madd_epi16(c_lanes, c1));
    return _mm_srai_epi32(_mm_add_epi32(sum, wide), shift);
  };
  const __m128i low = half(_mm_unpacklo_epi16(a, b), _mm_unpacklo_epi16(c, one));
  const __m128i high = half(_mm_unpackhi_epi16(a, b), _mm_unpackhi_epi16(c, one));
  return _mm_packs_epi32(low, high);
}

__m128i luma_lanes(const Lanes& p) {
  return _mm_add_epi16(weigh(p.blue, p.green, p.red, kYB, kYG, kYR, kLumaRounding, 0, kFractionBits),
                       _mm_set1_epi16(16));
}

// Sums of 2x2 blocks: eight pixels of two rows give four sums.
__m128i block_sums(__m128i upper, __m128i lower) {
  return _mm_madd_epi16(_mm_add_epi16(upper, lower), _mm_set1_epi16(1));
}

// Sixteen columns of both rows at `x`.
void convert_block(const RowPair& rows, int x) {
  const std::ptrdiff_t offset = 4 * static_cast<std::ptrdiff_t>(x);
  const Lanes upper[2] = {load_lanes(rows.upper + offset), load_lanes(rows.upper + offset + 32)};
  const Lanes lower[2] = {load_lanes(rows.lower + offset), load_lanes(rows.lower + offset + 32)};
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.upper_y + x),
                   _mm_packus_epi16(luma_lanes(upper[0]), luma_lanes(upper[1])));
  if (rows.lower_y != nullptr) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.lower_y + x),
                     _mm_packus_epi16(luma_lanes(lower[0]), luma_lanes(lower[1])));
  }
  const auto sums = [&](__m128i Lanes::*channel) {
    return _mm_packs_epi32(block_sums(upper[0].*channel, lower[0].*channel),
                           block_sums(upper[1].*channel, lower[1].*channel));
  };
  const __m128i blue = sums(&Lanes::blue);
  const __m128i green = sums(&Lanes::green);
  const __m128i red = sums(&Lanes::red);
  const __m128i u = weigh(blue, green, red, kUB, kUG, kUR, 0, kChromaOffset, kChromaShift);
  const __m128i v = weigh(blue, green, red, kVB, kVG, kVR, 0, kChromaOffset, kChromaShift);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.u + x / 2), _mm_packus_epi16(u, u));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.v + x / 2), _mm_packus_epi16(v, v));
}

#endif

#if defined(CORVALEN_HAS_AVX2_PATH)

// The same sums over 32 columns with AVX2, chosen where the processor has
// it. Each pixel's channels stay where they lie in its 32 bits: masked
// into the 16-bit halves (blue, red) and (green, a constant), one
// multiply-add each weighs them, with no unpacking into channel planes.
// The constant half carries the luma's rounding and offset. A chroma
// sample is the weighed sum of its column pairs, added across with hadd.
// AVX2 packs and adds across within each 128-bit half, so each result is
// put back in column order by a permute.
#define CORVALEN_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Pixel halves (blue, red) and (green, kLumaConstant).
struct Halves {
  __m256i blue_red, green_constant;
};

// Times kLumaRounding, the luma's rounding and its offset of 16.
constexpr int kLumaConstant = 33;
static_assert(kLumaConstant * kLumaRounding == kLumaRounding + (16 << kFractionBits));

CORVALEN_AVX2 Halves halves(const std::uint8_t* pixels) {
  const __m256i bgrx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
  return {_mm256_and_si256(bgrx, _mm256_set1_epi32(0x00FF00FF)),
          _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(bgrx, 8), _mm256_set1_epi32(0xFF)),
                          _mm256_set1_epi32(kLumaConstant << 16))};
}

CORVALEN_AVX2 __m256i pair_256(std::int16_t low, std::int16_t high) {
  return _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16 |
                                            static_cast<std::uint16_t>(low)));
}

// Eight pixels' luma, one 32-bit lane each.
CORVALEN_AVX2 __m256i luma_256(const Halves& h) {
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(h.blue_red, pair_256(kYB, kYR)),
                                       _mm256_madd_epi16(h.green_constant, pair_256(kYG, kLumaRounding)));
  return _mm256_srli_epi32(sum, kFractionBits);
}

// Four vectors of eight 32-bit values from 0 to 255 to 32 bytes in order.
CORVALEN_AVX2 __m256i bytes_in_order(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i packed = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
  return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The chroma samples of eight columns pairs (two vectors of two rows'
// halves summed), 32-bit, in order.
CORVALEN_AVX2 __m256i chroma_256(const Halves (&columns)[2], std::int16_t for_red, std::int16_t for_green,
                                 std::int16_t for_blue) {
  const auto weigh = [&](const Halves& h) __attribute__((target("avx2"), always_inline)) {
    // The constant half is weighed 0: the offset is added once to the sum.
    return _mm256_add_epi32(_mm256_madd_epi16(h.blue_red, pair_256(for_blue, for_red)),
                            _mm256_madd_epi16(h.green_constant, pair_256(for_green, 0)));
  };
  const __m256i sums = _mm256_permute4x64_epi64(_mm256_hadd_epi32(weigh(columns[0]), weigh(columns[1])), 0xD8);
  return _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(kChromaOffset)), kChromaShift);
}

// Sixteen 32-bit values from 0 to 255 (clamped) to 16 bytes in order.
CORVALEN_AVX2 __m128i chroma_bytes(__m256i low, __m256i high) {
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
  return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// Thirty-two columns of both rows at `x`.
__attribute__((target("avx2"))) void convert_block_256(const RowPair& rows, int x) {
  const std::ptrdiff_t offset = 4 * static_cast<std::ptrdiff_t>(x);
  Halves upper[4], lower[4];
  for (std::ptrdiff_t i = 0; i < 4; ++i) {
    upper[i] = halves(rows.upper + offset + 32 * i);
    lower[i] = halves(rows.lower + offset + 32 * i);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows.upper_y + x),
                      bytes_in_order(luma_256(upper[0]), luma_256(upper[1]), luma_256(upper[2]), luma_256(upper[3])));
  if (rows.lower_y != nullptr) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows.lower_y + x),
                        bytes_in_order(luma_256(lower[0]), luma_256(lower[1]), luma_256(lower[2]), luma_256(lower[3])));
  }
  // Both rows' halves summed: each half at most 510, as 16 bits allow.
  Halves both[4];
  for (int i = 0; i < 4; ++i) {
    both[i] = {_mm256_add_epi16(upper[i].blue_red, lower[i].blue_red),
               _mm256_add_epi16(upper[i].green_constant, lower[i].green_constant)};
  }
  const Halves first[2] = {both[0], both[1]}, second[2] = {both[2], both[3]};
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.u + x / 2),
                   chroma_bytes(chroma_256(first, kUR, kUG, kUB), chroma_256(second, kUR, kUG, kUB)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.v + x / 2),
                   chroma_bytes(chroma_256(first, kVR, kVG, kVB), chroma_256(second, kVR, kVG, kVB)));
}

#endif

enum class Path { kScalar, kSse2, kAvx2 };

template <Path kPath>
void convert_rows(const RowPair& rows, int width) {
  int x = 0;
#if defined(CORVALEN_HAS_AVX2_PATH)
  if constexpr (kPath == Path::kAvx2) {
    for (; x + 32 <= width; x += 32) convert_block_256(rows, x);
  }
#endif
#if defined(__SSE2__)
  if constexpr (kPath != Path::kScalar) {
    for (; x + 16 <= width; x += 16) convert_block(rows, x);
  }
#endif
  convert_pair_scalar(rows, x, width);
}

template <Path kPath>
void convert(const std::uint8_t* top_row, std::ptrdiff_t stride_bytes, int width, int height, const Yuv420Planes& out) {
  for (int y = 0; y < height; y += 2) {
    const bool has_lower = y + 1 < height;
    const std::uint8_t* upper = top_row + stride_bytes * y;
    const RowPair rows{upper,
                       has_lower ? upper + stride_bytes : upper,
                       out.y + out.y_stride * y,
                       has_lower ? out.y + out.y_stride * (y + 1) : nullptr,
                       out.u + out.u_stride * (y / 2),
                       out.v + out.v_stride * (y / 2)};
    convert_rows<kPath>(rows, width);
  }
}

bool has_avx2() {
#if defined(CORVALEN_HAS_AVX2_PATH)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

}  // namespace

void bgrx_to_yuv420(const std::uint8_t* top_row, std::ptrdiff_t stride_bytes, int width, int height,
                    const Yuv420Planes& out) {
  if (has_avx2()) {
    convert<Path::kAvx2>(top_row, stride_bytes, width, height, out);
  } else {
    convert<Path::kSse2>(top_row, stride_bytes, width, height, out);
  }
}

void bgrx_to_yuv420_sse2(const std::uint8_t* top_row, std::ptrdiff_t stride_bytes, int width, int height,
                         const Yuv420Planes& out) {
  convert<Path::kSse2>(top_row, stride_bytes, width, height, out);
}

void bgrx_to_yuv420_reference(const std::uint8_t* top_row, std::ptrdiff_t stride_bytes, int width, int height,
                              const Yuv420Planes& out) {
  convert<Path::kScalar>(top_row, stride_bytes, width, height, out);
}

}  // namespace corvalen::video
