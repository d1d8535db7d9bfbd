#include "capture/frame_grabber.h"

#include <algorithm>
#include <cstring>

#include "capture/dib_packing.h"
#include "platform/screen/screen_layer.h"
#include "platform/ui/message_service.h"

namespace corvalen::capture {

namespace {

const MessageRequest kCaptureError{"Error capturing a frame!", "Error", MessageIcon::Exclamation, MessageButtons::Ok};
const MessageRequest kBitsError{"Error retrieving bitmap bits", "Error", MessageIcon::None, MessageButtons::Ok};

void write_color_table(std::uint8_t* frame, const FrameLayout& layout, const std::vector<PaletteEntry>& table) {
  std::uint8_t* entries = frame + sizeof(BitmapInfoHeader);
  const std::size_t given = std::min(table.size(), layout.color_table_entries);
  if (given > 0) std::memcpy(entries, table.data(), 4 * given);
  std::memset(entries + 4 * given, 0, 4 * (layout.color_table_entries - given));
}

}  // namespace

FrameGrabber::FrameGrabber(ScreenLayer& screen, MessageService& messages)
    : screen_(screen),
      messages_(messages),
      bits_per_pixel_(screen.bits_per_pixel()),
      screen_width_(screen.width()),
      screen_height_(screen.height()) {}

FrameGrabber::~FrameGrabber() = default;

void FrameGrabber::prepare_recording() {
  screen_.prepare_recording();
}

FramePtr FrameGrabber::CaptureFrame(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                                    const GrabOptions& options) {
  if (options.set_frame_color) options.set_frame_color(true);
  const std::optional<FrameLayout> layout = frame_layout(width, height, bits_per_pixel_);
  FramePtr frame = layout ? allocate_frame_block(layout->size_bytes) : FramePtr();
  if (!frame) {
    messages_.show(kCaptureError);
    return frame;
  }
  write_header(frame.get(), *layout);
  const std::optional<ScreenImage> image = screen_.copy_rectangle(left, top, width, height);
  last_picture_number_ = image ? image->picture_number : 0;
  if (image) {
    const std::vector<PaletteEntry> table =
        layout->color_table_entries ? screen_.color_table() : std::vector<PaletteEntry>{};
    write_color_table(frame.get(), *layout, table);
    pack_rows(*image, screen_.pixel_format(), *layout, frame.get());
    if (options.record_cursor) draw_cursor(left, top, options.real_cursor, *layout, table, frame.get());
  } else {
    // Nothing to show: a black frame, with a colour table that maps every index to black.
    std::memset(frame.get() + sizeof(BitmapInfoHeader), 0, layout->size_bytes - sizeof(BitmapInfoHeader));
    messages_.show(kBitsError);
  }
  if (options.flashing_rect && options.set_frame_color) options.set_frame_color(false);
  return frame;
}

void FrameGrabber::draw_cursor(std::int32_t left, std::int32_t top, bool real_shape, const FrameLayout& layout,
                               const std::vector<PaletteEntry>& color_table, std::uint8_t* frame) {
  const CursorState cursor = screen_.current_cursor();
  if (!cursor.position) return;
  std::int64_t x = std::int64_t{cursor.position->x} - left;
  std::int64_t y = std::int64_t{cursor.position->y} - top;
  if (cursor.hot_spot) {
    x -= cursor.hot_spot->x;
    y -= cursor.hot_spot->y;
  }
  // The position is now the picture's top-left corner: the real cursor's hot
  // spot is the one taken off, and the arrow's own is its tip, its corner.
  const CursorPicture* real = real_shape ? screen_.real_cursor() : nullptr;
  draw_picture(real ? *real : screen_.arrow_cursor(), x, y, layout, color_table, frame);
}

}  // namespace corvalen::capture
