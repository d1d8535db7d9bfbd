/*
 * Drives one screen-cast session of the desktop portal over the user's D-Bus session bus.
 * ScreenCastSession's constructor sends CreateSession, SelectSources and Start in turn through
 * Bus::request. That call watches a per-call Request object's Response signal, sends the method
 * and pumps the bus until the signal arrives. The a{sv} results are then parsed with
 * for_each_result and the read_*_variant helpers. A final direct call, OpenPipeWireRemote, returns
 * a file descriptor that is duplicated into pipewire_fd_. Errors go through fail or check as
 * runtime_error, except a cancelled response, which throws ScreenCastRefused; the destructor
 * closes the portal session once a handle was obtained.
 */
#include "platform/portal/screen_cast_portal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace corvalen::portal {

// Closes only a held descriptor; -1, the value after default construction or release, is left
// alone.
UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Self-move does nothing; otherwise the current descriptor is closed before taking over other's,
// and release leaves other at -1.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

namespace {

// Bus name and object path of the desktop portal; every method call and every request path built
// below starts from these.
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalObject = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";
// Values sent to SelectSources: kMonitorSource for types, and one of the two cursor values for
// cursor_mode, picked from Options::embed_cursor.
constexpr std::uint32_t kMonitorSource = 1;
constexpr std::uint32_t kCursorHidden = 1;
constexpr std::uint32_t kCursorEmbedded = 2;
// Keep the permission until the person revokes it.
constexpr std::uint32_t kPersistUntilRevoked = 2;
// The one response code that makes request throw ScreenCastRefused; zero is success and any other
// code becomes a general refusal.
constexpr std::uint32_t kResponseCancelled = 1;

// Deleters so unique_ptr can release sd-bus objects; the bus is flushed before it is closed, so
// queued outgoing messages such as a final Close are written first.
struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotDeleter {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageDeleter>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotDeleter>;

// Every error path in the file ends here, so all runtime_error texts share one prefix naming the
// screen-sharing portal.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("Cannot record the screen through the desktop's screen-sharing portal: " + what);
}

// sd-bus reports failure as a negative errno, turned into text with strerror(-result);
// non-negative results pass through so callers can test them, as the enter_container loops do with
// > 0.
int check(int result, const char* what) {
  if (result < 0) fail(std::string(what) + ": " + std::strerror(-result));
  return result;
}

using OptionValue = std::variant<std::uint32_t, bool, std::string>;
// One entry of an a{sv} options dictionary; the variant's alternative decides the D-Bus type
// written, u, b or s.
struct Option {
  const char* key;
  OptionValue value;
};

// Writes options as a{sv}, each entry a {sv} dict entry holding the key and a variant. An empty
// vector still writes an empty array, which is how the OpenPipeWireRemote call sends its options
// argument.
void append_options(sd_bus_message* message, const std::vector<Option>& options) {
  check(sd_bus_message_open_container(message, 'a', "{sv}"), "building a request");
  for (const Option& option : options) {
    check(sd_bus_message_open_container(message, 'e', "sv"), "building a request");
    check(sd_bus_message_append_basic(message, 's', option.key), "building a request");
    int result = 0;
    if (const auto* number = std::get_if<std::uint32_t>(&option.value)) {
      result = sd_bus_message_append(message, "v", "u", *number);
    } else if (const auto* flag = std::get_if<bool>(&option.value)) {
      // sd-bus takes a b argument as int through the variadic call, so the bool is widened first.
      result = sd_bus_message_append(message, "v", "b", static_cast<int>(*flag));
    } else {
      result = sd_bus_message_append(message, "v", "s", std::get<std::string>(option.value).c_str());
    }
    check(result, "building a request");
    check(sd_bus_message_close_container(message), "building a request");
  }
  check(sd_bus_message_close_container(message), "building a request");
}

// What a request's Response signal carried.
struct Response {
  // Set by on_response; wait_until polls it while the bus is processed on this same thread, so no
  // locking is involved.
  bool arrived = false;
  // Starts at a value that is neither 0 nor kResponseCancelled, so a response whose code cannot be
  // read falls into request's general refusal.
  std::uint32_t code = 2;
  MessagePtr results;  //< read up to its a{sv}
};

// Response signal handler: reading the uint32 code leaves the message's read position at the
// results dictionary. A reference to the message is kept so the results outlive the callback;
// arrived is set last.
int on_response(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* response = static_cast<Response*>(userdata);
  std::uint32_t code = 2;
  if (sd_bus_message_read(message, "u", &code) < 0) code = 2;
  response->code = code;
  response->results.reset(sd_bus_message_ref(message));
  response->arrived = true;
  return 0;
}

// The answer to a method call.
struct Reply {
  bool arrived = false;
  MessagePtr message;
  std::string error;  //< empty on success
};

// Completion callback for sd_bus_call_async: an error reply's text goes into reply->error, the
// message is kept either way, and arrived is set after the fields it guards.
int on_reply(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* reply = static_cast<Reply*>(userdata);
  if (const sd_bus_error* error = sd_bus_message_get_error(message)) {
    // A call the bus gave up on says so as a blocking call would.
    if (sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY)) {
      // Example: a step_timeout expiry surfaces from call as "<step> failed: " followed by
      // strerror's text for ETIMEDOUT.
      reply->error = std::strerror(ETIMEDOUT);
    } else {
      // Falls back from the message to the error name to a fixed text, so an error reply never
      // leaves reply->error empty and call always treats it as a failure.
      reply->error = error->message ? error->message : error->name ? error->name : "unknown error";
    }
  }
  reply->message.reset(sd_bus_message_ref(message));
  reply->arrived = true;
  return 0;
}

// The value of a dictionary entry of type s or o; empty for any other type.
std::string read_text_variant(sd_bus_message* message) {
  // Peeking reports the variant's contents signature without moving the read position, so the type
  // can be tested first; any signature other than s or o is skipped whole, keeping the dictionary
  // walk in step.
  char type = 0;
  const char* contents = nullptr;
  check(sd_bus_message_peek_type(message, &type, &contents), "reading an answer");
  const std::string_view signature = contents ? contents : "";
  if (signature != "s" && signature != "o") {
    check(sd_bus_message_skip(message, "v"), "reading an answer");
    return {};
  }
  const char* text = nullptr;
  check(sd_bus_message_enter_container(message, 'v', contents), "reading an answer");
  // s and o both read as a const char*, so signature[0] picks the right type code for either; the
  // text points into the message and is copied into the returned string.
  check(sd_bus_message_read_basic(message, signature[0], &text), "reading an answer");
  check(sd_bus_message_exit_container(message), "reading an answer");
  return text ? text : "";
}

// Calls `entry` for each key of the a{sv} the message's read position is at;
// the callback reads the variant or leaves it, and what it leaves is skipped.
void for_each_result(sd_bus_message* message, const std::function<bool(std::string_view)>& entry) {
  // enter_container returns 0 once no entries remain, which ends the loop. The key is read before
  // the callback, so the callback always starts at the variant; a false return means it left the
  // variant unread, and it is skipped here before the entry is closed.
  check(sd_bus_message_enter_container(message, 'a', "{sv}"), "reading an answer");
  while (check(sd_bus_message_enter_container(message, 'e', "sv"), "reading an answer") > 0) {
    const char* key = nullptr;
    check(sd_bus_message_read_basic(message, 's', &key), "reading an answer");
    if (!entry(key ? key : "")) check(sd_bus_message_skip(message, "v"), "reading an answer");
    check(sd_bus_message_exit_container(message), "reading an answer");
  }
  check(sd_bus_message_exit_container(message), "reading an answer");
}

// A variant of two int32s; nothing (and the variant skipped) when the
// desktop sent another type.
std::optional<std::array<std::int32_t, 2>> read_int_pair_variant(sd_bus_message* message) {
  // Same peek-then-skip pattern as read_text_variant, for a (ii) struct; for example a size sent
  // as (1920, 1080) becomes {1920, 1080}.
  char type = 0;
  const char* contents = nullptr;
  check(sd_bus_message_peek_type(message, &type, &contents), "reading the streams");
  if (std::string_view(contents ? contents : "") != "(ii)") {
    check(sd_bus_message_skip(message, "v"), "reading the streams");
    return std::nullopt;
  }
  std::array<std::int32_t, 2> pair{};
  check(sd_bus_message_read(message, "v", "(ii)", &pair[0], &pair[1]), "reading the streams");
  return pair;
}

// Reads a u variant or skips a variant of any other type; used for source_type.
std::optional<std::uint32_t> read_uint_variant(sd_bus_message* message) {
  char type = 0;
  const char* contents = nullptr;
  check(sd_bus_message_peek_type(message, &type, &contents), "reading the streams");
  if (std::string_view(contents ? contents : "") != "u") {
    check(sd_bus_message_skip(message, "v"), "reading the streams");
    return std::nullopt;
  }
  std::uint32_t value = 0;
  check(sd_bus_message_read(message, "v", "u", &value), "reading the streams");
  return value;
}

// The first stream in "streams" (a(ua{sv})) with the properties we know.
std::optional<StreamProperties> read_first_stream(sd_bus_message* message) {
  // The value is a variant holding a(ua{sv}), each struct a PipeWire node id followed by a
  // property dictionary. Every stream is parsed so the read position ends past the array, but only
  // the first is kept. Unknown keys return false so for_each_result skips them.
  std::optional<StreamProperties> first;
  check(sd_bus_message_enter_container(message, 'v', "a(ua{sv})"), "reading the streams");
  check(sd_bus_message_enter_container(message, 'a', "(ua{sv})"), "reading the streams");
  while (check(sd_bus_message_enter_container(message, 'r', "ua{sv}"), "reading the streams") > 0) {
    StreamProperties stream;
    check(sd_bus_message_read(message, "u", &stream.node_id), "reading the streams");
    for_each_result(message, [&](std::string_view key) {
      if (key == "position") {
        stream.position = read_int_pair_variant(message);
      } else if (key == "size") {
        stream.size = read_int_pair_variant(message);
      } else if (key == "source_type") {
        stream.source_type = read_uint_variant(message);
      } else {
        return false;
      }
      return true;
    });
    check(sd_bus_message_exit_container(message), "reading the streams");
    // Later streams are parsed and dropped; SelectSources sends multiple as false.
    if (!first) first = stream;
  }
  // Leaves the array, then the variant entered at the top, so the caller's dict entry can be
  // closed next.
  check(sd_bus_message_exit_container(message), "reading the streams");
  check(sd_bus_message_exit_container(message), "reading the streams");
  return first;
}

// sd-bus timeouts are in microseconds: 10'000 ms becomes 10'000'000.
std::uint64_t to_usec(std::chrono::milliseconds duration) {
  return static_cast<std::uint64_t>(duration.count()) * 1000;
}

}  // namespace

// Per-session connection state: the bus, the name used in request paths, the handle CreateSession
// returned, a counter for unique handle_tokens and the options that set timeouts and abandonment.
struct ScreenCastSession::Bus {
  BusPtr bus;
  std::string sender;  //< our unique name as request paths spell it
  std::string session_handle;
  unsigned next_token = 0;
  Options options;

  explicit Bus(const Options& wanted) : options(wanted) {
    sd_bus* opened = nullptr;
    const int result = sd_bus_open_user(&opened);
    if (result < 0) fail(std::string("no D-Bus session bus (") + std::strerror(-result) + ")");
    bus.reset(opened);
    const char* unique = nullptr;
    check(sd_bus_get_unique_name(bus.get(), &unique), "asking the bus for our name");
    sender = unique + 1;  // without the leading ':'
    // Example: a unique name ':1.42' becomes '1_42', the form used in the request object paths
    // built by request.
    for (char& c : sender) {
      if (c == '.') c = '_';
    }
  }

  // Every call targets the portal's bus name; only the object path, interface and method differ
  // between ScreenCast methods and Close.
  MessagePtr new_call(const char* path, const char* interface, const char* method) {
    sd_bus_message* message = nullptr;
    check(sd_bus_message_new_method_call(bus.get(), &message, kPortal, path, interface, method), "building a request");
    return MessagePtr(message);
  }

  // Waits for the reply without blocking on the bus, so that the wait can be
  // given up.
  MessagePtr call(sd_bus_message* message, const char* step) {
    // reply lives on this stack frame and on_reply writes into it. slot_owner drops the slot on
    // every exit, including the throws below, which cancels a pending callback before reply goes
    // away.
    Reply reply;
    sd_bus_slot* slot = nullptr;
    check(sd_bus_call_async(bus.get(), &slot, message, on_reply, &reply, to_usec(options.step_timeout)), step);
    const SlotPtr slot_owner(slot);
    // The bus ends the call itself at the step's timeout, with an error reply.
    wait_until(reply.arrived, std::chrono::steady_clock::now() + options.step_timeout + std::chrono::seconds(1));
    if (!reply.arrived) fail(std::string(step) + " failed: the portal did not answer.");
    if (!reply.error.empty()) fail(std::string(step) + " failed: " + reply.error);
    return std::move(reply.message);
  }

  // Processes the bus until `arrived` or the deadline; false at the deadline.
  // Throws once the wait has been given up.
  bool wait_until(const bool& arrived, std::chrono::steady_clock::time_point deadline) {
    // Each pass checks abandonment first, then dispatches pending bus work, and sleeps only when
    // nothing was processed. Sleeps are capped at 100 ms so the abandoned flag is seen about every
    // tenth of a second. The extra millisecond keeps a truncated remainder such as 0.4 ms from
    // becoming a zero wait. Example: 30 ms left sleeps 31 ms; 5 s left sleeps 100 ms.
    constexpr auto kLongestSleep = std::chrono::milliseconds(100);
    while (!arrived) {
      if (options.abandoned && options.abandoned->load()) fail("the wait for the desktop's answer was given up.");
      const int processed = check(sd_bus_process(bus.get(), nullptr), "waiting for the portal");
      // A positive result means a message was handled, possibly the awaited one, so the flag is
      // tested again before any wait.
      if (processed > 0) continue;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      const auto sleep = std::min(
          std::chrono::duration_cast<std::chrono::milliseconds>(left) + std::chrono::milliseconds(1), kLongestSleep);
      sd_bus_wait(bus.get(), to_usec(sleep));
    }
    return true;
  }

  // Calls a ScreenCast method that answers through a Request object, and
  // waits for that answer. Returns the results, read up to their a{sv}.
  MessagePtr request(const char* method, const std::function<void(sd_bus_message*)>& append_arguments,
                     std::vector<Option> options_wanted, std::chrono::milliseconds timeout) {
    // The counter makes each request's path unique on this connection: with sender '1_42' the
    // first request watches /org/freedesktop/portal/desktop/request/1_42/corvalen1. The signal
    // match is added before the method is sent, so a Response emitted right after the portal
    // handles the call is already routed to on_response.
    const std::string token = "corvalen" + std::to_string(++next_token);
    const std::string path = std::string(kPortalObject) + "/request/" + sender + "/" + token;
    Response response;
    sd_bus_slot* slot = nullptr;
    check(sd_bus_match_signal(bus.get(), &slot, nullptr, path.c_str(), kRequest, "Response", on_response, &response),
          "listening for the portal's answer");
    const SlotPtr slot_owner(slot);
    const MessagePtr message = new_call(kPortalObject, kScreenCast, method);
    append_arguments(message.get());
    // handle_token goes last, after the caller's options, and makes the portal create its Request
    // object at the path already being watched.
    options_wanted.push_back({"handle_token", token});
    append_options(message.get(), options_wanted);
    // The method's direct reply only carries the Request handle and is dropped; the results come
    // through the Response signal.
    call(message.get(), method);
    wait_for(response, path, method, timeout);
    // A cancellation becomes ScreenCastRefused so callers can tell a refusal from a technical
    // failure; every other non-zero code is a general error.
    if (response.code == kResponseCancelled) {
      throw ScreenCastRefused(
          "The desktop did not allow the screen to be recorded: its screen-sharing request was "
          "refused or closed.");
    }
    if (response.code != 0) fail(std::string("the desktop refused ") + method + ".");
    return std::move(response.results);
  }

  // Whether the wait was abandoned or timed out, the pending Request is closed on the portal's
  // side before the error propagates. The message prints whole seconds: 180'000 ms reads as 180.
  void wait_for(const Response& response, const std::string& path, const char* method,
                std::chrono::milliseconds timeout) {
    bool answered = false;
    try {
      answered = wait_until(response.arrived, std::chrono::steady_clock::now() + timeout);
    } catch (const std::runtime_error&) {
      close_object(path.c_str(), kRequest);
      throw;
    }
    if (!answered) {
      close_object(path.c_str(), kRequest);
      fail(std::string("the portal did not answer ") + method + " within " + std::to_string(timeout.count() / 1000) +
           " seconds.");
    }
  }

  // Best effort: ends a request or the session on the portal's side.
  void close_object(const char* path, const char* interface) {
    // Every failure here is ignored: Close is sent with a fixed two-second blocking wait and its
    // result is dropped, since this runs on error paths and from the destructor.
    sd_bus_message* message = nullptr;
    if (sd_bus_message_new_method_call(bus.get(), &message, kPortal, path, interface, "Close") < 0) return;
    const MessagePtr owner(message);
    sd_bus_call(bus.get(), message, to_usec(std::chrono::milliseconds(2000)), nullptr, nullptr);
  }
};

// CreateSession must come first: SelectSources, Start and OpenPipeWireRemote each pass the session
// handle it returns as their object-path argument.
ScreenCastSession::ScreenCastSession(const Options& options) : bus_(std::make_unique<Bus>(options)) {
  Bus& bus = *bus_;
  const auto no_arguments = [](sd_bus_message*) {};
  MessagePtr results =
      bus.request("CreateSession", no_arguments, {{"session_handle_token", "corvalen" + std::to_string(::getpid())}},
                  options.step_timeout);
  for_each_result(results.get(), [&](std::string_view key) {
    if (key != "session_handle") return false;
    bus.session_handle = read_text_variant(results.get());
    return true;
  });
  // An answer without a session_handle key, or with one of another type, leaves the handle empty
  // and ends here; the destructor then skips Close.
  if (bus.session_handle.empty()) fail("the portal opened no session.");
  const auto session_argument = [&](sd_bus_message* message) {
    check(sd_bus_message_append_basic(message, 'o', bus.session_handle.c_str()), "building a request");
  };
  std::vector<Option> sources{{"types", kMonitorSource},
                              {"multiple", false},
                              {"cursor_mode", options.embed_cursor ? kCursorEmbedded : kCursorHidden},
                              {"persist_mode", kPersistUntilRevoked}};
  // A stored restore_token is offered only when non-empty; persist_mode asks the portal to return
  // a fresh token in Start's results.
  if (!options.restore_token.empty()) sources.push_back({"restore_token", options.restore_token});
  bus.request("SelectSources", session_argument, sources, options.step_timeout);
  const auto start_arguments = [&](sd_bus_message* message) {
    session_argument(message);
    check(sd_bus_message_append_basic(message, 's', ""), "building a request");  // no parent window
  };
  // Start is the step that may show the desktop's picker, so it is allowed dialog_timeout rather
  // than step_timeout.
  results = bus.request("Start", start_arguments, {}, options.dialog_timeout);
  std::optional<StreamProperties> stream;
  for_each_result(results.get(), [&](std::string_view key) {
    if (key == "streams") {
      stream = read_first_stream(results.get());
      return true;
    }
    if (key == "restore_token") {
      restore_token_ = read_text_variant(results.get());
      return true;
    }
    return false;
  });
  // Reached when Start's results had no streams key, an empty streams array, or streams of another
  // type.
  if (!stream) fail("the desktop chose no screen to share.");
  stream_ = *stream;

  const MessagePtr open = bus.new_call(kPortalObject, kScreenCast, "OpenPipeWireRemote");
  session_argument(open.get());
  append_options(open.get(), {});
  // OpenPipeWireRemote answers directly with a unix fd (type h) rather than through a Request, so
  // it uses call instead of request.
  const MessagePtr reply = bus.call(open.get(), "OpenPipeWireRemote");
  int fd = -1;
  check(sd_bus_message_read_basic(reply.get(), 'h', &fd), "reading the PipeWire connection");
  // The h value belongs to reply, which is released at the end of the constructor; F_DUPFD_CLOEXEC
  // yields an owned duplicate numbered 3 or higher that executed programs do not inherit.
  pipewire_fd_ = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));  // the message owns its own copy
  if (pipewire_fd_.get() < 0) fail(std::string("keeping the PipeWire connection: ") + std::strerror(errno));
}

// Closes the portal session only if CreateSession got that far; an untaken PipeWire fd is closed
// afterwards by UniqueFd's destructor.
ScreenCastSession::~ScreenCastSession() {
  if (bus_ && !bus_->session_handle.empty()) bus_->close_object(bus_->session_handle.c_str(), kSession);
}

}  // namespace corvalen::portal
