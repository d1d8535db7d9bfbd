#pragma once

#include <cstddef>
#include <cstdint>

namespace corvalen::video {

// A picture in planar 4:2:0: luma at full size, each chroma plane at half
// the width and height, rounded up.
struct Yuv420Planes {
  std::uint8_t* y = nullptr;
  std::ptrdiff_t y_stride = 0;
  std::uint8_t* u = nullptr;
  std::ptrdiff_t u_stride = 0;
  std::uint8_t* v = nullptr;
  std::ptrdiff_t v_stride = 0;
};

// 32-bit pixels stored blue, green, red, unused, to limited-range BT.601
// 4:2:0, the conversion libswscale makes by default, to within a step. A
// chroma sample is the mean of its 2x2 block; on odd sizes the last column
// and row stand in for their missing neighbours. `stride_bytes` is negative
// for bottom-up rows, with `top_row` at the last row in memory.
void bgrx_to_yuv420(const std::uint8_t* top_row, std::ptrdiff_t stride_bytes, int width, int height,
                    const Yuv420Planes& out);

// The same without AVX2, as on a processor that lacks it.
void bgrx_to_yuv420_sse2(const std::uint8_t* top_row, std::ptrdiff_t stride_bytes, int width, int height,
                         const Yuv420Planes& out);

// The same, one pixel at a time; the vector paths give exactly its bytes.
void bgrx_to_yuv420_reference(const std::uint8_t* top_row, std::ptrdiff_t stride_bytes, int width, int height,
                              const Yuv420Planes& out);

}  // namespace corvalen::video
