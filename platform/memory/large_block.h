#pragma once

#include <cstddef>

namespace corvalen::memory {

// A block of at least size_bytes for a whole frame or picture, released with
// std::free; null when it cannot be had. A block of a huge page or more
// starts on a huge-page boundary and asks the kernel for huge pages: filled
// for the first time, a full-HD frame in 4 KB pages takes two thousand page
// faults, which in a virtual machine cost more than the copy that fills it.
// Where the kernel gives no huge pages the block works the same.
void* allocate_large_block(std::size_t size_bytes) noexcept;

}  // namespace corvalen::memory
