// The body of one recording: tracker placement, size negotiation with the
// chosen compressor, the AVI file and stream, the timing loop and cleanup.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "capture/clock.h"
#include "capture/screen_cam.h"
#include "capture/video/key_frame_spacing.h"
#include "platform/ui/gui_steps.h"
#include "platform/ui/message_service.h"

namespace corvalen::capture {

namespace {

constexpr std::uint32_t kMinimumVersion = 0x010A;
constexpr int kLargestDivisor = 8;
constexpr std::uint32_t kUpdateEvery_ms = 500;
const char* const kDefaultCompressorName = "Default Compressor";

const MessageRequest kVersionTooOld{"Failure: Video for Windows version too old!", "Error", MessageIcon::Stop,
                                    MessageButtons::Ok};
const MessageRequest kCreateFailed{"Error Creating AVI file", "Error", MessageIcon::Exclamation, MessageButtons::Ok};
const MessageRequest kUseDefault{"Error recording AVI file using current compressor. Use default compressor? ",
                                 "Notice", MessageIcon::Exclamation, MessageButtons::YesNo};

// Where a recording failed: setting up the file, writing its frames, or
// finishing it (the last frames, the index and the sizes).
enum class Stage { kSetUp, kFrames, kEnd };

struct Failure {
  std::error_code error;
  Stage stage = Stage::kSetUp;
  explicit operator bool() const { return static_cast<bool>(error); }
};

bool disk_is_full(const std::error_code& error) {
  return error == std::errc::no_space_on_device || error == std::errc::file_too_large;
}

// "mm:ss" of the recording's own clock; the minutes may pass 99.
std::string minutes_seconds(std::uint32_t ms) {
  const std::uint32_t seconds = ms / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u", seconds / 60, seconds % 60);
  return text;
}

MessageRequest error_box(std::string text) {
  return {std::move(text), "Error", MessageIcon::Exclamation, MessageButtons::Ok};
}

MessageRequest screen_lost_notice(const std::string& reason) {
  return {"The recording stopped: " + reason, "Notice", MessageIcon::Exclamation, MessageButtons::Ok};
}

struct Rectangle {
  std::int32_t left = 0, top = 0, width = 0, height = 0;
};

// Where a frame was grabbed and which of the screen's pictures it shows.
struct Placement {
  std::int32_t left = 0, top = 0;
  std::uint64_t picture_number = 0;  //< 0: the screen was read anew
  bool same_picture(const Placement& other) const {
    return picture_number != 0 && picture_number == other.picture_number && left == other.left && top == other.top;
  }
};

// A size that is a multiple of the divisor: rounded up unless that would
// pass the screen's edge, then rounded down.
std::int32_t candidate_size(std::int32_t size, std::int32_t divisor, std::int32_t screen_size) {
  if (size % divisor == 0) return size;
  const std::int32_t up = (size / divisor + 1) * divisor;
  return up > screen_size ? size / divisor * divisor : up;
}

std::span<const std::uint8_t> format_of(const FramePtr& frame) {
  return {frame.get(), frame_format_size(frame.get())};
}

std::span<const std::uint8_t> pixels_of(const std::uint8_t* frame) {
  return {frame_pixels(frame), frame_header(frame).biSizeImage};
}

void fire(const TScreenCamEvent& event, TScreenCam& sender) {
  if (event) event(sender);
}

}  // namespace

// One run of RecordAVI, with the working values that live only as long as it.
class RecordAviRun {
public:
  RecordAviRun(TScreenCam& cam, capture::TrackerControl& tracker, const std::filesystem::path& file_name)
      : cam_(cam), services_(cam.services_), tracker_(tracker), file_name_(file_name) {}

  int run();

private:
  void place_tracker();
  void negotiate_size();
  Failure record();
  std::error_code write_frames(video::CompressedStream& compressed);
  std::error_code write_again(video::CompressedStream& compressed, std::int32_t position,
                              video::KeyFrameSpacing& key_frames);
  void sleep_until_position(std::int64_t position_us, std::uint32_t slice_ms);
  void wait_while_paused(std::uint32_t slice_ms);
  int report_failure(const Failure& failure);
  void use_default_compressor();

  // In the windows' pixels, which the tracker counts; the screen's picture
  // may have more of them (a Wayland output's scale), and the recording
  // keeps them all.
  FramePtr grab(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                std::uint64_t unless_picture = 0) {
    const auto in_picture = [this](std::int32_t length) {
      return static_cast<std::int32_t>(std::lround(length * picture_scale_));
    };
    return cam_.capture(in_picture(left), in_picture(top), in_picture(width), in_picture(height), unless_picture, true);
  }

  TScreenCam& cam_;
  TScreenCam::Services& services_;
  capture::TrackerControl& tracker_;
  const std::filesystem::path& file_name_;
  Rectangle rect_;
  double picture_scale_ = 1.0;
  FramePtr frame_;
  // The frame written last, written again where a key frame falls on a pass
  // that found the picture unchanged.
  std::shared_ptr<std::uint8_t[]> written_frame_;
  std::int32_t frame_position_ = 0;  // the position of the frame written last
  // Rows of the screen drawn since the last new frame was written, as far as known.
  std::optional<ScreenRows> changed_since_written_;
  std::uint32_t recorded_ms_ = 0;  // the recording's own time at the last frame written
};

int TScreenCam::RecordAVI(capture::TrackerControl& tracker, const std::filesystem::path& file_name) {
  return RecordAviRun(*this, tracker, file_name).run();
}

int RecordAviRun::run() {
  place_tracker();
  picture_scale_ = cam_.grabber_.picture_scale();
  if (((services_.video.version() >> 16) & 0xFFFF) < kMinimumVersion) {
    services_.messages.show(kVersionTooOld);
    fire(cam_.OnError, cam_);
    return 0;
  }
  frame_ = grab(rect_.left, rect_.top, rect_.width, rect_.height);
  if (!frame_ && cam_.grabber_.screen_lost()) {
    services_.messages.show(screen_lost_notice(*cam_.grabber_.screen_lost()));
    fire(cam_.OnError, cam_);
    return 0;
  }
  if (cam_.SelectedCompressor != -1) negotiate_size();
  if (cam_.CompressorHandler == video::kIV50) use_default_compressor();
  const Failure failure = record();
  FreeFrame(frame_);
  if (const std::optional<std::string>& lost = cam_.grabber_.screen_lost()) {
    services_.messages.show(screen_lost_notice(*lost + " What was recorded until then is kept."));
  }
  return failure ? report_failure(failure) : 1;
}

// The tracker is a control of the GUI thread: it is moved there, and what it
// ends up with is the recording rectangle.
void RecordAviRun::place_tracker() {
  const ScreenRect wanted = cam_.RecordRect;
  auto place = [&] {
    tracker_.SetTop(wanted.top);
    tracker_.SetLeft(wanted.left);
    tracker_.SetWidth(wanted.right - wanted.left);
    tracker_.SetHeight(wanted.bottom - wanted.top);
  };
  if (!services_.gui.run_and_wait(place)) place();  // the GUI has shut down
  rect_ = Rectangle{tracker_.Left(), tracker_.Top(), tracker_.Width(), tracker_.Height()};
  cam_.FrameWidth = rect_.width;
  cam_.FrameHeight = rect_.height;
}

void RecordAviRun::use_default_compressor() {
  cam_.CompressorHandler = video::kMSVC;
  cam_.CompressorName = kDefaultCompressorName;
}

// Finds a frame size the chosen compressor takes: as it is, else rounded to
// multiples of 2, 4 or 8; failing that the default compressor records the
// unrounded size.
void RecordAviRun::negotiate_size() {
  const std::int32_t selected = cam_.SelectedCompressor;
  if (selected < 0 || selected >= cam_.CompressorCount) return;  // callers keep it in range
  const video::CompressorInfo& entry = cam_.Compressors[static_cast<std::size_t>(selected)];
  const auto query = services_.video.open_compressor(entry.fccType, entry.fccHandler, video::kQueryMode);
  if (!query) {
    use_default_compressor();
    return;
  }
  std::int32_t divisor = 1;
  Rectangle candidate = rect_;
  while (frame_ && !query->compress_query(format_of(frame_))) {
    divisor *= 2;
    if (divisor > kLargestDivisor) break;
    candidate.width = candidate_size(rect_.width, divisor, cam_.ScreenWidth);
    candidate.height = candidate_size(rect_.height, divisor, cam_.ScreenHeight);
    FreeFrame(frame_);
    frame_ = grab(candidate.left, candidate.top, candidate.width, candidate.height);
  }
  if (divisor > kLargestDivisor) {
    use_default_compressor();
    FreeFrame(frame_);
    frame_ = grab(rect_.left, rect_.top, rect_.width, rect_.height);
  } else if (divisor > 1) {
    rect_ = candidate;
    cam_.FrameWidth = rect_.width;
    cam_.FrameHeight = rect_.height;
  }
}

// Steps from creating the file to the end of the loop; every object obtained
// is released on the way out. The stream hands over its last frames before
// the file writes its index and sizes, so that each failure is known.
Failure RecordAviRun::record() {
  // Without a format frame there is nothing to describe the stream with.
  if (!frame_) return {std::make_error_code(std::errc::not_enough_memory)};
  Failure failure;
  std::unique_ptr<video::CompressedStream> compressed;
  std::unique_ptr<video::AviStream> stream;
  std::unique_ptr<video::AviFile> file = services_.video.open_for_writing(file_name_, failure.error);
  if (!file) return failure;
  const BitmapInfoHeader format = frame_header(frame_.get());
  video::StreamHeader header;
  header.fccType = video::kStreamVideo;
  // The file's frame duration is the slot's exactly (or the time-lapse's).
  const FrameRate file_rate = cam_.file_rate();
  header.dwScale = static_cast<std::uint32_t>(file_rate.den);
  header.dwRate = static_cast<std::uint32_t>(file_rate.num);
  header.dwSuggestedBufferSize = format.biSizeImage;
  header.rcFrame = ScreenRect{0, 0, format.biWidth, std::abs(format.biHeight)};  // negative: rows top row first
  if (stream = file->create_stream(header, failure.error); stream) {
    video::CompressOptions options;
    options.fccType = video::kStreamVideo;
    options.fccHandler = cam_.CompressorHandler;
    options.dwKeyFrameEvery = static_cast<std::uint32_t>(cam_.KeyFramesEvery.load());
    options.dwQuality = static_cast<std::uint32_t>(cam_.compressionQuality.load());
    options.dwFlags = video::kCompressKeyFrames | video::kCompressValid;
    compressed = stream->make_compressed(options, failure.error);
  }
  if (compressed) failure.error = compressed->set_format(0, format_of(frame_));
  if (compressed && !failure) {
    FreeFrame(frame_);
    failure = {write_frames(*compressed), Stage::kFrames};
  }
  std::error_code end_error = compressed ? compressed->finish() : std::error_code{};
  compressed.reset();
  stream.reset();
  if (const std::error_code close_error = file->close(); !end_error) end_error = close_error;
  file.reset();
  if (!failure && end_error) failure = {end_error, Stage::kEnd};
  return failure;
}

// The timing loop: each frame goes to the position its grab time gives it on
// the recording's own clock, which stops while paused.
std::error_code RecordAviRun::write_frames(video::CompressedStream& compressed) {
  Clock& clock = services_.clock;
  const auto slice_ms = static_cast<std::uint32_t>(std::max(cam_.recording_rate().rounded_period_ms() / 10, 1));
  fire(cam_.OnStart, cam_);
  RecordingTimeline& timeline = *cam_.timeline_;
  std::uint32_t written_elapsed_ms = 0, update_elapsed_ms = 0;
  std::int32_t last_written = 0;  // the last slot a pass filled or left empty
  // The slots of the last two new pictures written; none yet: far before
  // the first slot.
  constexpr std::int64_t kNoSlot = std::numeric_limits<std::int32_t>::min();
  std::int64_t new_picture_at[2] = {kNoSlot, kNoSlot};
  Placement written{};
  video::KeyFrameSpacing key_frames(static_cast<std::uint32_t>(std::max(cam_.KeyFramesEvery.load(), 0)));
  cam_.FramesWritten = 0;
  cam_.FrameInterval = 0;
  cam_.DroppedFrames = 0;
  cam_.RecordedTime_ms = 0;
  const std::int64_t start_us = clock.now_us();
  cam_.StartTime = static_cast<std::uint32_t>(start_us / 1000);
  timeline.start(start_us);
  std::error_code error;
  while (cam_.Recording && !error) {
    const std::int64_t pass_us = clock.now_us();
    const std::uint32_t elapsed_ms = static_cast<std::uint32_t>(pass_us / 1000) - cam_.StartTime;
    const FrameRate rate = cam_.recording_rate();
    const bool follow = cam_.autoPan;
    Placement grabbed{follow ? tracker_.Left() : rect_.left, follow ? tracker_.Top() : rect_.top};
    // A picture already written needs no frame (see below).
    frame_ = grab(grabbed.left, grabbed.top, cam_.FrameWidth, cam_.FrameHeight,
                  cam_.FramesWritten > 0 ? written.picture_number : 0);
    // A screen gone or resized fails every grab to come: the recording ends
    // with what it has, and says so once (see run()).
    if (cam_.grabber_.screen_lost()) break;
    grabbed.picture_number = cam_.grabber_.last_picture_number();
    // The picture shows the screen at the instant it was read, which is
    // later than the pass began by the frame-colour step's wait.
    const std::int64_t grab_position_us = timeline.position_us(cam_.last_grab_us_);
    const std::int64_t grab_slot = rate.slot_at(grab_position_us);
    const auto recorded_ms = static_cast<std::uint32_t>(std::max<std::int64_t>(grab_position_us, 0) / 1000);
    cam_.RecordedTime_ms = recorded_ms;
    const bool grabbed_any = frame_ || cam_.grabber_.last_grab_unchanged();
    const std::optional<ScreenRows> rows = cam_.grabber_.last_changed_rows();
    if (rows && changed_since_written_) {
      changed_since_written_ = changed_since_written_->joined(*rows);
    } else {
      changed_since_written_.reset();
    }
    // The pauses are cut at the user's clicks, the same spans the sound
    // loses, not at the moment this loop notices them.
    if (grabbed_any) cam_.CurrentFrame = static_cast<std::int32_t>(grab_slot);
    if (cam_.Paused) wait_while_paused(slice_ms);
    bool found_unchanged = false;
    if (grabbed_any) {
      const std::int32_t current = cam_.CurrentFrame;
      if (current - last_written > 1) cam_.DroppedFrames += current - last_written - 1;
      // A screen that has not changed leaves the slot empty, and the player
      // shows the last frame on; unless a key frame is due there, which the
      // last frame becomes again.
      if (cam_.FramesWritten > 0 && current > last_written && grabbed.same_picture(written)) {
        if (key_frames.due(current)) error = write_again(compressed, current, key_frames);
        if (!error) recorded_ms_ = recorded_ms;
        last_written = current;
        found_unchanged = frame_position_ < current;
      }
      // Only a slot that holds no frame yet takes one: a second look within
      // a slot left empty may still fill it. The first frame is always
      // new, even when a pause at the start gives the next pass number 0
      // again.
      if (frame_ && (cam_.FramesWritten == 0 || current > frame_position_)) {
        // The stream takes the frame itself and frees it once compressed.
        written_frame_ = std::shared_ptr<std::uint8_t[]>(std::move(frame_));
        const std::span<const std::uint8_t> pixels = pixels_of(written_frame_.get());
        // Told what changed since the frame before, a coder may look at that alone.
        const std::optional<ScreenRows> changed = std::exchange(changed_since_written_, ScreenRows{});
        error = changed ? compressed.write_changed(current, pixels, written_frame_, {changed->top, changed->bottom})
                        : compressed.write_shared(current, pixels, written_frame_);
        if (!error) {
          key_frames.take(current);
          frame_position_ = current;
          new_picture_at[0] = std::exchange(new_picture_at[1], current);
          recorded_ms_ = recorded_ms;
          ++cam_.FramesWritten;
          cam_.FrameInterval = double(elapsed_ms - written_elapsed_ms);
          written_elapsed_ms = elapsed_ms;
          last_written = current;
          written = grabbed;
        }
      }
      FreeFrame(frame_);  // a frame whose number was not new
    }
    if (elapsed_ms - update_elapsed_ms > kUpdateEvery_ms) {
      update_elapsed_ms = elapsed_ms;
      fire(cam_.OnUpdate, cam_);
    }
    if (error) continue;
    // A screen that showed a new picture at each of the two slots before
    // is an animation at the recording's rate, and its next picture may
    // come a moment after this slot's grab: drawn in step with the slots'
    // starts, each picture that came late against the grab would be lost
    // and its slot left empty. A second look before the slot's middle still
    // places it in this slot. Typing, or an animation slower than the
    // slots, costs no second look.
    const std::int64_t current = cam_.CurrentFrame;
    const bool animating = new_picture_at[1] == current - 1 && new_picture_at[0] == current - 2;
    // A second pass within the slot finds it already looked at, never
    // unchanged again, so a slot gets one second look at most.
    if (found_unchanged && animating && !cam_.Paused) {
      const std::int64_t start_us = rate.slot_start_us(current);
      sleep_until_position(start_us + (rate.slot_start_us(current + 1) - start_us) * 2 / 5, slice_ms);
    } else {
      sleep_until_position(rate.slot_start_us(grab_slot + 1), slice_ms);
    }
  }
  // Empty slots at the end would fall outside the stream, and the sound would
  // be cut to it: the last frame closes it at the last slot.
  if (!error && written_frame_ && last_written > frame_position_) {
    error = write_again(compressed, last_written, key_frames);
  }
  fire(cam_.OnStop, cam_);
  return error;
}

// The last frame written, once more at a later position.
std::error_code RecordAviRun::write_again(video::CompressedStream& compressed, std::int32_t position,
                                          video::KeyFrameSpacing& key_frames) {
  const std::error_code error =
      compressed.write_changed(position, pixels_of(written_frame_.get()), written_frame_, video::ChangedRows{});
  if (error) return error;
  key_frames.take(position);
  frame_position_ = position;
  ++cam_.FramesWritten;
  return error;
}

// Polled in slices, so that grabbing resumes within one slice of the click:
// the timeline already goes on from the click.
void RecordAviRun::wait_while_paused(std::uint32_t slice_ms) {
  while (cam_.Paused && cam_.Recording) services_.clock.sleep_ms(slice_ms);
}

// Sleeps until a position on the recording's own clock (the next slot's
// start, or a second look within a slot), so that a stop is seen within a
// slice of the period (at once with the real clock).
// Every pass aims at the start of a slot, wherever the pass before it
// ended: a picture then lands in its slot for any lateness under half a
// period, and a pass that ran late (a slow grab, a pause) does not shift all
// later grabs off the slots' starts, where each would be shown up to a
// period later than it was taken. A pass that overran its next slot's start
// is followed at once.
void RecordAviRun::sleep_until_position(std::int64_t position_us, std::uint32_t slice_ms) {
  Clock& clock = services_.clock;
  if (!cam_.Recording) return;
  const std::int64_t now_us = clock.now_us();
  const std::int64_t rest_us = position_us - cam_.timeline_->position_us(now_us);
  if (rest_us > 0) clock.sleep_until_us(now_us + rest_us, slice_ms, cam_.Recording);
}

int RecordAviRun::report_failure(const Failure& failure) {
  fire(cam_.OnError, cam_);
  const std::string reason = failure.error.message();
  if (disk_is_full(failure.error) && failure.stage != Stage::kSetUp) {
    services_.messages.show(error_box("The disk holding the recording is full: the recording stopped at " +
                                      minutes_seconds(recorded_ms_) + "; what was recorded is kept."));
    return 0;
  }
  if (failure.stage == Stage::kEnd) {
    services_.messages.show(error_box("The recording's last frames could not be written: " + reason));
    return 0;
  }
  // Trying again with another compressor would empty a file that already
  // holds frames, so that question is asked only before the first frame.
  if (cam_.CompressorHandler == video::kMSVC || cam_.FramesWritten > 0) {
    services_.messages.show(error_box(kCreateFailed.text + ": " + reason));
    return 0;
  }
  if (services_.messages.show(kUseDefault) != MessageAnswer::Yes) return 0;
  use_default_compressor();
  return -1;
}

}  // namespace corvalen::capture
