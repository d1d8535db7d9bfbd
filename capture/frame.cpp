#include "capture/frame.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <limits>

#include "platform/memory/large_block.h"

namespace corvalen::capture {

namespace {

// Each block starts with its size, so a freed block can be matched to the
// next request, then the number of what it holds, then for a shared block
// its memory file and number (-1 and 0 for a private one); 32 bytes keep
// the header as aligned as malloc's block.
constexpr std::size_t kPrefixBytes = 32;
constexpr std::size_t kContentOffset = 8;
constexpr std::size_t kFdOffset = 16;
constexpr std::size_t kIdOffset = 24;

constinit std::atomic<std::uint64_t> g_next_shared_id{1};

// A freshly mapped 8 MB block costs a page fault per page on first touch, as
// much again as the copy into it. Keeping the last freed blocks of a size
// avoids all of that, also when a slow encoder lets frames pile up in its
// queue and frees them in a burst. Smaller blocks come cheaply from malloc's
// own free lists.
constexpr std::size_t kMinRecycledBytes = std::size_t{256} * 1024;
constinit std::array<std::atomic<std::uint8_t*>, kSpareFrameBlocks> g_spare_blocks{};

template <typename T>
T read_prefix(const std::uint8_t* base, std::size_t offset) {
  T value{};
  std::memcpy(&value, base + offset, sizeof value);
  return value;
}

template <typename T>
void write_prefix(std::uint8_t* base, std::size_t offset, T value) {
  std::memcpy(base + offset, &value, sizeof value);
}

std::size_t block_size(const std::uint8_t* base) {
  return read_prefix<std::size_t>(base, 0);
}

std::int64_t block_fd(const std::uint8_t* base) {
  return read_prefix<std::int64_t>(base, kFdOffset);
}

FrameMemory block_memory(const std::uint8_t* base) {
  return block_fd(base) >= 0 ? FrameMemory::kShared : FrameMemory::kPrivate;
}

void free_block(std::uint8_t* base) noexcept {
  const std::size_t length = kPrefixBytes + block_size(base);
  if (block_memory(base) == FrameMemory::kShared) {
    memory::free_shared_block({base, static_cast<int>(block_fd(base))}, length);
  } else {
    memory::free_large_block(base, length);
  }
}

std::uint8_t* new_block(std::size_t size_bytes, FrameMemory memory) noexcept {
  const std::size_t length = kPrefixBytes + size_bytes;
  std::uint8_t* base = nullptr;
  std::int64_t fd = -1;
  std::uint64_t id = 0;
  if (memory == FrameMemory::kShared) {
    const memory::SharedBlock shared = memory::allocate_shared_block(length);
    base = static_cast<std::uint8_t*>(shared.data);
    fd = shared.fd;
    id = g_next_shared_id.fetch_add(1, std::memory_order_relaxed);
  } else {
    base = static_cast<std::uint8_t*>(memory::allocate_large_block(length));
  }
  if (base == nullptr) return nullptr;
  write_prefix(base, 0, size_bytes);
  write_prefix(base, kContentOffset, std::uint64_t{0});
  write_prefix(base, kFdOffset, fd);
  write_prefix(base, kIdOffset, id);
  return base;
}

std::uint8_t* take_spare_block(std::size_t size_bytes, FrameMemory memory) noexcept {
  std::uint8_t* found = nullptr;
  for (auto& slot : g_spare_blocks) {
    std::uint8_t* base = slot.exchange(nullptr, std::memory_order_acquire);
    if (base == nullptr) continue;
    if (block_size(base) != size_bytes || block_memory(base) != memory) {
      // The frame size or memory changed: blocks of the old kind are not asked for again.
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

FramePtr allocate_frame_block(std::size_t size_bytes, FrameMemory memory) noexcept {
  if (size_bytes > std::numeric_limits<std::size_t>::max() - kPrefixBytes) return {};
  if (size_bytes < kMinRecycledBytes) memory = FrameMemory::kPrivate;
  auto* base = take_spare_block(size_bytes, memory);
  if (base == nullptr) base = new_block(size_bytes, memory);
  if (base == nullptr) return {};
  return FramePtr(base + kPrefixBytes);
}

std::optional<FrameBlockSharing> frame_block_sharing(const std::uint8_t* block) noexcept {
  const std::uint8_t* base = block - kPrefixBytes;
  if (block_memory(base) != FrameMemory::kShared) return std::nullopt;
  return FrameBlockSharing{static_cast<int>(block_fd(base)), kPrefixBytes, kPrefixBytes + block_size(base),
                           read_prefix<std::uint64_t>(base, kIdOffset)};
}

std::uint64_t frame_block_content(const std::uint8_t* block) noexcept {
  return read_prefix<std::uint64_t>(block - kPrefixBytes, kContentOffset);
}

void set_frame_block_content(std::uint8_t* block, std::uint64_t content) noexcept {
  write_prefix(block - kPrefixBytes, kContentOffset, content);
}

}  // namespace corvalen::capture
