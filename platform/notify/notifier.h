#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvalen::notify {

// One button of a notification: the key its press reports, and its caption.
struct NotificationAction {
  std::string key;
  std::string caption;
};

struct Notification {
  std::string summary;
  std::string body;
  std::vector<NotificationAction> actions;
};

// The desktop's notifications. Used on the GUI thread only.
class Notifier {
public:
  virtual ~Notifier() = default;
  // Shows the notification; false when the desktop has no notification
  // service, so that the caller can show the same choice in a window.
  virtual bool show(const Notification& notification) = 0;
  // A descriptor that becomes readable when replies may wait, or -1.
  virtual int event_descriptor() const = 0;
  // Calls `action_invoked` for each button pressed since last time, and
  // `closed` for each of our notifications that went away.
  virtual void dispatch_events() = 0;
  std::function<void(std::uint32_t id, const std::string& key)> action_invoked;
  std::function<void(std::uint32_t id)> closed;
  // The id the last successful show() got from the service.
  std::uint32_t last_id = 0;
};

}  // namespace corvalen::notify
