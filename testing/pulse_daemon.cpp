#include "testing/pulse_daemon.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/sound/pulse_connection.h"

namespace corvalen::testing {

namespace {

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

std::filesystem::path private_directory(const std::filesystem::path& path) {
  std::filesystem::create_directory(path);
  if (chmod(path.c_str(), 0700) != 0) throw std::runtime_error("cannot restrict " + path.string());
  return path;
}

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

// The daemon sees this HOME and runtime directory; the test process keeps its own.
ChildProcess start_daemon(const std::filesystem::path& home, const std::filesystem::path& runtime,
                          const std::string& sink_name) {
  const auto old_home = get_env("HOME");
  const auto old_runtime = get_env("PULSE_RUNTIME_PATH");
  setenv("HOME", home.c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
  const std::string sink =
      "module-null-sink sink_name=" + sink_name + " sink_properties=device.description=" + sink_name;
  const std::string protocol =
      "module-native-protocol-unix socket=" + (runtime / "native").string() + " auth-anonymous=1";
  try {
    ChildProcess process({CORVALEN_PULSEAUDIO, "--daemonize=no", "--exit-idle-time=-1", "--system=false",
                          "--disallow-exit", "--use-pid-file=false", "-n", "--log-level=error", "--load=" + sink,
                          "--load=" + protocol});
    restore_env("HOME", old_home);
    restore_env("PULSE_RUNTIME_PATH", old_runtime);
    return process;
  } catch (...) {
    restore_env("HOME", old_home);
    restore_env("PULSE_RUNTIME_PATH", old_runtime);
    throw;
  }
}

}  // namespace

PulseDaemon::PulseDaemon(const Options& options) : sink_name_(options.sink_name) {
  const auto home = private_directory(dir_ / "home");
  const auto runtime = private_directory(dir_ / "runtime");
  process_ = start_daemon(home, runtime, sink_name_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!accepts_connections(runtime / "native")) {
    if (!process_.running()) throw std::runtime_error("pulseaudio ended before it took connections");
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("pulseaudio took no connections");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  server_ = "unix:" + (runtime / "native").string();
  previous_server_ = get_env("PULSE_SERVER");
  previous_cookie_ = get_env("PULSE_COOKIE");
  setenv("PULSE_SERVER", server_.c_str(), 1);
  // Clients would otherwise make a cookie in the user's home.
  setenv("PULSE_COOKIE", (dir_ / "cookie").c_str(), 1);
}

PulseDaemon::~PulseDaemon() {
  restore_env("PULSE_SERVER", previous_server_);
  restore_env("PULSE_COOKIE", previous_cookie_);
  process_.stop();
}

struct TonePlayer::Stream {
  Options options;
  std::uint64_t frame = 0;  //< loop thread only
  bool wrote = false;       //< under the loop lock
  pa_threaded_mainloop* loop = nullptr;
  sound::StreamPtr stream;

  static void on_writable(pa_stream* stream, size_t length_bytes, void* self) {
    static_cast<Stream*>(self)->write(stream, length_bytes);
  }

  void write(pa_stream* target, size_t length_bytes) {
    const size_t frames = length_bytes / 4;
    std::vector<std::int16_t> samples(frames * 2);
    const double step = 2.0 * std::numbers::pi * options.frequency_hz / options.rate_hz;
    for (size_t i = 0; i < frames; ++i, ++frame) {
      const auto value = static_cast<std::int16_t>(std::lround(options.amplitude * 32767.0 * std::sin(step * frame)));
      samples[2 * i] = samples[2 * i + 1] = value;
    }
    pa_stream_write(target, samples.data(), frames * 4, nullptr, 0, PA_SEEK_RELATIVE);
    wrote = true;
    pa_threaded_mainloop_signal(loop, 0);
  }
};

TonePlayer::TonePlayer(const std::string& sink_name, const Options& options) {
  std::string error;
  connection_ = sound::PulseConnection::open("Corvalen test tone", &error);
  if (!connection_) throw std::runtime_error("cannot reach the sound server: " + error);
  stream_ = std::make_unique<Stream>();
  stream_->options = options;
  stream_->loop = connection_->loop();
  const pa_sample_spec spec{PA_SAMPLE_S16LE, options.rate_hz, 2};
  sound::PulseConnection::Lock lock(*connection_);
  stream_->stream.reset(pa_stream_new(connection_->context(), "tone", &spec, nullptr));
  pa_stream* stream = stream_->stream.get();
  if (!stream) throw std::runtime_error("cannot make a playback stream: " + connection_->last_error());
  pa_stream_set_state_callback(
      stream, [](pa_stream*, void* loop) { sound::PulseConnection::signal_loop(loop); }, connection_->loop());
  pa_stream_set_write_callback(stream, Stream::on_writable, stream_.get());
  if (pa_stream_connect_playback(stream, sink_name.c_str(), nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0 ||
      !sound::wait_until_ready(connection_->loop(), stream)) {
    throw std::runtime_error("cannot play into " + sink_name + ": " + connection_->last_error());
  }
  while (!stream_->wrote) pa_threaded_mainloop_wait(connection_->loop());
}

TonePlayer::~TonePlayer() {
  if (!stream_ || !stream_->stream) return;
  sound::PulseConnection::Lock lock(*connection_);
  pa_stream_set_write_callback(stream_->stream.get(), nullptr, nullptr);
  pa_stream_set_state_callback(stream_->stream.get(), nullptr, nullptr);
  pa_stream_disconnect(stream_->stream.get());
  stream_->stream.reset();
}

}  // namespace corvalen::testing
