// One full-HD grab (copy, cursor, packing into a new frame) against its
// floor: the bare shared-memory copy of the same rectangle plus one memcpy of
// a frame's bytes. Starts its own X server.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "capture/frame_grabber.h"
#include "platform/ui/scripted_messages.h"
#include "platform/x11/x11_screen_layer.h"
#include "testing/xvfb_server.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

corvalen::X11ScreenLayer* g_screen = nullptr;

void BM_CaptureFrame(benchmark::State& state) {
  corvalen::ScriptedMessages messages;
  corvalen::capture::FrameGrabber grabber(*g_screen, messages);
  const corvalen::capture::GrabOptions options;  // cursor drawn, no recording thread
  for (auto _ : state) {
    corvalen::capture::FramePtr frame = grabber.CaptureFrame(0, 0, kWidth, kHeight, options);
    benchmark::DoNotOptimize(frame.get());
    corvalen::capture::FreeFrame(frame);
  }
  if (!messages.shown().empty()) state.SkipWithError("a grab failed");
}

void BM_CopyFloor(benchmark::State& state) {
  const std::size_t frame_bytes = 40 + std::size_t{kWidth} * 4 * kHeight;
  std::vector<std::uint8_t> frame(frame_bytes);
  for (auto _ : state) {
    const std::optional<corvalen::ScreenImage> image = g_screen->copy_rectangle(0, 0, kWidth, kHeight);
    if (!image) {
      state.SkipWithError("copy failed");
      break;
    }
    std::memcpy(frame.data() + 40, image->pixels, frame_bytes - 40);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_CopyFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's median real time per iteration over its
// repetitions, so the ratio can be printed.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        median_ms_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double median_ms(const std::string& name) const {
    const auto found = median_ms_.find(name);
    return found == median_ms_.end() ? 0 : found->second;
  }

private:
  std::map<std::string, double> median_ms_;
};

// The machine may be shared: many short repetitions, interleaved, so that a
// busy moment hits both sides alike. Flags on the command line still win.
std::vector<char*> with_defaults(int argc, char** argv) {
  static std::string defaults[] = {"--benchmark_repetitions=15", "--benchmark_enable_random_interleaving=true",
                                   "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.2"};
  std::vector<char*> pointers;
  pointers.push_back(argv[0]);
  for (std::string& flag : defaults) pointers.push_back(flag.data());
  for (int i = 1; i < argc; ++i) pointers.push_back(argv[i]);
  return pointers;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = with_defaults(argc, argv);
  int arg_count = static_cast<int>(args.size());
  benchmark::Initialize(&arg_count, args.data());
  corvalen::testing::XvfbServer server({kWidth, kHeight, 24});
  corvalen::X11ScreenLayer screen({server.display()});
  if (!screen.uses_shm()) std::fprintf(stderr, "warning: the X server offers no MIT-SHM\n");
  g_screen = &screen;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double grab_ms = reporter.median_ms("BM_CaptureFrame");
  const double floor_ms = reporter.median_ms("BM_CopyFloor");
  if (grab_ms > 0 && floor_ms > 0) {
    std::printf("median grab %.3f ms, floor %.3f ms, ratio %.3f (target at most 1.2)\n", grab_ms, floor_ms,
                grab_ms / floor_ms);
  }
  return 0;
}
