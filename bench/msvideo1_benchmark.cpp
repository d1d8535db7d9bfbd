// Per-frame encode time of our Microsoft Video 1 encoder beside libavcodec's,
// on the same 1920x1080 frames, one thread each.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "capture/msvideo1/msvideo1_encoder.h"
#include "capture/msvideo1/tests/corpus.h"
#include "capture/msvideo1/tests/libav_msvideo1.h"

namespace {

using corvalen::msvideo1::MsVideo1Encoder;
using corvalen::msvideo1::testing::Dib;
using corvalen::msvideo1::testing::Picture;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 10;
constexpr int kQuality = 6550;
constexpr int kKeyFramesEvery = 5;

enum Corpus { desktop, animation, noisy_scroll };

// The function-local statics are built on the first call, and that call builds all three corpora.
// Callers fetch them before their timed loops, so building them is not timed.
const std::vector<Picture>& pictures(Corpus corpus) {
  static const auto made_desktop = corvalen::msvideo1::testing::make_corpus(kWidth, kHeight, kFrames);
  static const auto made_animation = corvalen::msvideo1::testing::make_animation(kWidth, kHeight, kFrames);
  static const auto made_scroll = corvalen::msvideo1::testing::make_noisy_scroll(kWidth, kHeight, kFrames);
  // Any value other than desktop or animation gets the noisy scroll.
  return corpus == desktop ? made_desktop : corpus == animation ? made_animation : made_scroll;
}

// state.range(0): the encoder's threads. Their time is wall time, which the
// second thread shortens; its CPU is counted in the process's.
void BM_Corvalen(benchmark::State& state, Corpus which) {
  const auto& corpus = pictures(which);
  std::vector<Dib> dibs;
  // The pictures are converted to Dibs before timing, so only encoding is measured.
  for (const auto& picture : corpus) dibs.emplace_back(picture, 32);
  // state.range(0) is 1 or 2, from the Arg calls in register_benchmarks.
  MsVideo1Encoder encoder(kWidth, kHeight, kQuality, kKeyFramesEvery, static_cast<int>(state.range(0)));
  std::vector<std::uint8_t> frame;
  std::size_t i = 0, bytes = 0;
  for (auto _ : state) {
    // Cycles through the corpus and reuses one output buffer. Each frame's compressed size is
    // added to the total.
    encoder.encode(dibs[i++ % dibs.size()].view(), frame);
    bytes += frame.size();
  }
  // i counts the iterations, so this is the mean compressed size over them.
  state.counters["bytes_per_frame"] = benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(i));
}

void BM_Libavcodec(benchmark::State& state, Corpus which) {
  const auto& corpus = pictures(which);
  corvalen::msvideo1::testing::LibavEncoder encoder(kWidth, kHeight, kKeyFramesEvery);
  std::size_t i = 0, bytes = 0;
  for (auto _ : state) {
    // Loading the picture into libavcodec's frame is left out of the timing, so only encode_loaded
    // counts.
    state.PauseTiming();
    encoder.load(corpus[i++ % corpus.size()]);
    state.ResumeTiming();
    bytes += encoder.encode_loaded().size();
  }
  state.counters["bytes_per_frame"] = benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(i));
}

// Whole cycles of the corpus, so that both encoders see the same share of key frames.
void register_benchmarks() {
  // Each corpus gives three benchmarks: BM_Corvalen with one and two threads, and one
  // BM_Libavcodec.
  for (const auto& [name, corpus] :
       {std::pair{"desktop", desktop}, std::pair{"animation", animation}, std::pair{"noisy_scroll", noisy_scroll}}) {
    // 20 * kFrames is 200 frames: 20 passes over the 10 pictures, each a multiple of
    // kKeyFramesEvery.
    benchmark::RegisterBenchmark((std::string("BM_Corvalen/") + name).c_str(), BM_Corvalen, corpus)
        ->Arg(1)
        ->Arg(2)
        ->UseRealTime()
        ->MeasureProcessCPUTime()
        ->Iterations(20 * kFrames)
        ->Unit(benchmark::kMillisecond);
    // Without UseRealTime, the time reported is the main thread's CPU time. 2 * kFrames is 20
    // frames, two passes.
    benchmark::RegisterBenchmark((std::string("BM_Libavcodec/") + name).c_str(), BM_Libavcodec, corpus)
        ->Iterations(2 * kFrames)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Registering first lets Initialize's --benchmark_filter select among these names.
  register_benchmarks();
  benchmark::Initialize(&argc, argv);
  // Leftover arguments that Initialize did not consume end the run with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
