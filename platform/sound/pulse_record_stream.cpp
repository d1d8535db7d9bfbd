#include "platform/sound/pulse_record_stream.h"

namespace corvalen::sound {

namespace {

constexpr std::uint32_t kBytesPerFrame = 4;  // 16-bit stereo
// Blocks of about this length keep the file close behind the sound.
constexpr std::uint32_t kFragmentMs = 50;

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
  const std::string device_name = connection_.resolve_source_name(source_name);
  PulseConnection::Lock lock(connection_);
  stream_.reset(pa_stream_new(connection_.context(), "Corvalen recording", &format, nullptr));
  if (!stream_) return false;
  pa_stream_set_state_callback(stream_.get(), on_state, this);
  pa_stream_set_read_callback(stream_.get(), on_readable, this);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.fragsize = rate_hz * kBytesPerFrame * kFragmentMs / 1000;
  const char* device = device_name.empty() ? nullptr : device_name.c_str();
  // Timing kept up to date places every block on the clock; a source that
  // goes away ends this capture rather than moving it to another.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                    PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream_.get(), device, &attributes, flags) < 0) return false;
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

void PulseRecordStream::on_state(pa_stream* stream, void* self) {
  auto* owner = static_cast<PulseRecordStream*>(self);
  PulseConnection::signal_loop(owner->connection_.loop());
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
  const bool server_gone = pa_context_get_state(owner->connection_.context()) != PA_CONTEXT_READY;
  CaptureBlock lost;
  lost.kind = server_gone ? CaptureBlock::Kind::ServerLost : CaptureBlock::Kind::SourceLost;
  owner->deliver(lost);
}

void PulseRecordStream::deliver(const CaptureBlock& block) {
  if (delivering_) delivering_ = target_.proc(target_.channel, block, target_.user);
}

// For a record stream the latency is how long ago the frame at the read
// index (the first one peek hands out) was captured; for a monitor it may be
// negative: the frame is yet to be played.
std::optional<std::int64_t> PulseRecordStream::read_index_captured_at_us() {
  pa_usec_t latency_us = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream_.get(), &latency_us, &negative) < 0) return std::nullopt;
  const auto now_us = static_cast<std::int64_t>(pa_rtclock_now());
  const auto latency = static_cast<std::int64_t>(latency_us);
  return negative ? now_us + latency : now_us - latency;
}

void PulseRecordStream::deliver_available() {
  while (pa_stream_readable_size(stream_.get()) > 0) {
    const void* bytes = nullptr;
    size_t length_bytes = 0;
    if (pa_stream_peek(stream_.get(), &bytes, &length_bytes) < 0 || length_bytes == 0) return;
    CaptureBlock block;
    // A hole (no bytes behind the length) is sound the server lost: it
    // still takes its place on the timeline, as silence.
    block.kind = bytes ? CaptureBlock::Kind::Sound : CaptureBlock::Kind::Hole;
    block.bytes = bytes;
    block.length_bytes = static_cast<std::uint32_t>(length_bytes);
    block.captured_at_us = read_index_captured_at_us();
    deliver(block);
    pa_stream_drop(stream_.get());
  }
}

}  // namespace corvalen::sound
