#include "session/recording_session.h"

#include <chrono>

#include "audio/record_cap.h"
#include "capture/clock.h"
#include "capture/screen_cam.h"
#include "platform/ui/gui_steps.h"
#include "platform/ui/message_service.h"

namespace corvalen::capture {

namespace {

constexpr std::chrono::milliseconds kLongestSoundWait{2500};

const char* const kSourceLost = "The sound source went away. The recording goes on; the sound from here on is silence.";
const char* const kOneOfTwoLost =
    "One of the two sound sources went away. The recording goes on with the other's sound.";
const char* const kServerLost = "The sound server stopped. The recording goes on; the sound from here on is silence.";

}  // namespace

RecordingSession::RecordingSession(SessionServices services) : services_(services) {}

RecordingSession::~RecordingSession() {
  if (running_) stop();
}

void RecordingSession::start(const std::filesystem::path& video_path, const std::optional<SessionSound>& sound) {
  if (running_) return;
  running_ = true;
  sound_recorded_ = false;
  // The sound runs before the first frame is taken, so that the picture's
  // first instant has its sound; what came before it the aligner leaves out.
  try {
    if (sound && services_.sound) start_sound(*sound);
  } catch (...) {
    services_.cam.StartRecording(services_.tracker, video_path, timeline_);
    throw;
  }
  services_.cam.StartRecording(services_.tracker, video_path, timeline_);
}

void RecordingSession::start_sound(const SessionSound& sound) {
  recorder_ = std::make_unique<audio::TRecordCap>(audio::RecorderServices{*services_.sound, services_.messages});
  audio::SoundAlignment alignment;
  alignment.timeline = timeline_;
  alignment.mix_with = sound.mix_with;
  GuiSteps& gui = services_.cam.Gui();
  MessageService& messages = services_.messages;
  // Each capture reports its loss once. A lost server ends every capture at
  // once and is told once; of two mixed sources, the first to go leaves the
  // other's sound, and only the second leaves silence.
  lost_ = std::make_shared<LostSound>();
  const int sources = sound.mix_with.empty() ? 1 : 2;
  alignment.on_lost = [&gui, &messages, lost = lost_, sources](sound::CaptureBlock::Kind kind) {
    const char* text = nullptr;
    if (kind == sound::CaptureBlock::Kind::ServerLost) {
      if (lost->server_told.exchange(true)) return;
      text = kServerLost;
    } else {
      text = lost->sources.fetch_add(1) + 1 < sources ? kOneOfTwoLost : kSourceLost;
    }
    gui.post([&messages, text] { messages.show({text, "Notice", MessageIcon::Exclamation, MessageButtons::Ok}); });
  };
  recorder_->SetAlignment(std::move(alignment));
  sound_recorded_ = recorder_->OpenRecorder(sound.path, sound.window, sound.rate_hz, sound.input_name);
  if (!sound_recorded_) return;
  // A sink that renders far ahead (a player that asked for seconds of
  // latency) hands over sound that will play only later; the first frame
  // waits until the sound of its instant is in, a little longer than the
  // longest latency a server keeps.
  Clock& clock = services_.cam.RecordingClock();
  const auto deadline = std::chrono::steady_clock::now() + kLongestSoundWait;
  services_.cam.Gui().wait_until([&] { return recorder_->SoundHeardBy(clock.now_us()); }, deadline,
                                 std::chrono::milliseconds(5));
}

void RecordingSession::pause() {
  if (!running_) return;
  // One instant, in the timeline both streams are cut by.
  services_.cam.PauseRecording();
  if (recorder_) recorder_->PauseCapture();
}

bool RecordingSession::paused() const {
  return timeline_->paused();
}

std::int64_t RecordingSession::video_length_us() const {
  const TScreenCam& cam = services_.cam;
  if (cam.FramesWritten <= 0) return 0;
  return cam.file_rate().slot_start_us(std::int64_t{cam.CurrentFrame.load()} + 1);
}

void RecordingSession::stop() {
  if (!running_) return;
  running_ = false;
  services_.cam.StopRecording();
  // The sound goes on arriving while the worker closes the picture; then it
  // is made exactly as long.
  services_.cam.WaitForRecordingEnd();
  if (recorder_) {
    recorder_->CloseRecorder(video_length_us());
    recorder_.reset();
  }
}

}  // namespace corvalen::capture
