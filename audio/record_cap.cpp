#include "audio/record_cap.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "audio/wave_file.h"
#include "audio/wave_header.h"
#include "platform/sound/sound_layer.h"
#include "platform/ui/message_service.h"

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
};

RecorderState state;

// On the library's thread. Appends and nothing else, so the capture thread
// is never held up; at the size limit it stops the delivery instead of
// letting the header's sizes wrap.
bool RecordingCallback(sound::RecordChannel, const void* bytes, std::uint32_t length_bytes, std::uintptr_t) {
  if (!state.WaveStream) return false;
  const std::uint64_t appended = state.data_bytes.load(std::memory_order_relaxed);
  const std::uint64_t room = state.max_data_bytes - std::min(appended, state.max_data_bytes);
  const std::uint64_t take = std::min<std::uint64_t>(length_bytes, room / kWaveBlockAlignBytes * kWaveBlockAlignBytes);
  if (take > 0) state.data_bytes.fetch_add(state.WaveStream->append(bytes, take), std::memory_order_relaxed);
  if (take == length_bytes) return true;
  state.limit_reached.store(true, std::memory_order_relaxed);
  return false;
}

void write_size_field(WaveFile& file, std::uint32_t offset, std::uint64_t value) {
  const auto field = le32(static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFu)));
  file.write_at(offset, field.data(), field.size());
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
  for (int index = 0; services_.sound.record_set_input(index, sound::kInputOff); ++index) {
  }
  if (const auto input = getRecordingMixer(state.MixerName)) services_.sound.record_set_input(*input, sound::kInputOn);
  state.RecordChannel = services_.sound.record_start(static_cast<std::uint32_t>(state.SampleRate),
                                                     sound::kRecordDefaultFormat, RecordingCallback, 0);
  if (state.RecordChannel == 0) show_error(kStartMessage);
  return state.RecordChannel != 0;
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
  if (!paused_) {
    services_.sound.channel_pause(state.RecordChannel);
    paused_ = true;
  } else {
    services_.sound.channel_resume(state.RecordChannel);
    paused_ = false;
  }
}

void TRecordCap::CloseRecorder() {
  StopRecordingProc();
}

void TRecordCap::StopRecordingProc() {
  // After a failed opening no file is touched; devices it left open go.
  if (!is_open()) {
    if (devices_open_) FreeRecorder();
    return;
  }
  services_.sound.channel_stop(state.RecordChannel);
  const std::uint64_t size_bytes = state.WaveStream->size_bytes();
  if (size_bytes >= kWaveHeaderBytes) {
    write_size_field(*state.WaveStream, kRiffSizeOffset, size_bytes - 8);
    write_size_field(*state.WaveStream, kDataSizeOffset, size_bytes - kWaveHeaderBytes);
  }
  state.WaveStream.reset();
  state.owner = nullptr;
  FreeRecorder();
  if (state.limit_reached) show_error(kLimitMessage);
}

void TRecordCap::FreeRecorder() {
  services_.sound.record_free();
  services_.sound.free();
  services_.sound.stop();
  devices_open_ = false;
}

}  // namespace corvalen::audio
