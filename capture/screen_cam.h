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

#include "capture/frame.h"
#include "platform/video/fourcc.h"

namespace corvalen {
class GuiSteps;
class MessageService;
class ScreenLayer;  // platform/screen/screen_layer.h
}  // namespace corvalen

namespace corvalen::video {
class VideoServices;    // platform/video/video_services.h
struct CompressorInfo;  // platform/video/video_services.h
}  // namespace corvalen::video

namespace corvalen::capture {

class Clock;  // capture/clock.h
class TScreenCam;
class TRecordAVIThread;

using TScreenCamEvent = std::function<void(TScreenCam& sender)>;

// Left, top, right, bottom in screen pixels; right and bottom exclusive.
struct CaptureRectangle {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const CaptureRectangle&) const = default;
};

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

}  // namespace corvalen::capture
