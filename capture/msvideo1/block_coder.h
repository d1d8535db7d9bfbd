#pragma once

#include <cstdint>
#include <limits>

namespace corvalen::msvideo1 {

// One 4x4 block in bitstream order: index 4 * y + x, y = 0 the bottom row.
// Pixels are BGRX with the X byte zero.
using BlockPixels = std::uint32_t[16];

// Largest coded block: flags and eight colours.
constexpr int kMaxBlockBytes = 18;

struct CodedBlock {
  std::int64_t error = 0;  // sum of squared 8-bit channel differences
  int size_bytes = 0;
  std::uint8_t bytes[kMaxBlockBytes];
};

// Codes the block in the mode with the least error + error_per_byte * size;
// false, with `out` unfinished, when skipping the block at `skip_error` costs
// no more than that (kNoSkip where the block may not be skipped).
bool code_block(const BlockPixels pixels, std::int64_t error_per_byte, std::int64_t skip_error, CodedBlock& out);

constexpr std::int64_t kNoSkip = std::numeric_limits<std::int64_t>::max();

// Blocks coded together, where the processor can code several at once.
constexpr int kBatchBlocks = 8;

// Codes the first `count` of kBatchBlocks blocks (all of which are read)
// each as code_block() codes it with skip_errors[k]; coded[k] is what
// code_block() returns.
void code_blocks(const BlockPixels* blocks, const std::int64_t* skip_errors, int count, std::int64_t error_per_byte,
                 CodedBlock* out, bool* coded);

// What a decoder shows for a coded block.
void shown_pixels(const CodedBlock& block, BlockPixels out);

// Sum of squared channel differences between two blocks.
std::int64_t block_error(const BlockPixels a, const BlockPixels b);

}  // namespace corvalen::msvideo1
