/*
 * Runs a private PulseAudio daemon in a temporary directory with null sinks. It waits until the
 * daemon's socket accepts connections, then points PULSE_SERVER and PULSE_COOKIE at it for the
 * life of the object. It can make one extra sink's monitor the default source, and later unload
 * it. wait_until_heard blocks until a monitor delivers sound; TonePlayer plays a continuous sine
 * into a sink and returns only once the sink is heard. Calls into a connection's context run under
 * its Lock and wait on the loop through signal_loop callbacks.
 */
#include "testing/pulse_daemon.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/sound/pulse_connection.h"
#include "platform/sound/pulse_record_stream.h"
#include "testing/wait.h"

namespace corvalen::testing {

namespace {

std::filesystem::path private_directory(const std::filesystem::path& path) {
  std::filesystem::create_directory(path);
  // Mode 0700 keeps the daemon's home and socket directory to this user.
  if (chmod(path.c_str(), 0700) != 0) throw std::runtime_error("cannot restrict " + path.string());
  return path;
}

// Probes by connecting. The path is cut to fit sun_path with its terminating zero.
bool accepts_connections(const std::filesystem::path& socket_path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

std::string load_null_sink(const std::string& name) {
  return "--load=module-null-sink sink_name=" + name + " sink_properties=device.description=" + name;
}

// The daemon sees this HOME and runtime directory; the test process keeps its own.
ChildProcess start_daemon(const std::filesystem::path& home, const std::filesystem::path& runtime,
                          const PulseDaemon::Options& options) {
  // These values last only while the daemon is being started and are put back on return.
  const ScopedEnv daemon_home("HOME", home.string());
  const ScopedEnv daemon_runtime("PULSE_RUNTIME_PATH", runtime.string());
  // -n skips the default script, so only the modules loaded here exist. --exit-idle-time=-1 keeps
  // the daemon up with no clients, and auth-anonymous=1 lets clients in without a cookie.
  std::vector<std::string> argv = {CORVALEN_PULSEAUDIO,
                                   "--daemonize=no",
                                   "--exit-idle-time=-1",
                                   "--system=false",
                                   "--disallow-exit",
                                   "--use-pid-file=false",
                                   "-n",
                                   "--disable-shm=yes",
                                   "--log-level=error",
                                   load_null_sink(options.sink_name)};
  for (const auto& sink : options.extra_sinks) argv.push_back(load_null_sink(sink));
  argv.push_back("--load=module-native-protocol-unix socket=" + (runtime / "native").string() + " auth-anonymous=1");
  return ChildProcess(argv);
}

std::unique_ptr<sound::PulseConnection> connect_to_server() {
  std::string error;
  auto connection = sound::PulseConnection::open("Corvalen test rig", &error);
  if (!connection) throw std::runtime_error("cannot reach the sound server: " + error);
  return connection;
}

// A null sink's monitor places its sound on the clock as a microphone's
// driver does: by the latency the server reports for it. (A source remapped
// over the monitor reports none while the sink hands it sound up to a
// render step early, so its instants jitter by that step.)
void make_default_source(const std::string& source) {
  const auto connection = connect_to_server();
  const auto on_done = [](pa_context*, int, void* loop) { sound::PulseConnection::signal_loop(loop); };
  sound::PulseConnection::Lock lock(*connection);
  connection->wait_for(
      pa_context_set_default_source(connection->context(), source.c_str(), on_done, connection->loop()));
}

}  // namespace

// A sink that was idle renders its first sound only after its idle period
// (up to two seconds); until then its monitor delivers nothing. Waits until
// the monitor has delivered something.
void wait_until_heard(sound::PulseConnection& connection, const std::string& monitor, std::uint32_t rate_hz) {
  // Declared before probe, so it outlives the probe whose callback writes to it.
  struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    bool heard = false;
  } heard;
  const auto proc = [](sound::RecordChannel, const sound::CaptureBlock&, std::uintptr_t user) {
    auto* self = reinterpret_cast<Heard*>(user);
    std::lock_guard lock(self->mutex);
    self->heard = true;
    self->changed.notify_all();
    return false;
  };
  sound::PulseRecordStream probe(connection, {1, proc, reinterpret_cast<std::uintptr_t>(&heard)});
  if (!probe.start(rate_hz, monitor)) throw std::runtime_error("cannot listen to " + monitor);
  // Declared after probe, so the mutex is released before the probe is destroyed.
  std::unique_lock lock(heard.mutex);
  // Ten seconds covers a sink's idle period of up to two seconds with margin.
  if (!heard.changed.wait_for(lock, std::chrono::seconds(10), [&] { return heard.heard; })) {
    throw std::runtime_error(monitor + " carried no sound");
  }
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // The value is copied because a later setenv may invalidate the pointer getenv returned.
  if (const char* previous = std::getenv(name)) previous_ = previous;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    setenv(name_, previous_->c_str(), 1);
  } else {
    unsetenv(name_);
  }
}

PulseDaemon::PulseDaemon(const Options& options) : sink_name_(options.sink_name) {
  const auto home = private_directory(dir_ / "home");
  const auto runtime = private_directory(dir_ / "runtime");
  process_ = start_daemon(home, runtime, options);
  bool ended = false;
  // Polls for up to 20 s. ended tells a daemon that exited apart from one that is still starting.
  const bool up = wait_until(
      [&] {
        if (accepts_connections(runtime / "native")) return true;
        ended = !process_.running();
        return ended;
      },
      std::chrono::seconds(20));
  if (ended) throw std::runtime_error("pulseaudio ended before it took connections");
  if (!up) throw std::runtime_error("pulseaudio took no connections");
  server_ = "unix:" + (runtime / "native").string();
  // Set before make_default_source, whose connection finds the server through these variables.
  server_env_.emplace("PULSE_SERVER", server_);
  // Clients would otherwise make a cookie in the user's home.
  cookie_env_.emplace("PULSE_COOKIE", (dir_ / "cookie").string());
  if (!options.microphone_over.empty()) {
    microphone_ = options.microphone_over + ".monitor";
    make_default_source(microphone_);
  }
}

void PulseDaemon::kill_server() {
  if (process_.running()) kill(process_.pid(), SIGKILL);
  process_.stop();
}

void PulseDaemon::unplug_microphone() {
  if (microphone_.empty()) throw std::runtime_error("no microphone to unplug");
  const auto connection = connect_to_server();
  struct Found {
    pa_threaded_mainloop* loop;
    std::optional<std::uint32_t> module;
  } found{connection->loop(), std::nullopt};
  const auto on_source = [](pa_context*, const pa_source_info* info, int end_of_list, void* userdata) {
    auto* found = static_cast<Found*>(userdata);
    // Called once per matching source, then once more with end_of_list set. The owner module is
    // the null-sink module that made the sink, so unloading it removes both the sink and its
    // monitor.
    if (end_of_list == 0 && info) found->module = info->owner_module;
    if (end_of_list != 0) sound::PulseConnection::signal_loop(found->loop);
  };
  sound::PulseConnection::Lock lock(*connection);
  connection->wait_for(
      pa_context_get_source_info_by_name(connection->context(), microphone_.c_str(), on_source, &found));
  const std::optional<std::uint32_t> module = found.module;
  if (!module || *module == PA_INVALID_INDEX) throw std::runtime_error("no microphone to unplug");
  const auto on_done = [](pa_context*, int, void* loop) { sound::PulseConnection::signal_loop(loop); };
  connection->wait_for(pa_context_unload_module(connection->context(), *module, on_done, connection->loop()));
}

PulseDaemon::~PulseDaemon() {
  // The environment is restored before the daemon dies.
  cookie_env_.reset();
  server_env_.reset();
  // It keeps nothing worth a clean exit, which takes it over a second.
  if (process_.running()) kill(process_.pid(), SIGKILL);
  process_.stop();
}

struct TonePlayer::Stream {
  Options options;
  std::uint64_t frame = 0;  //< loop thread only
  sound::StreamPtr stream;

  static void on_writable(pa_stream* stream, size_t length_bytes, void* self) {
    static_cast<Stream*>(self)->write(stream, length_bytes);
  }

  void write(pa_stream* target, size_t length_bytes) {
    const size_t frames = length_bytes / 4;
    std::vector<std::int16_t> samples(frames * 2);
    // The phase comes from the running frame count, so the tone stays continuous across write
    // callbacks.
    const double step = 2.0 * std::numbers::pi * options.frequency_hz / options.rate_hz;
    for (size_t i = 0; i < frames; ++i, ++frame) {
      const auto value = static_cast<std::int16_t>(std::lround(options.amplitude * 32767.0 * std::sin(step * frame)));
      samples[2 * i] = samples[2 * i + 1] = value;
    }
    pa_stream_write(target, samples.data(), frames * 4, nullptr, 0, PA_SEEK_RELATIVE);
  }
};

TonePlayer::TonePlayer(const std::string& sink_name, const Options& options) {
  std::string error;
  connection_ = sound::PulseConnection::open("Corvalen test tone", &error);
  if (!connection_) throw std::runtime_error("cannot reach the sound server: " + error);
  stream_ = std::make_unique<Stream>();
  stream_->options = options;
  start_playing(sink_name);
  wait_until_heard(*connection_, sink_name + ".monitor", options.rate_hz);
}

void TonePlayer::start_playing(const std::string& sink_name) {
  const pa_sample_spec format{PA_SAMPLE_S16LE, stream_->options.rate_hz, 2};
  sound::PulseConnection::Lock lock(*connection_);
  stream_->stream.reset(pa_stream_new(connection_->context(), "tone", &format, nullptr));
  pa_stream* stream = stream_->stream.get();
  if (!stream) throw std::runtime_error("cannot make a playback stream: " + connection_->last_error());
  pa_stream_set_state_callback(
      stream, [](pa_stream*, void* loop) { sound::PulseConnection::signal_loop(loop); }, connection_->loop());
  pa_stream_set_write_callback(stream, Stream::on_writable, stream_.get());
  // The null sink renders in steps of the latency its streams ask for, and
  // its monitor delivers in the same steps: by default short enough for a
  // recording to follow closely, long enough not to run dry on a busy
  // machine.
  pa_buffer_attr buffer{};
  buffer.maxlength = buffer.prebuf = buffer.minreq = buffer.fragsize = static_cast<std::uint32_t>(-1);
  // In bytes at 4 a frame: 200 ms at 44100 Hz is 35280 bytes.
  buffer.tlength = stream_->options.rate_hz * 4 * stream_->options.latency_ms / 1000;
  if (pa_stream_connect_playback(stream, sink_name.c_str(), &buffer, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0 ||
      !sound::wait_until_ready(connection_->loop(), stream)) {
    throw std::runtime_error("cannot play into " + sink_name + ": " + connection_->last_error());
  }
}

TonePlayer::~TonePlayer() {
  if (!stream_ || !stream_->stream) return;
  sound::PulseConnection::Lock lock(*connection_);
  // As in FlashBeep, the callbacks are cleared under the lock before the disconnect, so the loop
  // thread stops using Stream.
  pa_stream_set_write_callback(stream_->stream.get(), nullptr, nullptr);
  pa_stream_set_state_callback(stream_->stream.get(), nullptr, nullptr);
  pa_stream_disconnect(stream_->stream.get());
  stream_->stream.reset();
}

}  // namespace corvalen::testing
