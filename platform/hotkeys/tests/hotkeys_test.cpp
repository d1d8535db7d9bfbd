// Key combinations as text, and the X11 grabs on the test X server, pressed
// with xdotool as a user's keyboard would.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>

#include <gtest/gtest.h>

#include "platform/hotkeys/fake_hotkeys.h"
#include "platform/hotkeys/xcb_hotkeys.h"
#include "testing/child_process.h"
#include "testing/wait.h"

namespace corvalen::hotkeys {
namespace {

using namespace std::chrono_literals;

// X keysym of F9. The cases derive F10 as kF9 + 1 and F24 as kF9 + 15.
constexpr std::uint32_t kF9 = 0xffc6;

struct ParseCase {
  const char* text;
  std::optional<KeyCombination> key;
  const char* written_back;  // nullptr: the text itself
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

// Each case checks the parsed key and, when it parses, that writing it back gives written_back or
// the text itself. Canonical spellings must therefore round-trip.
TEST_P(ParseTest, ReadsTheCombinationAndWritesItBack) {
  const ParseCase& c = GetParam();
  const auto key = parse_key_combination(c.text);
  EXPECT_EQ(key, c.key) << c.text;
  if (key) {
    EXPECT_EQ(key_combination_text(*key), c.written_back ? c.written_back : c.text);
  }
}

// Spaces, lower case and aliases such as Meta and PgUp are written back in the canonical spelling.
// The failing cases cover empty text, a missing key, a modifier alone, F numbers outside 1 to 24,
// an unknown modifier or key, and "+" as the key.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseTest,
    ::testing::Values(ParseCase{"Ctrl+Shift+F9", KeyCombination{kF9, kControl | kShift}, nullptr},
                      ParseCase{"Ctrl+Shift+F10", KeyCombination{kF9 + 1, kControl | kShift}, nullptr},
                      ParseCase{" control + shift + f9 ", KeyCombination{kF9, kControl | kShift}, "Ctrl+Shift+F9"},
                      ParseCase{"Alt+r", KeyCombination{'r', kAlt}, "Alt+R"},
                      ParseCase{"Super+Pause", KeyCombination{0xff13, kSuper}, nullptr},
                      ParseCase{"Meta+PgUp", KeyCombination{0xff55, kSuper}, "Super+PageUp"},
                      ParseCase{"F24", KeyCombination{kF9 + 15, 0}, nullptr},
                      ParseCase{"Ctrl+7", KeyCombination{'7', kControl}, nullptr}, ParseCase{"", std::nullopt, nullptr},
                      ParseCase{"Ctrl+", std::nullopt, nullptr}, ParseCase{"Ctrl+Shift", std::nullopt, nullptr},
                      ParseCase{"F25", std::nullopt, nullptr}, ParseCase{"F0", std::nullopt, nullptr},
                      ParseCase{"Hyper+F9", std::nullopt, nullptr}, ParseCase{"Ctrl+Foo", std::nullopt, nullptr},
                      ParseCase{"Ctrl++", std::nullopt, nullptr}));

// Ctrl+F9 is marked as held elsewhere, so id 2's grab is refused and pressing it reaches nobody.
// Only Ctrl+Shift+F9 reaches id 1.
TEST(FakeHotkeysTest, PressesReachTheHolderAndRefusedCombinationsAreNotHeld) {
  FakeHotkeys keys;
  std::vector<int> pressed;
  keys.pressed = [&](int id) { pressed.push_back(id); };
  keys.held_by_others.insert({kF9, kControl});
  EXPECT_EQ(keys.grab(1, {kF9, kControl | kShift}), GrabResult::Grabbed);
  EXPECT_EQ(keys.grab(2, {kF9, kControl}), GrabResult::HeldByOther);
  keys.press({kF9, kControl});
  keys.press({kF9, kControl | kShift});
  EXPECT_EQ(pressed, std::vector<int>{1});
}

// Runs `keys`' events until `done` or two seconds have passed.
bool dispatch_until(XcbHotkeys& keys, const std::function<bool()>& done) {
  return corvalen::testing::wait_until(done, 2s, [&] {
    // Waits at most 50 ms for the connection to become readable and then dispatches whatever has
    // arrived. dispatch_events does not block when nothing came.
    pollfd fd{keys.event_descriptor(), POLLIN, 0};
    ::poll(&fd, 1, 50);
    keys.dispatch_events();
  });
}

// Runs xdotool's key command for the combination and requires exit status 0.
void press_on_display(const std::string& keys) {
  ASSERT_EQ(corvalen::testing::run_program({CORVALEN_XDOTOOL, "key", keys}), 0) << "xdotool key " << keys;
}

class XcbHotkeysTest : public ::testing::Test {
protected:
  // The X server the tests connect to, named by DISPLAY.
  std::string display = std::getenv("DISPLAY");
};

TEST_F(XcbHotkeysTest, AGrabbedCombinationIsReportedWithItsIdAndOthersAreNot) {
  XcbHotkeys keys(display);
  std::vector<int> pressed;
  keys.pressed = [&](int id) { pressed.push_back(id); };
  // Ids 1 and 2 hold Ctrl+Shift with F9 and F10.
  ASSERT_EQ(keys.grab(1, {kF9, kControl | kShift}), GrabResult::Grabbed);
  ASSERT_EQ(keys.grab(2, {kF9 + 1, kControl | kShift}), GrabResult::Grabbed);
  press_on_display("ctrl+shift+F10");
  press_on_display("shift+F9");  // not grabbed: goes to whoever has the focus
  press_on_display("ctrl+shift+F9");
  ASSERT_TRUE(dispatch_until(keys, [&] { return pressed.size() >= 2; }));
  // Ids come in press order: F10 was pressed first, so 2 comes before 1.
  EXPECT_EQ(pressed, (std::vector<int>{2, 1}));

  // Once id 2 is released, Ctrl+Shift+F10 is not reported, and only the F9 press adds another 1.
  keys.release(2);
  press_on_display("ctrl+shift+F10");
  press_on_display("ctrl+shift+F9");
  ASSERT_TRUE(dispatch_until(keys, [&] { return pressed.size() >= 3; }));
  EXPECT_EQ(pressed, (std::vector<int>{2, 1, 1}));
}

TEST_F(XcbHotkeysTest, ACombinationAnotherClientHoldsIsRefusedUntilItLetsGo) {
  // Held in an optional so this second client can disconnect partway through the test.
  std::optional<XcbHotkeys> other(std::in_place, display);
  ASSERT_EQ(other->grab(7, {kF9, kControl | kShift}), GrabResult::Grabbed);
  XcbHotkeys keys(display);
  // The same combination from a second connection is refused, since the other client already holds
  // the passive grab.
  EXPECT_EQ(keys.grab(1, {kF9, kControl | kShift}), GrabResult::HeldByOther);
  EXPECT_EQ(keys.grab(2, {kF9 + 1, kControl | kShift}), GrabResult::Grabbed) << "only the held one is refused";
  other.reset();  // its grabs go with it, once the server has seen it disconnect
  // Retried until the server has handled the other client's disconnect. Each refused attempt
  // releases whatever lock variants it did get.
  EXPECT_TRUE(corvalen::testing::wait_until([&] {
    return keys.grab(1, {kF9, kControl | kShift}) == GrabResult::Grabbed;
  }));
}

TEST_F(XcbHotkeysTest, AKeyTheKeyboardLacksIsNamedSo) {
  XcbHotkeys keys(display);
  // The keysym is looked up in the keyboard mapping before any grab is requested, so it comes back
  // NoSuchKey.
  EXPECT_EQ(keys.grab(1, {0x1008ff99, kControl}), GrabResult::NoSuchKey);  // a media keysym no layout here maps
}

}  // namespace
}  // namespace corvalen::hotkeys
