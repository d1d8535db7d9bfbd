// The screen stream from a second desktop: GNOME's compositor, whose screen
// casts GNOME's portal hands out. Its portal asks the person in a dialog
// that a test cannot answer, so the test asks the compositor itself for the
// monitor's stream, which is what that portal passes on.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include "platform/portal/screen_stream.h"
#include "testing/wait.h"
#include "testing/wayland_desktop.h"

namespace corvalen::portal {
namespace {

using namespace std::chrono_literals;

// Deleters that let unique_ptr release the bus, message and slot on every path, including throws.
struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using BusPtr = std::unique_ptr<sd_bus, BusCloser>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

constexpr const char* kMutter = "org.gnome.Mutter.ScreenCast";
constexpr const char* kSession = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kStream = "org.gnome.Mutter.ScreenCast.Stream";

// A call whose reply is one object path.
std::string call_for_path(sd_bus* bus, const char* path, const char* interface, const char* method,
                          sd_bus_message* arguments) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // A timeout of 0 asks sd-bus for its default timeout.
  const int result = sd_bus_call(bus, arguments, 0, &error, &reply);
  // The reply is owned before the result is checked, so it is released on every path.
  const MessagePtr owned(reply);
  // The text is copied out because sd_bus_error_free releases the message it points to.
  const std::string text = error.message ? error.message : "";
  sd_bus_error_free(&error);
  if (result < 0) throw std::runtime_error(std::string(interface) + "." + method + " on " + path + ": " + text);
  const char* object = nullptr;
  // object points into the reply. The returned std::string is built before owned releases the
  // reply at the end of the function.
  if (sd_bus_message_read(reply, "o", &object) < 0) throw std::runtime_error(std::string(method) + ": no path");
  return object;
}

MessagePtr new_call(sd_bus* bus, const char* path, const char* interface, const char* method) {
  sd_bus_message* message = nullptr;
  // Every call goes to the compositor's screen-cast service name; the caller owns the message
  // through MessagePtr.
  if (sd_bus_message_new_method_call(bus, &message, kMutter, path, interface, method) < 0) {
    throw std::runtime_error(std::string("cannot make the call ") + method);
  }
  return MessagePtr(message);
}

// The PipeWire daemon's socket, as the portal would hand over a connection to it.
UniqueFd connect_to_pipewire() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime) throw std::runtime_error("no XDG_RUNTIME_DIR");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = std::string(runtime) + "/pipewire-0";
  // At most sizeof sun_path - 1 bytes are copied. The value-initialised address keeps the last
  // byte zero, so the path stays terminated.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0 || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to " + path);
  }
  return fd;
}

// The monitor's screen cast, started; its PipeWire node.
std::uint32_t start_monitor_cast(sd_bus* bus) {
  MessagePtr create = new_call(bus, "/org/gnome/Mutter/ScreenCast", kMutter, "CreateSession");
  // An empty options dictionary: zero entries.
  sd_bus_message_append(create.get(), "a{sv}", 0);
  const std::string session =
      call_for_path(bus, "/org/gnome/Mutter/ScreenCast", kMutter, "CreateSession", create.get());
  // The empty connector: the primary monitor. The pointer drawn in, as the portal asks.
  MessagePtr record = new_call(bus, session.c_str(), kSession, "RecordMonitor");
  // The 1 is the dictionary's entry count. It is followed by the key and the variant's type and
  // value.
  sd_bus_message_append(record.get(), "sa{sv}", "", 1, "cursor-mode", "u", 1u);
  const std::string stream = call_for_path(bus, session.c_str(), kSession, "RecordMonitor", record.get());

  // 0 means no node announced yet. The handler below writes the id here.
  std::uint32_t node = 0;
  sd_bus_slot* slot = nullptr;
  // A captureless lambda converts to sd-bus's plain handler type. node_id is the &node passed as
  // userdata.
  const auto on_added = [](sd_bus_message* message, void* node_id, sd_bus_error*) {
    return sd_bus_message_read(message, "u", static_cast<std::uint32_t*>(node_id));
  };
  // The match is installed before Start, so the announcement cannot arrive unwatched.
  if (sd_bus_match_signal(bus, &slot, kMutter, stream.c_str(), kStream, "PipeWireStreamAdded", on_added, &node) < 0) {
    throw std::runtime_error("cannot watch the stream");
  }
  // Dropping the slot at return removes the match.
  const SlotPtr watch(slot);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // "" is an empty argument signature, and the reply is discarded.
  const int started = sd_bus_call_method(bus, kMutter, session.c_str(), kSession, "Start", &error, nullptr, "");
  const std::string text = error.message ? error.message : "";
  sd_bus_error_free(&error);
  if (started < 0) throw std::runtime_error("Start: " + text);
  testing::wait_until([&] { return node != 0; }, 10s,
                      [&] {
                        // Handlers run only inside sd_bus_process. It is drained until it reports
                        // no more work, then the loop blocks for up to 50,000 microseconds for new
                        // traffic.
                        while (sd_bus_process(bus, nullptr) > 0) {
                        }
                        sd_bus_wait(bus, 50'000);
                      });
  // Covers the wait ending by timeout without the signal.
  if (node == 0) throw std::runtime_error("mutter announced no PipeWire stream");
  return node;
}

TEST(MutterScreenCastTest, TheMonitorsStreamArrivesWholeAtTheMonitorsSize) {
  testing::WaylandDesktop desktop({.compositor = testing::WaylandDesktop::Compositor::kMutter});
  sd_bus* opened = nullptr;
  ASSERT_GE(sd_bus_open_user(&opened), 0) << "no session bus";
  const BusPtr bus(opened);
  std::uint32_t node = 0;
  try {
    node = start_monitor_cast(bus.get());
  } catch (const std::runtime_error& error) {
    // FAIL returns from the test, so no stream is made with node 0. Mutter's log is attached to
    // show why the cast failed.
    FAIL() << error.what() << "\n" << desktop.log("mutter");
  }
  ScreenStream stream(connect_to_pipewire(), node, 10s);
  EXPECT_EQ(stream.width(), testing::WaylandDesktop::kWidth);
  EXPECT_EQ(stream.height(), testing::WaylandDesktop::kHeight);
  ASSERT_TRUE(stream.wait_for_first_picture(5s)) << "no picture came; mutter's log:\n" << desktop.log("mutter");
  // 16 x 16 pixels of 4 bytes, 1024 in all. The buffer is filled with 0xAB, so any byte the copy
  // leaves untouched keeps a nonzero padding byte.
  std::vector<std::uint8_t> pixels(std::size_t{16} * 16 * 4, 0xAB);
  const std::optional<std::uint64_t> picture = stream.copy(100, 100, 16, 16, pixels);
  ASSERT_TRUE(picture.has_value()) << stream.failure();
  // Picture numbers start at 1, and 0 would mean no picture had arrived yet.
  EXPECT_GE(*picture, 1u);
  // The padding byte of each pixel is set, so the copy wrote every pixel.
  for (std::size_t i = 3; i < pixels.size(); i += 4) ASSERT_EQ(pixels[i], 0) << "pixel " << i / 4;
}

}  // namespace
}  // namespace corvalen::portal
