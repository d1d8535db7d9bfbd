#include "platform/msvideo1/msvideo1_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/msvideo1/block_coder.h"
#include "platform/msvideo1/dib_rows.h"

namespace corvalen::msvideo1 {
namespace {

// A skip code covers 1 to 1023 blocks: 0x8400 | count.
constexpr int kMaxSkipRun = 0x3FF;
constexpr std::uint16_t kSkipCode = 0x8400;
constexpr std::size_t kEndCodeBytes = 2;

// How much squared error (8-bit channels) one byte of output must save. At the
// default quality 6550 it weighs error and size as libavcodec's encoder does;
// every 1000 steps of quality halve or double it.
std::int64_t error_per_byte(int quality) {
  const int clamped = std::clamp(quality, 0, 10000);
  return std::llround(1600.0 * std::exp2((6550 - clamped) / 1000.0));
}

void put16(std::uint8_t*& at, std::uint16_t value) {
  *at++ = static_cast<std::uint8_t>(value & 0xFF);
  *at++ = static_cast<std::uint8_t>(value >> 8);
}

void gather(const std::uint32_t* rows, std::size_t row_pixels, BlockPixels out) {
  for (int y = 0; y < 4; ++y) std::memcpy(out + 4 * y, rows + y * row_pixels, 4 * sizeof(std::uint32_t));
}

void scatter(const BlockPixels block, std::uint32_t* rows, std::size_t row_pixels) {
  for (int y = 0; y < 4; ++y) std::memcpy(rows + y * row_pixels, block + 4 * y, 4 * sizeof(std::uint32_t));
}

bool same_block(const BlockPixels block, const std::uint32_t* rows, std::size_t row_pixels) {
  for (int y = 0; y < 4; ++y) {
    if (std::memcmp(block + 4 * y, rows + y * row_pixels, 4 * sizeof(std::uint32_t)) != 0) return false;
  }
  return true;
}

}  // namespace

std::ptrdiff_t dib_stride(int width, int bits_per_pixel) {
  return (static_cast<std::ptrdiff_t>(width) * bits_per_pixel + 31) / 32 * 4;
}

MsVideo1Encoder::MsVideo1Encoder(int width, int height, int quality, int key_frame_every)
    : width_(width),
      height_(height),
      blocks_wide_((width + 3) / 4),
      blocks_high_((height + 3) / 4),
      key_frame_every_(key_frame_every),
      error_per_byte_(error_per_byte(quality)) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("A video frame needs a width and a height");
  const auto pixels = static_cast<std::size_t>(coded_width()) * static_cast<std::size_t>(coded_height());
  previous_source_.resize(pixels);
  shown_.resize(pixels);
  rows_.resize(static_cast<std::size_t>(coded_width()) * 4);
  buffer_.resize(max_frame_size());
}

std::size_t MsVideo1Encoder::max_frame_size() const {
  const auto blocks = static_cast<std::size_t>(blocks_wide_) * static_cast<std::size_t>(blocks_high_);
  return blocks * kMaxBlockBytes + kEndCodeBytes;
}

bool MsVideo1Encoder::encode(const DibView& input, std::vector<std::uint8_t>& out) {
  check_dib(input);
  const bool key_frame = frame_index_ == 0 || (key_frame_every_ > 0 && frame_index_ % key_frame_every_ == 0);
  ++frame_index_;
  write_ = buffer_.data();
  pending_skips_ = 0;
  skipped_any_ = false;
  for (int block_row = 0; block_row < blocks_high_; ++block_row) {
    load_block_row(input, block_row);
    encode_block_row(block_row, key_frame);
  }
  emit_skips();
  put16(write_, 0);
  out.assign(buffer_.data(), write_);
  // A frame that happens to code every block stands alone as well.
  return key_frame || !skipped_any_;
}

// The picture sits in the top-left corner of the coded frame: padding rows
// repeat its bottom row, padding columns its right column.
void MsVideo1Encoder::load_block_row(const DibView& input, int block_row) {
  const int padding_rows = coded_height() - height_;
  const auto row_pixels = static_cast<std::size_t>(coded_width());
  for (int y = 0; y < 4; ++y) {
    std::uint32_t* row = rows_.data() + y * row_pixels;
    load_dib_row(input, std::max(0, 4 * block_row + y - padding_rows), width_, row);
    std::fill(row + width_, row + row_pixels, row[width_ - 1]);
  }
}

void MsVideo1Encoder::encode_block_row(int block_row, bool key_frame) {
  const auto row_pixels = static_cast<std::size_t>(coded_width());
  const std::size_t first = static_cast<std::size_t>(block_row) * 4 * row_pixels;
  BlockPixels pixels, shown;
  CodedBlock coded;
  for (int block_x = 0; block_x < blocks_wide_; ++block_x) {
    const std::size_t at = first + static_cast<std::size_t>(block_x) * 4;
    gather(rows_.data() + block_x * 4, row_pixels, pixels);
    // An unchanged block was coded or skipped last time for the same pixels
    // and the same picture on screen, and would be again.
    if (!key_frame && same_block(pixels, previous_source_.data() + at, row_pixels)) {
      ++pending_skips_;
      continue;
    }
    scatter(pixels, previous_source_.data() + at, row_pixels);
    std::int64_t skip_error = 0;
    if (!key_frame) {
      gather(shown_.data() + at, row_pixels, shown);
      skip_error = block_error(pixels, shown);
      // No code is cheaper than a one-colour block.
      if (skip_error <= error_per_byte_ * 2) {
        ++pending_skips_;
        continue;
      }
    }
    code_block(pixels, error_per_byte_, coded);
    if (!key_frame && skip_error <= coded.error + error_per_byte_ * coded.size_bytes) {
      ++pending_skips_;
      continue;
    }
    emit_skips();
    std::memcpy(write_, coded.bytes, static_cast<std::size_t>(coded.size_bytes));
    write_ += coded.size_bytes;
    scatter(coded.shown, shown_.data() + at, row_pixels);
  }
}

void MsVideo1Encoder::emit_skips() {
  if (pending_skips_ > 0) skipped_any_ = true;
  while (pending_skips_ > 0) {
    const int run = std::min(pending_skips_, kMaxSkipRun);
    put16(write_, static_cast<std::uint16_t>(kSkipCode | run));
    pending_skips_ -= run;
  }
}

}  // namespace corvalen::msvideo1
