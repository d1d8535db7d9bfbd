#include "capture/frame_grabber.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "capture/dib_packing.h"
#include "platform/screen/screen_layer.h"
#include "platform/ui/message_service.h"

namespace corvalen::capture {

namespace {

const MessageRequest kCaptureError{"Error capturing a frame!", "Error", MessageIcon::Exclamation, MessageButtons::Ok};
const MessageRequest kBitsError{"Error retrieving bitmap bits", "Error", MessageIcon::None, MessageButtons::Ok};

// Enough pictures to cover the frames an encoder still holds.
constexpr std::size_t kRememberedPictures = 16;

// Picture numbers are unique in the process: frame blocks pass between
// grabbers through the pool and carry the number of what they hold.
constinit std::atomic<std::uint64_t> g_next_picture{1};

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
  // A screen resized back, or a new sharing session, may record again; one
  // still lost is found so at the first grab.
  screen_lost_.reset();
  screen_.prepare_recording();
}

FramePtr FrameGrabber::CaptureFrame(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                                    const GrabOptions& options) {
  if (options.set_frame_color) options.set_frame_color(true);
  last_grab_unchanged_ = false;
  const std::optional<FrameLayout> layout = frame_layout(width, height, bits_per_pixel_, options.top_down);
  if (!layout) {
    messages_.show(kCaptureError);
    return FramePtr();
  }
  FramePtr frame = shared_block_for(*layout);
  const std::optional<FrameBlockSharing> sharing = frame ? frame_block_sharing(frame.get()) : std::nullopt;
  std::optional<ScreenImage> image;
  if (sharing) {
    const CopyTarget target{frame.get() + layout->pixels_offset,     layout->stride_bytes, sharing->fd,
                            sharing->offset + layout->pixels_offset, sharing->file_bytes,  sharing->id};
    image = screen_.copy_rectangle_into(left, top, width, height, target);
  } else {
    image = screen_.copy_rectangle(left, top, width, height);
  }
  const bool copied_in = sharing && image && image->pixels == frame.get() + layout->pixels_offset;
  // The screen may have written into the block: what it held is gone.
  if (sharing && (!image || copied_in)) set_frame_block_content(frame.get(), 0);
  if (!image && (screen_lost_ || (screen_lost_ = screen_.lost_reason()))) {
    if (options.flashing_rect && options.set_frame_color) options.set_frame_color(false);
    return FramePtr();
  }
  cursor_ = image && options.record_cursor ? screen_.current_cursor() : CursorState{};
  real_shape_ = options.real_cursor;
  last_picture_number_ = number_picture(image, left, top, width, height);
  if (options.unless_picture != 0 && last_picture_number_ == options.unless_picture) {
    last_grab_unchanged_ = true;
    if (options.flashing_rect && options.set_frame_color) options.set_frame_color(false);
    return FramePtr();
  }
  if (!frame) frame = allocate_frame_block(layout->size_bytes);
  if (!frame) {
    messages_.show(kCaptureError);
    return frame;
  }
  write_header(frame.get(), *layout);
  if (image) {
    const std::vector<PaletteEntry> table =
        layout->color_table_entries ? screen_.color_table() : std::vector<PaletteEntry>{};
    write_color_table(frame.get(), *layout, table);
    // A recycled block that held a recent picture of the same place needs
    // only the rows drawn since: typing changes a line of a full-HD frame.
    // The cursor's own rows are packed again too, as it is drawn blended.
    if (!copied_in) {
      if (const std::optional<ScreenRows> stale = rows_changed_since(frame_block_content(frame.get()))) {
        pack_rows(*image, screen_.pixel_format(), *layout, frame.get(), stale->joined(cursor_rows(*last_key_)));
      } else {
        pack_rows(*image, screen_.pixel_format(), *layout, frame.get());
      }
    }
    if (options.record_cursor) draw_cursor(left, top, *layout, table, frame.get());
    set_frame_block_content(frame.get(), last_picture_number_);
  } else {
    // Nothing to show: a black frame, with a colour table that maps every index to black.
    std::memset(frame.get() + sizeof(BitmapInfoHeader), 0, layout->size_bytes - sizeof(BitmapInfoHeader));
    set_frame_block_content(frame.get(), 0);
    messages_.show(kBitsError);
  }
  if (options.flashing_rect && options.set_frame_color) options.set_frame_color(false);
  return frame;
}

// Only a screen whose pixels are a 32-bit DIB's can write them into a frame;
// their unused fourth byte, which packing clears, no compressor reads. Small
// frames are cheap to pack and their blocks are not kept for reuse, which a
// block the server maps must be.
FramePtr FrameGrabber::shared_block_for(const FrameLayout& layout) const {
  if (!layout.top_down || !is_dib_xrgb32(screen_.pixel_format()) || !screen_.takes_copy_targets()) {
    return FramePtr();
  }
  return allocate_frame_block(layout.size_bytes, FrameMemory::kShared);
}

// The screen's number tells whether its pixels changed; the place and the
// cursor drawn in can change a frame on their own.
std::uint64_t FrameGrabber::number_picture(const std::optional<ScreenImage>& image, std::int32_t left, std::int32_t top,
                                           std::int32_t width, std::int32_t height) {
  last_changed_rows_.reset();
  if (!image || image->picture_number == 0) {
    last_key_.reset();
    steps_.clear();
    return 0;
  }
  // A pointer whose arrow does not reach the frame leaves it as it is.
  CursorState drawn = cursor_;
  std::int32_t drawn_height = 0;
  if (drawn.position) {
    const CursorPicture& picture = cursor_picture();
    const ScreenPoint hot = drawn.hot_spot.value_or(ScreenPoint{});
    const std::int64_t x = std::int64_t{drawn.position->x} - hot.x - left;
    const std::int64_t y = std::int64_t{drawn.position->y} - hot.y - top;
    if (x >= width || y >= height || x + picture.width <= 0 || y + picture.height <= 0) {
      drawn = CursorState{};
    } else {
      drawn_height = picture.height;
    }
  }
  const PictureKey key{
      image->picture_number, left, top, width, height, drawn, drawn_height, drawn.position.has_value() && real_shape_};
  last_changed_rows_ = changed_rows(*image, key);
  if (key != last_key_) {
    last_key_ = key;
    last_picture_number_ = g_next_picture.fetch_add(1, std::memory_order_relaxed);
    steps_.push_back({last_picture_number_, last_changed_rows_});
    if (steps_.size() > kRememberedPictures) steps_.pop_front();
  }
  return last_picture_number_;
}

// The screen's changed rows, and where the arrow was and is when it moved.
std::optional<ScreenRows> FrameGrabber::changed_rows(const ScreenImage& image, const PictureKey& key) const {
  if (!image.changed_rows || !last_key_) return std::nullopt;
  const PictureKey& last = *last_key_;
  if (last.left != key.left || last.top != key.top || last.width != key.width || last.height != key.height) {
    return std::nullopt;
  }
  const ScreenRows rows = *image.changed_rows;
  if (key.cursor == last.cursor && key.cursor_height == last.cursor_height && key.real_shape == last.real_shape) {
    return rows;
  }
  return rows.joined(cursor_rows(last)).joined(cursor_rows(key));
}

// The rows of the frame the drawn cursor covers; none where none is drawn.
ScreenRows FrameGrabber::cursor_rows(const PictureKey& key) {
  const CursorState& cursor = key.cursor;
  if (!cursor.position) return {};
  const std::int64_t y = std::int64_t{cursor.position->y} - cursor.hot_spot.value_or(ScreenPoint{}).y - key.top;
  return {static_cast<std::int32_t>(std::clamp<std::int64_t>(y, 0, key.height)),
          static_cast<std::int32_t>(std::clamp<std::int64_t>(y + key.cursor_height, 0, key.height))};
}

// The rows in which the picture with that number differs from the last one;
// empty where that cannot be told.
std::optional<ScreenRows> FrameGrabber::rows_changed_since(std::uint64_t picture) const {
  if (picture == 0 || last_picture_number_ == 0) return std::nullopt;
  const auto held =
      std::find_if(steps_.begin(), steps_.end(), [&](const PictureStep& step) { return step.picture == picture; });
  if (held == steps_.end()) return std::nullopt;
  ScreenRows rows;
  for (auto step = std::next(held); step != steps_.end(); ++step) {
    if (!step->rows_from_previous) return std::nullopt;
    rows = rows.joined(*step->rows_from_previous);
  }
  return rows;
}

void FrameGrabber::draw_cursor(std::int32_t left, std::int32_t top, const FrameLayout& layout,
                               const std::vector<PaletteEntry>& color_table, std::uint8_t* frame) {
  const CursorState& cursor = cursor_;
  if (!cursor.position) return;
  std::int64_t x = std::int64_t{cursor.position->x} - left;
  std::int64_t y = std::int64_t{cursor.position->y} - top;
  if (cursor.hot_spot) {
    x -= cursor.hot_spot->x;
    y -= cursor.hot_spot->y;
  }
  // The position is now the picture's top-left corner: the real cursor's hot
  // spot is the one taken off, and the arrow's own is its tip, its corner.
  draw_picture(cursor_picture(), x, y, layout, color_table, frame);
}

const CursorPicture& FrameGrabber::cursor_picture() const {
  const CursorPicture* real = real_shape_ ? screen_.real_cursor() : nullptr;
  return real ? *real : screen_.arrow_cursor();
}

}  // namespace corvalen::capture
