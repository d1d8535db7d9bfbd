/*
 * Drives a flash-and-beep stimulus. Window owns an X connection and an override-redirect window
 * that it recolours. Sound owns a PulseAudio playback stream whose write callback fills each frame
 * with silence or a sine beep, chosen by a frame counter. The constructor plays silence until the
 * sink's monitor carries it, schedules the first beep one period later, then starts run() on a
 * thread. run() flashes the window as each beep reaches the stream's playback clock, and stores
 * the timing error in jitter_us_ under mutex_.
 */
#include "testing/flash_beep.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <stdexcept>

#include <xcb/xcb.h>

#include "platform/sound/pulse_connection.h"
#include "testing/pulse_daemon.h"

namespace corvalen::testing {

struct FlashBeep::Window {
  xcb_connection_t* connection = nullptr;
  xcb_window_t window = 0;

  // Connects to the display DISPLAY names. The values give background pixel 0 (the kBlack of
  // run()) and override-redirect, so a window manager neither moves nor decorates the window.
  Window(int left, int top, int width, int height) : connection(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection)) {
      xcb_disconnect(connection);
      throw std::runtime_error("no X display for the stimulus");
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window = xcb_generate_id(connection);
    const std::uint32_t values[] = {0, 1};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<std::int16_t>(left),
                      static_cast<std::int16_t>(top), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection, window);
    sync();
  }
  ~Window() { xcb_disconnect(connection); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Returns once the server has painted it.
  void paint(std::uint32_t pixel) {
    xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXEL, &pixel);
    xcb_clear_area(connection, 0, window, 0, 0, 0, 0);
    sync();
  }
  // A get-input-focus round trip: the server answers only after it has handled every earlier
  // request, so earlier drawing is done when this returns. xcb allocates the reply with malloc, so
  // it is freed here.
  void sync() { std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }
};

struct FlashBeep::Sound {
  Options options;
  std::unique_ptr<sound::PulseConnection> connection;
  sound::StreamPtr stream;
  std::uint64_t frame = 0;  //< loop thread only
  // Held at 2^62 until the sink is heard, so no frame reaches it and only silence is written.
  std::uint64_t first_beep_frame = 0;
  std::uint64_t period_frames = 0;
  std::uint64_t beep_frames = 0;

  // Example at 44100 Hz, a 1000 ms period and a 40 ms beep: period_frames is 44100 and beep_frames
  // is 1764. With first_beep_frame 5000, frames 5000–6763 beep and the next beep starts at 49100.
  bool beeping(std::uint64_t at) const {
    return at >= first_beep_frame && (at - first_beep_frame) % period_frames < beep_frames;
  }

  // Runs on the loop thread. A frame is two 16-bit channels, 4 bytes. Skipped frames stay zero,
  // which is silence, and the phase restarts within each period, so every beep starts at sine
  // phase zero.
  static void on_writable(pa_stream* target, size_t length_bytes, void* self) {
    auto* sound = static_cast<Sound*>(self);
    const size_t frames = length_bytes / 4;
    std::vector<std::int16_t> samples(frames * 2);
    const double step = 2.0 * std::numbers::pi * sound->options.beep_hz / sound->options.rate_hz;
    for (size_t i = 0; i < frames; ++i, ++sound->frame) {
      if (!sound->beeping(sound->frame)) continue;
      const double phase = static_cast<double>((sound->frame - sound->first_beep_frame) % sound->period_frames);
      samples[2 * i] = samples[2 * i + 1] = static_cast<std::int16_t>(std::lround(16000.0 * std::sin(step * phase)));
    }
    pa_stream_write(target, samples.data(), frames * 4, nullptr, 0, PA_SEEK_RELATIVE);
  }

  // The playback position: how much of the stream has been played.
  std::optional<std::int64_t> played_us() {
    // run() calls this from its own thread while the loop thread updates the stream's timing.
    sound::PulseConnection::Lock lock(*connection);
    pa_usec_t played = 0;
    if (pa_stream_get_time(stream.get(), &played) < 0) return std::nullopt;
    return static_cast<std::int64_t>(played);
  }
};

FlashBeep::FlashBeep(const Options& options) : options_(options) {
  window_ = std::make_unique<Window>(options.left, options.top, options.width, options.height);
  sound_ = std::make_unique<Sound>();
  sound_->options = options;
  sound_->period_frames = std::uint64_t{options.rate_hz} * options.period_ms / 1000;
  sound_->beep_frames = std::uint64_t{options.rate_hz} * options.beep_ms / 1000;
  std::string error;
  sound_->connection = sound::PulseConnection::open("Corvalen stimulus", &error);
  if (!sound_->connection) throw std::runtime_error("cannot reach the sound server: " + error);
  {
    const pa_sample_spec format{PA_SAMPLE_S16LE, options.rate_hz, 2};
    sound::PulseConnection::Lock lock(*sound_->connection);
    sound_->stream.reset(pa_stream_new(sound_->connection->context(), "stimulus", &format, nullptr));
    pa_stream* stream = sound_->stream.get();
    if (!stream) throw std::runtime_error("cannot make a playback stream");
    pa_stream_set_state_callback(
        stream, [](pa_stream*, void* loop) { sound::PulseConnection::signal_loop(loop); }, sound_->connection->loop());
    pa_stream_set_write_callback(stream, Sound::on_writable, sound_.get());
    pa_buffer_attr buffer{};
    buffer.maxlength = buffer.prebuf = buffer.minreq = buffer.fragsize = static_cast<std::uint32_t>(-1);
    // Target length in bytes, at 4 bytes a frame: 100 ms, so 17640 bytes or 4410 frames at 44100
    // Hz.
    buffer.tlength = options.rate_hz * 4 / 10;
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE);
    // Beeps start a period after the sink carries the first silence; until
    // then the frame counter only counts silence.
    sound_->first_beep_frame = std::uint64_t{1} << 62;
    if (pa_stream_connect_playback(stream, options.sink_name.c_str(), &buffer, flags, nullptr, nullptr) < 0 ||
        !sound::wait_until_ready(sound_->connection->loop(), stream)) {
      throw std::runtime_error("cannot play into " + options.sink_name);
    }
  }
  wait_until_heard(*sound_->connection, options.sink_name + ".monitor", options.rate_hz);
  {
    // The lock keeps on_writable out while frame is read, so the first beep lands exactly one
    // period after the last frame written so far.
    sound::PulseConnection::Lock lock(*sound_->connection);
    sound_->first_beep_frame = sound_->frame + sound_->period_frames;
  }
  thread_ = std::thread([this] { run(); });
}

FlashBeep::~FlashBeep() {
  // The thread is joined first, so it no longer paints or reads the clock while the stream is torn
  // down.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  sound::PulseConnection::Lock lock(*sound_->connection);
  // The callbacks are cleared before the disconnect, so the loop thread cannot call on_writable on
  // a Sound that is about to be destroyed.
  pa_stream_set_write_callback(sound_->stream.get(), nullptr, nullptr);
  pa_stream_set_state_callback(sound_->stream.get(), nullptr, nullptr);
  pa_stream_disconnect(sound_->stream.get());
  sound_->stream.reset();
}

std::vector<std::int64_t> FlashBeep::jitter_us() const {
  std::lock_guard lock(mutex_);
  return jitter_us_;
}

// Watches the playback clock; as a beep begins to play, the window flashes.
void FlashBeep::run() {
  constexpr std::uint32_t kWhite = 0xFFFFFF, kBlack = 0;
  // Converts a frame index to the stream's clock: frame 44100 at 44100 Hz is 1,000,000 us.
  const auto frames_to_us = [&](std::uint64_t frames) {
    return static_cast<std::int64_t>(frames * 1'000'000 / options_.rate_hz);
  };
  std::uint64_t next_beep = sound_->first_beep_frame;
  std::optional<std::chrono::steady_clock::time_point> dark_at;
  while (!stopping_) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    if (dark_at && std::chrono::steady_clock::now() >= *dark_at) {
      window_->paint(kBlack);
      dark_at.reset();
    }
    const auto played = sound_->played_us();
    if (!played || *played < frames_to_us(next_beep)) continue;
    window_->paint(kWhite);
    // Averaging the positions read before and after the paint gives the paint's midpoint. Example:
    // 1,000,300 and 1,000,900 against a beep at 1,000,000 store 600 us.
    const auto after = sound_->played_us().value_or(*played);
    // A later poll turns the window black again once flash_ms has passed.
    dark_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.flash_ms);
    {
      std::lock_guard lock(mutex_);
      jitter_us_.push_back((*played + after) / 2 - frames_to_us(next_beep));
    }
    next_beep += sound_->period_frames;
  }
}

}  // namespace corvalen::testing
