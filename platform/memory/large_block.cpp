#include "platform/memory/large_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace corvalen::memory {

namespace {

// The size of a transparent huge page, or 0 where the kernel has none.
std::size_t huge_page_bytes() noexcept try {
  std::ifstream file("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size");
  std::size_t bytes = 0;
  if (!(file >> bytes)) return 0;
  // A huge page far larger than a frame (64 KB base pages) would waste more
  // than it saves.
  constexpr std::size_t kLargestUseful = 2u << 20;
  return bytes <= kLargestUseful && (bytes & (bytes - 1)) == 0 ? bytes : 0;
} catch (...) {
  return 0;
}

std::size_t huge_page() noexcept {
  static const std::size_t bytes = huge_page_bytes();
  return bytes;
}

// The length of the mapping for a block, or 0 where the heap serves it.
std::size_t mapped_length(std::size_t size_bytes) noexcept {
  const std::size_t huge = huge_page();
  if (huge == 0 || size_bytes < huge || size_bytes > std::numeric_limits<std::size_t>::max() / 2) return 0;
  return (size_bytes + huge - 1) / huge * huge;
}

}  // namespace

void* allocate_large_block(std::size_t size_bytes) noexcept {
  const std::size_t length = mapped_length(size_bytes);
  if (length == 0) return std::malloc(size_bytes);
  // Map a huge page more than needed, then give back the ends outside the
  // aligned part.
  const std::size_t huge = huge_page();
  void* mapped = mmap(nullptr, length + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + huge - 1) / huge * huge;
  if (aligned > start) munmap(mapped, aligned - start);
  if (const std::size_t tail = start + huge - aligned; tail > 0) {
    munmap(reinterpret_cast<void*>(aligned + length), tail);
  }
  auto* block = reinterpret_cast<void*>(aligned);
  // Only advice: refused (huge pages switched off), the block stays usable.
  madvise(block, length, MADV_HUGEPAGE);
  return block;
}

void free_large_block(void* block, std::size_t size_bytes) noexcept {
  if (block == nullptr) return;
  const std::size_t length = mapped_length(size_bytes);
  if (length == 0) {
    std::free(block);
  } else {
    munmap(block, length);
  }
}

SharedBlock allocate_shared_block(std::size_t size_bytes) noexcept {
  const int fd = memfd_create("corvalen-frame", MFD_CLOEXEC);
  if (fd < 0) return {};
  if (ftruncate(fd, static_cast<off_t>(size_bytes)) != 0) {
    close(fd);
    return {};
  }
  void* data = mmap(nullptr, size_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    close(fd);
    return {};
  }
  // Only advice, as for private blocks; shared memory gets huge pages where
  // the kernel is set to give them.
  madvise(data, size_bytes, MADV_HUGEPAGE);
  return {data, fd};
}

void free_shared_block(const SharedBlock& block, std::size_t size_bytes) noexcept {
  if (block.data == nullptr) return;
  munmap(block.data, size_bytes);
  close(block.fd);
}

}  // namespace corvalen::memory
