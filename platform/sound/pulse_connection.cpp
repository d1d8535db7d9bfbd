/*
 * Drives a PulseAudio context from a threaded main loop and makes its asynchronous queries
 * blocking. Each query starts an operation under the loop's lock. The operation's callback stores
 * its answer in a struct on the caller's stack and signals the loop, while the caller waits on the
 * loop until the operation leaves the running state. open() runs connect() first and hands out the
 * connection only when the context became ready.
 */
#include "platform/sound/pulse_connection.h"

namespace corvalen::sound {

namespace {

bool context_settled(pa_context_state_t state) {
  // A state is settled once more waiting cannot change the outcome: either ready, or failed or
  // terminated.
  return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
}

bool stream_settled(pa_stream_state_t state) {
  return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
}

struct SourceListing {
  pa_threaded_mainloop* loop;
  std::vector<SourceInfo> sources;
};

void on_source(pa_context*, const pa_source_info* info, int end_of_list, void* userdata) {
  auto* listing = static_cast<SourceListing*>(userdata);
  // Entries arrive one per call. A name or description the server leaves null is stored as an
  // empty string.
  if (end_of_list == 0 && info) {
    listing->sources.push_back({info->name ? info->name : "", info->description ? info->description : ""});
  }
  // Only the call that ends the list wakes the waiter.
  if (end_of_list != 0) pa_threaded_mainloop_signal(listing->loop, 0);
}

struct Defaults {
  pa_threaded_mainloop* loop;
  std::string sink;
  std::string source;
  std::string sink_monitor;
};

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* defaults = static_cast<Defaults*>(userdata);
  if (info && info->default_sink_name) defaults->sink = info->default_sink_name;
  if (info && info->default_source_name) defaults->source = info->default_source_name;
  // The loop is signalled even when info is null, so the waiter wakes whatever the answer.
  pa_threaded_mainloop_signal(defaults->loop, 0);
}

void on_sink(pa_context*, const pa_sink_info* info, int end_of_list, void* userdata) {
  auto* defaults = static_cast<Defaults*>(userdata);
  if (end_of_list == 0 && info && info->monitor_source_name) defaults->sink_monitor = info->monitor_source_name;
  if (end_of_list != 0) pa_threaded_mainloop_signal(defaults->loop, 0);
}

}  // namespace

void PulseConnection::signal_loop(void* userdata) {
  // Used as a C callback, so the loop arrives through userdata.
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

std::unique_ptr<PulseConnection> PulseConnection::open(const std::string& client_name, std::string* error) {
  auto connection = std::make_unique<PulseConnection>(Key{});
  if (connection->connect(client_name)) return connection;
  // Without a context there is no error number to ask, so a fixed message is used.
  if (error) *error = connection->context_ ? connection->last_error() : "cannot set up the sound server client";
  return nullptr;
}

bool PulseConnection::connect(const std::string& client_name) {
  loop_.reset(pa_threaded_mainloop_new());
  if (!loop_) return false;
  context_.reset(pa_context_new(pa_threaded_mainloop_get_api(loop_.get()), client_name.c_str()));
  if (!context_) return false;
  pa_context_set_state_callback(
      context_.get(), [](pa_context*, void* loop) { signal_loop(loop); }, loop_.get());
  if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return false;
  if (pa_threaded_mainloop_start(loop_.get()) < 0) return false;
  // The lock is taken once the loop runs. pa_threaded_mainloop_wait releases it while blocked, so
  // the loop's thread can deliver state changes.
  Lock lock(*this);
  while (!context_settled(pa_context_get_state(context_.get()))) pa_threaded_mainloop_wait(loop_.get());
  return pa_context_get_state(context_.get()) == PA_CONTEXT_READY;
}

PulseConnection::~PulseConnection() {
  // With the loop's thread gone the context and its streams can be released
  // without the lock.
  if (loop_) pa_threaded_mainloop_stop(loop_.get());
  if (context_) pa_context_set_state_callback(context_.get(), nullptr, nullptr);
}

bool PulseConnection::connected() {
  Lock lock(*this);
  return pa_context_get_state(context_.get()) == PA_CONTEXT_READY;
}

std::string PulseConnection::last_error() {
  Lock lock(*this);
  return pa_strerror(pa_context_errno(context_.get()));
}

std::vector<SourceInfo> PulseConnection::sources() {
  SourceListing listing{loop_.get(), {}};
  Lock lock(*this);
  // The listing lives in this frame. wait_for returns only after the operation stops running, so
  // the callback no longer writes into it once this returns.
  wait_for(pa_context_get_source_info_list(context_.get(), on_source, &listing));
  return listing.sources;
}

std::string PulseConnection::resolve_source_name(const std::string& name) {
  const bool monitor = name == "@DEFAULT_MONITOR@";
  // Only "@DEFAULT_SOURCE@" and "@DEFAULT_MONITOR@" are looked up; any other name is returned
  // unchanged, unchecked.
  if (!monitor && name != "@DEFAULT_SOURCE@") return name;
  Defaults defaults{loop_.get(), {}, {}, {}};
  Lock lock(*this);
  wait_for(pa_context_get_server_info(context_.get(), on_server_info, &defaults));
  // When the server names no default source, the special name itself is returned.
  if (!monitor) return defaults.source.empty() ? name : defaults.source;
  if (defaults.sink.empty()) return name;
  // The monitor needs a second query: after the default sink's name, that sink's monitor source.
  wait_for(pa_context_get_sink_info_by_name(context_.get(), defaults.sink.c_str(), on_sink, &defaults));
  return defaults.sink_monitor.empty() ? name : defaults.sink_monitor;
}

// Null means the query could not start, and the result is false with nothing waited for.
// OperationPtr releases the operation on return. The caller must hold the loop's lock, as every
// caller here does. A cancelled operation also returns true.
bool PulseConnection::wait_for(pa_operation* operation) {
  if (!operation) return false;
  OperationPtr owner(operation);
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_.get());
  return true;
}

// The caller must hold the loop's lock and have set a stream state callback that signals the loop;
// otherwise the wait may never wake.
bool wait_until_ready(pa_threaded_mainloop* loop, pa_stream* stream) {
  while (!stream_settled(pa_stream_get_state(stream))) pa_threaded_mainloop_wait(loop);
  return pa_stream_get_state(stream) == PA_STREAM_READY;
}

}  // namespace corvalen::sound
