// The recorder with the real sound layer against a private PulseAudio server
// whose null sink plays a tone; the files are read back with libavformat.
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "audio/record_cap.h"
#include "platform/ffmpeg/ffmpeg_owners.h"
#include "platform/sound/pulse_sound_layer.h"
#include "platform/ui/scripted_messages.h"
#include "testing/pulse_daemon.h"
#include "testing/sound_check.h"
#include "testing/temp_dir.h"
#include "timeline/recording_timeline.h"

namespace corvalen::audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The pitch each test looks for in the recording, within 5 Hz.
constexpr double kToneHz = 440.0;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a little-endian 32-bit value, the order the wave header stores its sizes in: the loop
// starts at the highest byte and shifts each lower one in after it, so bytes 01 00 00 00 read as
// 1.
std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(offset + i));
  return value;
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// What libavformat reports about the file's single stream, with every packet's raw bytes so they
// can be compared with the data after the 44-byte header.
struct DecodedWave {
  AVCodecID codec = AV_CODEC_ID_NONE;
  int channels = 0;
  int rate_hz = 0;
  std::string samples;  // every packet's bytes, in order
};

// Throws when the file cannot be opened or holds anything but exactly one stream; packets are read
// until av_read_frame fails at the end and appended unchanged, since PCM packets are the samples
// themselves.
DecodedWave read_with_libavformat(const std::filesystem::path& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("libavformat refused");
  ffmpeg::InputContextPtr input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0 || input->nb_streams != 1) {
    throw std::runtime_error("no single sound stream");
  }
  const AVCodecParameters* format = input->streams[0]->codecpar;
  DecodedWave wave{format->codec_id, format->ch_layout.nb_channels, format->sample_rate, {}};
  ffmpeg::PacketPtr packet(av_packet_alloc());
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    wave.samples.append(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
    av_packet_unref(packet.get());
  }
  return wave;
}

// One server for the suite: its sink carries sound only after an idle period.
class RecorderWithServer : public ::testing::Test {
protected:
  // One daemon and one tone serve every test of the suite: created before the first test and torn
  // down after the last, while each test builds its own recorder and file.
  static void SetUpTestSuite() { server_ = std::make_unique<Server>(); }
  static void TearDownTestSuite() { server_.reset(); }

  static const corvalen::testing::PulseDaemon& daemon() { return server_->daemon; }

  // The daemon is declared before the tone player, so it is built first and destroyed last; the
  // player plays into its sink.
  struct Server {
    corvalen::testing::PulseDaemon daemon;
    corvalen::testing::TonePlayer tone{daemon.sink_name(), {.frequency_hz = kToneHz}};
  };
  static std::unique_ptr<Server> server_;

  corvalen::testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "temp.wav";
  sound::PulseSoundLayer sound_;
  ScriptedMessages messages_;
  // Built from the sound layer and message sink, which are declared above it and so initialised
  // first.
  TRecordCap recorder_{{sound_, messages_}};
};

std::unique_ptr<RecorderWithServer::Server> RecorderWithServer::server_;

// The same shared server, run once for each capture rate.
class RecordsTheTone : public RecorderWithServer, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(RecordsTheTone, IntoAWaveFileThatLibavformatReadsWithSizesMatchingTheFile) {
  const std::int32_t rate_hz = GetParam();
  // Taken before opening, so the wall time covers everything the recorder could have captured.
  const auto opened = Clock::now();
  ASSERT_TRUE(recorder_.OpenRecorder(path_, 0, rate_hz, daemon().monitor_description())) << sound_.last_error();
  std::this_thread::sleep_for(1200ms);
  recorder_.CloseRecorder();
  const double wall_s = seconds_between(opened, Clock::now());
  EXPECT_THAT(messages_.shown(), ::testing::IsEmpty());

  const std::string file = read_file(path_);
  ASSERT_GT(file.size(), 44u);
  // Bytes 4 and 40 hold the RIFF and data sizes: the file's length minus 8 and minus 44 once
  // closing has filled them in.
  EXPECT_EQ(u32_at(file, 4), file.size() - 8);
  EXPECT_EQ(u32_at(file, 40), file.size() - 44);

  const DecodedWave wave = read_with_libavformat(path_);
  EXPECT_EQ(wave.codec, AV_CODEC_ID_PCM_S16LE);
  EXPECT_EQ(wave.channels, 2);
  EXPECT_EQ(wave.rate_hz, rate_hz);
  // libavformat must read back exactly the bytes after the header as the sound.
  EXPECT_EQ(wave.samples, file.substr(44));

  const auto left = corvalen::testing::left_channel(wave.samples);
  // A half-scale sine peaks near 16384 and has an RMS near 11585 (16384 / √2); 8000 leaves room
  // for quiet at the start.
  EXPECT_GT(corvalen::testing::rms(left), 8000.0);  // the tone is half of full scale
  EXPECT_NEAR(corvalen::testing::tone_frequency_hz(left, static_cast<std::uint32_t>(rate_hz)), kToneHz, 5.0);
  // Left samples over the rate: 52920 samples at 44100 Hz give 1.2 s.
  const double recorded_s = static_cast<double>(left.size()) / rate_hz;
  // Allows 0.3 s for the server's start-up and the close on either side of the sleep.
  EXPECT_NEAR(recorded_s, wall_s, 0.3);
}

// Each rate must come back unchanged as the rate libavformat reads from the header.
INSTANTIATE_TEST_SUITE_P(Rates, RecordsTheTone, ::testing::Values(44100, 22500));

// The default source is recorded when no input has the name; a pause of a
// second leaves a second out of the file.
TEST_F(RecorderWithServer, APauseOfASecondShortensTheRecordingByASecond) {
  const auto opened = Clock::now();
  ASSERT_TRUE(recorder_.OpenRecorder(path_, 0, 44100, "Mono Mix")) << sound_.last_error();
  std::this_thread::sleep_for(600ms);
  const auto paused = Clock::now();
  // PauseCapture toggles: this call pauses, the second one below resumes, so Paused() is false at
  // the end.
  recorder_.PauseCapture();
  std::this_thread::sleep_for(1000ms);
  recorder_.PauseCapture();
  const auto resumed = Clock::now();
  std::this_thread::sleep_for(600ms);
  recorder_.CloseRecorder();
  const double wall_s = seconds_between(opened, Clock::now());
  // The pause is measured around both calls rather than taken as 1 s, so oversleeping is not
  // counted as recorded time.
  const double pause_s = seconds_between(paused, resumed);
  EXPECT_FALSE(recorder_.Paused());

  const std::string file = read_file(path_);
  // Data bytes over 4 bytes per frame at 44100 Hz, that is 176400 bytes per second.
  const double recorded_s = static_cast<double>(file.size() - 44) / (44100 * 4);
  EXPECT_NEAR(recorded_s, wall_s - pause_s, 0.3) << "wall " << wall_s << " s, paused " << pause_s << " s";
  const auto left = corvalen::testing::left_channel(std::string_view(file).substr(44));
  // The pitch over the whole data shows the sound around the pause was neither stretched nor
  // squeezed.
  EXPECT_NEAR(corvalen::testing::tone_frequency_hz(left, 44100), kToneHz, 5.0);
}

}  // namespace
}  // namespace corvalen::audio

namespace corvalen::audio {
namespace {

// input is the source opened and mix_with a second source mixed into it (empty: none); the flags
// say which tone must be heard.
struct SourceCase {
  const char* name;
  std::string input;
  std::string mix_with;
  bool desktop_heard;
  bool microphone_heard;
};

// Two sinks: the default one plays what the desktop plays (440 Hz), the
// other one plays into the default source, a microphone (1000 Hz).
class SoundSources : public ::testing::TestWithParam<SourceCase> {
protected:
  static constexpr double kDesktopHz = 440.0, kMicrophoneHz = 1000.0;
  static void SetUpTestSuite() { server_ = std::make_unique<Server>(); }
  static void TearDownTestSuite() { server_.reset(); }
  struct Server {
    corvalen::testing::PulseDaemon daemon{
        {.sink_name = "desktop", .extra_sinks = {"microphone"}, .microphone_over = "microphone"}};
    // Each player feeds its own named sink, so the two sources can be told apart by pitch alone.
    corvalen::testing::TonePlayer desktop{"desktop", {.frequency_hz = kDesktopHz}};
    corvalen::testing::TonePlayer microphone{"microphone", {.frequency_hz = kMicrophoneHz}};
  };
  static std::unique_ptr<Server> server_;
};

std::unique_ptr<SoundSources::Server> SoundSources::server_;

TEST_P(SoundSources, TheRecordingCarriesTheChosenSourcesTones) {
  corvalen::testing::TempDir dir;
  sound::PulseSoundLayer layer;
  ScriptedMessages messages;
  TRecordCap recorder({layer, messages});
  auto timeline = std::make_shared<capture::RecordingTimeline>();
  // Steady-clock microseconds, the unit the timeline is started with.
  const auto now_us = [] {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
  };
  // Starting the timeline before opening puts its zero at or before the first captured sound.
  timeline->start(now_us());
  // The fields are the timeline, a callback for a lost source (none here) and the input mixed in.
  recorder.SetAlignment({timeline, nullptr, GetParam().mix_with});
  ASSERT_TRUE(recorder.OpenRecorder(dir / "temp.wav", 0, 44100, GetParam().input)) << layer.last_error();
  std::this_thread::sleep_for(2500ms);
  // Asks for 2.5 s of timeline: 2.5 × 44100 frames × 4 bytes = 441000 data bytes, the size checked
  // below whatever the capture delivered.
  recorder.CloseRecorder(2'500'000);
  const std::string file = read_file(dir / "temp.wav");
  ASSERT_EQ(file.size(), 44u + 44100 * 10);  // as long as asked for
  // The middle second, in tenths (each a whole number of periods of either
  // tone): both captures are running by then, and it is all delivered
  // before the end. Each tone is half of full scale: about 16000 when heard.
  const auto left = corvalen::testing::left_channel(std::string_view(file).substr(44 + 44100 * 4, 44100 * 4));
  // Each tenth is 4410 left samples: 44 periods of the 440 Hz tone and 100 of the 1000 Hz one.
  for (std::size_t tenth = 0; tenth < 10; ++tenth) {
    const std::vector<std::int16_t> part(left.begin() + tenth * 4410, left.begin() + (tenth + 1) * 4410);
    const double desktop = corvalen::testing::tone_strength(part, kDesktopHz, 44100);
    const double microphone = corvalen::testing::tone_strength(part, kMicrophoneHz, 44100);
    // 8000 is about half the strength of a heard half-scale tone, so every tenth must show the
    // tone or its absence clearly.
    EXPECT_EQ(desktop > 8000, GetParam().desktop_heard) << "desktop tone " << desktop << " in tenth " << tenth;
    EXPECT_EQ(microphone > 8000, GetParam().microphone_heard)
        << "microphone tone " << microphone << " in tenth " << tenth;
  }
  // Mixing two sources must raise no error box.
  EXPECT_THAT(messages.shown(), ::testing::IsEmpty());
}

// The real layer, but the second capture of a mix cannot start, as when its
// source has just gone: the first capture's callbacks already run on
// PulseAudio's thread while the recorder deals with the refusal on this one.
class RefusingTheMixSource final : public sound::SoundLayer {
public:
  // Every call but record_start goes straight to a real PulseAudio layer.
  std::uint32_t get_version() override { return real_.get_version(); }
  bool record_init(int device) override { return real_.record_init(device); }
  bool init(int device, std::uint32_t rate_hz, std::uint32_t flags, std::uintptr_t window,
            const void* class_id) override {
    return real_.init(device, rate_hz, flags, window, class_id);
  }
  bool record_set_input(int index, std::uint32_t flags) override { return real_.record_set_input(index, flags); }
  std::optional<std::string> record_get_input_name(int index) override { return real_.record_get_input_name(index); }
  sound::RecordChannel record_start(std::uint32_t rate_hz, std::uint32_t flags, sound::RecordProc proc,
                                    std::uintptr_t user) override {
    // Only the start made with user value 1, the mix's second capture here, is refused: it sleeps,
    // then returns channel 0.
    if (user == 1) {
      // Time for the first capture's blocks to reach the mixer meanwhile.
      std::this_thread::sleep_for(300ms);
      return 0;
    }
    return real_.record_start(rate_hz, flags, proc, user);
  }
  bool channel_pause(sound::RecordChannel channel) override { return real_.channel_pause(channel); }
  bool channel_resume(sound::RecordChannel channel) override { return real_.channel_resume(channel); }
  bool channel_stop(sound::RecordChannel channel) override { return real_.channel_stop(channel); }
  bool record_free() override { return real_.record_free(); }
  bool free() override { return real_.free(); }
  bool stop() override { return real_.stop(); }

private:
  // The real layer lives inside the wrapper, so the test needs no other.
  sound::PulseSoundLayer real_;
};

// The default microphone is the source to mix in; only the desktop capture starts.
TEST_F(SoundSources, AMixWhoseSecondSourceCannotStartRecordsTheFirstAlone) {
  corvalen::testing::TempDir dir;
  RefusingTheMixSource layer;
  ScriptedMessages messages;
  TRecordCap recorder({layer, messages});
  auto timeline = std::make_shared<capture::RecordingTimeline>();
  timeline->start(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
  recorder.SetAlignment({timeline, nullptr, sound::kDefaultMicrophoneInput});
  // Opening still succeeds although half of the mix was refused.
  ASSERT_TRUE(recorder.OpenRecorder(dir / "temp.wav", 0, 44100, sound::kDesktopSoundInput));
  std::this_thread::sleep_for(2000ms);
  recorder.CloseRecorder(2'000'000);
  const std::string file = read_file(dir / "temp.wav");
  // Two seconds of timeline: 2 × 44100 × 4 = 352800 data bytes, the length asked for at close.
  ASSERT_EQ(file.size(), 44u + 44100 * 8);
  // The second second, well after the refused start's 300 ms wait.
  const auto left = corvalen::testing::left_channel(std::string_view(file).substr(44 + 44100 * 4, 44100 * 4));
  EXPECT_GT(corvalen::testing::tone_strength(left, kDesktopHz, 44100), 8000) << "the desktop goes on alone";
  // The refused capture must add nothing to the mix.
  EXPECT_LT(corvalen::testing::tone_strength(left, kMicrophoneHz, 44100), 8000);
}

// Mixed records the desktop with the microphone mixed in, and both tones must be heard.
INSTANTIATE_TEST_SUITE_P(Choices, SoundSources,
                         ::testing::Values(SourceCase{"DesktopSound", sound::kDesktopSoundInput, "", true, false},
                                           SourceCase{"Microphone", sound::kDefaultMicrophoneInput, "", false, true},
                                           SourceCase{"Mixed", sound::kDesktopSoundInput,
                                                      sound::kDefaultMicrophoneInput, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvalen::audio
