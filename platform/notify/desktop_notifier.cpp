/*
 * Sends notifications to the desktop's notification service over the user's D-Bus and routes the
 * service's signals back to the callbacks. show() opens the connection on first use through
 * connect_bus(), which also subscribes to the ActionInvoked and NotificationClosed signals with
 * this object as the handlers' user data. It then calls Notify and waits for the reply, recording
 * the returned id in ours_. The caller watches event_descriptor() and calls dispatch_events(),
 * which runs the queued handlers. These act only on ids in ours_, and a close removes the id, so
 * later signals for it are ignored.
 */
#include "platform/notify/desktop_notifier.h"

#include <cstdint>
#include <string>

#include <systemd/sd-bus.h>

namespace corvalen::notify {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A desktop whose service hangs must not hold the program up for long.
constexpr std::uint64_t kCallTimeout_us = 2'000'000;
// Keep the notification until the person answers it: its buttons are the
// only way to the file besides the folder itself.
constexpr std::int32_t kNeverExpires = 0;

// Deleters let unique_ptr release the bus, messages and match slots; the bus deleter flushes
// queued outgoing messages before closing.
struct BusUnref {
  void operator()(sd_bus* bus) const noexcept { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const noexcept { sd_bus_message_unref(message); }
};
struct SlotUnref {
  void operator()(sd_bus_slot* slot) const noexcept { sd_bus_slot_unref(slot); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

// Frees whatever error a failed call filled in on every return path; copying is deleted so it is
// freed only once.
struct ErrorFree {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ErrorFree() = default;
  ~ErrorFree() { sd_bus_error_free(&error); }
  ErrorFree(const ErrorFree&) = delete;
  ErrorFree& operator=(const ErrorFree&) = delete;
};

// Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout).
int append_notify_arguments(sd_bus_message* call, const Notification& n) {
  // Signature susss: app name, replaces_id 0 so a new notification is made rather than replacing
  // one, icon name, summary and body. Each step returns the first negative result.
  int r = sd_bus_message_append(call, "susss", "Corvalen", 0u, "video-x-generic", n.summary.c_str(), n.body.c_str());
  if (r < 0) return r;
  // Actions go as one flat string array alternating key and caption, so each button adds two
  // entries.
  if ((r = sd_bus_message_open_container(call, 'a', "s")) < 0) return r;
  for (const NotificationAction& action : n.actions) {
    if ((r = sd_bus_message_append(call, "ss", action.key.c_str(), action.caption.c_str())) < 0) return r;
  }
  if ((r = sd_bus_message_close_container(call)) < 0) return r;
  // An empty hints dictionary: the count 0 appends no entries.
  if ((r = sd_bus_message_append(call, "a{sv}", 0)) < 0) return r;
  return sd_bus_message_append(call, "i", kNeverExpires);
}

}  // namespace

// Members are destroyed in reverse order, so both match slots are released before the bus they
// belong to.
struct DesktopNotifier::Bus {
  BusPtr bus;
  SlotPtr action_match;
  SlotPtr closed_match;
};

DesktopNotifier::DesktopNotifier() = default;
DesktopNotifier::~DesktopNotifier() = default;

bool DesktopNotifier::connect_bus() {
  if (bus_) return true;
  sd_bus* raw = nullptr;
  if (sd_bus_open_user(&raw) < 0) return false;
  auto bus = std::make_unique<Bus>();
  bus->bus.reset(raw);
  // Captureless lambdas convert to the plain function pointer sd-bus takes; the notifier comes
  // back through the user data pointer passed at the match.
  const auto on_action = [](sd_bus_message* m, void* self, sd_bus_error*) -> int {
    auto& notifier = *static_cast<DesktopNotifier*>(self);
    std::uint32_t id = 0;
    const char* key = nullptr;
    if (sd_bus_message_read(m, "us", &id, &key) < 0 || !notifier.ours_.contains(id)) return 0;
    // A null key is passed on as an empty string.
    if (notifier.action_invoked) notifier.action_invoked(id, key ? key : "");
    return 0;
  };
  const auto on_closed = [](sd_bus_message* m, void* self, sd_bus_error*) -> int {
    auto& notifier = *static_cast<DesktopNotifier*>(self);
    std::uint32_t id = 0;
    std::uint32_t reason = 0;
    // erase returning 0 both filters out other programs' ids and makes closed fire at most once
    // per id; the reason is read but not used.
    if (sd_bus_message_read(m, "uu", &id, &reason) < 0 || notifier.ours_.erase(id) == 0) return 0;
    if (notifier.closed) notifier.closed(id);
    return 0;
  };
  sd_bus_slot* slot = nullptr;
  // The sender is left null, so the signal matches from any sender on this path and interface.
  if (sd_bus_match_signal(raw, &slot, nullptr, kPath, kInterface, "ActionInvoked", on_action, this) < 0) return false;
  bus->action_match.reset(slot);
  if (sd_bus_match_signal(raw, &slot, nullptr, kPath, kInterface, "NotificationClosed", on_closed, this) < 0) {
    return false;
  }
  bus->closed_match.reset(slot);
  // The bus is stored only after both matches succeed; on a failure the local Bus closes the
  // connection, and the next show() tries again.
  bus_ = std::move(bus);
  return true;
}

bool DesktopNotifier::show(const Notification& notification) {
  if (!connect_bus()) return false;
  sd_bus* bus = bus_->bus.get();
  sd_bus_message* raw_call = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw_call, kService, kPath, kInterface, "Notify") < 0) return false;
  const MessagePtr call(raw_call);
  if (append_notify_arguments(call.get(), notification) < 0) return false;
  ErrorFree error;
  sd_bus_message* raw_reply = nullptr;
  // Without a service, the bus answers at once that no one owns the name.
  if (sd_bus_call(bus, call.get(), kCallTimeout_us, &error.error, &raw_reply) < 0) return false;
  const MessagePtr reply(raw_reply);
  std::uint32_t id = 0;
  if (sd_bus_message_read(reply.get(), "u", &id) < 0) return false;
  // The id counts as ours only after the service replied with it.
  ours_.insert(id);
  last_id = id;
  return true;
}

int DesktopNotifier::event_descriptor() const {
  // Before the first successful connection there is no descriptor to watch, hence -1.
  return bus_ ? sd_bus_get_fd(bus_->bus.get()) : -1;
}

void DesktopNotifier::dispatch_events() {
  if (!bus_) return;
  // sd_bus_process returns a positive value while it handled something, so the loop drains every
  // queued message; 0 or an error ends it.
  while (sd_bus_process(bus_->bus.get(), nullptr) > 0) {
  }
}

}  // namespace corvalen::notify
