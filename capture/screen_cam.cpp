#include "capture/screen_cam.h"

#include <exception>

#include "capture/clock.h"
#include "platform/ui/gui_steps.h"
#include "platform/ui/message_service.h"

namespace corvalen::capture {

namespace {

constexpr std::uint32_t rgb(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return red | green << 8 | blue << 16;
}

constexpr std::uint32_t kColourGrabbing = rgb(255, 255, 180);  // pale yellow
constexpr std::uint32_t kColourGrabbed = rgb(0, 255, 80);      // green

}  // namespace

TScreenCam::TScreenCam(const CaptureServices& services)
    : services_{services.video, services.messages, services.gui, services.clock},
      grabber_(services.screen, services.messages) {
  BitsPerPixel = grabber_.bits_per_pixel();
  ScreenWidth = grabber_.screen_width();
  ScreenHeight = grabber_.screen_height();
}

TScreenCam::~TScreenCam() {
  StopRecording();
  wait_for_worker_end();
}

void TScreenCam::wait_for_worker_end() {
  if (!worker_) return;
  // The end notification may run inside the wait and free the worker.
  const std::uint64_t serial = worker_->serial();
  services_.gui.wait_until([&] { return !worker_ || worker_->serial() != serial || worker_->body_returned(); });
  // If it has not run yet (or was dropped at shutdown), end the worker here.
  RecordingEnded(serial);
}

void TScreenCam::StartRecording(capture::TrackerControl& tracker, const std::filesystem::path& file_name,
                                std::shared_ptr<RecordingTimeline> timeline) {
  if (Recording) return;
  // An earlier worker may still be closing the same file.
  wait_for_worker_end();
  // May ask the desktop first, and throw with its refusal: nothing has started yet.
  grabber_.prepare_recording();
  Paused = false;
  timeline_ = timeline ? std::move(timeline) : std::make_shared<RecordingTimeline>();
  // The user's choice is what records; a fallback during the recording
  // still sets the default compressor for the rest of it.
  const std::int32_t selected = SelectedCompressor;
  if (selected >= 0 && selected < CompressorCount) {
    CompressorHandler = Compressors[static_cast<std::size_t>(selected)].fccHandler;
    CompressorName = Compressors[static_cast<std::size_t>(selected)].szDescription;
  } else {
    CompressorHandler = video::kMSVC;
    CompressorName.clear();
  }
  const std::uint64_t serial = next_worker_serial_++;
  worker_.reset();
  Recording = true;
  // The component is ready before the thread starts: the thread sees
  // RecordThread and Recording set from its first step.
  auto worker = std::make_unique<TRecordAVIThread>(*this, tracker, file_name, serial);
  RecordThread = worker.get();
  worker_ = std::move(worker);
}

void TScreenCam::StopRecording() {
  Recording = false;
  services_.clock.wake_sleepers();
}

void TScreenCam::PauseRecording() {
  // The timeline learns the instant before the loop can see the flag.
  const std::int64_t now_us = services_.clock.now_us();
  if (Paused) {
    timeline_->resume(now_us);
    Paused = false;
  } else {
    timeline_->pause(now_us);
    Paused = true;
  }
}

void TScreenCam::RecordingEnded(std::uint64_t worker_serial) {
  if (!worker_ || worker_->serial() != worker_serial) return;
  Recording = false;
  RecordThread = nullptr;
  worker_.reset();  // joins: the body has returned
}

void TScreenCam::SetFrameColor(bool grabbing) {
  TRecordAVIThread* worker = RecordThread.load();
  if (worker == nullptr) return;
  worker->FrameColor = grabbing ? kColourGrabbing : kColourGrabbed;
  // The step shows nothing, so the grab does not wait for it: a busy GUI
  // thread would otherwise delay or drop frames. One step at a time is queued;
  // it reads the colour stored last.
  if (frame_color_queued_.exchange(true)) return;
  std::weak_ptr<int> alive = alive_;
  services_.gui.post([alive, this] {
    if (alive.expired()) return;
    frame_color_queued_ = false;
    if (TRecordAVIThread* current = RecordThread.load()) current->ApplyFrameColor();
  });
}

FramePtr TScreenCam::CaptureFrame(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                                  std::uint64_t unless_picture) {
  return capture(left, top, width, height, unless_picture, false);
}

FramePtr TScreenCam::capture(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                             std::uint64_t unless_picture, bool top_down) {
  GrabOptions options;
  options.unless_picture = unless_picture;
  options.record_cursor = recordCursor;
  options.real_cursor = realCursor;
  options.flashing_rect = flashingRect;
  options.top_down = top_down;
  last_grab_us_ = services_.clock.now_us();
  if (RecordThread.load() != nullptr) {
    options.set_frame_color = [this](bool grabbing) { SetFrameColor(grabbing); };
  }
  return grabber_.CaptureFrame(left, top, width, height, options);
}

FrameRate TScreenCam::recording_rate() const {
  const FrameRate exact = RecordRate;
  return exact.valid() ? exact : FrameRate::from_period_ms(msPFRecord);
}

FrameRate TScreenCam::file_rate() const {
  const FrameRate playback = PlaybackRate;
  return playback.valid() ? playback : recording_rate();
}

TRecordAVIThread::TRecordAVIThread(TScreenCam& cam, capture::TrackerControl& tracker, std::filesystem::path file_name,
                                   std::uint64_t serial)
    : Cam(cam),
      AviFileName(file_name.string()),
      TrackerControl(tracker),
      file_name_(std::move(file_name)),
      serial_(serial),
      thread_([this] { Execute(); }) {}

TRecordAVIThread::~TRecordAVIThread() {
  if (thread_.joinable()) thread_.join();
}

void TRecordAVIThread::ApplyFrameColor() {
  // Nothing on screen shows the colour.
  [[maybe_unused]] const bool recording = Cam.Recording;
}

void TRecordAVIThread::Execute() {
  int result = 0;
  std::string failure;
  try {
    while ((result = Cam.RecordAVI(TrackerControl, file_name_)) == -1) {
    }
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "an unknown failure";
  }
  if (!failure.empty()) {
    // RecordAVI reports its own failures; one it could not report still
    // reaches the user, with what is known of it.
    result = 0;
    try {
      Cam.services_.messages.show(
          {"The recording stopped: " + failure, "Error", MessageIcon::Exclamation, MessageButtons::Ok});
      if (Cam.OnError) Cam.OnError(Cam);
    } catch (...) {
      // Nothing is left that could tell the user; the result still says it failed.
    }
  }
  Cam.LastResult = result;
  std::weak_ptr<int> alive = Cam.alive_;
  TScreenCam* cam = &Cam;
  const std::uint64_t serial = serial_;
  Cam.services_.gui.post([alive, cam, serial] {
    if (!alive.expired()) cam->RecordingEnded(serial);
  });
  body_returned_ = true;
}

}  // namespace corvalen::capture
