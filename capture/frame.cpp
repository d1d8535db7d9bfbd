#include "capture/frame.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <limits>

#include "platform/memory/large_block.h"

namespace corvalen::capture {

namespace {

// Each block starts with its size, so a freed block can be matched to the
// next request, then the number of what it holds; 16 bytes keep the header
// as aligned as malloc's block.
constexpr std::size_t kPrefixBytes = 16;
constexpr std::size_t kContentOffset = 8;

// A freshly mapped 8 MB block costs a page fault per page on first touch, as
// much again as the copy into it. Keeping the last freed blocks of a size
// avoids all of that, also when a slow encoder lets frames pile up in its
// queue and frees them in a burst. Smaller blocks come cheaply from malloc's
// own free lists.
constexpr std::size_t kMinRecycledBytes = std::size_t{256} * 1024;
constinit std::array<std::atomic<std::uint8_t*>, kSpareFrameBlocks> g_spare_blocks{};

std::size_t block_size(const std::uint8_t* base) {
  std::size_t size_bytes = 0;
  std::memcpy(&size_bytes, base, sizeof size_bytes);
  return size_bytes;
}

void free_block(std::uint8_t* base) noexcept {
  memory::free_large_block(base, kPrefixBytes + block_size(base));
}

std::uint8_t* take_spare_block(std::size_t size_bytes) noexcept {
  std::uint8_t* found = nullptr;
  for (auto& slot : g_spare_blocks) {
    std::uint8_t* base = slot.exchange(nullptr, std::memory_order_acquire);
    if (base == nullptr) continue;
    if (block_size(base) != size_bytes) {
      // The frame size changed: blocks of the old size are not asked for again.
      free_block(base);
    } else if (found == nullptr) {
      found = base;
    } else {
      // Another block of this size serves a later grab; frames queued for the
      // encoder come back in bursts.
      std::uint8_t* expected = nullptr;
      if (!slot.compare_exchange_strong(expected, base, std::memory_order_release, std::memory_order_relaxed)) {
        free_block(base);
      }
    }
  }
  return found;
}

bool keep_spare_block(std::uint8_t* base) noexcept {
  if (block_size(base) < kMinRecycledBytes) return false;
  for (auto& slot : g_spare_blocks) {
    std::uint8_t* expected = nullptr;
    if (slot.compare_exchange_strong(expected, base, std::memory_order_release, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void FrameBlockDeleter::operator()(std::uint8_t* block) const noexcept {
  std::uint8_t* base = block - kPrefixBytes;
  if (!keep_spare_block(base)) free_block(base);
}

FramePtr allocate_frame_block(std::size_t size_bytes) noexcept {
  if (size_bytes > std::numeric_limits<std::size_t>::max() - kPrefixBytes) return {};
  auto* base = take_spare_block(size_bytes);
  if (base == nullptr) {
    base = static_cast<std::uint8_t*>(memory::allocate_large_block(kPrefixBytes + size_bytes));
    if (base == nullptr) return {};
    std::memcpy(base, &size_bytes, sizeof size_bytes);
    constexpr std::uint64_t kNothing = 0;
    std::memcpy(base + kContentOffset, &kNothing, sizeof kNothing);
  }
  return FramePtr(base + kPrefixBytes);
}

std::uint64_t frame_block_content(const std::uint8_t* block) noexcept {
  std::uint64_t content = 0;
  std::memcpy(&content, block - kPrefixBytes + kContentOffset, sizeof content);
  return content;
}

void set_frame_block_content(std::uint8_t* block, std::uint64_t content) noexcept {
  std::memcpy(block - kPrefixBytes + kContentOffset, &content, sizeof content);
}

}  // namespace corvalen::capture
