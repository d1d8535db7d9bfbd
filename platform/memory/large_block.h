#pragma once

#include <cstddef>

namespace corvalen::memory {

// A block of at least size_bytes for a whole frame or picture; null when it
// cannot be had. A block of a huge page or more is a mapping of its own,
// aligned to huge pages and asking the kernel for them: filled for the first
// time, a full-HD frame in 4 KB pages takes two thousand page faults, which
// in a virtual machine cost more than the copy that fills it. Its own
// mapping keeps the request off the heap, whose other blocks would grow
// into huge pages too. Where the kernel gives no huge pages the block works
// the same.
void* allocate_large_block(std::size_t size_bytes) noexcept;

// Releases a block of allocate_large_block, given the size it was asked for.
void free_large_block(void* block, std::size_t size_bytes) noexcept;

// A block other processes can map too, through its file descriptor: a
// display server then copies the screen straight into it.
struct SharedBlock {
  void* data = nullptr;
  int fd = -1;
};

// Empty (null data) when it cannot be had. The descriptor is closed on exec.
SharedBlock allocate_shared_block(std::size_t size_bytes) noexcept;

// Unmaps the block and closes its descriptor; processes that mapped it keep
// their mapping.
void free_shared_block(const SharedBlock& block, std::size_t size_bytes) noexcept;

}  // namespace corvalen::memory
