/*
 * Checks where the user's settings file is looked for, how a path becomes a file address, and that
 * hotkeys read their defaults until written.
 */
#include "settings/stored_settings.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace corvalen::settings {
namespace {

TEST(UserSettingsPath, FollowsXdgConfigHomeElseHome) {
  EXPECT_EQ(user_settings_path("/cfg", "/home/u"), "/cfg/corvalen/corvalen.ini");
  EXPECT_EQ(user_settings_path(nullptr, "/home/u"), "/home/u/.config/corvalen/corvalen.ini");
  // A relative XDG_CONFIG_HOME falls back to HOME, and with neither variable the path is empty.
  EXPECT_EQ(user_settings_path("relative", "/home/u"), "/home/u/.config/corvalen/corvalen.ini");
  EXPECT_EQ(user_settings_path(nullptr, nullptr), "");
}

TEST(FileAddress, EscapesWhatAnAddressCannotHold) {
  EXPECT_EQ(file_address("/usr/share/doc/corvalen/README.md"), "file:///usr/share/doc/corvalen/README.md");
  EXPECT_EQ(file_address("/a b/#x%"), "file:///a%20b/%23x%25");
}

TEST(Hotkeys, DefaultUntilStoredAndAnEmptyTextStaysEmpty) {
  corvalen::testing::TempDir dir;
  ini::IniFile file(dir / "corvalen.ini");
  EXPECT_EQ(read_hotkeys(file), (HotkeyTexts{"Ctrl+Shift+F9", "Ctrl+Shift+F10"}));
  // An empty stored value must read back as itself, not as the fallback read_hotkeys passes.
  write_hotkeys(file, {"Alt+F5", ""});
  EXPECT_EQ(read_hotkeys(file), (HotkeyTexts{"Alt+F5", ""})) << "an emptied field means no hotkey";
}

}  // namespace
}  // namespace corvalen::settings
