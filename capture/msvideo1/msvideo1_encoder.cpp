#include "capture/msvideo1/msvideo1_encoder.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "capture/msvideo1/block_coder.h"
#include "capture/msvideo1/dib_rows.h"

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

void emit_skips(std::uint8_t*& at, int& pending_skips) {
  while (pending_skips > 0) {
    const int run = std::min(pending_skips, kMaxSkipRun);
    put16(at, static_cast<std::uint16_t>(kSkipCode | run));
    pending_skips -= run;
  }
}

constexpr std::uint32_t kColourBits = 0x00FFFFFF;

// A block from four rows of BGRX pixels, given as bytes; the X bytes cleared.
void gather(const std::uint8_t* const (&rows)[4], std::size_t first_byte, BlockPixels out) {
  for (int y = 0; y < 4; ++y) std::memcpy(out + std::ptrdiff_t{4} * y, rows[y] + first_byte, 4 * sizeof(std::uint32_t));
  for (int i = 0; i < 16; ++i) out[i] &= kColourBits;
}

}  // namespace

std::ptrdiff_t dib_stride(int width, int bits_per_pixel) {
  return (static_cast<std::ptrdiff_t>(width) * bits_per_pixel + 31) / 32 * 4;
}

// A thread that runs one job at a time for the encoder, which waits for it.
class MsVideo1Encoder::Helper {
public:
  Helper() : thread_([this] { run(); }) {}
  ~Helper() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  void start(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      job_ = std::move(job);
      done_ = false;
    }
    changed_.notify_all();
  }
  // Rethrows what the job threw.
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || job_; });
      if (stopping_) return;
      const std::function<void()> job = std::exchange(job_, nullptr);
      lock.unlock();
      std::exception_ptr failure;
      try {
        job();
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      failure_ = failure;
      done_ = true;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;
  bool done_ = true;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;  // last: it starts once the rest is ready
};

MsVideo1Encoder::MsVideo1Encoder(int width, int height, int quality, int key_frame_every, int threads)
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
  const int band_count = threads >= 2 && blocks_high_ >= 2 ? 2 : 1;
  bands_.resize(static_cast<std::size_t>(band_count));
  for (int i = 0; i < band_count; ++i) {
    Band& band = bands_[static_cast<std::size_t>(i)];
    band.first_block_row = blocks_high_ * i / band_count;
    band.end_block_row = blocks_high_ * (i + 1) / band_count;
    const auto blocks = static_cast<std::size_t>(band.end_block_row - band.first_block_row) * blocks_wide_;
    // Room for a whole largest block past the last: every block is copied
    // out at that size, a fixed-size copy with no call.
    band.buffer.resize((blocks + 1) * kMaxBlockBytes);
    band.rows.resize(static_cast<std::size_t>(coded_width()) * 4);
  }
  if (band_count > 1) helper_ = std::make_unique<Helper>();
  buffer_.resize(max_frame_size());
}

MsVideo1Encoder::~MsVideo1Encoder() = default;

std::size_t MsVideo1Encoder::max_frame_size() const {
  const auto blocks = static_cast<std::size_t>(blocks_wide_) * static_cast<std::size_t>(blocks_high_);
  return blocks * kMaxBlockBytes + kEndCodeBytes;
}

bool MsVideo1Encoder::encode(const DibView& input, std::vector<std::uint8_t>& out, bool key_frame) {
  return encode_rows(input, out, key_frame, 0, blocks_high_);
}

// Block rows count from the bottom of the coded frame, whose padding rows
// lie below the picture and repeat its bottom row.
bool MsVideo1Encoder::encode(const DibView& input, std::vector<std::uint8_t>& out, bool key_frame, RowRange changed) {
  const int top = std::clamp(changed.top, 0, height_), bottom = std::clamp(changed.bottom, 0, height_);
  if (bottom <= top) return encode_rows(input, out, key_frame, 0, 0);
  const int padding_rows = coded_height() - height_;
  const int lowest_dib_row = height_ - bottom, highest_dib_row = height_ - 1 - top;
  const int first = lowest_dib_row == 0 ? 0 : (lowest_dib_row + padding_rows) / 4;
  return encode_rows(input, out, key_frame, first, (highest_dib_row + padding_rows) / 4 + 1);
}

// Blocks outside [first_block_row, end_block_row) are known to be unchanged
// and are skipped as a full look would skip them; a key frame looks at all.
bool MsVideo1Encoder::encode_rows(const DibView& input, std::vector<std::uint8_t>& out, bool asked_key_frame,
                                  int first_block_row, int end_block_row) {
  check_dib(input);
  const bool key_frame =
      asked_key_frame || frame_index_ == 0 || (key_frame_every_ > 0 && frame_index_ % key_frame_every_ == 0);
  if (key_frame) first_block_row = 0, end_block_row = blocks_high_;
  ++frame_index_;
  if (helper_) {
    helper_->start([&, key_frame] { encode_band(input, key_frame, first_block_row, end_block_row, bands_[0]); });
    try {
      encode_band(input, key_frame, first_block_row, end_block_row, bands_[1]);
    } catch (...) {
      // The helper still reads the input and writes the first band.
      try {
        helper_->wait();
      } catch (...) {
        // The first failure is the one told.
      }
      throw;
    }
    helper_->wait();
  } else {
    encode_band(input, key_frame, first_block_row, end_block_row, bands_[0]);
  }
  // The bands joined: skips at a band's ends join those of the next.
  std::uint8_t* write = buffer_.data();
  int pending_skips = 0, skips = 0;
  for (const Band& band : bands_) {
    skips += band.skips;
    if (!band.coded_any) {
      pending_skips += band.pending_skips;
      continue;
    }
    pending_skips += band.leading_skips;
    emit_skips(write, pending_skips);
    const auto size_bytes = static_cast<std::size_t>(band.write - band.buffer.data());
    std::memcpy(write, band.buffer.data(), size_bytes);
    write += size_bytes;
    pending_skips = band.pending_skips;
  }
  emit_skips(write, pending_skips);
  put16(write, 0);
  out.assign(buffer_.data(), write);
  // A frame that happens to code every block stands alone as well.
  return key_frame || skips == 0;
}

// Block rows outside [first_block_row, end_block_row) are skipped.
void MsVideo1Encoder::encode_band(const DibView& input, bool key_frame, int first_block_row, int end_block_row,
                                  Band& band) {
  band.write = band.buffer.data();
  band.coded_any = false;
  band.leading_skips = band.pending_skips = band.skips = 0;
  for (int block_row = band.first_block_row; block_row < band.end_block_row; ++block_row) {
    if (block_row < first_block_row || block_row >= end_block_row) {
      band.pending_skips += blocks_wide_;
      band.skips += blocks_wide_;
      continue;
    }
    load_block_row(input, block_row, band);
    encode_block_row(block_row, key_frame, band);
  }
}

// The picture sits in the top-left corner of the coded frame: padding rows
// repeat its bottom row, padding columns its right column. Rows of 32 bits a
// pixel are read where they lie, but for a last block the frame only partly
// covers; other depths are widened into rows_ first.
void MsVideo1Encoder::load_block_row(const DibView& input, int block_row, Band& band) const {
  const int padding_rows = coded_height() - height_;
  const auto row_pixels = static_cast<std::size_t>(coded_width());
  const bool in_place = input.bits_per_pixel == 32;
  for (int y = 0; y < 4; ++y) {
    const int source_row = std::max(0, 4 * block_row + y - padding_rows);
    std::uint32_t* row = band.rows.data() + y * row_pixels;
    if (in_place) {
      band.row_bytes[y] = input.rows + std::ptrdiff_t{input.stride} * source_row;
      const int covered = width_ / 4 * 4;  // pixels in whole blocks
      if (covered == width_) continue;
      std::memcpy(row + covered, band.row_bytes[y] + std::ptrdiff_t{covered} * 4,
                  static_cast<std::size_t>(width_ - covered) * 4);
    } else {
      load_dib_row(input, source_row, width_, row);
      band.row_bytes[y] = reinterpret_cast<const std::uint8_t*>(row);
    }
    std::fill(row + width_, row + row_pixels, row[width_ - 1]);
  }
  band.partial_block = in_place && width_ % 4 != 0 ? blocks_wide_ - 1 : -1;
}

void MsVideo1Encoder::encode_block_row(int block_row, bool key_frame, Band& band) {
  const std::uint32_t* rows = band.rows.data();
  const std::uint8_t* const padded[4] = {
      reinterpret_cast<const std::uint8_t*>(rows), reinterpret_cast<const std::uint8_t*>(rows + coded_width()),
      reinterpret_cast<const std::uint8_t*>(rows + std::ptrdiff_t{2} * coded_width()),
      reinterpret_cast<const std::uint8_t*>(rows + std::ptrdiff_t{3} * coded_width())};
  // Blocks go to the coder a run of them at a time, and out in their order.
  BlockPixels pixels[kBatchBlocks] = {};
  std::int64_t skip_errors[kBatchBlocks];
  CodedBlock coded[kBatchBlocks];
  bool is_coded[kBatchBlocks];
  const std::size_t first_block = static_cast<std::size_t>(block_row) * blocks_wide_;
  for (int run_x = 0; run_x < blocks_wide_; run_x += kBatchBlocks) {
    const int count = std::min(kBatchBlocks, blocks_wide_ - run_x);
    for (int k = 0; k < count; ++k) {
      const int block_x = run_x + k;
      const std::size_t block = first_block + block_x;
      std::uint32_t* previous = previous_source_.data() + block * 16;
      gather(block_x == band.partial_block ? padded : band.row_bytes, static_cast<std::size_t>(block_x) * 16,
             pixels[k]);
      // An unchanged block was coded or skipped last time for the same
      // pixels and the same picture on screen, and would be again.
      const bool unchanged = !key_frame && std::memcmp(pixels[k], previous, sizeof pixels[k]) == 0;
      if (!unchanged) std::memcpy(previous, pixels[k], sizeof pixels[k]);
      skip_errors[k] = unchanged ? 0 : key_frame ? kNoSkip : block_error(pixels[k], shown_.data() + block * 16);
    }
    code_blocks(pixels, skip_errors, count, error_per_byte_, coded, is_coded);
    for (int k = 0; k < count; ++k) {
      if (!is_coded[k]) {
        ++band.pending_skips;
        ++band.skips;
        continue;
      }
      if (band.coded_any) {
        emit_skips(band.write, band.pending_skips);
      } else {
        band.leading_skips = std::exchange(band.pending_skips, 0);
        band.coded_any = true;
      }
      std::memcpy(band.write, coded[k].bytes, sizeof coded[k].bytes);
      band.write += coded[k].size_bytes;
      shown_pixels(coded[k], shown_.data() + (first_block + run_x + k) * 16);
    }
  }
}

}  // namespace corvalen::msvideo1
