#pragma once

// One recording from Record to Stop: the picture and, when asked for, the
// sound, both placed on one timeline so that they stay in step. The GUI's
// recording control and the command-line recorder both use it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "timeline/recording_timeline.h"

namespace corvalen {
class MessageService;
}
namespace corvalen::sound {
class SoundLayer;
}
namespace corvalen::audio {
class TRecordCap;
}

namespace corvalen::capture {

class TScreenCam;
class TrackerControl;

struct SessionSound {
  std::int32_t rate_hz = 44100;
  // The recording input to switch on, by name; one that no input has
  // records the default source.
  std::string input_name = "Mono Mix";
  // A second input mixed with the first (empty: none).
  std::string mix_with = {};
  std::filesystem::path path;  //< the WAV file
  std::uintptr_t window = 0;   //< handed on to the sound library
};

struct SessionServices {
  TScreenCam& cam;  //< its settings and RecordRect are set by the caller
  TrackerControl& tracker;
  MessageService& messages;
  sound::SoundLayer* sound = nullptr;  //< none: no sound
};

// GUI thread only; the sound server's and the video worker's threads reach
// it through the timeline and the GUI steps.
class RecordingSession {
public:
  explicit RecordingSession(SessionServices services);
  // Stops a recording still running.
  ~RecordingSession();
  RecordingSession(const RecordingSession&) = delete;
  RecordingSession& operator=(const RecordingSession&) = delete;

  // Starts the picture into `video_path` and, with `sound`, the sound: the
  // sound first, and the picture once the sound of its first instant is
  // coming (at most a few seconds later). Throws what the sound recorder
  // throws when its file cannot be made; the picture is running then.
  void start(const std::filesystem::path& video_path, const std::optional<SessionSound>& sound);
  // Pauses both, or resumes both: the click's instant is where each cuts.
  void pause();
  // Ends both. Returns once the video file is closed and the sound file is
  // complete, made as long as the picture.
  void stop();

  bool running() const { return running_; }
  bool paused() const;
  // Whether the sound file holds this recording's sound.
  bool sound_recorded() const { return sound_recorded_; }
  const std::shared_ptr<RecordingTimeline>& timeline() const { return timeline_; }

private:
  std::int64_t video_length_us() const;
  void start_sound(const SessionSound& sound);

  SessionServices services_;
  std::shared_ptr<RecordingTimeline> timeline_ = std::make_shared<RecordingTimeline>();
  std::unique_ptr<audio::TRecordCap> recorder_;
  struct LostSound {
    std::atomic<int> sources{0};
    std::atomic<bool> server_told{false};
  };
  // Shared with the sound server's thread, which may outlive a stop by a
  // queued message.
  std::shared_ptr<LostSound> lost_ = std::make_shared<LostSound>();
  bool running_ = false;
  bool sound_recorded_ = false;
};

}  // namespace corvalen::capture
