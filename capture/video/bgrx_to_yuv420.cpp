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
// it: half the instructions for a full-HD frame. AVX2 packs within each
// 128-bit half, so each pack is followed by a permute that puts the halves
// back in column order.
#define CORVALEN_AVX2 __attribute__((target("avx2")))

CORVALEN_AVX2 __m256i in_order(__m256i packed) {
  return _mm256_permute4x64_epi64(packed, 0xD8);  // quarters 0, 2, 1, 3
}

CORVALEN_AVX2 __m256i lane_pair_256(std::int16_t low, std::int16_t high) {
  return _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16 |
                                            static_cast<std::uint16_t>(low)));
}

struct Lanes256 {
  __m256i blue, green, red;  //< sixteen pixels' channels as 16-bit lanes, in column order
};

CORVALEN_AVX2 Lanes256 load_lanes_256(const std::uint8_t* pixels) {
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 32));
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const auto channel = [&](int shift) CORVALEN_AVX2 {
    return in_order(_mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(first, shift), byte),
                                       _mm256_and_si256(_mm256_srli_epi32(second, shift), byte)));
  };
  return {channel(0), channel(8), channel(16)};
}

// As weigh(): unpacking and packing within the same halves keeps the order.
CORVALEN_AVX2 __m256i weigh_256(__m256i a, __m256i b, __m256i c, std::int16_t ca, std::int16_t cb, std::int16_t cc,
                                std::int16_t small_offset, std::int32_t offset, int shift) {
  const __m256i ab = lane_pair_256(ca, cb);
  const __m256i c1 = lane_pair_256(cc, small_offset);
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i wide = _mm256_set1_epi32(offset);
  const __m128i count = _mm_cvtsi32_si128(shift);
  const auto half = [&](__m256i ab_lanes, __m256i c_lanes) CORVALEN_AVX2 {
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(ab_lanes, ab), _mm256_madd_epi16(c_lanes, c1));
    return _mm256_sra_epi32(_mm256_add_epi32(sum, wide), count);
  };
  const __m256i low = half(_mm256_unpacklo_epi16(a, b), _mm256_unpacklo_epi16(c, one));
  const __m256i high = half(_mm256_unpackhi_epi16(a, b), _mm256_unpackhi_epi16(c, one));
  return _mm256_packs_epi32(low, high);
}

CORVALEN_AVX2 __m256i luma_lanes_256(const Lanes256& p) {
  return _mm256_add_epi16(weigh_256(p.blue, p.green, p.red, kYB, kYG, kYR, kLumaRounding, 0, kFractionBits),
                          _mm256_set1_epi16(16));
}

CORVALEN_AVX2 __m256i block_sums_256(__m256i upper, __m256i lower) {
  return _mm256_madd_epi16(_mm256_add_epi16(upper, lower), _mm256_set1_epi16(1));
}

// Thirty-two columns of both rows at `x`.
CORVALEN_AVX2 void convert_block_256(const RowPair& rows, int x) {
  const std::ptrdiff_t offset = 4 * static_cast<std::ptrdiff_t>(x);
  const Lanes256 upper[2] = {load_lanes_256(rows.upper + offset), load_lanes_256(rows.upper + offset + 64)};
  const Lanes256 lower[2] = {load_lanes_256(rows.lower + offset), load_lanes_256(rows.lower + offset + 64)};
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows.upper_y + x),
                      in_order(_mm256_packus_epi16(luma_lanes_256(upper[0]), luma_lanes_256(upper[1]))));
  if (rows.lower_y != nullptr) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows.lower_y + x),
                        in_order(_mm256_packus_epi16(luma_lanes_256(lower[0]), luma_lanes_256(lower[1]))));
  }
  const auto sums = [&](__m256i Lanes256::*channel) CORVALEN_AVX2 {
    return in_order(_mm256_packs_epi32(block_sums_256(upper[0].*channel, lower[0].*channel),
                                       block_sums_256(upper[1].*channel, lower[1].*channel)));
  };
  const __m256i blue = sums(&Lanes256::blue);
  const __m256i green = sums(&Lanes256::green);
  const __m256i red = sums(&Lanes256::red);
  const __m256i u = in_order(_mm256_packus_epi16(
      weigh_256(blue, green, red, kUB, kUG, kUR, 0, kChromaOffset, kChromaShift), _mm256_setzero_si256()));
  const __m256i v = in_order(_mm256_packus_epi16(
      weigh_256(blue, green, red, kVB, kVG, kVR, 0, kChromaOffset, kChromaShift), _mm256_setzero_si256()));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.u + x / 2), _mm256_castsi256_si128(u));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.v + x / 2), _mm256_castsi256_si128(v));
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
