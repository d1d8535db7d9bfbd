#include "settings/stored_settings.h"

#include <gtest/gtest.h>

namespace corvalen::settings {
namespace {

TEST(UserSettingsPath, FollowsXdgConfigHomeElseHome) {
  EXPECT_EQ(user_settings_path("/cfg", "/home/u"), "/cfg/corvalen/corvalen.ini");
  EXPECT_EQ(user_settings_path(nullptr, "/home/u"), "/home/u/.config/corvalen/corvalen.ini");
  EXPECT_EQ(user_settings_path("relative", "/home/u"), "/home/u/.config/corvalen/corvalen.ini");
  EXPECT_EQ(user_settings_path(nullptr, nullptr), "");
}

TEST(FileAddress, EscapesWhatAnAddressCannotHold) {
  EXPECT_EQ(file_address("/usr/share/doc/corvalen/README.md"), "file:///usr/share/doc/corvalen/README.md");
  EXPECT_EQ(file_address("/a b/#x%"), "file:///a%20b/%23x%25");
}

}  // namespace
}  // namespace corvalen::settings
