#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace corvalen::capture {

// The standard 40-byte BITMAPINFOHEADER, little-endian as on disk.
struct BitmapInfoHeader {
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;  // positive: rows bottom row first
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;
  std::uint32_t biClrImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

// Releases a frame block made by allocate_frame_block.
struct FrameBlockDeleter {
  void operator()(std::uint8_t* block) const noexcept;
};

// A packed DIB frame: one block holding the header, the colour table and the
// pixel rows. The pointer is the address of the header.
using FramePtr = std::unique_ptr<std::uint8_t[], FrameBlockDeleter>;

// How many freed blocks are kept for the next requests of their size: a
// frame queued for the encoder is held until encoded, so as many as the
// queue holds, one in the encoder and one being grabbed.
constexpr std::size_t kSpareFrameBlocks = 10;

// Shared blocks can be mapped by another process as well (the X server
// copying the screen straight into a frame); private ones cannot.
enum class FrameMemory { kPrivate, kShared };

// A block of size_bytes; empty when it cannot be had. Its bytes are those of
// a freed block of the same size and memory, or uninitialised. Only blocks
// large enough to be kept for reuse are shared (another process maps such a
// block once for all the frames it will hold); smaller ones are private.
FramePtr allocate_frame_block(std::size_t size_bytes, FrameMemory memory = FrameMemory::kPrivate) noexcept;

// How another process maps a shared block: its memory file, where the block
// lies in it, and a number that names the block for the process's life.
struct FrameBlockSharing {
  int fd = -1;
  std::size_t offset = 0;
  std::size_t file_bytes = 0;
  std::uint64_t id = 0;
};
// Empty for a private block.
std::optional<FrameBlockSharing> frame_block_sharing(const std::uint8_t* block) noexcept;

// What the block's bytes show, as whoever filled them numbered it: 0 for a
// new block. A freed block keeps it, so that the next grab given the block
// can redo only what changed since.
std::uint64_t frame_block_content(const std::uint8_t* block) noexcept;
void set_frame_block_content(std::uint8_t* block, std::uint64_t content) noexcept;

// Releases the frame, if any, and leaves the pointer empty.
inline void FreeFrame(FramePtr& frame) noexcept {
  frame.reset();
}

inline BitmapInfoHeader frame_header(const std::uint8_t* frame) {
  BitmapInfoHeader header;
  std::memcpy(&header, frame, sizeof header);
  return header;
}

// Header plus colour table: what a compressor takes as the input format.
inline std::size_t frame_format_size(const std::uint8_t* frame) {
  const BitmapInfoHeader header = frame_header(frame);
  return header.biSize + 4u * header.biClrUsed;
}

inline const std::uint8_t* frame_pixels(const std::uint8_t* frame) {
  return frame + frame_format_size(frame);
}
inline std::uint8_t* frame_pixels(std::uint8_t* frame) {
  return frame + frame_format_size(frame);
}

// Bytes per row: rows are padded to a multiple of 4 bytes.
constexpr std::int64_t dib_stride(std::int64_t width, int bits_per_pixel) {
  return ((width * bits_per_pixel + 31) / 32) * 4;
}

}  // namespace corvalen::capture
