/*
 * Tests the BGRX to YUV 4:2:0 converters. The dispatched converter and the SSE2 one must match the
 * reference byte for byte over many sizes, in both row orders. The dispatched converter must also
 * stay within one step of libswscale's point conversion. Odd right and bottom edges must take
 * their chroma only from the pixels they cover. Pictures come from seeded generators so a failure
 * repeats. convert presents bottom-up storage by flipping the rows and passing a negative stride.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "capture/video/bgrx_to_yuv420.h"
#include "platform/ffmpeg/ffmpeg_owners.h"

namespace corvalen::video {
namespace {

// A 32-bit picture, top row first in `pixels`.
struct Picture {
  // Pixels are packed with no row padding, so the stride is exactly 4 * width.
  int width, height;
  std::vector<std::uint8_t> pixels;
  std::ptrdiff_t stride() const { return 4 * static_cast<std::ptrdiff_t>(width); }
};

// Every 2x2 block one random colour, so chroma siting cannot matter; the
// unused byte is noise that must not leak into the result.
Picture random_picture(int width, int height, int block, std::uint32_t seed) {
  // The generator is seeded by the caller, so each picture is the same on every run.
  std::mt19937 random(seed);
  Picture picture{width, height, std::vector<std::uint8_t>(4 * static_cast<std::size_t>(width) * height)};
  // One colour per block, rounded up on both axes: width 17 with block 2 gives 9 blocks across.
  std::vector<std::uint32_t> colours(static_cast<std::size_t>((width + block - 1) / block) *
                                     ((height + block - 1) / block));
  for (auto& colour : colours) colour = random();
  const int blocks_across = (width + block - 1) / block;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // With block 1 every pixel gets its own colour. With block 2, pixel (5, 3) takes block (2,
      // 1).
      const std::uint32_t colour = colours[static_cast<std::size_t>(y / block) * blocks_across + x / block];
      std::uint8_t* pixel = &picture.pixels[4 * (static_cast<std::size_t>(y) * width + x)];
      // The colour's low three bytes become blue, green and red in memory order.
      for (int i = 0; i < 3; ++i) pixel[i] = static_cast<std::uint8_t>(colour >> (8 * i));
      pixel[3] = static_cast<std::uint8_t>(random());
    }
  }
  return picture;
}

struct Planes {
  int width, height;
  std::vector<std::uint8_t> y, u, v;

  // Chroma planes round up, so 3x3 gives 2x2 chroma, four samples each.
  Planes(int w, int h)
      : width(w),
        height(h),
        y(static_cast<std::size_t>(w) * h),
        u(static_cast<std::size_t>(chroma_width()) * chroma_height()),
        v(u.size()) {}
  int chroma_width() const { return (width + 1) / 2; }
  int chroma_height() const { return (height + 1) / 2; }
  // Strides equal the plane widths, so the vectors can be compared whole.
  Yuv420Planes view() { return {y.data(), width, u.data(), chroma_width(), v.data(), chroma_width()}; }
};

using Converter = void (*)(const std::uint8_t*, std::ptrdiff_t, int, int, const Yuv420Planes&);

// Converts `picture` as stored top-down, or as the same rows stored bottom-up.
Planes convert(Converter converter, const Picture& picture, bool bottom_up) {
  Planes planes(picture.width, picture.height);
  if (!bottom_up) {
    converter(picture.pixels.data(), picture.stride(), picture.width, picture.height, planes.view());
    return planes;
  }
  // Row y of the picture lands at row height - 1 - y. Reading from the last stored row with a
  // negative stride therefore gives back the same picture top first.
  std::vector<std::uint8_t> flipped(picture.pixels.size());
  for (int y = 0; y < picture.height; ++y) {
    std::copy_n(&picture.pixels[y * picture.stride()], picture.stride(),
                &flipped[(picture.height - 1 - y) * picture.stride()]);
  }
  const std::uint8_t* top_row = flipped.data() + (picture.height - 1) * picture.stride();
  converter(top_row, -picture.stride(), picture.width, picture.height, planes.view());
  return planes;
}

TEST(BgrxToYuv420, VectorPathGivesTheReferenceBytesAtEverySize) {
  // The widths sit on and around 16, 32, 48 and 64, and several heights are odd, so both whole
  // runs and leftover columns and rows are checked.
  const std::pair<int, int> sizes[] = {{1, 1},  {2, 2},  {3, 3},  {15, 3}, {16, 2}, {17, 5},   {31, 4},
                                       {32, 7}, {33, 1}, {48, 6}, {63, 3}, {64, 2}, {101, 75}, {1920, 4}};
  // Each size gets its own seed, so the sizes differ in content as well as shape.
  std::uint32_t seed = 1;
  for (const auto& [width, height] : sizes) {
    const Picture picture = random_picture(width, height, 1, seed++);
    for (const bool bottom_up : {false, true}) {
      SCOPED_TRACE(testing::Message() << width << "x" << height << (bottom_up ? " bottom-up" : " top-down"));
      const Planes reference = convert(bgrx_to_yuv420_reference, picture, bottom_up);
      // The processor's best path (AVX2 here, where it has it) and the one
      // without it.
      for (const auto converter : {bgrx_to_yuv420, bgrx_to_yuv420_sse2}) {
        const Planes fast = convert(converter, picture, bottom_up);
        EXPECT_EQ(fast.y, reference.y);
        EXPECT_EQ(fast.u, reference.u);
        EXPECT_EQ(fast.v, reference.v);
      }
    }
  }
}

// libswscale reads the picture top-down with a positive stride. Its output is compared against
// ours, which is given the same picture bottom-up.
Planes swscale(const Picture& picture) {
  Planes planes(picture.width, picture.height);
  ffmpeg::ScalerPtr scaler(sws_getContext(picture.width, picture.height, AV_PIX_FMT_BGR0, picture.width, picture.height,
                                          AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr));
  const std::uint8_t* source[4] = {picture.pixels.data(), nullptr, nullptr, nullptr};
  const int source_strides[4] = {static_cast<int>(picture.stride()), 0, 0, 0};
  std::uint8_t* destination[4] = {planes.y.data(), planes.u.data(), planes.v.data(), nullptr};
  const int destination_strides[4] = {planes.width, planes.chroma_width(), planes.chroma_width(), 0};
  sws_scale(scaler.get(), source, source_strides, 0, picture.height, destination, destination_strides);
  return planes;
}

void expect_within_one(const std::vector<std::uint8_t>& ours, const std::vector<std::uint8_t>& theirs,
                       const char* plane) {
  ASSERT_EQ(ours.size(), theirs.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    // The byte difference is taken as int, so abs sees a signed value. The first sample off by
    // more than one stops the plane's check and names the sample.
    ASSERT_LE(std::abs(ours[i] - theirs[i]), 1) << plane << " sample " << i;
  }
}

TEST(BgrxToYuv420, AgreesWithLibswscaleToAStep) {
  for (const auto& [width, height] : {std::pair{64, 32}, std::pair{34, 6}, std::pair{1920, 8}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    // Blocks of 2 keep each chroma sample's four pixels alike, so averaging or picking any of them
    // gives the same chroma. The width seeds the generator.
    const Picture picture = random_picture(width, height, 2, static_cast<std::uint32_t>(width));
    const Planes ours = convert(bgrx_to_yuv420, picture, true);
    const Planes theirs = swscale(picture);
    expect_within_one(ours.y, theirs.y, "Y");
    expect_within_one(ours.u, theirs.u, "U");
    expect_within_one(ours.v, theirs.v, "V");
  }
}

// On odd sizes the last chroma column and row cover the pixels there are,
// not black or memory past the row.
TEST(BgrxToYuv420, OddEdgesTakeTheirChromaFromTheirOwnPixels) {
  // 36 bytes is 3 x 3 pixels at 4 bytes each.
  Picture picture{3, 3, std::vector<std::uint8_t>(36, 0)};  // black
  const auto paint = [&](int x, int y, std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    std::uint8_t* pixel = &picture.pixels[4 * (y * 3 + x)];
    pixel[0] = blue, pixel[1] = green, pixel[2] = red;
  };
  // The four chroma samples cover the black 2x2 block, the blue right column pair, the green
  // bottom row pair and the lone red corner. Limited-range BT.601 gives 240/110, 54/34 and 90/240
  // for those three colours, and any mixing with black or memory past the row would pull them
  // toward 128.
  paint(2, 0, 255, 0, 0);  // the right column's upper block: blue
  paint(2, 1, 255, 0, 0);
  paint(2, 2, 0, 0, 255);  // the lone corner pixel: red
  paint(0, 2, 0, 255, 0);  // the bottom row's left block: green
  paint(1, 2, 0, 255, 0);
  const Planes planes = convert(bgrx_to_yuv420, picture, true);
  // Index 8 is pixel (2, 2), the red corner: 16 + 219 * 0.299 rounds to 81.
  EXPECT_EQ(planes.y[8], 81);  // red's luma
  const std::vector<std::uint8_t> expected_u = {128, 240, 54, 90};
  const std::vector<std::uint8_t> expected_v = {128, 110, 34, 240};
  EXPECT_EQ(planes.u, expected_u);
  EXPECT_EQ(planes.v, expected_v);
}

}  // namespace
}  // namespace corvalen::video
