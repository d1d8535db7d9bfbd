#pragma once

// Owners of the PulseAudio client objects and one connection to the sound
// server on a threaded main loop. Only the sound layer (and the test support
// that plays sound into a test server) includes this.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pulse/pulseaudio.h>

namespace corvalen::sound {

struct MainloopFree {
  void operator()(pa_threaded_mainloop* loop) const { pa_threaded_mainloop_free(loop); }
};
struct ContextRelease {
  void operator()(pa_context* context) const {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};
struct StreamUnref {
  void operator()(pa_stream* stream) const { pa_stream_unref(stream); }
};
struct OperationUnref {
  void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};

using MainloopPtr = std::unique_ptr<pa_threaded_mainloop, MainloopFree>;
using ContextPtr = std::unique_ptr<pa_context, ContextRelease>;
using StreamPtr = std::unique_ptr<pa_stream, StreamUnref>;
using OperationPtr = std::unique_ptr<pa_operation, OperationUnref>;

struct SourceInfo {
  std::string name;         //< the server's name of the source, for connecting
  std::string description;  //< what a user sees
};

// A connected client with its own main-loop thread. Every call here comes
// from threads other than the loop's; callbacks run on the loop's thread.
class PulseConnection {
public:
  // Connects to the server the environment names (PULSE_SERVER, or the
  // user's default). Nothing when the server cannot be reached; `error`
  // then holds the library's words.
  static std::unique_ptr<PulseConnection> open(const std::string& client_name, std::string* error = nullptr);

  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_.get(); }
  pa_context* context() const { return context_.get(); }
  bool connected();
  std::string last_error();

  // The server's sources in the server's order.
  std::vector<SourceInfo> sources();

  // The server's own name for a source: "@DEFAULT_SOURCE@" and
  // "@DEFAULT_MONITOR@" (the default output's monitor) become the current
  // defaults' names, since not every server resolves them for a stream that
  // may not move (PipeWire's refuses such a stream); other names, and names
  // the server cannot resolve, stay as they are. Call without the lock.
  std::string resolve_source_name(const std::string& name);

  // Waits, with the loop locked, until the operation is done. False when
  // there was no operation to wait for.
  bool wait_for(pa_operation* operation);

  // Holds the loop's lock: no callback of this connection runs meanwhile.
  class Lock {
  public:
    explicit Lock(const PulseConnection& connection) : loop_(connection.loop()) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
  };

  // For callbacks that a waiting thread wants to hear about; `userdata` is
  // the pa_threaded_mainloop.
  static void signal_loop(void* userdata);

  // Only open() makes one.
  struct Key {
    explicit Key() = default;
  };
  explicit PulseConnection(Key) {}

private:
  bool connect(const std::string& client_name);

  MainloopPtr loop_;
  ContextPtr context_;
};

// Waits, with the connection's loop locked, until the stream is ready or
// has failed. True when ready.
bool wait_until_ready(pa_threaded_mainloop* loop, pa_stream* stream);

}  // namespace corvalen::sound
