#include "audio/record_cap.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <memory>

#include "audio/level_tap.h"
#include "audio/sound_aligner.h"
#include "audio/sound_mixer.h"
#include "audio/wave_file.h"
#include "audio/wave_header.h"
#include "platform/sound/sound_layer.h"
#include "platform/ui/message_service.h"
#include "timeline/recording_timeline.h"

namespace corvalen::audio {

namespace {

constexpr const char* kVersionMessage = "BASS version 2.0 was not loaded!";
constexpr const char* kDeviceMessage = "Cannot start default recording device!";
constexpr const char* kStartMessage = "Couldn't start recording!";
constexpr const char* kLimitMessage =
    "The sound file reached the 4 GB size limit of a WAV file; the sound after that point was not recorded.";

constexpr int kRecordDevice = 0;
constexpr int kOutputDevice = 1;
constexpr std::uint32_t kOutputRateHz = 44100;

// One set for the whole program, shared with the capture callback, which
// finds the file here alone. The GUI thread writes the header before the
// capture starts and the sizes after it has stopped; the callback appends in
// between.
struct RecorderState {
  const TRecordCap* owner = nullptr;  //< the open recorder: the one that created the file
  std::unique_ptr<WaveFile> WaveStream;
  RiffWaveHeader WaveHeader;
  sound::RecordChannel RecordChannel = 0;
  std::int32_t SampleRate = 0;
  std::string MixerName;
  std::uint64_t max_data_bytes = kMaxWaveDataBytes;
  std::atomic<std::uint64_t> data_bytes{0};  //< appended by the callback
  std::atomic<bool> limit_reached{false};
  std::uint64_t sizes_written_at = 0;  //< data bytes when the header's sizes were last brought up to date
  std::uint64_t sizes_every_bytes = 0;
  // One per capture: the input, and the one mixed with it.
  std::array<std::unique_ptr<SoundAligner>, 2> aligners;
  std::array<sound::RecordChannel, 2> channels{0, 0};
  std::unique_ptr<SoundMixer> mixer;
  std::function<void(sound::CaptureBlock::Kind)> on_lost;
  // The capture instant of the first sound of the first capture; the
  // lowest value for sound without one, the highest before any came.
  std::atomic<std::int64_t> first_heard_at_us{std::numeric_limits<std::int64_t>::max()};
  // The second capture of a mix did not start. The mixer belongs to the
  // first capture's callback once that runs, so the GUI thread leaves this
  // for it (or for the stop, once no callback runs) to end the stream.
  std::atomic<bool> mix_failed{false};
};

RecorderState state;

void write_size_field(WaveFile& file, std::uint32_t offset, std::uint64_t value) {
  const auto field = le32(static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFu)));
  file.write_at(offset, field.data(), field.size());
}

// Appends up to the size limit; past it the sound is not recorded, rather
// than letting the header's sizes wrap.
std::uint64_t append_within_limit(const void* bytes, std::uint64_t length_bytes) {
  if (!state.WaveStream) return 0;
  const std::uint64_t appended = state.data_bytes.load(std::memory_order_relaxed);
  const std::uint64_t room = state.max_data_bytes - std::min(appended, state.max_data_bytes);
  const std::uint64_t take = std::min<std::uint64_t>(length_bytes, room / kWaveBlockAlignBytes * kWaveBlockAlignBytes);
  std::uint64_t done = 0;
  if (take > 0) {
    done = state.WaveStream->append(bytes, take);
    state.data_bytes.fetch_add(done, std::memory_order_relaxed);
  }
  if (take < length_bytes) state.limit_reached.store(true, std::memory_order_relaxed);
  // About once a second the header's sizes follow the data, so that a file
  // left behind by a crash still plays up to there.
  const std::uint64_t data_bytes = appended + done;
  if (state.sizes_every_bytes > 0 && data_bytes - state.sizes_written_at >= state.sizes_every_bytes) {
    write_size_field(*state.WaveStream, kRiffSizeOffset, kWaveHeaderBytes - 8 + data_bytes);
    write_size_field(*state.WaveStream, kDataSizeOffset, data_bytes);
    state.sizes_written_at = data_bytes;
  }
  return done;
}

// On the library's thread. Places the block and appends it, and nothing
// else, so the capture thread is never held up.
// `user` is the capture's index.
bool RecordingCallback(sound::RecordChannel, const sound::CaptureBlock& block, std::uintptr_t user) {
  if (!state.WaveStream || user > 1 || !state.aligners[user]) return false;
  using Kind = sound::CaptureBlock::Kind;
  if (block.kind == Kind::SourceLost || block.kind == Kind::ServerLost) {
    if (state.mixer) state.mixer->end(static_cast<int>(user));
    if (state.on_lost) state.on_lost(block.kind);
    return false;
  }
  if (user == 0 &&
      state.first_heard_at_us.load(std::memory_order_relaxed) == std::numeric_limits<std::int64_t>::max()) {
    state.first_heard_at_us.store(block.captured_at_us.value_or(std::numeric_limits<std::int64_t>::min()),
                                  std::memory_order_relaxed);
  }
  if (state.mix_failed.load(std::memory_order_acquire) && state.mix_failed.exchange(false)) state.mixer->end(1);
  if (block.kind == Kind::Sound && block.bytes)
    recording_level().add(static_cast<const std::int16_t*>(block.bytes), block.length_bytes / sizeof(std::int16_t));
  state.aligners[user]->add(block);
  return !state.limit_reached.load(std::memory_order_relaxed);
}

SoundAligner::Sink sink_for(std::size_t index) {
  if (!state.mixer) return append_within_limit;
  return [index](const void* bytes, std::uint64_t length_bytes) {
    return state.mixer->add(static_cast<int>(index), bytes, length_bytes);
  };
}

}  // namespace

TRecordCap::TRecordCap(RecorderServices services, std::uint64_t max_data_bytes)
    : services_(services), max_data_bytes_(max_data_bytes / kWaveBlockAlignBytes * kWaveBlockAlignBytes) {}

bool TRecordCap::is_open() const {
  return state.owner == this;
}

void TRecordCap::show_error(const std::string& text) {
  services_.messages.show({text, "Error", MessageIcon::Error, MessageButtons::Ok});
}

bool TRecordCap::start_library(std::uintptr_t window) {
  // Without the library there is no sound, but the screen recording already
  // writing its file goes on: tell the user and the caller, end nothing.
  if (services_.sound.get_version() != sound::kLibraryVersion) {
    show_error(kVersionMessage);
    return false;
  }
  if (!services_.sound.record_init(kRecordDevice) ||
      !services_.sound.init(kOutputDevice, kOutputRateHz, 0, window, nullptr)) {
    services_.sound.record_free();
    services_.sound.free();
    show_error(kDeviceMessage);
    return false;
  }
  devices_open_ = true;
  return true;
}

bool TRecordCap::OpenRecorder(const std::filesystem::path& path, std::uintptr_t window, std::int32_t sample_rate_hz,
                              const std::string& mixer_name) {
  if (!start_library(window)) return false;
  auto file = std::make_unique<WaveFile>(path);  // throws, leaving the devices to CloseRecorder
  state.owner = this;
  state.WaveStream = std::move(file);
  state.SampleRate = sample_rate_hz;
  state.MixerName = mixer_name;
  state.max_data_bytes = max_data_bytes_;
  state.data_bytes = 0;
  state.limit_reached = false;
  state.sizes_written_at = 0;
  state.first_heard_at_us = std::numeric_limits<std::int64_t>::max();
  state.mix_failed = false;
  state.sizes_every_bytes = std::uint64_t(std::max(sample_rate_hz, 1)) * kWaveBlockAlignBytes;
  // Mixing needs both captures on one timeline.
  const bool mixing = alignment_.timeline && !alignment_.mix_with.empty();
  constexpr std::uint64_t kLongestWait_s = 10;
  state.mixer = mixing ? std::make_unique<SoundMixer>(append_within_limit,
                                                      kLongestWait_s * static_cast<std::uint64_t>(sample_rate_hz))
                       : nullptr;
  for (std::size_t index = 0; index < (mixing ? 2u : 1u); ++index) {
    state.aligners[index] = std::make_unique<SoundAligner>(static_cast<std::uint32_t>(sample_rate_hz),
                                                           alignment_.timeline.get(), sink_for(index));
  }
  state.on_lost = alignment_.on_lost;
  return BeginCapture();
}

bool TRecordCap::BeginCapture() {
  paused_ = false;
  return StartRecordingProc();
}

bool TRecordCap::StartRecordingProc() {
  state.WaveHeader = make_wave_header(static_cast<std::uint32_t>(state.SampleRate));
  const auto header = state.WaveHeader.bytes();
  state.WaveStream->append(header.data(), header.size());
  state.RecordChannel = start_capture(state.MixerName, 0);
  state.channels = {state.RecordChannel, 0};
  if (state.RecordChannel == 0) {
    show_error(kStartMessage);
    return false;
  }
  // The second capture of a mix; without it the first is recorded alone.
  if (state.mixer) {
    state.channels[1] = start_capture(alignment_.mix_with, 1);
    if (state.channels[1] == 0) state.mix_failed.store(true, std::memory_order_release);
  }
  return true;
}

// Switches every input off and the named one on, and starts a capture of it
// that the callback knows by `index`.
sound::RecordChannel TRecordCap::start_capture(const std::string& input_name, std::uintptr_t index) {
  for (int input = 0; services_.sound.record_set_input(input, sound::kInputOff); ++input) {
  }
  if (const auto input = getRecordingMixer(input_name)) services_.sound.record_set_input(*input, sound::kInputOn);
  return services_.sound.record_start(static_cast<std::uint32_t>(state.SampleRate), sound::kRecordDefaultFormat,
                                      RecordingCallback, index);
}

bool TRecordCap::SoundHeardBy(std::int64_t at_us) const {
  const std::int64_t first = state.first_heard_at_us.load(std::memory_order_relaxed);
  return first != std::numeric_limits<std::int64_t>::max() && first <= at_us;
}

std::optional<int> TRecordCap::getRecordingMixer(const std::string& name) {
  std::optional<int> found;
  for (int index = 0;; ++index) {
    const auto input_name = services_.sound.record_get_input_name(index);
    if (!input_name) return found;
    if (*input_name == name) found = index;
  }
}

void TRecordCap::PauseCapture() {
  if (!is_open()) return;
  if (alignment_.timeline) {
    paused_ = !paused_;
    return;
  }
  for (std::size_t index = 0; index < state.channels.size(); ++index) {
    const sound::RecordChannel channel = state.channels[index];
    if (index > 0 && channel == 0) continue;
    if (!paused_) {
      services_.sound.channel_pause(channel);
    } else {
      services_.sound.channel_resume(channel);
    }
  }
  paused_ = !paused_;
}

void TRecordCap::CloseRecorder(std::optional<std::int64_t> length_us) {
  StopRecordingProc(length_us);
}

void TRecordCap::StopRecordingProc(std::optional<std::int64_t> length_us) {
  // After a failed opening no file is touched; devices it left open go.
  if (!is_open()) {
    if (devices_open_) FreeRecorder();
    return;
  }
  services_.sound.channel_stop(state.RecordChannel);
  if (state.channels[1] != 0) services_.sound.channel_stop(state.channels[1]);
  finish_sound(length_us);
  state.aligners = {};
  state.mixer.reset();
  state.channels = {0, 0};
  state.on_lost = nullptr;
  const std::uint64_t size_bytes = state.WaveStream->size_bytes();
  if (size_bytes >= kWaveHeaderBytes) {
    write_size_field(*state.WaveStream, kRiffSizeOffset, size_bytes - 8);
    write_size_field(*state.WaveStream, kDataSizeOffset, size_bytes - kWaveHeaderBytes);
  }
  const std::error_code write_error = state.WaveStream->error();
  state.WaveStream.reset();
  state.owner = nullptr;
  FreeRecorder();
  if (state.limit_reached) show_error(kLimitMessage);
  if (write_error) {
    show_error("The sound file could not be written (" + write_error.message() +
               "): the sound ends where the disk refused it.");
  }
}

// Pads or cuts the sound to the picture's length.
void TRecordCap::finish_sound(std::optional<std::int64_t> length_us) {
  std::uint64_t frames = 0;
  for (const auto& aligner : state.aligners) {
    if (aligner) frames = std::max(frames, aligner->finish(length_us.value_or(0)));
  }
  if (state.mixer && state.mix_failed.exchange(false)) state.mixer->end(1);
  if (state.mixer) state.mixer->flush();
  if (!length_us || !alignment_.timeline) return;
  const std::uint64_t data_bytes = std::min(frames * kWaveBlockAlignBytes, state.max_data_bytes);
  if (state.WaveStream->size_bytes() > kWaveHeaderBytes + data_bytes) {
    state.WaveStream->truncate(kWaveHeaderBytes + data_bytes);
  }
}

void TRecordCap::FreeRecorder() {
  services_.sound.record_free();
  services_.sound.free();
  services_.sound.stop();
  devices_open_ = false;
}

}  // namespace corvalen::audio
