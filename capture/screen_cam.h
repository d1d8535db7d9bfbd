#pragma once

// TScreenCam: the one object through which the program records the screen.
// The frame grabber lives in frame_grabber.cpp, the component and its worker
// in screen_cam.cpp, the recording loop in record_avi.cpp, the compressor
// catalogue in enum_compressors.cpp.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "capture/frame.h"
#include "capture/frame_grabber.h"
#include "capture/video/fourcc.h"
#include "capture/video/video_services.h"
#include "timeline/frame_rate.h"
#include "timeline/recording_timeline.h"

namespace corvalen {
class GuiSteps;
class MessageService;
class ScreenLayer;  // platform/screen/screen_layer.h
}  // namespace corvalen

namespace corvalen::capture {

class Clock;  // capture/clock.h
class TScreenCam;
class TRecordAVIThread;
class RecordAviRun;

using TScreenCamEvent = std::function<void(TScreenCam& sender)>;

// The tracker control (the invisible tracker form's role): its bounds are the
// rectangle a running recording grabs in follow mode. Thread-safe: the GUI's
// follow timers move it while the worker reads it; a reader may see a new top
// with an old left, which costs at most one frame's placement.
class TrackerControl {
public:
  int Left() const { return left_.load(std::memory_order_relaxed); }
  int Top() const { return top_.load(std::memory_order_relaxed); }
  int Width() const { return width_.load(std::memory_order_relaxed); }
  int Height() const { return height_.load(std::memory_order_relaxed); }
  void SetLeft(int value) { left_.store(value, std::memory_order_relaxed); }
  void SetTop(int value) { top_.store(value, std::memory_order_relaxed); }
  void SetWidth(int value) { width_.store(value, std::memory_order_relaxed); }
  void SetHeight(int value) { height_.store(value, std::memory_order_relaxed); }

private:
  std::atomic<int> left_{0}, top_{0}, width_{0}, height_{0};
};

// What the component needs of the platform. All outlive the component.
struct CaptureServices {
  ScreenLayer& screen;
  video::VideoServices& video;
  MessageService& messages;
  GuiSteps& gui;
  Clock& clock;
};

inline constexpr int kMaxCompressors = 32;

// The screen-capture component: recording settings, the capture rectangle,
// the compressor catalogue and the live state of a recording. Created,
// started, stopped and destroyed on the GUI thread; the recording itself runs
// on one worker thread (TRecordAVIThread) at a time. Fields the two threads
// share are atomics; the statistics are written by the worker only.
class TScreenCam {
public:
  explicit TScreenCam(const CaptureServices& services);
  // Stops a running recording and waits for its worker, running the
  // GUI-thread steps that the worker waits for meanwhile.
  ~TScreenCam();
  TScreenCam(const TScreenCam&) = delete;
  TScreenCam& operator=(const TScreenCam&) = delete;

  // GUI thread. Starts a recording of RecordRect into `file_name` on a new
  // worker. Ignored while Recording is set; while an earlier worker is still
  // closing its file, waits for it first. The frames are placed on
  // `timeline` (a new one when none is given), which the worker starts at
  // the first frame. Throws std::runtime_error, having started nothing, when
  // the screen layer may not record.
  void StartRecording(capture::TrackerControl& tracker, const std::filesystem::path& file_name,
                      std::shared_ptr<RecordingTimeline> timeline = nullptr);
  // Clears Recording and returns at once; the worker finishes the file.
  void StopRecording();
  // Toggles Paused. The instant of the call is the pause's start or end on
  // the timeline, however late the loop notices the flag.
  void PauseRecording();
  // The services a recording session shares with the component.
  Clock& RecordingClock() const { return services_.clock; }
  GuiSteps& Gui() const { return services_.gui; }
  // The timeline of the current (or last) recording.
  const std::shared_ptr<RecordingTimeline>& Timeline() const { return timeline_; }
  // GUI thread. Returns once the last recording's worker has closed its file,
  // running meanwhile the GUI-thread steps the worker waits for. Returns at
  // once when no worker is left.
  void WaitForRecordingEnd() { wait_for_worker_end(); }
  // The worker's end notification, on the GUI thread; `worker_serial` names
  // the worker so that a late notification never clears a later recording.
  void RecordingEnded(std::uint64_t worker_serial);
  // Worker thread (or GUI thread): has the GUI thread run the frame-colour step.
  void SetFrameColor(bool grabbing);
  // GUI thread, while no recording runs: has the screen layer ask the desktop
  // for the screen where it must (see ScreenLayer::prepare_recording).
  // Throws std::runtime_error with the reason when it may not record.
  void PrepareScreen() { grabber_.prepare_recording(); }
  // GUI thread, before any recording: rebuilds the compressor catalogue.
  void EnumCompressors();

  // A frame of the screen with this component's cursor and colour-step
  // settings, or empty after the grabber has reported the failure (or found
  // the picture `unless_picture`: see GrabOptions).
  FramePtr CaptureFrame(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                        std::uint64_t unless_picture = 0);
  // The rate slots are counted in, and the rate the file plays at.
  FrameRate recording_rate() const;
  FrameRate file_rate() const;

  // Worker thread: one recording. 1 written, 0 failed (reported), -1 retry
  // with the default compressor.
  int RecordAVI(capture::TrackerControl& tracker, const std::filesystem::path& file_name);

  std::int32_t BitsPerPixel = 0;
  video::FourCC CompressorHandler = video::kMSVC;  // the worker's while a recording runs
  std::string CompressorName;                      // the worker's while a recording runs
  std::atomic<bool> Recording{false};
  std::atomic<bool> Paused{false};
  std::int32_t ScreenWidth = 0;
  std::int32_t ScreenHeight = 0;
  std::atomic<std::uint32_t> StartTime{0};
  std::atomic<double> FrameInterval{0};
  std::atomic<std::int32_t> DroppedFrames{0};
  std::atomic<std::int32_t> CurrentFrame{0};
  std::atomic<std::int32_t> FramesWritten{0};
  std::atomic<std::int32_t> FrameWidth{0};
  std::atomic<std::int32_t> FrameHeight{0};
  // Time recorded so far on the recording's own clock, pauses left out; the
  // GUI reads it on its own timer for the live figures.
  std::atomic<std::uint32_t> RecordedTime_ms{0};
  TScreenCamEvent OnUpdate;
  TScreenCamEvent OnStart;
  TScreenCamEvent OnStop;
  TScreenCamEvent OnError;
  // The whole-number view of the playback rate; the file's rate itself is
  // PlaybackRate, or the exact recording rate (see file_rate).
  std::atomic<std::int32_t> FPSPlayback{10};
  std::atomic<std::int32_t> msPFRecord{100};
  // The exact recording rate; none: 1000 / msPFRecord. Read in every pass, like msPFRecord.
  std::atomic<FrameRate> RecordRate{FrameRate{}};
  // The rate the file plays at; none: the recording rate, so that the file
  // plays in real time. Any other rate makes a time-lapse (or a slow motion).
  std::atomic<FrameRate> PlaybackRate{FrameRate{}};
  std::atomic<std::int32_t> KeyFramesEvery{5};
  std::atomic<std::int32_t> SelectedCompressor{-1};
  std::atomic<std::int32_t> compressionQuality{6550};
  std::int32_t CompressorCount = 0;
  std::array<video::CompressorInfo, kMaxCompressors> Compressors{};
  std::atomic<bool> recordCursor{true};
  // Draw the cursor's real shape rather than the arrow; read in every pass, like recordCursor.
  std::atomic<bool> realCursor{false};
  std::atomic<bool> flashingRect{true};
  // The arrow drawn as the cursor is the screen layer's (see FrameGrabber).
  std::atomic<bool> autoPan{true};
  ScreenRect RecordRect;  // set by the GUI thread before StartRecording
  std::atomic<TRecordAVIThread*> RecordThread{nullptr};
  // How the last recording ended: 1 its file was written, 0 it failed and
  // the failure has been shown. Set by the worker before its end notification.
  std::atomic<int> LastResult{1};

private:
  struct Services {
    video::VideoServices& video;
    MessageService& messages;
    GuiSteps& gui;
    Clock& clock;
  };
  friend class TRecordAVIThread;
  friend class RecordAviRun;

  void wait_for_worker_end();
  // CaptureFrame; a recording asks for the rows top row first, as its
  // encoders take them, so that the screen may copy straight into the frame.
  FramePtr capture(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                   std::uint64_t unless_picture, bool top_down);

  Services services_;
  FrameGrabber grabber_;
  // The worker's: the instant of the last grab's screen read.
  std::int64_t last_grab_us_ = 0;
  // Replaced by StartRecording before its worker starts; the worker reads it.
  std::shared_ptr<RecordingTimeline> timeline_ = std::make_shared<RecordingTimeline>();
  std::unique_ptr<TRecordAVIThread> worker_;  // GUI thread only
  std::uint64_t next_worker_serial_ = 1;
  // Lets a queued end notification find out that the component is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::atomic<bool> frame_color_queued_{false};
};

// The worker thread of one recording. Runs RecordAVI, again as long as it
// asks for a retry, then hands its end notification to the GUI thread.
class TRecordAVIThread {
public:
  // Starts the thread at once: create it only once the component is ready.
  TRecordAVIThread(TScreenCam& cam, capture::TrackerControl& tracker, std::filesystem::path file_name,
                   std::uint64_t serial);
  ~TRecordAVIThread();  // joins the thread
  TRecordAVIThread(const TRecordAVIThread&) = delete;
  TRecordAVIThread& operator=(const TRecordAVIThread&) = delete;

  // GUI thread: the frame-colour step. Paints nothing.
  void ApplyFrameColor();
  bool body_returned() const { return body_returned_.load(); }
  std::uint64_t serial() const { return serial_; }

  TScreenCam& Cam;
  std::string AviFileName;
  capture::TrackerControl& TrackerControl;
  std::atomic<std::uint32_t> FrameColor{0};  // red in the lowest byte

private:
  void Execute();

  std::filesystem::path file_name_;
  std::uint64_t serial_;
  std::atomic<bool> body_returned_{false};
  std::thread thread_;
};

}  // namespace corvalen::capture
