#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/screen/screen_layer.h"

namespace corvalen {

// A screen in memory, for the cases no X server here can show: 24, 4 and
// 1 bits per pixel, a copy that fails. Pixels outside the screen read 0.
class FakeScreenLayer : public ScreenLayer {
public:
  FakeScreenLayer(const PixelFormat& format, std::int32_t width, std::int32_t height);

  void fill(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height, std::uint32_t pixel);
  void set_cursor(const CursorState& cursor) { cursor_ = cursor; }
  // The shape the pointer shows; none: the layer cannot tell it.
  void set_real_cursor(std::optional<CursorPicture> picture) { real_cursor_ = std::move(picture); }
  void set_color_table(std::vector<PaletteEntry> table) { color_table_ = std::move(table); }
  void set_copies_fail(bool fail) { copies_fail_ = fail; }
  // Like a screen that is gone or resized: every copy fails, for this reason.
  void set_lost(std::string reason) {
    copies_fail_ = true;
    lost_reason_ = std::move(reason);
  }
  // Like a screen that is sent pictures only when it changes (0: none).
  void set_picture_number(std::uint64_t number) { picture_number_ = number; }
  // Called at each copy, before it is made: when the screen is read.
  void set_on_copy(std::function<void()> hook) { on_copy_ = std::move(hook); }

  PixelFormat pixel_format() const override { return format_; }
  std::int32_t width() const override { return width_; }
  std::int32_t height() const override { return height_; }
  std::optional<ScreenImage> copy_rectangle(std::int32_t left, std::int32_t top, std::int32_t width,
                                            std::int32_t height) override;
  CursorState current_cursor() override { return cursor_; }
  const CursorPicture& arrow_cursor() const override;
  const CursorPicture* real_cursor() override { return real_cursor_ ? &*real_cursor_ : nullptr; }
  std::vector<PaletteEntry> color_table() override { return color_table_; }
  std::optional<std::string> lost_reason() override { return lost_reason_; }

private:
  std::uint32_t pixel_at(std::int64_t x, std::int64_t y) const;

  PixelFormat format_;
  std::int32_t width_;
  std::int32_t height_;
  std::vector<std::uint32_t> pixels_;
  std::vector<std::uint8_t> image_;
  std::vector<PaletteEntry> color_table_;
  CursorState cursor_;
  std::optional<CursorPicture> real_cursor_;
  bool copies_fail_ = false;
  std::optional<std::string> lost_reason_;
  std::uint64_t picture_number_ = 0;
  std::function<void()> on_copy_;
};

}  // namespace corvalen
