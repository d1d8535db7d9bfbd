#pragma once

// TRecordCap: records the sound of the recording device into a 16-bit stereo
// PCM WAV file while a screen recording runs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/sound/sound_layer.h"

namespace corvalen {
class MessageService;
}

namespace corvalen::capture {
class RecordingTimeline;  // timeline/recording_timeline.h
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

// How a recorder keeps its sound in step with a picture: the recording's
// timeline (the sound starts at its first frame and loses its pauses; the
// capture itself is not paused), and whom to tell, once, on the sound
// server's thread, that the source or the server went away.
struct SoundAlignment {
  std::shared_ptr<const capture::RecordingTimeline> timeline;
  std::function<void(sound::CaptureBlock::Kind lost)> on_lost;
  // With a timeline: a second input, by name, captured as well and mixed
  // with the first (a microphone over the desktop's sound).
  std::string mix_with = {};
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

  // Before OpenRecorder: places the sound on a picture's timeline.
  void SetAlignment(SoundAlignment alignment) { alignment_ = std::move(alignment); }

  // Pauses the capture, or resumes it when it is paused. With a timeline
  // the capture runs on and the timeline's pauses are left out instead.
  void PauseCapture();

  // When it returns the file is complete and closed and the devices are
  // released. With a timeline and `length_us`, the sound is cut or padded
  // with silence to last that long (the picture's length).
  void CloseRecorder(std::optional<std::int64_t> length_us = std::nullopt);

  // Whether the capture has handed over sound captured at or before `at_us`
  // (or sound the server could not place in time). Any thread.
  bool SoundHeardBy(std::int64_t at_us) const;

  // The index of the last recording input named exactly `name`.
  std::optional<int> getRecordingMixer(const std::string& name);

  bool Paused() const { return paused_; }

private:
  bool BeginCapture();
  bool StartRecordingProc();
  void StopRecordingProc(std::optional<std::int64_t> length_us = std::nullopt);
  sound::RecordChannel start_capture(const std::string& input_name, std::uintptr_t index);
  void finish_sound(std::optional<std::int64_t> length_us);
  void FreeRecorder();
  bool start_library(std::uintptr_t window);
  void show_error(const std::string& text);
  bool is_open() const;

  RecorderServices services_;
  std::uint64_t max_data_bytes_;
  bool paused_ = false;
  bool devices_open_ = false;  //< this recorder opened the library's devices
  SoundAlignment alignment_;
};

}  // namespace corvalen::audio
