#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/frame.h"
#include "platform/screen/screen_layer.h"

namespace corvalen {
class MessageService;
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
  // A grab whose frame would show this picture (a last_picture_number) makes
  // no frame and says so in last_grab_unchanged(); 0 makes every frame.
  std::uint64_t unless_picture = 0;
  // Rows top row first (a negative biHeight). The screen may then copy a
  // picture that changed as a whole straight into the frame.
  bool top_down = false;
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
  // See ScreenLayer::picture_scale; CaptureFrame counts the picture's pixels.
  double picture_scale() const { return screen_.picture_scale(); }
  // A number for the frame the last grab made: the same number, the same
  // pixels (the screen's picture, the place and the cursor drawn in); 0 where
  // the screen cannot tell (see ScreenImage::picture_number).
  std::uint64_t last_picture_number() const { return last_picture_number_; }
  // Whether the last grab made no frame because its picture was the one
  // GrabOptions::unless_picture named.
  bool last_grab_unchanged() const { return last_grab_unchanged_; }
  // Rows of the last grab's frame, from its top, outside which it equals the
  // frame of the grab before; empty where that cannot be told.
  std::optional<ScreenRows> last_changed_rows() const { return last_changed_rows_; }
  // Why no grab will succeed any more (the screen gone or resized), once a
  // grab has found it so. A box per frame would only repeat it: the
  // recording that grabs says it once.
  const std::optional<std::string>& screen_lost() const { return screen_lost_; }

  // A new frame of width x height pixels at (left, top), or empty after
  // "Error capturing a frame!" has been shown, or when unchanged, or when
  // the screen is lost (see screen_lost(); then nothing is shown).
  FramePtr CaptureFrame(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                        const GrabOptions& options);

private:
  // A block the screen can copy into, for a frame of this layout; empty
  // where it cannot be used so (another pixel format, a small frame).
  FramePtr shared_block_for(const FrameLayout& layout) const;
  void draw_cursor(std::int32_t left, std::int32_t top, const FrameLayout& layout,
                   const std::vector<PaletteEntry>& color_table, std::uint8_t* frame);
  // The picture drawn for the cursor the last grab found.
  const CursorPicture& cursor_picture() const;

  std::uint64_t number_picture(const std::optional<ScreenImage>& image, std::int32_t left, std::int32_t top,
                               std::int32_t width, std::int32_t height);

  // What a frame shows, as far as it can change between grabs.
  struct PictureKey {
    std::uint64_t screen_picture = 0;
    std::int32_t left = 0, top = 0, width = 0, height = 0;
    CursorState cursor;              //< empty where no cursor is drawn in the frame
    std::int32_t cursor_height = 0;  //< the drawn cursor picture's
    bool real_shape = false;         //< the drawn cursor is the real one, not the arrow
    bool operator==(const PictureKey&) const = default;
  };
  std::optional<ScreenRows> changed_rows(const ScreenImage& image, const PictureKey& key) const;
  std::optional<ScreenRows> rows_changed_since(std::uint64_t picture) const;
  static ScreenRows cursor_rows(const PictureKey& key);

  ScreenLayer& screen_;
  MessageService& messages_;
  int bits_per_pixel_ = 0;
  int screen_width_ = 0;
  int screen_height_ = 0;
  std::uint64_t last_picture_number_ = 0;
  bool last_grab_unchanged_ = false;
  std::optional<std::string> screen_lost_;
  std::optional<PictureKey> last_key_;
  std::optional<ScreenRows> last_changed_rows_;
  // The last pictures numbered, newest last, each with the rows that changed
  // from the one before (empty where that cannot be told); a frame block
  // that held one of them needs only the rows changed since packed again.
  struct PictureStep {
    std::uint64_t picture = 0;
    std::optional<ScreenRows> rows_from_previous;
  };
  std::deque<PictureStep> steps_;
  CursorState cursor_;       // where the last grab found the pointer, when it draws it
  bool real_shape_ = false;  // the last grab draws the cursor's real shape
};

}  // namespace corvalen::capture
