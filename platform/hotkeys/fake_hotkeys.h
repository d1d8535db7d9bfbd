#pragma once

#include <map>
#include <set>

#include "platform/hotkeys/hotkeys.h"

namespace corvalen::hotkeys {

// Hotkeys without a desktop: grabs are remembered, combinations listed in
// `held_by_others` are refused, and press() stands for the user's keys.
class FakeHotkeys : public HotkeyService {
public:
  GrabResult grab(int id, const KeyCombination& key) override;
  void release(int id) override { grabs.erase(id); }
  int event_descriptor() const override { return -1; }
  void dispatch_events() override {}

  // Calls `pressed` for the id that holds the combination, if any.
  void press(const KeyCombination& key);

  std::map<int, KeyCombination> grabs;
  std::set<std::pair<std::uint32_t, std::uint16_t>> held_by_others;
  int grab_calls = 0;
};

}  // namespace corvalen::hotkeys
