/*
 * Receives the shared screen as a PipeWire video stream and keeps the latest frame as a BGRx
 * picture for other threads. The constructor connects to the portal's fd on a dedicated PipeWire
 * thread loop and offers raw RGB formats in shared memory. It then waits until a format is
 * negotiated or a failure is reported. On the loop thread, take_format sizes the picture and
 * take_picture converts each buffer into it with row_to_bgrx, both publishing under State::mutex
 * and notifying changed. Caller threads read sizes, counters and pixels under the same mutex and
 * wait on changed for new pictures.
 */
#include "platform/portal/screen_stream.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace corvalen::portal {

// Converts one row of width pixels to 4-byte BGRx with the fourth byte zeroed. Layouts already in
// BGR order at 4 bytes only need that byte masked; every other layout is copied byte by byte using
// order's offsets.
void row_to_bgrx(const std::uint8_t* source, const PixelOrder& order, std::uint8_t* target, std::int32_t width) {
  if (order.bytes_per_pixel == 4 && order.blue == 0 && order.green == 1 && order.red == 2) {
    // The common case: only the padding byte, which desktops fill as they please, changes.
    std::int32_t x = 0;
#if defined(__SSE2__)
    // Each 32-bit lane keeps its low three bytes, so one 16-byte load and store handles four
    // pixels; the scalar loop finishes the width % 4 remainder, e.g. 3 pixels for a width of 1923.
    const __m128i colour_bytes = _mm_set1_epi32(0x00FFFFFF);
    for (; x + 4 <= width; x += 4) {
      const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + std::ptrdiff_t{4} * x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(target + std::ptrdiff_t{4} * x), _mm_and_si128(pixels, colour_bytes));
    }
#endif
    for (; x < width; ++x) {
      std::uint32_t pixel;
      std::memcpy(&pixel, source + std::ptrdiff_t{4} * x, 4);
      pixel &= 0x00FFFFFFu;  // little-endian: the fourth byte
      std::memcpy(target + std::ptrdiff_t{4} * x, &pixel, 4);
    }
    return;
  }
  // General path: steps through the source by bytes_per_pixel, so 3-byte RGB and BGR rows are
  // widened to four bytes here.
  for (std::int32_t x = 0; x < width; ++x) {
    const std::uint8_t* in = source + std::ptrdiff_t{order.bytes_per_pixel} * x;
    std::uint8_t* out = target + std::ptrdiff_t{4} * x;
    out[0] = in[order.blue];
    out[1] = in[order.green];
    out[2] = in[order.red];
    out[3] = 0;
  }
}

namespace {

// Formats that differ only in a padding versus alpha byte share an entry, since the fourth byte is
// dropped; any other format yields nothing, which take_format reports as a failure.
std::optional<PixelOrder> order_of(spa_video_format format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
      return PixelOrder{4, 0, 1, 2};
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
      return PixelOrder{4, 2, 1, 0};
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB:
      return PixelOrder{4, 3, 2, 1};
    case SPA_VIDEO_FORMAT_xBGR:
    case SPA_VIDEO_FORMAT_ABGR:
      return PixelOrder{4, 1, 2, 3};
    case SPA_VIDEO_FORMAT_RGB:
      return PixelOrder{3, 2, 1, 0};
    case SPA_VIDEO_FORMAT_BGR:
      return PixelOrder{3, 0, 1, 2};
    default:
      return std::nullopt;
  }
}

// Deleters that let State's unique_ptrs release PipeWire objects with the matching destroy or
// disconnect call.
struct LoopDeleter {
  void operator()(pw_thread_loop* loop) const { pw_thread_loop_destroy(loop); }
};
struct ContextDeleter {
  void operator()(pw_context* context) const { pw_context_destroy(context); }
};
struct CoreDeleter {
  void operator()(pw_core* core) const { pw_core_disconnect(core); }
};
struct StreamDeleter {
  void operator()(pw_stream* stream) const { pw_stream_destroy(stream); }
};

// Holds PipeWire's loop lock for a scope.
class LoopLock {
public:
  // Threads other than the loop's must hold this lock while touching the stream or core, because
  // the loop thread runs the callbacks under the same lock.
  explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
  ~LoopLock() { pw_thread_loop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

private:
  pw_thread_loop* loop_;
};

// Raw video in any of the 24- and 32-bit RGB layouts, in shared memory: no
// modifiers are offered, so no DMA-BUF is negotiated.
const spa_pod* enum_format(spa_pod_builder& builder) {
  // The format choice lists BGRx first as the default, then the ten accepted formats, eleven
  // values in all to match the count passed. Size may range from 1x1 to 16384x16384 with 1280x720
  // preferred; frame rate from 0 to 1000 per second with 30 preferred.
  spa_rectangle default_size = SPA_RECTANGLE(1280, 720);
  spa_rectangle min_size = SPA_RECTANGLE(1, 1);
  spa_rectangle max_size = SPA_RECTANGLE(16384, 16384);
  spa_fraction default_rate = SPA_FRACTION(30, 1);
  spa_fraction min_rate = SPA_FRACTION(0, 1);
  spa_fraction max_rate = SPA_FRACTION(1000, 1);
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(11, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_ARGB,
                             SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR, SPA_VIDEO_FORMAT_RGB, SPA_VIDEO_FORMAT_BGR),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&default_size, &min_size, &max_size),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&default_rate, &min_rate, &max_rate)));
}

// Sent once the format is fixed, restricting buffers to memfd or plain memory, which MAP_BUFFERS
// makes readable through data.data.
const spa_pod* shared_memory_buffers(spa_pod_builder& builder) {
  return static_cast<const spa_pod*>(
      spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
                                 SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
}

}  // namespace

// Owns the PipeWire objects and the state shared between loop-thread callbacks and caller threads;
// being held by pointer keeps the address registered as listener userdata fixed.
struct ScreenStream::State {
  // Teardown order matters; see the destructor.
  std::unique_ptr<pw_thread_loop, LoopDeleter> loop;
  std::unique_ptr<pw_context, ContextDeleter> context;
  std::unique_ptr<pw_core, CoreDeleter> core;
  std::unique_ptr<pw_stream, StreamDeleter> stream;
  spa_hook stream_listener{};

  // Shared with PipeWire's thread.
  std::mutex mutex;
  std::condition_variable changed;
  // Set once take_format accepts a format; the constructor's wait ends on it or on a failure.
  bool format_known = false;
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelOrder order;
  std::vector<std::uint8_t> picture;  //< BGRx, width x 4 bytes a row
  // Counts pictures since the last format change; zero means none is available yet.
  std::uint64_t picture_number = 0;
  // First failure reported; once set it stays, and waits and copy treat it as final.
  std::string failure;

  // Stream and core are destroyed under the loop lock so no callback runs on them meanwhile. The
  // loop thread is stopped only afterwards, and context and loop are freed once it is gone. A
  // State whose loop was never created only runs the resets.
  ~State() {
    if (loop) {
      {
        const LoopLock lock(loop.get());
        stream.reset();
        core.reset();
      }
      pw_thread_loop_stop(loop.get());
    }
    context.reset();
    loop.reset();
  }

  // Keeps only the first reason, so a later "ended" state change cannot overwrite the error that
  // caused it; waiters are notified after the lock is released.
  void fail(const std::string& why) {
    {
      const std::lock_guard lock(mutex);
      if (failure.empty()) failure = why;
    }
    changed.notify_all();
  }

  // Runs on the loop thread for each negotiated Format param. Non-video or unparsable params are
  // ignored, while a video format outside order_of's set is a failure. Example: 1920x1080
  // allocates 8'294'400 zeroed bytes and resets picture_number to 0, so a size change makes
  // wait_for_first_picture wait again.
  void take_format(const spa_pod* param) {
    std::uint32_t media_type = 0, media_subtype = 0;
    if (spa_format_parse(param, &media_type, &media_subtype) < 0) return;
    if (media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    const std::optional<PixelOrder> found = order_of(info.format);
    if (!found) {
      fail("the desktop sends its screen in a pixel format Corvalen cannot read");
      return;
    }
    {
      const std::lock_guard lock(mutex);
      order = *found;
      width = static_cast<std::int32_t>(info.size.width);
      height = static_cast<std::int32_t>(info.size.height);
      picture.assign(std::size_t(width) * std::size_t(height) * 4, 0);
      picture_number = 0;
      format_known = true;
    }
    changed.notify_all();
    // Buffer requirements are sent after the format is stored and outside the mutex; the 256-byte
    // array is the builder's whole space for that one object.
    std::uint8_t buffer[256];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[] = {shared_memory_buffers(builder)};
    pw_stream_update_params(stream.get(), params, 1);
  }

  // Converts the first data plane into picture while holding the mutex, so readers never see a
  // half-written frame. Missing data or chunk, empty or corrupted chunks, and layouts that would
  // read past the mapping are skipped without error.
  void take_picture(const spa_buffer& buffer) {
    if (buffer.n_datas < 1) return;
    const spa_data& data = buffer.datas[0];
    if (!data.data || !data.chunk || data.chunk->size == 0 || (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) return;
    {
      const std::lock_guard lock(mutex);
      const std::size_t row_bytes = std::size_t(width) * std::size_t(order.bytes_per_pixel);
      // A zero stride falls back to tightly packed rows; the offset is wrapped into the mapping,
      // with the max of 1 avoiding division by zero when maxsize is 0.
      const std::size_t stride = data.chunk->stride > 0 ? std::size_t(data.chunk->stride) : row_bytes;
      const std::size_t offset = data.chunk->offset % std::max<std::uint32_t>(data.maxsize, 1);
      const std::size_t available = data.maxsize - offset;
      // The last row must end inside the mapping: width 1920 BGRx with stride 7680 and height 1080
      // needs 7680 * 1079 + 7680 = 8'294'400 available bytes.
      if (height <= 0 || stride < row_bytes || stride * std::size_t(height - 1) + row_bytes > available) return;
      const auto* rows = static_cast<const std::uint8_t*>(data.data) + offset;
      for (std::int32_t y = 0; y < height; ++y) {
        row_to_bgrx(rows + stride * std::size_t(y), order, picture.data() + std::size_t(y) * std::size_t(width) * 4,
                    width);
      }
      // Raised only after every row is converted, so any number a reader sees names a complete
      // picture.
      ++picture_number;
    }
    changed.notify_all();
  }

  static const pw_stream_events kEvents;

  // An error state records PipeWire's message; a drop into UNCONNECTED from any other state means
  // the producer went away. Both end every wait through fail.
  static void on_state_changed(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
    auto* self = static_cast<State*>(data);
    if (state == PW_STREAM_STATE_ERROR) self->fail(std::string("the screen stream failed: ") + (error ? error : "?"));
    if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED) {
      self->fail("the desktop ended the screen stream");
    }
  }

  static void on_param_changed(void* data, std::uint32_t id, const spa_pod* param) {
    if (param && id == SPA_PARAM_Format) static_cast<State*>(data)->take_format(param);
  }

  // Takes one buffer per process call and always queues it back for refilling, even when its
  // spa_buffer is null and nothing is read.
  static void on_process(void* data) {
    auto* self = static_cast<State*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream.get());
    if (!buffer) return;
    if (buffer->buffer) self->take_picture(*buffer->buffer);
    pw_stream_queue_buffer(self->stream.get(), buffer);
  }
};

// Built once by a lambda so only the three used callbacks are set, with the version taken from the
// headers.
const pw_stream_events ScreenStream::State::kEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = &ScreenStream::State::on_state_changed;
  events.param_changed = &ScreenStream::State::on_param_changed;
  events.process = &ScreenStream::State::on_process;
  return events;
}();

// PipeWire init, loop and context come first, then the loop thread is started, so core and stream
// are created under the loop lock. release hands the fd to pw_context_connect_fd, which takes
// ownership of it. Any throw destroys state_, whose destructor stops the thread and frees what was
// created.
ScreenStream::ScreenStream(UniqueFd pipewire_fd, std::uint32_t node_id, std::chrono::milliseconds connect_timeout)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  pw_init(nullptr, nullptr);
  state.loop.reset(pw_thread_loop_new("corvalen-screen", nullptr));
  if (!state.loop) throw std::runtime_error("Cannot start PipeWire's thread for the screen stream.");
  state.context.reset(pw_context_new(pw_thread_loop_get_loop(state.loop.get()), nullptr, 0));
  if (!state.context) throw std::runtime_error("Cannot set up PipeWire for the screen stream.");
  if (pw_thread_loop_start(state.loop.get()) < 0) {
    throw std::runtime_error("Cannot start PipeWire's thread for the screen stream.");
  }
  {
    const LoopLock lock(state.loop.get());
    state.core.reset(pw_context_connect_fd(state.context.get(), pipewire_fd.release(), nullptr, 0));
    if (!state.core) throw std::runtime_error("Cannot connect to PipeWire for the screen stream.");
    state.stream.reset(pw_stream_new(state.core.get(), "Corvalen screen",
                                     pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                       PW_KEY_MEDIA_ROLE, "Screen", nullptr)));
    if (!state.stream) throw std::runtime_error("Cannot open the screen stream in PipeWire.");
    pw_stream_add_listener(state.stream.get(), &state.stream_listener, &State::kEvents, &state);
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[] = {enum_format(builder)};
    // AUTOCONNECT links the stream to node_id; MAP_BUFFERS maps the buffers so take_picture can
    // read data.data directly.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    if (pw_stream_connect(state.stream.get(), PW_DIRECTION_INPUT, node_id, flags, params, 1) < 0) {
      throw std::runtime_error("Cannot connect to the desktop's screen stream in PipeWire.");
    }
  }
  // With the loop lock released, callbacks can run; this waits until take_format accepted a format
  // or fail recorded a reason, and both a timeout and a failure throw.
  std::unique_lock lock(state.mutex);
  if (!state.changed.wait_for(lock, connect_timeout, [&] { return state.format_known || !state.failure.empty(); })) {
    throw std::runtime_error("The desktop's screen stream did not start within " +
                             std::to_string(connect_timeout.count() / 1000) + " seconds.");
  }
  if (!state.failure.empty()) throw std::runtime_error("Cannot record the screen: " + state.failure + ".");
}

// Defined here, where State is complete; State's destructor does the PipeWire teardown.
ScreenStream::~ScreenStream() = default;

std::int32_t ScreenStream::width() const {
  const std::lock_guard lock(state_->mutex);
  return state_->width;
}

std::int32_t ScreenStream::height() const {
  const std::lock_guard lock(state_->mutex);
  return state_->height;
}

// True only once a picture exists; a failure ends the wait early with false, as does the timeout.
bool ScreenStream::wait_for_first_picture(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, timeout, [&] { return state_->picture_number > 0 || !state_->failure.empty(); });
  return state_->picture_number > 0;
}

std::uint64_t ScreenStream::picture_number() const {
  const std::lock_guard lock(state_->mutex);
  return state_->picture_number;
}

// True only when a picture newer than number arrived and no failure is recorded; a failure during
// the wait returns false at once.
bool ScreenStream::wait_for_picture_after(std::uint64_t number, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] {
    return state_->picture_number > number || !state_->failure.empty();
  }) && state_->failure.empty();
}

// Copies the rectangle into target as rows of width * 4 bytes, clipped to the picture, with target
// pixels outside it left zero. Returns nothing after a failure, 0 before any picture, else the
// copied picture's number. Example: left -10 and width 100 on a 1920-wide picture copies 90 pixels
// per row to byte 40 of each target row.
std::optional<std::uint64_t> ScreenStream::copy(std::int32_t left, std::int32_t top, std::int32_t width,
                                                std::int32_t height, std::span<std::uint8_t> target) {
  const std::size_t row_bytes = std::size_t(width) * 4;
  const std::lock_guard lock(state_->mutex);
  const std::int64_t first_x = std::max<std::int64_t>(left, 0);
  const std::int64_t end_x = std::min<std::int64_t>(std::int64_t{left} + width, state_->width);
  const std::int64_t first_y = std::max<std::int64_t>(top, 0);
  const std::int64_t end_y = std::min<std::int64_t>(std::int64_t{top} + height, state_->height);
  // Only what no picture pixel covers is cleared: at every copy of a whole
  // frame that would be a second pass over it.
  const bool covered = state_->picture_number > 0 && first_x == left && first_y == top &&
                       end_x == std::int64_t{left} + width && end_y == std::int64_t{top} + height;
  if (!covered) std::fill(target.begin(), target.end(), std::uint8_t{0});
  if (!state_->failure.empty()) return std::nullopt;
  if (state_->picture_number == 0) return 0;
  // A rectangle wholly outside the picture returns the current number with target left all zero.
  if (first_x >= end_x || first_y >= end_y) return state_->picture_number;
  const std::size_t source_row = std::size_t(state_->width) * 4;
  for (std::int64_t y = first_y; y < end_y; ++y) {
    const std::uint8_t* from = state_->picture.data() + std::size_t(y) * source_row + std::size_t(first_x) * 4;
    std::uint8_t* to = target.data() + std::size_t(y - top) * row_bytes + std::size_t(first_x - left) * 4;
    std::memcpy(to, from, std::size_t(end_x - first_x) * 4);
  }
  return state_->picture_number;
}

std::string ScreenStream::failure() const {
  const std::lock_guard lock(state_->mutex);
  return state_->failure;
}

}  // namespace corvalen::portal
