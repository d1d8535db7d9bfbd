#include "platform/sound/pulse_record_stream.h"

namespace corvalen::sound {

namespace {

constexpr std::uint32_t kBytesPerFrame = 4;  // 16-bit stereo
// Blocks of about this length keep the file close behind the sound.
constexpr std::uint32_t kFragmentMs = 50;

void on_stream_state(pa_stream*, void* loop) {
  PulseConnection::signal_loop(loop);
}

void on_success(pa_stream*, int, void* loop) {
  PulseConnection::signal_loop(loop);
}

}  // namespace

PulseRecordStream::PulseRecordStream(PulseConnection& connection, Target target)
    : connection_(connection), target_(target) {}

PulseRecordStream::~PulseRecordStream() {
  stop();
}

bool PulseRecordStream::start(std::uint32_t rate_hz, const std::string& source_name) {
  const pa_sample_spec format{PA_SAMPLE_S16LE, rate_hz, 2};
  if (!pa_sample_spec_valid(&format)) return false;
  PulseConnection::Lock lock(connection_);
  stream_.reset(pa_stream_new(connection_.context(), "Corvalen recording", &format, nullptr));
  if (!stream_) return false;
  pa_stream_set_state_callback(stream_.get(), on_stream_state, connection_.loop());
  pa_stream_set_read_callback(stream_.get(), on_readable, this);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.fragsize = rate_hz * kBytesPerFrame * kFragmentMs / 1000;
  const char* device = source_name.empty() ? nullptr : source_name.c_str();
  if (pa_stream_connect_record(stream_.get(), device, &attributes, PA_STREAM_ADJUST_LATENCY) < 0) return false;
  return wait_until_ready(connection_.loop(), stream_.get());
}

bool PulseRecordStream::set_corked(bool corked) {
  PulseConnection::Lock lock(connection_);
  if (!stream_ || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return false;
  return connection_.wait_for(pa_stream_cork(stream_.get(), corked ? 1 : 0, on_success, connection_.loop()));
}

void PulseRecordStream::stop() {
  if (!stream_) return;
  // The read callback runs with the loop locked, so once the lock is ours it
  // is not running, and with the callbacks cleared it cannot run again.
  PulseConnection::Lock lock(connection_);
  pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
  pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()))) pa_stream_disconnect(stream_.get());
  stream_.reset();
}

void PulseRecordStream::on_readable(pa_stream*, size_t, void* self) {
  static_cast<PulseRecordStream*>(self)->deliver_available();
}

void PulseRecordStream::deliver_available() {
  while (pa_stream_readable_size(stream_.get()) > 0) {
    const void* bytes = nullptr;
    size_t length_bytes = 0;
    if (pa_stream_peek(stream_.get(), &bytes, &length_bytes) < 0 || length_bytes == 0) return;
    // A hole (no bytes behind the length) is sound the server never had.
    if (bytes && delivering_) {
      delivering_ = target_.proc(target_.channel, bytes, static_cast<std::uint32_t>(length_bytes), target_.user);
    }
    pa_stream_drop(stream_.get());
  }
}

}  // namespace corvalen::sound
