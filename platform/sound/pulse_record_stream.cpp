#include "platform/sound/pulse_record_stream.h"

#include <algorithm>
#include <array>
#include <cstdlib>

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
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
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

// The capture instant comes from the server's timing reports alone: the
// frame at the write index was captured source latency ago (for a monitor,
// the sink's latency later: it is yet to be played), and the others one
// frame period apart. The library's interpolation would learn the stream's
// rate from the first reports and, on a source whose clock is the system's,
// report thousands of parts per million of drift for seconds; the aligner
// would then warp sound that needs no correction.
std::optional<std::int64_t> PulseRecordStream::read_index_captured_at_us() {
  const pa_timing_info* timing = pa_stream_get_timing_info(stream_.get());
  if (!timing || timing->read_index_corrupt || timing->write_index_corrupt) return std::nullopt;
  const pa_sample_spec* format = pa_stream_get_sample_spec(stream_.get());
  const auto usec_of = [&](std::int64_t bytes_count) {
    const auto magnitude =
        static_cast<std::int64_t>(pa_bytes_to_usec(static_cast<std::uint64_t>(std::abs(bytes_count)), format));
    return bytes_count < 0 ? -magnitude : magnitude;
  };
  if (pa_timeval_cmp(&timing->timestamp, &last_report_) != 0) {
    last_report_ = timing->timestamp;
    // The report's instant is on the wall clock; its age carries it over to
    // the monotonic one.
    timeval wall_now{};
    pa_gettimeofday(&wall_now);
    const auto report_age_us = static_cast<std::int64_t>(pa_timeval_diff(&wall_now, &timing->timestamp)) *
                               (pa_timeval_cmp(&wall_now, &timing->timestamp) < 0 ? -1 : 1);
    const std::int64_t reported_at_us = static_cast<std::int64_t>(pa_rtclock_now()) - report_age_us;
    const std::int64_t newest_captured_at_us =
        reported_at_us - static_cast<std::int64_t>(timing->source_usec) + static_cast<std::int64_t>(timing->sink_usec);
    origins_us_[reports_ % origins_us_.size()] = newest_captured_at_us - usec_of(timing->write_index);
    ++reports_;
  }
  // A report that the server stamped late on a busy machine would move the
  // sound for as long as it is the last one: the median of the last three
  // leaves it out.
  std::int64_t origin_us = origins_us_[(reports_ - 1) % origins_us_.size()];
  if (reports_ >= origins_us_.size()) {
    std::array<std::int64_t, 3> sorted = origins_us_;
    std::sort(sorted.begin(), sorted.end());
    origin_us = sorted[1];
  }
  return origin_us + usec_of(timing->read_index);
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
