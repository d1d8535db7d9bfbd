#include "platform/hotkeys/fake_hotkeys.h"

namespace corvalen::hotkeys {

GrabResult FakeHotkeys::grab(int id, const KeyCombination& key) {
  ++grab_calls;
  // Released first, so a refused grab leaves the id holding nothing.
  release(id);
  if (held_by_others.contains({key.keysym, key.modifiers})) return GrabResult::HeldByOther;
  grabs[id] = key;
  return GrabResult::Grabbed;
}

void FakeHotkeys::press(const KeyCombination& key) {
  for (const auto& [id, held] : grabs) {
    if (held == key && pressed) {
      pressed(id);
      return;
    }
  }
}

}  // namespace corvalen::hotkeys
