#pragma once

#include <memory>
#include <string>

#include "platform/screen/screen_layer.h"

namespace corvalen {

// The screen layer over an X server (xcb). It keeps one connection and, where
// the server offers MIT-SHM, one shared-memory segment for its whole life, so
// a grab costs the server one copy into memory we can read directly. Where
// the server offers DAMAGE, an idle screen costs no copy at all.
class X11ScreenLayer : public ScreenLayer {
public:
  struct Options {
    std::string display_name;  //< empty: $DISPLAY
    bool use_shm = true;       //< false: always the plain GetImage request
    bool use_damage = true;    //< false: every copy reads the whole rectangle, as without DAMAGE
  };

  X11ScreenLayer() : X11ScreenLayer(Options{}) {}
  // Throws std::runtime_error when the display cannot be opened or its
  // screen has a pixel size other than 8, 16, 24 or 32 bits.
  explicit X11ScreenLayer(const Options& options);
  ~X11ScreenLayer() override;
  X11ScreenLayer(const X11ScreenLayer&) = delete;
  X11ScreenLayer& operator=(const X11ScreenLayer&) = delete;

  PixelFormat pixel_format() const override;
  std::int32_t width() const override;
  std::int32_t height() const override;
  std::optional<ScreenImage> copy_rectangle(std::int32_t left, std::int32_t top, std::int32_t width,
                                            std::int32_t height) override;
  // Where the whole rectangle is read anew because all of it may have
  // changed (most of it did at the last copy, or the server cannot tell),
  // the server writes it into the target itself, when it can map the
  // target's memory file.
  bool takes_copy_targets() const override;
  std::optional<ScreenImage> copy_rectangle_into(std::int32_t left, std::int32_t top, std::int32_t width,
                                                 std::int32_t height, const CopyTarget& target) override;
  // Asked for together with each copy: right after a copy it tells where the
  // pointer was at that copy, at no extra wait.
  CursorState current_cursor() override;
  const CursorPicture& arrow_cursor() const override;
  // Converted only when the cursor's serial differs from the last one
  // converted, so an unchanged cursor costs no more than its position did.
  const CursorPicture* real_cursor() override;
  std::vector<PaletteEntry> color_table() override;
  // The connection lost, or the root window resized since the layer was made
  // (a resolution change): the size every rectangle was checked against.
  std::optional<std::string> lost_reason() override;

  // Whether copies go through a shared-memory segment (false once attaching
  // one has failed).
  bool uses_shm() const;
  // Whether the server reports what changed (DAMAGE). Then a copy reads only
  // the rows drawn since the last copy of the same rectangle, and numbers its
  // picture (ScreenImage::picture_number): the same number means the same
  // pixels.
  bool tracks_damage() const;
  // How many copies the server wrote straight into a target.
  std::uint64_t copies_into_targets() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvalen
