#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "capture/frame.h"

namespace corvalen {
class MessageService;
class ScreenLayer;
struct PaletteEntry;
}  // namespace corvalen

namespace corvalen::capture {

struct FrameLayout;

// What one grab reads of its component (TScreenCam).
struct GrabOptions {
  bool record_cursor = true;  // recordCursor
  bool flashing_rect = true;  // flashingRect
  // The cursor's own shape in place of the arrow, where the screen can show it.
  bool real_cursor = false;  // realCursor
  // SetFrameColor of the component when a recording thread exists, else empty.
  std::function<void(bool grabbing)> set_frame_color;
};

// The frame grabber: a rectangle of the screen as a packed DIB frame, with
// the arrow (or the cursor's real shape) drawn in. CaptureFrame may run on any one thread at a time.
class FrameGrabber {
public:
  // Reads the screen's depth and size once, as the component does at creation.
  FrameGrabber(ScreenLayer& screen, MessageService& messages);
  ~FrameGrabber();
  FrameGrabber(const FrameGrabber&) = delete;
  FrameGrabber& operator=(const FrameGrabber&) = delete;

  int bits_per_pixel() const { return bits_per_pixel_; }
  int screen_width() const { return screen_width_; }
  int screen_height() const { return screen_height_; }
  // GUI thread, before a recording: see ScreenLayer::prepare_recording.
  void prepare_recording();
  // The screen's number for the picture the last grab copied (see
  // ScreenImage::picture_number); 0 when it has none.
  std::uint64_t last_picture_number() const { return last_picture_number_; }

  // A new frame of width x height pixels at (left, top), or empty after
  // "Error capturing a frame!" has been shown.
  FramePtr CaptureFrame(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                        const GrabOptions& options);

private:
  void draw_cursor(std::int32_t left, std::int32_t top, bool real_shape, const FrameLayout& layout,
                   const std::vector<PaletteEntry>& color_table, std::uint8_t* frame);

  ScreenLayer& screen_;
  MessageService& messages_;
  int bits_per_pixel_ = 0;
  int screen_width_ = 0;
  int screen_height_ = 0;
  std::uint64_t last_picture_number_ = 0;
};

}  // namespace corvalen::capture
