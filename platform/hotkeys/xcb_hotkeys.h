#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/hotkeys/hotkeys.h"
#include "platform/x11/xcb_owners.h"

namespace corvalen::hotkeys {

// Global hotkeys as passive key grabs on the root window, over a connection
// of their own. Every grab is released when the object goes.
class XcbHotkeys : public HotkeyService {
public:
  // Throws std::runtime_error naming the display when it cannot connect.
  explicit XcbHotkeys(const std::string& display);
  ~XcbHotkeys() override;
  XcbHotkeys(const XcbHotkeys&) = delete;
  XcbHotkeys& operator=(const XcbHotkeys&) = delete;

  GrabResult grab(int id, const KeyCombination& key) override;
  void release(int id) override;
  int event_descriptor() const override;
  void dispatch_events() override;

private:
  struct Grab {
    xcb_keycode_t keycode;
    std::uint16_t modifiers;
  };
  std::vector<xcb_keycode_t> keycodes_of(std::uint32_t keysym);
  bool grab_keycode(xcb_keycode_t keycode, std::uint16_t modifiers);
  void ungrab(const Grab& grab);

  x11::XcbConnection connection_;
  xcb_window_t root_ = 0;
  std::map<int, Grab> grabs_;
};

}  // namespace corvalen::hotkeys
