#include "capture/msvideo1/block_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace corvalen::msvideo1 {
namespace {

std::uint32_t bgrx(int r, int g, int b) {
  return static_cast<std::uint32_t>(std::clamp(r, 0, 255) << 16 | std::clamp(g, 0, 255) << 8 | std::clamp(b, 0, 255));
}

// Kinds of block, each drawn from a random source: pixel i of 16, y = i / 4.
struct BlockKind {
  const char* name;
  std::function<std::uint32_t(std::mt19937&, int)> pixel;
};

int noise(std::mt19937& random, int range) {
  return static_cast<int>(random() % static_cast<unsigned>(2 * range + 1)) - range;
}

const BlockKind kKinds[] = {
    {"noise", [](std::mt19937& random, int) { return static_cast<std::uint32_t>(random() & 0xFFFFFF); }},
    {"faint_noise", [](std::mt19937& random, int) { return bgrx(120 + noise(random, 3), 64 + noise(random, 3), 200); }},
    {"two_tones",
     [](std::mt19937& random, int i) {
       return (i * 7 + 3) % 5 < 2 ? bgrx(240 + noise(random, 8), 30, 30) : bgrx(10, 10 + noise(random, 8), 90);
     }},
    // Every level near the ends of the range, where rounding to 5 bits is least even.
    {"dark_noise", [](std::mt19937& random, int) { return bgrx(6 + noise(random, 6), 6 + noise(random, 6), 6); }},
    {"bright_noise",
     [](std::mt19937& random, int) { return bgrx(249 + noise(random, 6), 249, 249 + noise(random, 6)); }},
    {"flat", [](std::mt19937&, int) { return bgrx(100, 100, 100); }},
    {"red_level_one", [](std::mt19937&, int) { return bgrx(9, 72, 33); }},
    {"gradient", [](std::mt19937& random, int i) { return bgrx(16 * i, 255 - 12 * i, 40 + noise(random, 20)); }},
    {"colour_bars_and_noise",
     [](std::mt19937& random, int i) {
       return bgrx(i % 4 < 2 ? 230 : 20, 128 + i * 3, (i % 4 < 2 ? 20 : 230) + noise(random, 31));
     }},
    {"quadrants_apart",
     [](std::mt19937& random, int i) {
       const int quadrant = (i % 4) / 2 + 2 * (i / 8);
       return bgrx(quadrant * 80 + noise(random, 30), (i % 3) * 120, 255 - quadrant * 60 + noise(random, 30));
     }},
};

// Several blocks at once must be coded exactly as one at a time: the same
// choice of skip or mode, the same bytes, for every kind of block, at every
// quality and skip error, in full runs and in a short last run.
TEST(CodeBlocks, CodeEachBlockAsCodingItAloneDoes) {
  std::mt19937 random(11);
  const std::int64_t per_byte[] = {0, 146, 1600, 12800, 200000};
  int sizes_seen[kMaxBlockBytes + 1] = {};
  for (const std::int64_t error_per_byte : per_byte) {
    for (int run = 0; run < 400; ++run) {
      BlockPixels blocks[kBatchBlocks];
      std::int64_t skip_errors[kBatchBlocks];
      for (int k = 0; k < kBatchBlocks; ++k) {
        // Runs mixing kinds, and runs of one kind.
        const BlockKind& kind = kKinds[(run % 3 == 0 ? run / 3 : run * kBatchBlocks + k) % std::size(kKinds)];
        for (int i = 0; i < 16; ++i) blocks[k][i] = kind.pixel(random, i);
        const std::int64_t skip_choices[] = {0, 2 * error_per_byte, 3000, static_cast<std::int64_t>(random() % 200000),
                                             kNoSkip};
        skip_errors[k] = skip_choices[random() % std::size(skip_choices)];
      }
      const int count = run % 5 == 4 ? 1 + run % kBatchBlocks : kBatchBlocks;
      CodedBlock together[kBatchBlocks];
      bool coded[kBatchBlocks];
      code_blocks(blocks, skip_errors, count, error_per_byte, together, coded);
      for (int k = 0; k < count; ++k) {
        CodedBlock alone;
        const bool coded_alone = code_block(blocks[k], error_per_byte, skip_errors[k], alone);
        SCOPED_TRACE("per byte " + std::to_string(error_per_byte) + ", run " + std::to_string(run) + ", block " +
                     std::to_string(k));
        ASSERT_EQ(coded[k], coded_alone);
        if (!coded_alone) continue;
        ++sizes_seen[alone.size_bytes];
        ASSERT_EQ(together[k].size_bytes, alone.size_bytes);
        EXPECT_EQ(together[k].error, alone.error);
        EXPECT_EQ(0, std::memcmp(together[k].bytes, alone.bytes, static_cast<std::size_t>(alone.size_bytes)));
      }
    }
  }
  // Every mode was reached: a fill, two colours, eight colours.
  EXPECT_GT(sizes_seen[2], 0);
  EXPECT_GT(sizes_seen[6], 0);
  EXPECT_GT(sizes_seen[18], 0);
}

// A flat block whose picture on screen is nearer than a fill could bring it
// is skipped: coding it would cost more than the error it saves.
TEST(CodeBlock, FlatBlockIsSkippedWhereItsFillCostsMoreThanTheError) {
  BlockPixels flat;
  std::fill(std::begin(flat), std::end(flat), bgrx(100, 100, 100));
  constexpr std::int64_t kPerByte = 1600;
  // 100 shows as 99: a fill's error is 16 * 3 * 1, its cost that and two bytes.
  constexpr std::int64_t kFillCost = 48 + 2 * kPerByte;
  CodedBlock out;
  EXPECT_FALSE(code_block(flat, kPerByte, kFillCost, out));
  ASSERT_TRUE(code_block(flat, kPerByte, kFillCost + 1, out));
  EXPECT_EQ(out.size_bytes, 2);
  EXPECT_EQ(out.error, 48);
}

}  // namespace
}  // namespace corvalen::msvideo1
