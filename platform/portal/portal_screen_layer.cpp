/*
 * Gives the recorder a screen whose pictures come from a ScreenCast portal session and its
 * PipeWire stream. prepare_recording() opens the session and stream when there is none or the
 * stream has failed, either on this thread or on a helper thread while options_.wait_for_answer
 * keeps the caller running, then passes on a new restore token and locates the shared monitor
 * among the current monitors. copy_rectangle() maps each requested rectangle from X root
 * coordinates into the picture, waits for a first or fresh picture where needed, and records a
 * rectangle outside the shared monitor as the reason lost_reason() reports.
 */
#include "platform/portal/portal_screen_layer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>

#include "platform/portal/screen_stream.h"
#include "platform/screen/arrow_cursor.h"

namespace corvalen::portal {

// The session and the stream built on it by one handshake, handed over as a pair.
struct PortalScreenLayer::Opened {
  std::unique_ptr<ScreenCastSession> session;
  std::unique_ptr<ScreenStream> stream;
};

PortalScreenLayer::Opened PortalScreenLayer::open_session(const Options& options, const std::atomic<bool>* abandoned) {
  // options is const and read by the helper thread, so the abandon flag goes into a copy.
  ScreenCastSession::Options portal = options.portal;
  portal.abandoned = abandoned;
  Opened opened;
  opened.session = std::make_unique<ScreenCastSession>(portal);
  // The stream is built on the session's PipeWire descriptor and node id, so the session must
  // exist first.
  opened.stream = std::make_unique<ScreenStream>(opened.session->take_pipewire_fd(), opened.session->node_id(),
                                                 options.connect_timeout);
  return opened;
}

// The handshake runs on a thread of its own while the caller's wait runs;
// the layer's state changes on the caller's thread only, once it is over.
PortalScreenLayer::Opened PortalScreenLayer::open_while_waiting() {
  // The thread shares these locals by reference; every path joins it before they go out of scope.
  std::atomic<bool> finished{false};
  std::atomic<bool> abandoned{false};
  Opened opened;
  std::exception_ptr failure;
  std::thread handshake([&] {
    try {
      opened = open_session(options_, &abandoned);
    } catch (...) {
      // An exception cannot cross threads, so it is kept and rethrown on the caller's thread after
      // the join.
      failure = std::current_exception();
    }
    finished = true;
  });
  try {
    options_.wait_for_answer([&] { return finished.load(); });
  } catch (...) {
    // The handshake sees this flag through portal.abandoned; the join then waits for it to end
    // before the wait's exception goes on.
    abandoned = true;
    handshake.join();
    throw;
  }
  // A wait that returned before the answer gives up the attempt; a failure from the handshake is
  // thrown only after the join.
  abandoned = !finished.load();
  handshake.join();
  if (failure) std::rethrow_exception(failure);
  return opened;
}

PortalScreenLayer::PortalScreenLayer(Options options) : options_(std::move(options)) {}

PortalScreenLayer::~PortalScreenLayer() {
  stream_.reset();  // before the session that shares it
  session_.reset();
}

void PortalScreenLayer::prepare_recording() {
  // Each recording waits for a fresh picture and checks the area against the shared monitor anew.
  first_copy_of_recording_ = true;
  outside_shared_.reset();
  // A stream that reports a failure is replaced along with its session, stream first as in the
  // destructor.
  if (!stream_ || !stream_->failure().empty()) {
    stream_.reset();
    session_.reset();
    // Without wait_for_answer the handshake blocks this thread and has no abandon flag.
    Opened opened = options_.wait_for_answer ? open_while_waiting() : open_session(options_, nullptr);
    stream_ = std::move(opened.stream);
    session_ = std::move(opened.session);
    first_copy_of_session_ = true;
    pass_on_restore_token();
  }
  // The monitors may have moved since the session began.
  shared_ = find_shared_monitor(session_->stream(), {stream_->width(), stream_->height()}, current_monitors());
}

void PortalScreenLayer::pass_on_restore_token() {
  const std::string& token = session_->restore_token();
  // Only a non-empty token differing from the one in use is passed on, so keep_restore_token hears
  // each new token once.
  if (!token.empty() && token != options_.portal.restore_token) {
    options_.portal.restore_token = token;  // a token serves once; the next session uses the new one
    if (options_.keep_restore_token) options_.keep_restore_token(token);
  }
}

std::vector<Monitor> PortalScreenLayer::current_monitors() const {
  if (options_.monitors) return options_.monitors();
  // Without a monitor callback, a fixed width and height stand for one monitor at the origin; if
  // either is unset there is none.
  if (options_.width <= 0 || options_.height <= 0) return {};
  return {{"1", {0, 0, options_.width, options_.height}, true}};
}

PixelFormat PortalScreenLayer::pixel_format() const {
  return PixelFormat{32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu};
}

// The windows' coordinates are the X root's: on an output with a scale
// other than 1 the picture is larger than its monitor in the X root.
double PortalScreenLayer::picture_scale() const {
  return stream_ ? shared_.picture_scale : 1.0;
}

ScreenSize PortalScreenLayer::scaled_screen() const {
  // For example a 1280x800 screen at scale 1.5 gives 1920x1200 picture pixels.
  return {static_cast<int>(std::lround(width() * picture_scale())),
          static_cast<int>(std::lround(height() * picture_scale()))};
}

std::int32_t PortalScreenLayer::width() const {
  // A set option wins; at 0 the stream's size is used, and without a stream the 0 itself is
  // returned.
  return stream_ && options_.width <= 0 ? stream_->width() : options_.width;
}

std::int32_t PortalScreenLayer::height() const {
  return stream_ && options_.height <= 0 ? stream_->height() : options_.height;
}

std::optional<ScreenImage> PortalScreenLayer::copy_rectangle(std::int32_t left, std::int32_t top, std::int32_t width,
                                                             std::int32_t height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  // Four bytes per pixel in a buffer reused between copies; the returned image points into it, so
  // it holds only until the next copy.
  pixels_.resize(std::size_t(width) * std::size_t(height) * 4);
  ScreenImage image{pixels_.data(), std::size_t(width) * 4, width, height};
  if (!stream_) {
    std::fill(pixels_.begin(), pixels_.end(), std::uint8_t{0});
    return image;
  }
  // The grabber knows the screen only; the picture shows one monitor of it.
  const ScreenRect wanted{left, top, left + width, top + height};
  // Checked until a rectangle falls outside; that reason then sticks, failing every later copy
  // until prepare_recording() clears it.
  if (!outside_shared_) outside_shared_ = shared_.outside(wanted, scaled_screen());
  if (outside_shared_) return std::nullopt;
  if (first_copy_of_session_) {
    first_copy_of_session_ = false;
    stream_->wait_for_first_picture(options_.first_picture_wait);
  }
  if (first_copy_of_recording_) {
    first_copy_of_recording_ = false;
    stream_->wait_for_picture_after(stream_->picture_number(), options_.fresh_picture_wait);
  }
  // From X root coordinates into the shared monitor's picture.
  const ScreenRect in_picture = shared_.to_picture(wanted);
  const std::optional<std::uint64_t> picture = stream_->copy(in_picture.left, in_picture.top, width, height, pixels_);
  if (!picture) return std::nullopt;
  image.picture_number = *picture;
  return image;
}

std::optional<std::string> PortalScreenLayer::lost_reason() {
  // Leaving the shared monitor is reported ahead of any stream failure.
  if (outside_shared_) return outside_shared_;
  const std::string failure = stream_ ? stream_->failure() : std::string();
  if (failure.empty()) return std::nullopt;
  return "The screen sharing ended (" + failure + ").";
}

const CursorPicture& PortalScreenLayer::arrow_cursor() const {
  return standard_arrow_cursor();
}

}  // namespace corvalen::portal
