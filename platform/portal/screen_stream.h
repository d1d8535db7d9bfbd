#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/portal/screen_cast_portal.h"

namespace corvalen::portal {

// Where a picture format keeps blue, green and red within a pixel.
struct PixelOrder {
  int bytes_per_pixel = 4;
  int blue = 0;
  int green = 1;
  int red = 2;
};

// One row of `width` pixels in `order` as 32-bit BGRx, the padding byte 0.
void row_to_bgrx(const std::uint8_t* source, const PixelOrder& order, std::uint8_t* target, std::int32_t width);

// The pictures of one screen-cast stream, received over PipeWire on a thread
// of PipeWire's own. A picture comes only when the screen has changed (some
// desktops send none at all for a static screen), so the stream keeps the
// latest one. Thread-safe.
class ScreenStream {
public:
  // Connects to the stream's node over the given connection and waits for
  // the picture size to be agreed. Throws std::runtime_error.
  ScreenStream(UniqueFd pipewire_fd, std::uint32_t node_id, std::chrono::milliseconds connect_timeout);
  ~ScreenStream();
  ScreenStream(const ScreenStream&) = delete;
  ScreenStream& operator=(const ScreenStream&) = delete;

  std::int32_t width() const;
  std::int32_t height() const;
  // Waits until the first picture has arrived, the stream has failed or the
  // time is up; true when there is a picture.
  bool wait_for_first_picture(std::chrono::milliseconds timeout);
  // The latest picture's number (from 1), 0 before the first.
  std::uint64_t picture_number() const;
  // Waits until a picture after the one of this number has arrived, the
  // stream has failed or the time is up; true when one has.
  bool wait_for_picture_after(std::uint64_t number, std::chrono::milliseconds timeout);
  // Copies the rectangle of the latest picture as BGRx rows of width x 4
  // bytes into `target`, black where it lies outside the picture or before
  // the first picture. Returns the picture's number (from 1), 0 when there
  // was none yet, or nothing once the stream has failed.
  std::optional<std::uint64_t> copy(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                                    std::span<std::uint8_t> target);
  // Why the stream failed, or empty.
  std::string failure() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvalen::portal
