#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace corvalen::sound {
class PulseConnection;
}

namespace corvalen::testing {

// A private PulseAudio server for tests, with one null sink whose monitor is
// the default source (16-bit stereo, 44100 Hz). While it lives, PULSE_SERVER
// in this process points at it, so every sound client of the test talks to
// it and never to the user's server; the previous value comes back when it
// goes. Make it before starting threads that read the environment.
//
//   PulseDaemon daemon;                     // throws std::runtime_error
//   TonePlayer tone(daemon.sink_name(), {.frequency_hz = 440});
//   ... record daemon.monitor_description() (or the default source) ...
class PulseDaemon {
public:
  struct Options {
    std::string sink_name = "corvalen_sink";
  };
  PulseDaemon() : PulseDaemon(Options{}) {}
  explicit PulseDaemon(const Options& options);
  ~PulseDaemon();
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  // "unix:DIR/native", the value of PULSE_SERVER.
  const std::string& server() const { return server_; }
  const std::string& sink_name() const { return sink_name_; }
  // The null sink's monitor: the default source.
  std::string monitor_name() const { return sink_name_ + ".monitor"; }
  std::string monitor_description() const { return "Monitor of " + sink_name_; }

private:
  TempDir dir_;
  std::string sink_name_;
  std::string server_;
  std::optional<std::string> previous_server_;
  std::optional<std::string> previous_cookie_;
  ChildProcess process_;
};

// Plays a sine tone, the same in both channels, into a sink of the server
// PULSE_SERVER names, until it goes. A monitor source carries nothing
// before the first sound it carries, so start the tone before recording.
class TonePlayer {
public:
  struct Options {
    double frequency_hz = 440.0;
    double amplitude = 0.5;  //< of full scale
    std::uint32_t rate_hz = 44100;
  };
  // Returns once the sink plays the tone. Throws std::runtime_error.
  TonePlayer(const std::string& sink_name, const Options& options);
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

private:
  struct Stream;
  // The connection goes first, so its loop has stopped when the stream goes.
  std::unique_ptr<Stream> stream_;
  std::unique_ptr<sound::PulseConnection> connection_;
};

}  // namespace corvalen::testing
