#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace corvalen::sound {
class PulseConnection;
}

namespace corvalen::testing {

// Sets a variable of this process's environment until it goes, then puts
// back what was there.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  const char* name_;
  std::optional<std::string> previous_;
};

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
    // More null sinks, loaded after the first; their monitors are further
    // sources, in this order, after the first sink's.
    std::vector<std::string> extra_sinks = {};
    // One of the extra sinks whose monitor stands for a microphone: it is
    // made the default source. Empty: none.
    std::string microphone_over = {};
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
  std::string monitor_description() const { return monitor_description_of(sink_name_); }
  static std::string monitor_description_of(const std::string& sink_name) { return "Monitor of " + sink_name; }

  // Ends the server at once, as a crash would; its clients lose it.
  void kill_server();
  // Takes the microphone away (its sink with it), as pulling a USB
  // microphone does. Throws std::runtime_error.
  void unplug_microphone();

private:
  TempDir dir_;
  std::string sink_name_;
  std::string microphone_;
  std::string server_;
  ChildProcess process_;
  std::optional<ScopedEnv> server_env_;
  std::optional<ScopedEnv> cookie_env_;
};

// A sink that was idle renders its first sound only after its idle period
// (up to two seconds); until then its monitor delivers nothing. Waits until
// `monitor` has delivered something. Throws std::runtime_error.
void wait_until_heard(sound::PulseConnection& connection, const std::string& monitor, std::uint32_t rate_hz);

// Plays a sine tone, the same in both channels, into a sink of the server
// PULSE_SERVER names, until it goes. A monitor source carries nothing
// before the first sound it carries, so start the tone before recording.
class TonePlayer {
public:
  struct Options {
    double frequency_hz = 440.0;
    double amplitude = 0.5;  //< of full scale
    std::uint32_t rate_hz = 44100;
    // The latency the player asks the server for. Ordinary players ask for
    // seconds, and the sink then renders that far ahead of what is heard.
    std::uint32_t latency_ms = 200;
  };
  // Returns once the sink's monitor carries the tone; on a sink that was
  // idle that takes up to two seconds. Throws std::runtime_error.
  TonePlayer(const std::string& sink_name, const Options& options);
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

private:
  struct Stream;
  void start_playing(const std::string& sink_name);
  // The connection goes first, so its loop has stopped when the stream goes.
  std::unique_ptr<Stream> stream_;
  std::unique_ptr<sound::PulseConnection> connection_;
};

}  // namespace corvalen::testing
