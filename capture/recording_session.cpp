/*
 * Runs one screen recording with optional sound beside it. start hands the picture to the camera's
 * worker and, when both a sound request and a sound service exist, opens a recorder aligned to the
 * same shared timeline. pause toggles both, and stop ends the picture, waits for its worker, then
 * closes the sound cut to the picture's length.
 */
#include "capture/recording_session.h"

#include "audio/record_cap.h"
#include "capture/clock.h"
#include "capture/screen_cam.h"
#include "platform/ui/gui_steps.h"
#include "platform/ui/message_service.h"

namespace corvalen::capture {

namespace {

const char* const kSourceLost = "The sound source went away. The recording goes on; the sound from here on is silence.";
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
  services_.cam.StartRecording(services_.tracker, video_path, timeline_);
  // The picture is already recording here; without a sound request or a sound service the session
  // records picture alone.
  if (!sound || !services_.sound) return;
  recorder_ = std::make_unique<audio::TRecordCap>(audio::RecorderServices{*services_.sound, services_.messages});
  audio::SoundAlignment alignment;
  alignment.timeline = timeline_;
  alignment.mix_with = sound->mix_with;
  GuiSteps& gui = services_.cam.Gui();
  MessageService& messages = services_.messages;
  // Only the first loss seen through told shows a notice, and that notice is posted to the GUI
  // thread rather than shown here.
  alignment.on_lost = [&gui, &messages, told = lost_told_](sound::CaptureBlock::Kind lost) {
    if (told->exchange(true)) return;
    const bool server = lost == sound::CaptureBlock::Kind::ServerLost;
    gui.post([&messages, server] {
      messages.show({server ? kServerLost : kSourceLost, "Notice", MessageIcon::Exclamation, MessageButtons::Ok});
    });
  };
  recorder_->SetAlignment(std::move(alignment));
  // False leaves the picture recording without sound.
  sound_recorded_ = recorder_->OpenRecorder(sound->path, sound->window, sound->rate_hz, sound->input_name);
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
  // The length runs to the end of the current slot: CurrentFrame 99 at 40 ms per frame gives (99 +
  // 1) * 40 * 1000 = 4,000,000 µs.
  return (std::int64_t{cam.CurrentFrame.load()} + 1) * cam.msPFRecord.load() * 1000;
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
