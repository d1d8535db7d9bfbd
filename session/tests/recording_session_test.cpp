// Whole recordings with sound, against a real X server and a real sound
// server: a window flashes and a beep plays at the same instant every
// second; in the files, each beep must sit where its flash is.
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numeric>
#include <thread>

#include "capture/tests/real_cam_stack.h"
#include "capture/video/tests/avi_probe.h"
#include "platform/sound/pulse_connection.h"
#include "platform/sound/pulse_record_stream.h"
#include "platform/sound/pulse_sound_layer.h"
#include "session/recording_session.h"
#include "testing/flash_beep.h"
#include "testing/pulse_daemon.h"
#include "testing/sound_check.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace corvalen::capture::testing {
namespace {

using SteadyTime = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kLeft = 100, kTop = 80, kSize = 64;
constexpr std::int32_t kPeriodMs = 40;
constexpr std::int32_t kRateHz = 44100;
// How long each rate's recording runs in the test; bench/in_step_at_rates.sh
// runs them a minute each (CORVALEN_IN_STEP_SECONDS).
constexpr int kInStepSeconds = 12;
// A beep's first sample louder than this, after this much quiet, is its onset.
constexpr int kLoud = 4000;
constexpr std::size_t kQuietFrames = kRateHz / 5;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Seconds into the sound at which each beep begins.
std::vector<double> beep_onsets_s(const std::vector<std::int16_t>& left) {
  std::vector<double> onsets;
  std::size_t quiet = kQuietFrames;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (std::abs(left[i]) <= kLoud) {
      ++quiet;
      continue;
    }
    if (quiet >= kQuietFrames) onsets.push_back(static_cast<double>(i) / kRateHz);
    quiet = 0;
  }
  return onsets;
}

struct FlashOnset {
  double at_s;
  // The slot before it was grabbed too: the flash was seen at its first
  // chance, not late because the machine held the grab up.
  bool on_time;
};

double seconds_at(std::int64_t slot, const FrameRate& rate) {
  return static_cast<double>(rate.slot_start_us(slot)) / 1e6;
}

// Seconds into the video at which each flash is first seen.
std::vector<FlashOnset> flash_onsets(const video::testing::ProbedVideo& video, const FrameRate& rate) {
  std::vector<FlashOnset> onsets;
  bool lit = false;
  for (std::size_t i = 0; i < video.colours.size(); ++i) {
    const bool white = video.colours[i][0] > 128;
    if (white && !lit) {
      const bool on_time = i > 0 && video.positions[i - 1] == video.positions[i] - 1;
      onsets.push_back({seconds_at(video.positions[i], rate), on_time});
    }
    lit = white;
  }
  return onsets;
}

struct Alignment {
  std::vector<double> offsets_ms;  //< beep minus the first frame of its flash
  std::vector<double> beeps_s;     //< where each of those beeps is
  double sound_s = 0, video_s = 0;
};

// Least squares: how the offsets move per minute of recording.
double trend_ms_per_minute(const Alignment& alignment) {
  const auto n = static_cast<double>(alignment.offsets_ms.size());
  if (n < 2) return 0;
  const double mean_t = std::accumulate(alignment.beeps_s.begin(), alignment.beeps_s.end(), 0.0) / n;
  const double mean_o = std::accumulate(alignment.offsets_ms.begin(), alignment.offsets_ms.end(), 0.0) / n;
  double covariance = 0, variance = 0;
  for (std::size_t i = 0; i < alignment.offsets_ms.size(); ++i) {
    covariance += (alignment.beeps_s[i] - mean_t) * (alignment.offsets_ms[i] - mean_o);
    variance += (alignment.beeps_s[i] - mean_t) * (alignment.beeps_s[i] - mean_t);
  }
  return variance > 0 ? covariance / variance * 60.0 : 0;
}

// Read whole at every pass, as without DAMAGE: every slot gets a frame, so
// that a flash seen late can be told from one seen at its first chance.
class RecordingSessionTest : public ::testing::Test, protected RealCamStack {
protected:
  RecordingSessionTest() : RealCamStack(false) {
    cam.RecordRect = ScreenRect{kLeft, kTop, kLeft + kSize, kTop + kSize};
    cam.recordCursor = false;
    cam.msPFRecord = kPeriodMs;
    cam.FPSPlayback = 1000 / kPeriodMs;
  }

  void record_at(const FrameRate& rate) {
    rate_ = rate;
    cam.RecordRate = rate;
    cam.msPFRecord = rate.rounded_period_ms();
  }
  double period_ms() const { return 1000.0 * rate_.den / rate_.num; }

  void run_gui_for(std::chrono::milliseconds duration) {
    const auto until = SteadyTime::now() + duration;
    gui.wait_until([&] { return SteadyTime::now() >= until; });
  }
  void start(const std::string& input = sound::kDesktopSoundInput, const std::string& mix_with = {}) {
    session.start(temp / "temp.avi", SessionSound{kRateHz, input, mix_with, temp / "temp.wav", 0});
    ASSERT_TRUE(session.sound_recorded()) << sound_layer.last_error();
  }

  Alignment measure() {
    Alignment result;
    const auto video = video::testing::probe_avi(temp / "temp.avi", kSize / 2, kSize / 2);
    const std::string wav = read_file(temp / "temp.wav");
    const auto left = corvalen::testing::left_channel(std::string_view(wav).substr(44));
    result.sound_s = static_cast<double>(left.size()) / kRateHz;
    result.video_s = seconds_at(video.frame_count, rate_);
    const auto flashes = flash_onsets(video, rate_);
    for (const double beep : beep_onsets_s(left)) {
      if (flashes.empty()) break;
      const auto nearest = std::min_element(flashes.begin(), flashes.end(), [&](const auto& a, const auto& b) {
        return std::abs(a.at_s - beep) < std::abs(b.at_s - beep);
      });
      // A beep or flash cut by a pause has no partner; a flash grabbed late
      // by a busy machine says nothing of the sound.
      const double offset_ms = (beep - nearest->at_s) * 1000.0;
      if (std::abs(offset_ms) < 300.0 && nearest->on_time) {
        result.offsets_ms.push_back(offset_ms);
        result.beeps_s.push_back(beep);
      }
    }
    return result;
  }

  // The first frame that shows a flash was grabbed at the start of its slot,
  // up to one period after the flash: the beep sits up to a period before
  // that frame; 30 ms more either way is allowed, and what the stimulus
  // itself was off by. The offsets keep no trend.
  void expect_in_step(const Alignment& alignment, std::size_t at_least) {
    const double period = period_ms();
    const auto jitter = stimulus.jitter_us();
    std::int64_t worst_jitter_us = 0;
    for (const auto value : jitter) worst_jitter_us = std::max(worst_jitter_us, std::abs(value));
    // A host that stalls the stimulus itself (seen once in 57 ms, under the
    // sanitizers) leaves nothing to judge the recording by.
    if (worst_jitter_us >= 50'000) {
      GTEST_SKIP() << "the stimulus itself was " << worst_jitter_us / 1000.0 << " ms off: too far to tell";
    }
    const double slack_ms = 30.0 + static_cast<double>(worst_jitter_us) / 1000.0;
    EXPECT_GE(alignment.offsets_ms.size(), at_least);
    for (const double offset : alignment.offsets_ms) {
      EXPECT_GE(offset, -period - slack_ms);
      EXPECT_LE(offset, slack_ms);
    }
    EXPECT_NEAR(alignment.sound_s, alignment.video_s, period / 1000.0);
    // Over the run, a drift would carry the offsets out of that band.
    const double span_min = alignment.beeps_s.empty() ? 0 : (alignment.beeps_s.back() - alignment.beeps_s.front()) / 60;
    EXPECT_LT(std::abs(trend_ms_per_minute(alignment)) * span_min, period + slack_ms)
        << "the sound drifts against the picture";
    const double mean = alignment.offsets_ms.empty()
                            ? 0.0
                            : std::accumulate(alignment.offsets_ms.begin(), alignment.offsets_ms.end(), 0.0) /
                                  static_cast<double>(alignment.offsets_ms.size());
    RecordProperty("mean_offset_ms", std::to_string(mean));
    std::cout << "beep minus flash frame (ms):";
    for (const double offset : alignment.offsets_ms) std::cout << ' ' << std::lround(offset);
    std::cout << "\nmean " << mean << " ms; trend " << trend_ms_per_minute(alignment) << " ms/min; sound "
              << alignment.sound_s << " s, video " << alignment.video_s << " s; stimulus jitter at most "
              << worst_jitter_us / 1000.0 << " ms\n";
  }

  corvalen::testing::PulseDaemon daemon{{.extra_sinks = {"microphone"}, .microphone_over = "microphone"}};
  corvalen::testing::FlashBeep stimulus{
      {.sink_name = daemon.sink_name(), .left = kLeft, .top = kTop, .width = kSize, .height = kSize}};
  sound::PulseSoundLayer sound_layer;
  RecordingSession session{{cam, tracker, messages, &sound_layer}};
  corvalen::testing::TempDir temp;
  FrameRate rate_ = FrameRate::from_period_ms(kPeriodMs);
};

TEST_F(RecordingSessionTest, EachBeepSitsAtItsFlash) {
  ASSERT_NO_FATAL_FAILURE(start());
  run_gui_for(10s);
  session.stop();
  expect_in_step(measure(), 6);
  EXPECT_TRUE(messages.shown().empty());
}

TEST_F(RecordingSessionTest, EachBeepSitsAtItsFlashAfterTwentyQuickPauses) {
  ASSERT_NO_FATAL_FAILURE(start());
  run_gui_for(1s);
  for (int pause = 0; pause < 20; ++pause) {
    session.pause();
    run_gui_for(130ms);
    session.pause();
    run_gui_for(270ms);
  }
  run_gui_for(3s);
  session.stop();
  expect_in_step(measure(), 5);
}

class InStepAtRateTest : public RecordingSessionTest, public ::testing::WithParamInterface<int> {};

// At the rates people pick, each exactly: every beep sits at its flash from
// the start to the end and after pauses, with no trend, and the sound is as
// long as the picture.
TEST_P(InStepAtRateTest, EachBeepSitsAtItsFlash) {
  record_at(FrameRate::per_second(GetParam()));
  const char* seconds_text = std::getenv("CORVALEN_IN_STEP_SECONDS");
  const int seconds = seconds_text ? std::max(std::atoi(seconds_text), kInStepSeconds) : kInStepSeconds;
  ASSERT_NO_FATAL_FAILURE(start());
  run_gui_for(std::chrono::seconds(seconds / 2));
  for (int pause = 0; pause < 3; ++pause) {
    session.pause();
    run_gui_for(700ms);
    session.pause();
    run_gui_for(1300ms);
  }
  run_gui_for(std::chrono::seconds(seconds / 2) - 6s);
  session.stop();
  const Alignment alignment = measure();
  expect_in_step(alignment, static_cast<std::size_t>(seconds) / 3);
  if (IsSkipped()) return;
  // The pauses begin half-way, on the timeline the beeps are placed on.
  const double first_pause_s = seconds / 2.0;
  std::cout << GetParam() << " frames per second, beep minus flash frame (ms), before the pauses:";
  bool after = false;
  for (std::size_t i = 0; i < alignment.offsets_ms.size(); ++i) {
    if (!after && alignment.beeps_s[i] >= first_pause_s) std::cout << "; after them:";
    after = alignment.beeps_s[i] >= first_pause_s;
    std::cout << ' ' << std::lround(alignment.offsets_ms[i]);
  }
  std::cout << '\n';
  EXPECT_TRUE(messages.shown().empty());
}

INSTANTIATE_TEST_SUITE_P(Rates, InStepAtRateTest, ::testing::Values(25, 30, 60),
                         [](const auto& info) { return "fps_" + std::to_string(info.param); });

// Minutes long, so run by hand (--gtest_also_run_disabled_tests): the beeps
// of the last minute sit at their flashes as those of the first do.
TEST_F(RecordingSessionTest, DISABLED_ALongRunStaysInStep) {
  ASSERT_NO_FATAL_FAILURE(start());
  run_gui_for(180s);
  session.stop();
  expect_in_step(measure(), 120);
}

// The sound server killed mid-recording: the picture goes on, the user is
// told once, and the sound keeps what it had, padded to the picture's length.
TEST_F(RecordingSessionTest, TheServerLostLeavesSilenceToTheEnd) {
  ASSERT_NO_FATAL_FAILURE(start());
  run_gui_for(3s);
  daemon.kill_server();
  run_gui_for(2s);
  session.stop();
  const Alignment alignment = measure();
  EXPECT_NEAR(alignment.sound_s, alignment.video_s, period_ms() / 1000.0);
  EXPECT_GT(alignment.video_s, 4.5);
  ASSERT_EQ(messages.shown().size(), 1u);
  EXPECT_THAT(messages.shown()[0].text, ::testing::HasSubstr("sound server stopped"));
}

// The microphone pulled mid-recording: the picture goes on to the end, the
// user is told once, and the sound keeps the microphone's tone up to there,
// then silence to the picture's length.
TEST_F(RecordingSessionTest, AMicrophoneUnpluggedLeavesSilenceToTheEnd) {
  corvalen::testing::TonePlayer microphone{"microphone", {.frequency_hz = 1000.0}};
  ASSERT_NO_FATAL_FAILURE(start(sound::kDefaultMicrophoneInput));
  run_gui_for(2s);
  daemon.unplug_microphone();
  run_gui_for(2s);
  session.stop();
  const auto video = video::testing::probe_avi(temp / "temp.avi", kSize / 2, kSize / 2);
  const double video_s = static_cast<double>(video.frame_count) * kPeriodMs / 1000.0;
  EXPECT_GT(video_s, 3.5);
  EXPECT_EQ(video.colours.size(), video.positions.size()) << "every frame decodes";
  const std::string wav = read_file(temp / "temp.wav");
  const auto left = corvalen::testing::left_channel(std::string_view(wav).substr(44));
  EXPECT_NEAR(static_cast<double>(left.size()) / kRateHz, video_s, kPeriodMs / 1000.0);
  ASSERT_GT(left.size(), static_cast<std::size_t>(3 * kRateHz));
  const std::vector<std::int16_t> before(left.begin() + kRateHz / 2, left.begin() + kRateHz);
  const std::vector<std::int16_t> after(left.end() - kRateHz, left.end());
  EXPECT_NEAR(corvalen::testing::tone_frequency_hz(before, kRateHz), 1000.0, 5.0);
  EXPECT_GT(corvalen::testing::rms(before), 8000.0);
  EXPECT_EQ(corvalen::testing::rms(after), 0.0);
  ASSERT_EQ(messages.shown().size(), 1u);
  EXPECT_THAT(messages.shown()[0].text, ::testing::HasSubstr("sound source went away"));
}

// Of a microphone mixed with the desktop, the microphone pulled: the user is
// told that the desktop's sound goes on, and it does (the server moves the
// microphone's player onto the desktop, so its tone goes on too).
TEST_F(RecordingSessionTest, AMicrophoneUnpluggedFromAMixLeavesTheDesktopsSound) {
  corvalen::testing::TonePlayer microphone{"microphone", {.frequency_hz = 1000.0}};
  ASSERT_NO_FATAL_FAILURE(start(sound::kDefaultMicrophoneInput, sound::kDesktopSoundInput));
  run_gui_for(2s);
  daemon.unplug_microphone();
  run_gui_for(3s);
  session.stop();
  ASSERT_EQ(messages.shown().size(), 1u);
  EXPECT_THAT(messages.shown()[0].text, ::testing::HasSubstr("goes on with the other's sound"));
  const std::string wav = read_file(temp / "temp.wav");
  const auto left = corvalen::testing::left_channel(std::string_view(wav).substr(44));
  ASSERT_GT(left.size(), static_cast<std::size_t>(4 * kRateHz));
  const std::vector<std::int16_t> after(left.end() - kRateHz, left.end());
  EXPECT_GT(corvalen::testing::rms(after), 4000.0) << "the desktop's sound stopped with the microphone";
}

// A steady tone, played by a player that asks for a short or a long
// latency, recorded as the GUI records it: the file starts with the tone,
// not with silence, and carries it as cleanly as the monitor itself does.
struct ToneCase {
  const char* name;
  std::uint32_t player_latency_ms;
};

class ToneRecording : public ::testing::TestWithParam<ToneCase>, protected RealCamStack {
protected:
  ToneRecording() : RealCamStack(false) {}

  static constexpr double kToneHz = 440.0;
  // Pieces of a quarter of a second are fitted each: a slow change of rate
  // is no damage, a repeated sample is.
  static constexpr std::size_t kPieceFrames = kRateHz / 4;

  // The monitor as the server hands it over, with no placing at all.
  std::vector<std::int16_t> capture_directly(std::chrono::milliseconds duration) {
    struct Captured {
      std::mutex mutex;
      std::string bytes;
    } captured;
    const auto proc = [](sound::RecordChannel, const sound::CaptureBlock& block, std::uintptr_t user) {
      auto* self = reinterpret_cast<Captured*>(user);
      std::lock_guard lock(self->mutex);
      if (block.bytes) self->bytes.append(static_cast<const char*>(block.bytes), block.length_bytes);
      return true;
    };
    std::string error;
    auto connection = sound::PulseConnection::open("Corvalen test capture", &error);
    if (!connection) throw std::runtime_error(error);
    {
      sound::PulseRecordStream stream(*connection, {1, proc, reinterpret_cast<std::uintptr_t>(&captured)});
      if (!stream.start(kRateHz, daemon.monitor_name())) throw std::runtime_error("cannot capture the monitor");
      std::this_thread::sleep_for(duration);
    }
    return corvalen::testing::left_channel(captured.bytes);
  }

  corvalen::testing::PulseDaemon daemon;
  corvalen::testing::TonePlayer tone{daemon.sink_name(),
                                     {.frequency_hz = kToneHz, .latency_ms = GetParam().player_latency_ms}};
  sound::PulseSoundLayer sound_layer;
  RecordingSession session{{cam, tracker, messages, &sound_layer}};
  corvalen::testing::TempDir temp;
};

TEST_P(ToneRecording, StartsWithTheToneAndKeepsItClean) {
  const auto direct = capture_directly(2500ms);
  ASSERT_GT(direct.size(), static_cast<std::size_t>(kRateHz));
  const std::vector<std::int16_t> settled_direct(direct.begin() + kRateHz / 2, direct.end());
  // The player itself may run dry once on a busy machine: the direct
  // capture is judged by its typical piece.
  const auto direct_snrs = corvalen::testing::piece_snrs_db(settled_direct, kToneHz, kRateHz, kPieceFrames);
  const double direct_snr_db = direct_snrs[direct_snrs.size() / 2];

  cam.RecordRect = ScreenRect{kLeft, kTop, kLeft + kSize, kTop + kSize};
  cam.recordCursor = false;
  cam.msPFRecord = kPeriodMs;
  cam.FPSPlayback = 1000 / kPeriodMs;
  session.start(temp / "temp.avi", SessionSound{kRateHz, sound::kDesktopSoundInput, {}, temp / "temp.wav", 0});
  ASSERT_TRUE(session.sound_recorded()) << sound_layer.last_error();
  const auto until = SteadyTime::now() + 12s;
  gui.wait_until([&] { return SteadyTime::now() >= until; });
  session.stop();

  const std::string wav = read_file(temp / "temp.wav");
  const auto left = corvalen::testing::left_channel(std::string_view(wav).substr(44));
  ASSERT_GT(left.size(), static_cast<std::size_t>(5 * kRateHz));
  // The tone at half of full scale moves by about 1000 a sample near zero:
  // past 2000 within a few samples of any start.
  const std::size_t quiet = corvalen::testing::leading_quiet_frames(left, 2000);
  const double quiet_ms = 1000.0 * static_cast<double>(quiet) / kRateHz;
  // The end may be padded to the picture's length.
  const std::vector<std::int16_t> body(left.begin() + static_cast<std::ptrdiff_t>(quiet), left.end() - kRateHz / 10);
  // Repeated or dropped samples damage every piece they fall in, a rate
  // that changes too fast every piece while it changes: the lowest tenth of
  // the pieces must be as clean as the monitor (one piece may have caught
  // the player running dry).
  const auto snrs = corvalen::testing::piece_snrs_db(body, kToneHz, kRateHz, kPieceFrames);
  const double snr_db = snrs[snrs.size() / 10];
  std::cout << "leading silence " << quiet_ms << " ms; quarter-second SNR: recorded " << snr_db
            << " dB (lowest tenth), worst " << snrs.front() << " dB; direct " << direct_snr_db << " dB\n";
  RecordProperty("leading_silence_ms", std::to_string(quiet_ms));
  RecordProperty("snr_db", std::to_string(snr_db));
  RecordProperty("direct_snr_db", std::to_string(direct_snr_db));
  EXPECT_LE(quiet_ms, kPeriodMs) << "the recording starts with silence the tone never had";
  EXPECT_GE(snr_db, direct_snr_db - 3.0) << "the placing damaged the sound";
  EXPECT_GT(direct_snr_db, 70.0) << "the monitor itself is not clean enough to tell";
}

INSTANTIATE_TEST_SUITE_P(Players, ToneRecording,
                         ::testing::Values(ToneCase{"ShortLatency", 200}, ToneCase{"TwoSecondLatency", 2000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvalen::capture::testing
