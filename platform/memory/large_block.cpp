#include "platform/memory/large_block.h"

#include <sys/mman.h>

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

}  // namespace

void* allocate_large_block(std::size_t size_bytes) noexcept {
  static const std::size_t huge = huge_page_bytes();
  if (huge == 0 || size_bytes < huge || size_bytes > std::numeric_limits<std::size_t>::max() - huge) {
    return std::malloc(size_bytes);
  }
  const std::size_t rounded = (size_bytes + huge - 1) / huge * huge;
  void* block = std::aligned_alloc(huge, rounded);
  if (block == nullptr) return std::malloc(size_bytes);
  // Only advice: refused (huge pages switched off), the block stays usable.
  madvise(block, rounded, MADV_HUGEPAGE);
  return block;
}

}  // namespace corvalen::memory
