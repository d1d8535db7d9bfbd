#pragma once

// TRecordCap: records the sound of the recording device into a 16-bit stereo
// PCM WAV file while a screen recording runs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace corvalen {
class MessageService;
}

namespace corvalen::sound {
class SoundLayer;  // platform/sound/sound_layer.h
}

namespace corvalen::audio {

// The most sound a WAV file can hold: its header's 32-bit RIFF size holds
// 36 + the data bytes. In whole 4-byte frames (about 6.7 hours at 44100 Hz).
inline constexpr std::uint64_t kMaxWaveDataBytes = (0xFFFFFFFFull - 36) / 4 * 4;
static_assert(36 + kMaxWaveDataBytes <= 0xFFFFFFFFull && kMaxWaveDataBytes % 4 == 0);

// What the recorder needs of the platform. Both outlive the recorder.
struct RecorderServices {
  sound::SoundLayer& sound;
  MessageService& messages;
};

// Called on the GUI thread: OpenRecorder once, any number of PauseCapture,
// then CloseRecorder once. The file is shared with the sound library's
// capture thread, so only one recorder of the program is open at a time.
class TRecordCap {
public:
  // `max_data_bytes` is where appending stops; tests make it small.
  explicit TRecordCap(RecorderServices services, std::uint64_t max_data_bytes = kMaxWaveDataBytes);
  TRecordCap(const TRecordCap&) = delete;
  TRecordCap& operator=(const TRecordCap&) = delete;

  // Opens the devices, creates the file and starts capturing. True when
  // sound is being captured. False when there will be no sound: the library
  // or the device could not be started (a message says so; the screen
  // recording goes on without sound), or the capture did not start (the
  // file then holds the header alone). Throws std::runtime_error "Cannot
  // create file <path>" when the file cannot be made. Call CloseRecorder in
  // every case: it finishes what was begun and is harmless otherwise.
  bool OpenRecorder(const std::filesystem::path& path, std::uintptr_t window, std::int32_t sample_rate_hz,
                    const std::string& mixer_name);

  // Pauses the capture, or resumes it when it is paused.
  void PauseCapture();

  // When it returns the file is complete and closed and the devices are
  // released.
  void CloseRecorder();

  // The index of the last recording input named exactly `name`.
  std::optional<int> getRecordingMixer(const std::string& name);

  bool Paused() const { return paused_; }

private:
  bool BeginCapture();
  bool StartRecordingProc();
  void StopRecordingProc();
  void FreeRecorder();
  bool start_library(std::uintptr_t window);
  void show_error(const std::string& text);
  bool is_open() const;

  RecorderServices services_;
  std::uint64_t max_data_bytes_;
  bool paused_ = false;
  bool devices_open_ = false;  //< this recorder opened the library's devices
};

}  // namespace corvalen::audio
