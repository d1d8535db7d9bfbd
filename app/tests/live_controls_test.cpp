// The hotkeys as the General Options set them, and the way back to a frame
// that has left the screen.
#include <optional>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include <gtest/gtest.h>

#include "app/live_controls.h"
#include "app/quick_record_options.h"
#include "app/tests/app_fixture.h"
#include "platform/hotkeys/fake_hotkeys.h"
#include "platform/ini/ini_file.h"
#include "settings/stored_settings.h"

namespace corvalen::app {
namespace {

// One row of the placement table: the window's frame rectangle and the top-left corner it should
// be moved to, or nullopt when it may stay where it is.
struct PlaceCase {
  const char* name;
  QRect window;
  std::optional<QPoint> back;
};

class ReachablePosition : public ::testing::TestWithParam<PlaceCase> {};

// Every row uses a 1280x1024 screen at the origin, so each expected corner can be checked by hand
// against these sizes.
TEST_P(ReachablePosition, MovesOnlyAWindowWhoseTopBandCannotBeTakenHoldOf) {
  const QRect screen(0, 0, 1280, 1024);
  EXPECT_EQ(reachable_position(GetParam().window, screen), GetParam().back);
}

// A moved window is pulled just far enough to fit: far_right gets x = 1280 - 290 = 990, far_away
// gets y = 1024 - 265 = 759, and the negative coordinates go to 0. A window larger than the screen
// goes to (0, 0).
INSTANTIATE_TEST_SUITE_P(
    Table, ReachablePosition,
    ::testing::Values(PlaceCase{"inside", {100, 50, 290, 265}, std::nullopt},
                      // A frame around an area at the screen's edge hangs over it: still reachable.
                      PlaceCase{"over_the_left_edge", {-10, 100, 290, 265}, std::nullopt},
                      PlaceCase{"band_just_reachable", {1240, -20, 290, 265}, std::nullopt},
                      PlaceCase{"band_above_the_screen", {100, -40, 290, 265}, QPoint(100, 0)},
                      PlaceCase{"far_right", {1300, 200, 290, 35}, QPoint(990, 200)},
                      PlaceCase{"far_away", {-5000, 5000, 290, 265}, QPoint(0, 759)},
                      PlaceCase{"larger_than_the_screen", {-3000, 0, 2000, 1200}, QPoint(0, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

class ShowAgainTest : public AppTest {};

TEST_F(ShowAgainTest, TheWizardShowsAFrameLeftOffTheScreenBackOnIt) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The move puts the frame 400 pixels beyond the available area's bottom-right corner, so none of
  // it can be seen before the wizard shows it.
  area_window().move(screen.right() + 400, screen.bottom() + 400);
  form().RadioButton1->setChecked(true);
  form().Button3->click();  // Next: step 1 shows the frame
  ASSERT_TRUE(area_window().isVisible());
  EXPECT_TRUE(screen.contains(area_window().frameGeometry().topLeft()))
      << area_window().frameGeometry().x() << ", " << area_window().frameGeometry().y();
}

// Each combination is a keysym and a modifier mask, the same form the fake stores in its grabs
// map, so whole maps can be compared.
constexpr hotkeys::KeyCombination kCtrlShiftF8{0xffc5, hotkeys::kControl | hotkeys::kShift};
constexpr hotkeys::KeyCombination kCtrlShiftF9{0xffc6, hotkeys::kControl | hotkeys::kShift};
constexpr hotkeys::KeyCombination kCtrlShiftF10{0xffc7, hotkeys::kControl | hotkeys::kShift};

class HotkeySettingsTest : public AppTest {
protected:
  // The fake is set before the base setup runs, so it is in place for everything that setup does.
  void SetUp() override {
    hotkeys = &keys;
    AppTest::SetUp();
  }
  // The windows let go of the keys before the keys go.
  void TearDown() override { forms.reset(); }

  // Gathers the text of each message shown so far, in order, so a test can count reports and
  // search their wording.
  std::vector<std::string> texts() const {
    std::vector<std::string> result;
    for (const MessageRequest& r : shown()) result.push_back(r.text);
    return result;
  }

  // Derived members are destroyed before the base class's, so this fake would go before the
  // windows if TearDown did not reset them first.
  hotkeys::FakeHotkeys keys;
};

TEST_F(HotkeySettingsTest, TheDefaultsAreGrabbedAtTheFirstActivation) {
  form().loaddefaults();
  EXPECT_EQ(form().hotkeyrecord->text(), "Ctrl+Shift+F9");
  EXPECT_EQ(form().hotkeypause->text(), "Ctrl+Shift+F10");
  // One grab for each action, keyed by its id: the wizard's two fields plus the Quick Record key.
  EXPECT_EQ(keys.grabs, (std::map<int, hotkeys::KeyCombination>{{LiveControls::kRecordStop, kCtrlShiftF9},
                                                                {LiveControls::kPause, kCtrlShiftF10},
                                                                {LiveControls::kQuickRecord, kCtrlShiftF8}}));
  EXPECT_TRUE(shown().empty());
}

TEST_F(HotkeySettingsTest, ACombinationAnotherProgramHoldsIsReportedOnceInWords) {
  // Marks the combination as taken, so grabbing it fails the way a clash with another program
  // would.
  keys.held_by_others.insert({kCtrlShiftF9.keysym, kCtrlShiftF9.modifiers});
  form().loaddefaults();
  form().loaddefaults();  // every activation reloads the fields
  ASSERT_EQ(texts().size(), 1u);
  EXPECT_NE(texts()[0].find("Another program already uses Ctrl+Shift+F9"), std::string::npos) << texts()[0];
  EXPECT_NE(texts()[0].find("Record/Stop"), std::string::npos);
  EXPECT_EQ(keys.grabs.count(LiveControls::kPause), 1u) << "the other hotkey is not affected";
}

// An empty field leaves that action out of the grabs, while the saved settings still keep its
// empty text.
TEST_F(HotkeySettingsTest, SaveInGeneralOptionsRegrabsKeepsTheKeysAndAnEmptyFieldMeansNone) {
  form().loaddefaults();
  form().General1Click();
  form().hotkeyrecord->setText("Alt+F5");
  form().hotkeypause->setText("");
  forms->Quick.options()->Hotkey->setText("Alt+F6");
  form().Button9Click();
  EXPECT_EQ(keys.grabs,
            (std::map<int, hotkeys::KeyCombination>{{LiveControls::kRecordStop, {0xffc2, hotkeys::kAlt}},
                                                    {LiveControls::kQuickRecord, {0xffc3, hotkeys::kAlt}}}));
  form().loaddefaults();  // as when a recording brings the window back
  EXPECT_EQ(form().hotkeyrecord->text(), "Alt+F5");
  // Reads the settings file back from disk, so this checks what was written to it and not the
  // fields on the screen.
  EXPECT_EQ(settings::read_hotkeys(ini::IniFile(ini_path)), (settings::HotkeyTexts{"Alt+F5", ""}));
  EXPECT_TRUE(shown().empty());
}

// Two saves with the same bad text still produce a single report.
TEST_F(HotkeySettingsTest, TextThatIsNoKeyCombinationIsReportedOnceAndGrabsNothing) {
  form().loaddefaults();
  form().hotkeypause->setText("Ctrl+Banana");
  form().Button9Click();
  form().Button9Click();
  ASSERT_EQ(texts().size(), 1u);
  EXPECT_NE(texts()[0].find("\"Ctrl+Banana\" is no key combination"), std::string::npos) << texts()[0];
  EXPECT_EQ(keys.grabs.count(LiveControls::kPause), 0u);
}

// A hotkey press only acts through a button that is enabled at that moment. With no frame shown
// and no recording running, both presses change nothing.
TEST_F(HotkeySettingsTest, PressesGoThroughTheFramesButtons) {
  form().loaddefaults();
  keys.press(kCtrlShiftF9);
  EXPECT_FALSE(area_window().Button3->isEnabled()) << "no Record while the frame is not shown";
  keys.press(kCtrlShiftF10);
  EXPECT_EQ(area_window().Button2->text(), "Pause") << "no pause without a recording";
}

}  // namespace
}  // namespace corvalen::app
