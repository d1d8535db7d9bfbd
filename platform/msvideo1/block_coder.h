#pragma once

#include <cstdint>

namespace corvalen::msvideo1 {

// One 4x4 block in bitstream order: index 4 * y + x, y = 0 the bottom row.
// Pixels are BGRX with the X byte zero.
using BlockPixels = std::uint32_t[16];

enum class BlockMode { fill, two_colour, eight_colour };

// Largest coded block: flags and eight colours.
constexpr int kMaxBlockBytes = 18;

struct CodedBlock {
  BlockMode mode = BlockMode::fill;
  std::int64_t error = 0;  // sum of squared 8-bit channel differences
  int size_bytes = 0;
  std::uint8_t bytes[kMaxBlockBytes] = {};
  BlockPixels shown = {};  // what the decoder shows, BGRX
};

// Codes the block in the mode with the least error + error_per_byte * size.
void code_block(const BlockPixels pixels, std::int64_t error_per_byte, CodedBlock& out);

// Sum of squared channel differences between two blocks.
std::int64_t block_error(const BlockPixels a, const BlockPixels b);

}  // namespace corvalen::msvideo1
