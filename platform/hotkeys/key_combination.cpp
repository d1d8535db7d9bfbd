/*
 * Reads text such as "Ctrl+Shift+F9" into an X keysym and modifier mask, and writes a combination
 * back in one spelling that reads back the same. Parsing trims the text and matches each
 * '+'-separated part before the last as a modifier name, ignoring case. The last part is the key:
 * a letter or digit, F1 to F24, or a name from the table. Writing puts the modifiers in a fixed
 * order, then the F number, the upper-case character or the table's first name for the keysym.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "platform/hotkeys/hotkeys.h"

namespace corvalen::hotkeys {

namespace {

// F1 to F24 are taken as consecutive keysyms, so Fn is kF1 + n − 1; F9, for instance, is 0xffc6.
constexpr std::uint32_t kF1 = 0xffbe;

struct NamedKey {
  const char* name;
  std::uint32_t keysym;
};
// The first name of a keysym is the one written back.
constexpr std::array<NamedKey, 24> kNamedKeys = {{
    {"Space", 0x20},   {"Home", 0xff50},   {"Left", 0xff51},       {"Up", 0xff52},        {"Right", 0xff53},
    {"Down", 0xff54},  {"PageUp", 0xff55}, {"PgUp", 0xff55},       {"PageDown", 0xff56},  {"PgDown", 0xff56},
    {"End", 0xff57},   {"Insert", 0xff63}, {"Ins", 0xff63},        {"Delete", 0xffff},    {"Del", 0xffff},
    {"Pause", 0xff13}, {"Print", 0xff61},  {"ScrollLock", 0xff14}, {"Escape", 0xff1b},    {"Esc", 0xff1b},
    {"Tab", 0xff09},   {"Return", 0xff0d}, {"Enter", 0xff0d},      {"Backspace", 0xff08},
}};

struct NamedModifier {
  const char* name;
  std::uint16_t mask;
};
// Several names share a mask, but key_combination_text writes only Ctrl, Shift, Alt and Super.
constexpr std::array<NamedModifier, 7> kModifiers = {{
    {"Ctrl", kControl},
    {"Control", kControl},
    {"Shift", kShift},
    {"Alt", kAlt},
    {"Super", kSuper},
    {"Meta", kSuper},
    {"Win", kSuper},
}};

// Case-insensitive equality. The unsigned char cast keeps tolower defined for bytes above 127.
bool same_words(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::optional<std::uint32_t> keysym_of(std::string_view name) {
  // A single letter or digit, so a lone "F" is the letter f. Digits keep their own code, and 'R'
  // becomes 'r' (0x72).
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
    // Letters are grabbed by their lower-case symbol, the key's first.
    return static_cast<std::uint32_t>(std::tolower(static_cast<unsigned char>(name[0])));
  }
  // "F" followed by one or two digits; "F0" and "F25" give nothing rather than falling through to
  // the named keys.
  if (name.size() >= 2 && name.size() <= 3 && (name[0] == 'F' || name[0] == 'f') &&
      std::all_of(name.begin() + 1, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    const int number = std::stoi(std::string(name.substr(1)));
    if (number >= 1 && number <= 24) return kF1 + static_cast<std::uint32_t>(number - 1);
    return std::nullopt;
  }
  for (const NamedKey& key : kNamedKeys) {
    if (same_words(name, key.name)) return key.keysym;
  }
  return std::nullopt;
}

}  // namespace

std::optional<KeyCombination> parse_key_combination(std::string_view text) {
  KeyCombination key;
  text = trimmed(text);
  while (true) {
    // "Ctrl++" splits as "Ctrl" and "+", and the "+" then fails as a key. Empty text and "Ctrl+"
    // leave an empty key part, which also fails.
    const std::size_t plus = text.find('+', 1);  // a lone "+" would be a key, which we do not take
    const std::string_view part = trimmed(text.substr(0, plus));
    if (plus == std::string_view::npos) {
      const auto keysym = keysym_of(part);
      if (!keysym) return std::nullopt;
      key.keysym = *keysym;
      return key;
    }
    const auto modifier = std::find_if(kModifiers.begin(), kModifiers.end(),
                                       [&](const NamedModifier& m) { return same_words(part, m.name); });
    // An unknown modifier such as "Hyper" rejects the whole text.
    if (modifier == kModifiers.end()) return std::nullopt;
    key.modifiers |= modifier->mask;
    text = text.substr(plus + 1);
  }
}

std::string key_combination_text(const KeyCombination& key) {
  std::string text;
  if (key.modifiers & kControl) text += "Ctrl+";
  if (key.modifiers & kShift) text += "Shift+";
  if (key.modifiers & kAlt) text += "Alt+";
  if (key.modifiers & kSuper) text += "Super+";
  // F keys are tested before characters, and their number is derived back from the keysym: 0xffc6
  // gives "F9".
  if (key.keysym >= kF1 && key.keysym < kF1 + 24) return text + "F" + std::to_string(key.keysym - kF1 + 1);
  // The range check keeps isalnum and toupper within the char values they accept.
  if (key.keysym < 0x80 && std::isalnum(static_cast<int>(key.keysym))) {
    return text + static_cast<char>(std::toupper(static_cast<int>(key.keysym)));
  }
  for (const NamedKey& named : kNamedKeys) {
    if (named.keysym == key.keysym) return text + named.name;
  }
  return text + "?";
}

}  // namespace corvalen::hotkeys
