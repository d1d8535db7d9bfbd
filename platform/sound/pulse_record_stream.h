#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/sound/pulse_connection.h"
#include "platform/sound/sound_layer.h"

namespace corvalen::sound {

// One capture: a record stream of 16-bit little-endian stereo whose blocks
// go to a RecordProc on the connection's loop thread. Called from one
// thread other than the loop's; the connection outlives it.
class PulseRecordStream {
public:
  struct Target {
    RecordChannel channel = 0;
    RecordProc proc = nullptr;
    std::uintptr_t user = 0;
  };

  PulseRecordStream(PulseConnection& connection, Target target);
  ~PulseRecordStream();
  PulseRecordStream(const PulseRecordStream&) = delete;
  PulseRecordStream& operator=(const PulseRecordStream&) = delete;

  // Connects to `source_name` (empty: the server's default source) and
  // waits until the stream runs. False when it could not.
  bool start(std::uint32_t rate_hz, const std::string& source_name);

  // A corked stream delivers nothing. Waits for the server's answer.
  bool set_corked(bool corked);

  // When it returns the proc is not running and will not run again.
  void stop();

private:
  static void on_readable(pa_stream* stream, size_t length_bytes, void* self);
  static void on_state(pa_stream* stream, void* self);
  void deliver_available();
  void deliver(const CaptureBlock& block);
  std::optional<std::int64_t> read_index_captured_at_us();

  PulseConnection& connection_;
  Target target_;
  StreamPtr stream_;
  bool delivering_ = true;  // loop thread only: false once the proc said stop
  // Loop thread only: where the last timing reports put the stream's first
  // frame on the monotonic clock, and the newest report's stamp.
  std::array<std::int64_t, 3> origins_us_{};
  std::size_t reports_ = 0;
  timeval last_report_{};
};

}  // namespace corvalen::sound
