#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvalen::hotkeys {

// X modifier masks, as a key event's state carries them.
enum Modifier : std::uint16_t {
  kShift = 1,
  kControl = 4,
  kAlt = 8,     //< Mod1
  kSuper = 64,  //< Mod4
};

// One key with the modifiers held for it, e.g. Ctrl+Shift+F9.
struct KeyCombination {
  std::uint32_t keysym = 0;
  std::uint16_t modifiers = 0;
  bool operator==(const KeyCombination&) const = default;
};

// "Ctrl+Shift+F9", "Alt+R", "Super+Pause": modifiers Ctrl (Control), Shift,
// Alt and Super (Meta, Win) in any case, then one key: a letter, a digit,
// F1 to F24 or a named key (Space, Home, End, Insert, Delete, PageUp,
// PageDown, Pause, Print, ScrollLock, Escape, Tab, Return, Backspace and the
// arrows). Nothing when the text is no such combination.
std::optional<KeyCombination> parse_key_combination(std::string_view text);
// The text that parse_key_combination reads back as the same combination.
std::string key_combination_text(const KeyCombination& key);

enum class GrabResult {
  Grabbed,
  HeldByOther,  //< another program grabbed the combination first
  NoSuchKey,    //< the keyboard has no key for it
};

// Key combinations that reach the program whichever window has the focus.
// Used on the GUI thread only.
class HotkeyService {
public:
  virtual ~HotkeyService() = default;

  // Grabs the combination for the whole desktop under `id`, releasing what
  // that id held before; Lock and NumLock do not change it.
  virtual GrabResult grab(int id, const KeyCombination& key) = 0;
  virtual void release(int id) = 0;
  // A descriptor that becomes readable when events may wait, or -1.
  virtual int event_descriptor() const = 0;
  // Calls `pressed` for every grabbed combination pressed since last time.
  virtual void dispatch_events() = 0;

  std::function<void(int id)> pressed;
};

}  // namespace corvalen::hotkeys
