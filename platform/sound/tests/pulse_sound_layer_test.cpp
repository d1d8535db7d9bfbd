// The sound layer against a private PulseAudio server with two null sinks,
// each playing its own tone, so a recording shows which source it came from.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/sound/pulse_sound_layer.h"
#include "testing/pulse_daemon.h"
#include "testing/sound_check.h"

namespace corvalen::sound {
namespace {

using namespace std::chrono_literals;
using corvalen::testing::PulseDaemon;
using corvalen::testing::TonePlayer;
using ::testing::ElementsAre;

constexpr std::uint32_t kRateHz = 44100;
constexpr double kFirstToneHz = 440.0;
constexpr double kSecondToneHz = 1000.0;

// Collects what a channel delivers; the proc's user value points here.
class Capture {
public:
  static bool proc(RecordChannel, const CaptureBlock& block, std::uintptr_t user) {
    auto* self = reinterpret_cast<Capture*>(user);
    std::lock_guard lock(self->mutex_);
    if (block.kind != CaptureBlock::Kind::Sound) return self->keep_going_;
    self->instants_.push_back({block.captured_at_us, block.length_bytes});
    const std::uint32_t length_bytes = block.length_bytes;
    self->bytes_.append(static_cast<const char*>(block.bytes), length_bytes);
    ++self->blocks_;
    if (length_bytes % 4 != 0) self->odd_block_ = true;
    self->changed_.notify_all();
    return self->keep_going_;
  }
  std::uintptr_t user() { return reinterpret_cast<std::uintptr_t>(this); }

  // Waits until at least `length_bytes` have come; false after five seconds.
  bool wait_for_bytes(std::size_t length_bytes) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return bytes_.size() >= length_bytes; });
  }
  std::string bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  int blocks() {
    std::lock_guard lock(mutex_);
    return blocks_;
  }
  bool odd_block() {
    std::lock_guard lock(mutex_);
    return odd_block_;
  }
  void stop_after_first_block() { keep_going_ = false; }
  std::vector<std::pair<std::optional<std::int64_t>, std::uint32_t>> instants() {
    std::lock_guard lock(mutex_);
    return instants_;
  }

private:
  std::vector<std::pair<std::optional<std::int64_t>, std::uint32_t>> instants_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string bytes_;
  int blocks_ = 0;
  bool odd_block_ = false;
  bool keep_going_ = true;
};

// One server and its tones serve every test: a sink only starts carrying
// sound after its idle period.
class PulseLayerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { server_ = std::make_unique<Server>(); }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { ASSERT_TRUE(layer_.record_init(0)) << layer_.last_error(); }

  RecordChannel start(Capture& capture) {
    return layer_.record_start(kRateHz, kRecordDefaultFormat, Capture::proc, capture.user());
  }
  // Records half a second and gives the tone's frequency.
  double recorded_tone_hz() {
    Capture capture;
    const RecordChannel channel = start(capture);
    EXPECT_NE(channel, 0u) << layer_.last_error();
    EXPECT_TRUE(capture.wait_for_bytes(kRateHz * 4 / 2));
    layer_.channel_stop(channel);
    return corvalen::testing::tone_frequency_hz(corvalen::testing::left_channel(capture.bytes()), kRateHz);
  }

  struct Server {
    PulseDaemon daemon{{.sink_name = "first_sink", .extra_sinks = {"second_sink"}}};
    TonePlayer first_tone{daemon.sink_name(), {.frequency_hz = kFirstToneHz}};
    TonePlayer second_tone{"second_sink", {.frequency_hz = kSecondToneHz}};
  };
  static std::unique_ptr<Server> server_;
  PulseSoundLayer layer_;
};

std::unique_ptr<PulseLayerTest::Server> PulseLayerTest::server_;

TEST_F(PulseLayerTest, InputsAreTheSourcesInServerOrderNamedByDescription) {
  EXPECT_EQ(layer_.get_version(), 2u);
  EXPECT_TRUE(layer_.init(1, 44100, 0, 0, nullptr));
  std::vector<std::string> names;
  for (int index = 0; auto name = layer_.record_get_input_name(index); ++index) names.push_back(*name);
  EXPECT_THAT(names, ElementsAre("Monitor of first_sink", "Monitor of second_sink", "Mono Mix", "Default Microphone"));
  EXPECT_TRUE(layer_.record_set_input(1, kInputOff));
  EXPECT_FALSE(layer_.record_set_input(4, kInputOff));
  EXPECT_FALSE(layer_.record_set_input(4, kInputOn));
}

struct SelectionCase {
  std::string label;
  std::vector<std::pair<int, std::uint32_t>> switches;
  double expected_hz;
};

class InputSelection : public PulseLayerTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(InputSelection, TheCaptureRecordsTheSourceSwitchedOnOrElseTheDefault) {
  for (const auto& [index, flags] : GetParam().switches) ASSERT_TRUE(layer_.record_set_input(index, flags));
  EXPECT_NEAR(recorded_tone_hz(), GetParam().expected_hz, 10.0);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, InputSelection,
    ::testing::Values(SelectionCase{"NoneOnRecordsTheDefault", {}, kFirstToneHz},
                      SelectionCase{"SecondOn", {{0, kInputOff}, {1, kInputOff}, {1, kInputOn}}, kSecondToneHz},
                      SelectionCase{"SwitchedOffAgain", {{1, kInputOn}, {1, kInputOff}}, kFirstToneHz},
                      SelectionCase{"OffForAnotherInputKeepsIt", {{1, kInputOn}, {0, kInputOff}}, kSecondToneHz},
                      // What the desktop plays: the default output's monitor, whichever source is on before.
                      SelectionCase{"DesktopSound", {{1, kInputOn}, {2, kInputOn}}, kFirstToneHz}),
    [](const auto& info) { return info.param.label; });

TEST_F(PulseLayerTest, DeliversWholeFramesAtTheRateAndNothingAfterStop) {
  Capture capture;
  const auto started = std::chrono::steady_clock::now();
  const RecordChannel channel = start(capture);
  ASSERT_NE(channel, 0u) << layer_.last_error();
  ASSERT_TRUE(capture.wait_for_bytes(kRateHz * 4));
  const double elapsed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_TRUE(layer_.channel_stop(channel));
  const int blocks_at_stop = capture.blocks();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(capture.blocks(), blocks_at_stop);
  EXPECT_FALSE(capture.odd_block());
  // A second of sound cannot come much faster than a second.
  EXPECT_GT(elapsed_s, 0.8);
  EXPECT_FALSE(layer_.channel_stop(channel));
}

// Each block says when its first frame was captured (for a monitor: played,
// which may be a little ahead), on the monotonic clock, one after the other
// as the sound runs. In the first half second they may step by some 20 ms:
// the server's timing is not yet current, and the stream's latency settles.
TEST_F(PulseLayerTest, BlocksCarryTheirCaptureInstants) {
  Capture capture;
  const RecordChannel channel = start(capture);
  ASSERT_TRUE(capture.wait_for_bytes(kRateHz * 4));
  layer_.channel_stop(channel);
  const auto now_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  const auto instants = capture.instants();
  int placed = 0;
  std::int64_t frames = instants.empty() ? 0 : instants[0].second / 4;
  for (std::size_t i = 2; i < instants.size(); ++i) {
    const auto& [before, length_bytes] = instants[i - 1];
    frames += length_bytes / 4;
    if (!before || !instants[i].first) continue;
    ++placed;
    const std::int64_t expected_us = *before + std::int64_t{length_bytes} / 4 * 1'000'000 / kRateHz;
    const std::int64_t tolerance_us = frames < kRateHz / 2 ? 25'000 : 10'000;
    EXPECT_NEAR(*instants[i].first, expected_us, tolerance_us) << "block " << i;
  }
  EXPECT_GT(placed, static_cast<int>(instants.size()) / 2);
  ASSERT_TRUE(instants.back().first);
  EXPECT_LT(*instants.back().first, now_us + 500'000);
  EXPECT_GT(*instants.back().first, now_us - 1'000'000);
}

// The median of where the blocks whose first frame lies in [from, to)
// frames say the sound began.
std::int64_t median_origin_us(const std::vector<std::pair<std::optional<std::int64_t>, std::uint32_t>>& instants,
                              std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> origins;
  std::int64_t frames = 0;
  for (const auto& [instant_us, length_bytes] : instants) {
    if (instant_us && frames >= from && frames < to) origins.push_back(*instant_us - frames * 1'000'000 / kRateHz);
    frames += length_bytes / 4;
  }
  if (origins.empty()) return 0;
  std::nth_element(origins.begin(), origins.begin() + static_cast<std::ptrdiff_t>(origins.size() / 2), origins.end());
  return origins[origins.size() / 2];
}

// The sinks run on the system's clock, so once the stream's latency has
// settled the instants advance exactly as the sound does: a drift reported
// here (a few milliseconds a second would show) would have the aligner warp
// sound that needs no correction. A single report may be a few milliseconds
// off on a busy machine; the medians leave it out.
TEST_F(PulseLayerTest, InstantsAdvanceWithTheSoundAndDoNotDrift) {
  Capture capture;
  const RecordChannel channel = start(capture);
  ASSERT_TRUE(capture.wait_for_bytes(kRateHz * 4 * 3));
  layer_.channel_stop(channel);
  const auto instants = capture.instants();
  const std::int64_t early_us = median_origin_us(instants, kRateHz / 2, kRateHz);
  const std::int64_t late_us = median_origin_us(instants, kRateHz * 5 / 2, kRateHz * 3);
  ASSERT_NE(early_us, 0);
  ASSERT_NE(late_us, 0);
  EXPECT_NEAR(late_us, early_us, 5'000) << "over two seconds of sound";
}

TEST_F(PulseLayerTest, APausedChannelDeliversNothingUntilResumed) {
  Capture capture;
  const RecordChannel channel = start(capture);
  ASSERT_TRUE(capture.wait_for_bytes(4096));
  ASSERT_TRUE(layer_.channel_pause(channel));
  std::this_thread::sleep_for(100ms);  // what was already on its way
  const std::size_t paused_at = capture.bytes().size();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(capture.bytes().size(), paused_at);
  ASSERT_TRUE(layer_.channel_resume(channel));
  EXPECT_TRUE(capture.wait_for_bytes(paused_at + 4096));
  layer_.channel_stop(channel);
}

TEST_F(PulseLayerTest, AProcThatSaysStopGetsNoMoreBlocks) {
  Capture capture;
  capture.stop_after_first_block();
  const RecordChannel channel = start(capture);
  ASSERT_TRUE(capture.wait_for_bytes(1));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(capture.blocks(), 1);
  layer_.channel_stop(channel);
}

TEST_F(PulseLayerTest, FreeingTheRecordingDeviceEndsItsChannels) {
  Capture capture;
  const RecordChannel channel = start(capture);
  ASSERT_TRUE(capture.wait_for_bytes(1));
  EXPECT_TRUE(layer_.record_free());
  const int blocks_at_free = capture.blocks();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(capture.blocks(), blocks_at_free);
  EXPECT_FALSE(layer_.channel_pause(channel));
  EXPECT_EQ(layer_.record_get_input_name(0), std::nullopt);
  EXPECT_EQ(start(capture), 0u);
}

TEST(PulseLayerWithoutServer, NeitherDeviceOpens) {
  corvalen::testing::TempDir dir;
  const corvalen::testing::ScopedEnv server("PULSE_SERVER", "unix:" + (dir / "no-server").string());
  const corvalen::testing::ScopedEnv cookie("PULSE_COOKIE", (dir / "cookie").string());
  PulseSoundLayer layer;
  EXPECT_FALSE(layer.record_init(0));
  EXPECT_FALSE(layer.last_error().empty());
  EXPECT_FALSE(layer.init(1, 44100, 0, 0, nullptr));
  Capture capture;
  EXPECT_EQ(layer.record_start(kRateHz, kRecordDefaultFormat, Capture::proc, capture.user()), 0u);
}

}  // namespace
}  // namespace corvalen::sound
