// One full-HD bottom-up 32-bit frame to 4:2:0, as the H.264 path needs it:
// our converter beside libswscale's conversion, which it replaced.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "capture/video/bgrx_to_yuv420.h"
#include "platform/ffmpeg/ffmpeg_owners.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// 7680 bytes a row: four bytes a pixel with no padding.
constexpr std::ptrdiff_t kStride = 4 * kWidth;

// One source frame with its destination planes. U and V are 960x540 each, a quarter of Y.
struct Frame {
  std::vector<std::uint8_t> bgrx = std::vector<std::uint8_t>(kStride * kHeight);
  std::vector<std::uint8_t> y = std::vector<std::uint8_t>(kWidth * kHeight);
  std::vector<std::uint8_t> u = std::vector<std::uint8_t>(kWidth * kHeight / 4);
  std::vector<std::uint8_t> v = std::vector<std::uint8_t>(kWidth * kHeight / 4);

  Frame() {
    // A fixed seed gives each run and each benchmark the same noise to convert.
    std::mt19937 random(7);
    for (auto& byte : bgrx) byte = static_cast<std::uint8_t>(random());
  }
  // The image is bottom-up, so its top row is the last in memory, at 7680 * 1079 = 8286720. A
  // stride of -kStride then steps up through memory.
  const std::uint8_t* top_row() const { return bgrx.data() + kStride * (kHeight - 1); }
};

void BM_Corvalen(benchmark::State& state) {
  Frame frame;
  const corvalen::video::Yuv420Planes planes{frame.y.data(), kWidth,         frame.u.data(),
                                             kWidth / 2,     frame.v.data(), kWidth / 2};
  for (auto _ : state) {
    // ClobberMemory makes the planes' writes count as used, so the conversion is not dropped.
    corvalen::video::bgrx_to_yuv420(frame.top_row(), -kStride, kWidth, kHeight, planes);
    benchmark::ClobberMemory();
  }
}

// The same without AVX2, as on a processor that lacks it.
void BM_CorvalenSse2(benchmark::State& state) {
  Frame frame;
  const corvalen::video::Yuv420Planes planes{frame.y.data(), kWidth,         frame.u.data(),
                                             kWidth / 2,     frame.v.data(), kWidth / 2};
  for (auto _ : state) {
    corvalen::video::bgrx_to_yuv420_sse2(frame.top_row(), -kStride, kWidth, kHeight, planes);
    benchmark::ClobberMemory();
  }
}

void BM_Libswscale(benchmark::State& state) {
  Frame frame;
  // Source and destination are the same size, so only the pixel format changes. SWS_POINT picks
  // the cheapest filter.
  corvalen::ffmpeg::ScalerPtr scaler(sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR0, kWidth, kHeight,
                                                    AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr));
  const std::uint8_t* source[4] = {frame.top_row(), nullptr, nullptr, nullptr};
  // The same negative stride as ours, so libswscale also reads the frame from its top row upward.
  const int source_strides[4] = {-static_cast<int>(kStride), 0, 0, 0};
  std::uint8_t* destination[4] = {frame.y.data(), frame.u.data(), frame.v.data(), nullptr};
  const int destination_strides[4] = {kWidth, kWidth / 2, kWidth / 2, 0};
  for (auto _ : state) {
    sws_scale(scaler.get(), source, source_strides, 0, kHeight, destination, destination_strides);
    benchmark::ClobberMemory();
  }
}

// There is no Arg, so the library chooses each iteration count.
BENCHMARK(BM_Corvalen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorvalenSse2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libswscale)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
