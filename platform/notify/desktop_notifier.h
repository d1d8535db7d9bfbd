#pragma once

#include <memory>
#include <set>

#include "platform/notify/notifier.h"

namespace corvalen::notify {

// org.freedesktop.Notifications on the session bus (DBUS_SESSION_BUS_ADDRESS,
// else the user's bus). The connection is opened at the first show(), so a
// desktop without a bus costs nothing until a notification is due.
class DesktopNotifier : public Notifier {
public:
  DesktopNotifier();
  ~DesktopNotifier() override;
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  bool show(const Notification& notification) override;
  int event_descriptor() const override;
  void dispatch_events() override;

private:
  struct Bus;
  bool connect_bus();
  std::unique_ptr<Bus> bus_;
  // Signals about other programs' notifications come too; only ours count.
  std::set<std::uint32_t> ours_;
};

}  // namespace corvalen::notify
