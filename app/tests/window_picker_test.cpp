// The window picker and the window follower driven through the main window,
// on a desktop with openbox and windows of another client.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "app/application.h"
#include "app/error_display.h"
#include "app/file_dialogs.h"
#include "app/forms.h"
#include "area/picker/follower.h"
#include "capture/clock.h"
#include "capture/screen_cam.h"
#include "capture/video/ffmpeg_video_services.h"
#include "capture/video/tests/avi_probe.h"
#include "platform/qt/qt_gui_steps.h"
#include "platform/shell/shell.h"
#include "platform/ui/scripted_messages.h"
#include "platform/wm/tests/managed_desktop.h"
#include "platform/x11/x11_screen_layer.h"
#include "settings/cam_options.h"
#include "testing/gui_wait.h"
#include "testing/temp_dir.h"

namespace corvalen::app {
namespace {

using namespace std::chrono_literals;
using corvalen::testing::pump_for;
using corvalen::testing::pump_until;
using corvalen::testing::TestWindow;
using corvalen::testing::TitleKind;

// Copies every row's text in list order, so a test can search the list or print it when an
// expectation fails.
std::vector<std::string> entries(const QListWidget& list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list.count(); ++i) texts.push_back(list.item(i)->text().toStdString());
  return texts;
}

// Whole-string match only: a title that merely contains the text does not count, and an empty text
// finds only an empty entry.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Each test gets a fresh main window, recorder and temp directory. Both the recording and the
// checks below run against the managed desktop that the base suite sets up.
class WindowPickerTest : public corvalen::testing::ManagedDesktopTest {
protected:
  static void SetUpTestSuite() {
    ManagedDesktopTest::SetUpTestSuite();
    static int argc = 1;
    static char name[] = "window_picker_tests";
    static char* argv[] = {name, nullptr};
    // The instance check lets a later suite in the same process reuse the application instead of
    // constructing a second one.
    if (!QApplication::instance()) new CorvalenApplication(argc, argv);  // lives for the whole run
  }

  void SetUp() override {
    // The settings file is written before the forms exist, because the forms read Follow from it.
    // With forms still null, set_follow only writes the file.
    set_follow(true);
    // The built forms are handed this fixture's own recorder, tracker, messages and dialogs, so
    // every test can watch the effects through them.
    forms = std::make_unique<CorvalenForms>(MainWindowServices{messages, errors, shell, cam_options, dialogs, ini_path,
                                                               "file:///dev/null", &recorder, &tracker, &ws_});
    form().show();
    // The list the program fills half a second after it starts.
    ASSERT_TRUE(pump_until([&] { return !form().Timer2->isActive(); }));
  }

  void TearDown() override {
    // The recording is stopped, and its thread is waited out, before the forms go. Without this, a
    // thread could still be recording while the windows it follows are destroyed.
    recorder.StopRecording();
    gui.wait_until([&] { return recorder.RecordThread.load() == nullptr; });
    forms.reset();
    // Gives events queued by the destruction a moment to run before the next test starts.
    pump_for(50ms);
  }

  TForm2& form() { return forms->Form2; }
  ScreenRect captured_rect() {
    // Copies the four edges into a new value, so a caller holds a snapshot that later changes to
    // CaptureRect leave alone.
    const ScreenRect& rect = form().CaptureRect;
    return {rect.left, rect.top, rect.right, rect.bottom};
  }
  area::TForm5& strip() { return forms->Form5; }

  // "Follow Window" as the settings file gives it: the main window reloads it
  // whenever it becomes active.
  void set_follow(bool follow) {
    // Replaces the whole file with just this section. The temporary stream is flushed and closed
    // when the statement ends.
    std::ofstream(ini_path) << "[DefaultRecord]\nFollow=" << (follow ? 1 : 0) << "\n";
    // The open form only rereads the file when it becomes active, so its checkbox is set directly
    // to match.
    if (forms) form().followwindow->setChecked(follow);
  }

  // Step 1 in window mode with the list as the desktop now is.
  void open_window_list() {
    form().RadioButton2->setChecked(true);
    form().Button3->click();
    // Button1 starts the delayed refill; waiting for Timer2 to stop makes the list reflect the
    // windows present now.
    form().Button1->click();
    ASSERT_TRUE(pump_until([&] { return !form().Timer2->isActive(); }));
  }

  void choose(const std::string& title) {
    const auto titles = entries(*form().ListBox1);
    // With several entries titled alike, the first row in the list is selected.
    const auto it = std::find(titles.begin(), titles.end(), title);
    ASSERT_NE(it, titles.end()) << title << " is not listed";
    form().ListBox1->setCurrentRow(static_cast<int>(it - titles.begin()));
  }

  // Chooses the window by its entry and presses Next: the strip shows under it.
  void pick(const std::string& title) {
    open_window_list();
    choose(title);
    // Next is enabled only while a row is selected, as the first test checks.
    ASSERT_TRUE(form().Button3->isEnabled());
    form().Button3->click();
    ASSERT_EQ(form().WizardStep(), 2);
    // Step 2 is reached when the strip is visible and the main window has hidden itself.
    ASSERT_TRUE(pump_until([&] { return strip().isVisible() && !form().isVisible(); }));
  }

  // An unknown window yields an empty rectangle instead of failing, so the wait in move_window
  // keeps polling.
  ScreenRect outer(const TestWindow& window) { return ws_.outer_rect(window.id()).value_or(ScreenRect{}); }

  // Asks the window manager to move the window and waits until it has.
  void move_window(TestWindow& window, int left, int top) {
    // The window must currently be somewhere other than (left, top), otherwise the outer rectangle
    // never changes and the wait fails.
    const ScreenRect before = outer(window);
    const std::uint32_t position[] = {static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top)};
    xcb_configure_window(client_.get(), window.id(), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
    client_.sync();
    ASSERT_TRUE(corvalen::testing::wait_until([&] { return outer(window) != before; }));
  }

  void paint(TestWindow& window, std::uint32_t pixel) {
    xcb_change_window_attributes(client_.get(), window.id(), XCB_CW_BACK_PIXEL, &pixel);
    // A width and height of 0 clear from the origin to the window's full extent, repainting it in
    // the new background.
    xcb_clear_area(client_.get(), 0, window.id(), 0, 0, 0, 0);
    // The sync makes the server apply the paint before later frames are compared against it.
    client_.sync();
  }

  // A real recording of CaptureRect, as Record starts it.
  void start_recording() {
    const ScreenRect rect = captured_rect();
    // Record is started the way the program starts it, from the rectangle the picker chose, with
    // the cursor left out so it cannot mark the probed pixels.
    recorder.RecordRect = rect;
    recorder.recordCursor = false;
    recorder.StartRecording(tracker, dir / "temp.avi");
    // The tracker's width matching the rectangle shows the recording has taken up its size.
    ASSERT_TRUE(pump_until([&] { return tracker.Width() == width_of(rect); }));
  }

  void stop_recording() {
    recorder.StopRecording();
    gui.wait_until([&] { return recorder.RecordThread.load() == nullptr; });
  }

  // The text of the one message shown, once the timers have had time to
  // show more; empty when none or more than one was shown.
  std::string the_one_message() {
    pump_until([&] { return !messages.shown().empty(); });
    // The extra 400 ms lets a second, duplicate message from a timer arrive, so "exactly one" is
    // really checked.
    pump_for(400ms);
    const auto shown = messages.shown();
    EXPECT_EQ(shown.size(), 1u);
    return shown.size() == 1 ? shown[0].text : std::string();
  }

  // The frame geometry includes the window manager's decoration, which is what placement is
  // measured by.
  picker::StripPosition strip_position() { return {strip().frameGeometry().left(), strip().frameGeometry().top()}; }

  corvalen::testing::TempDir dir;
  std::filesystem::path ini_path = dir / "corvalen.ini";
  ScriptedMessages messages;
  DefaultErrorDisplay errors{messages};
  shell::RecordingShell shell;
  settings::PlainCamOptions cam_options{{"Codec A"}};
  ScriptedFileDialogs dialogs;
  X11ScreenLayer screen;
  video::FfmpegVideoServices video;
  QtGuiSteps gui;
  capture::SteadyClock clock;
  capture::TScreenCam recorder{capture::CaptureServices{screen, video, messages, gui, clock}};
  capture::TrackerControl tracker;
  std::unique_ptr<CorvalenForms> forms;
};

TEST_F(WindowPickerTest, TheListIsCurrentWhenShownRefreshesLaterAndADoubleClickGoesOnAsNext) {
  TestWindow accented(client_, {40, 40, 240, 190}, "Café – naïve");
  TestWindow untitled(client_, {60, 60, 260, 210}, "");
  TestWindow hidden(client_, {80, 80, 280, 230}, "Hidden editor");
  TestWindow withdrawn(client_, {100, 100, 300, 250}, "Withdrawn editor");
  // As xterm -T sets it in a UTF-8 locale.
  TestWindow compound(client_, {120, 120, 320, 270}, "Caf\xE9 \x1B%G\xE2\x80\x93\x1B%@ na\xEFve \x1B$(BF|K\\",
                      TitleKind::kCompoundText);
  // A desktop panel, as a tray host such as trayer is.
  TestWindow dock(client_, {0, 700, 300, 724}, "Desktop panel");
  // The dock type is set before the window is shown, so it is already a dock when it first
  // appears.
  const xcb_atom_t dock_type = client_.atom("_NET_WM_WINDOW_TYPE_DOCK");
  xcb_change_property(client_.get(), XCB_PROP_MODE_REPLACE, dock.id(), client_.atom("_NET_WM_WINDOW_TYPE"),
                      XCB_ATOM_ATOM, 32, 1, &dock_type);
  show(dock);
  show(accented);
  show(untitled);
  show(withdrawn);
  show(compound);
  withdrawn.unmap();
  // The withdrawn window counts only once no visible top-level window carries its id.
  ASSERT_TRUE(corvalen::testing::wait_until([&] {
    const auto all = ws_.top_level_windows();
    return std::none_of(all.begin(), all.end(),
                        [&](const TopLevelWindow& w) { return w.id == withdrawn.id() && w.visible; });
  }));

  form().RadioButton2->setChecked(true);
  form().Button3->click();
  // Read immediately after Button3, with no wait on the timer: the page fills the list as it
  // opens.
  const auto listed = entries(*form().ListBox1);
  EXPECT_TRUE(contains(listed, "Café – naïve")) << "the page shows the desktop as it is now";
  EXPECT_TRUE(contains(listed, "Café – naïve 日本")) << "the compound text is decoded";
  EXPECT_FALSE(contains(listed, "Corvalen")) << "the program's own windows cannot record themselves";
  EXPECT_FALSE(contains(listed, "Desktop panel")) << "a dock is part of the desktop";
  EXPECT_FALSE(contains(listed, "Hidden editor"));
  EXPECT_FALSE(contains(listed, "Withdrawn editor"));
  EXPECT_FALSE(contains(listed, "")) << "untitled windows are left out";
  // Nothing is selected yet, so Next stays off.
  EXPECT_FALSE(form().Button3->isEnabled());

  TestWindow late(client_, {140, 140, 340, 290}, "Late editor");
  show(late);
  form().Button1->click();
  EXPECT_TRUE(form().Timer2->isActive());
  // Button1 only starts Timer2, so until it fires the list still lacks the new window.
  EXPECT_FALSE(contains(entries(*form().ListBox1), "Late editor")) << "refilled before the half second";
  ASSERT_TRUE(pump_until([&] { return !form().Timer2->isActive(); }));
  EXPECT_TRUE(contains(entries(*form().ListBox1), "Late editor"));

  choose("Café – naïve");
  EXPECT_TRUE(form().Button3->isEnabled());
  form().ListBox1->clearSelection();
  EXPECT_FALSE(form().Button3->isEnabled());
  choose("Late editor");
  emit form().ListBox1->itemDoubleClicked(form().ListBox1->currentItem());
  EXPECT_EQ(form().WizardStep(), 2) << "a double click goes on as Next does";
  ASSERT_TRUE(pump_until([&] { return strip().isVisible() && !form().isVisible(); }));
  // The strip sits at the outer left edge, on the outer bottom, just below the chosen window.
  EXPECT_EQ(strip_position(), (picker::StripPosition{outer(late).left, outer(late).bottom}));
}

TEST_F(WindowPickerTest, TwoWindowsTitledAlikeGiveTheHigherOneWithTheStripUnderIt) {
  TestWindow lower(client_, {50, 60, 350, 260}, "Twin");
  TestWindow higher(client_, {400, 300, 700, 500}, "Twin");
  show(lower);
  show(higher);
  pick("Twin");

  // The window shown later sits above the other in stacking, and that is the one chosen for the
  // shared title.
  ASSERT_EQ(form().TargetWindow, higher.id());
  const ScreenRect rect = outer(higher);
  EXPECT_EQ(captured_rect(), rect);
  EXPECT_EQ(strip_position(), (picker::StripPosition{rect.left, rect.bottom}));
  EXPECT_FALSE(form().Button4->isEnabled());
  EXPECT_TRUE(messages.shown().empty());
}

struct EdgeCase {
  const char* name;
  ScreenRect client_rect;
  // Where the strip lands, from the window's outer rectangle.
  std::function<picker::StripPosition(const ScreenRect&)> expected;
};

class StripAtTheScreenEdges : public WindowPickerTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(StripAtTheScreenEdges, LandsWhereThePlacementRulesPutIt) {
  TestWindow window(client_, {100, 100, 400, 300}, "Edge window");
  show(window);
  // The move goes through the window manager after showing, because the placement given at
  // creation may not be kept.
  move_window(window, GetParam().client_rect.left, GetParam().client_rect.top);
  pick("Edge window");

  const ScreenRect rect = outer(window);
  EXPECT_EQ(captured_rect(), rect);
  const picker::StripPosition expected = GetParam().expected(rect);
  EXPECT_EQ(strip_position(), expected);
  // The follower keeps it there on its next ticks.
  pump_for(300ms);
  EXPECT_EQ(strip_position(), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, StripAtTheScreenEdges,
                         ::testing::Values(EdgeCase{"NearTheBottomGoesAbove",
                                                    {500, 1080 - 230, 800, 1080 - 30},
                                                    [](const ScreenRect& r) {
                                                      EXPECT_GT(r.bottom + 50, 1080)
                                                          << "the window must reach near the bottom";
                                                      return picker::StripPosition{r.left, r.top - 40};
                                                    }},
                                           EdgeCase{"LeftOfTheScreenGoesToLeftZero",
                                                    {-60, 200, 240, 400},
                                                    [](const ScreenRect& r) {
                                                      EXPECT_LT(r.left, 0)
                                                          << "the window must reach past the left edge";
                                                      return picker::StripPosition{0, r.bottom};
                                                    }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowPickerTest, TheTrackerFollowsTheChosenWindowAndTheFramesShowIt) {
  TestWindow window(client_, {100, 120, 300, 270}, "Green window");
  show(window);
  // Solid green, so the last frame can be checked for that colour after the move.
  paint(window, 0x00FF00);
  pick("Green window");
  start_recording();
  const ScreenRect before = captured_rect();
  EXPECT_EQ(tracker.Left(), before.left);
  EXPECT_EQ(tracker.Top(), before.top);

  // A target far from the start shows the tracker moved and did not merely stay where it already
  // was.
  move_window(window, 900, 600);
  const ScreenRect after = outer(window);
  ASSERT_TRUE(pump_until([&] { return tracker.Left() == after.left && tracker.Top() == after.top; }))
      << "tracker at " << tracker.Left() << "," << tracker.Top() << ", window at " << after.left << "," << after.top;
  EXPECT_TRUE(recorder.autoPan);
  EXPECT_EQ(captured_rect(), after);
  EXPECT_EQ(strip_position(), (picker::StripPosition{after.left, after.bottom}));
  // Following pans the recorded area but keeps its size, which was fixed when recording started.
  EXPECT_EQ(tracker.Width(), before.right - before.left) << "the recorded size stays";
  pump_for(500ms);
  stop_recording();

  const int width = before.right - before.left, height = before.bottom - before.top;
  // The probe uses the recorded size, taken from before the move, and sits 10 below the middle to
  // stay inside the window.
  const auto video = video::testing::probe_avi(dir / "temp.avi", width / 2, height / 2 + 10);
  ASSERT_FALSE(video.colours.empty());
  const auto last = video.colours.back();
  // The loose bounds allow for colour lost in compression while still telling green from anything
  // else.
  EXPECT_LT(last[0], 80);
  EXPECT_GT(last[1], 170);
  EXPECT_LT(last[2], 80);
  EXPECT_TRUE(messages.shown().empty());
}

TEST_F(WindowPickerTest, WithoutFollowWindowOnlyTheCaptureRectangleFollows) {
  // Follow is off in the file before the forms exist, and the checkbox is also cleared after the
  // pick, in case activation reloaded it.
  set_follow(false);
  TestWindow window(client_, {100, 120, 300, 270}, "Unfollowed window");
  show(window);
  pick("Unfollowed window");
  form().followwindow->setChecked(false);
  start_recording();
  const ScreenRect before = captured_rect();
  const picker::StripPosition strip_before = strip_position();

  move_window(window, 700, 500);
  const ScreenRect after = outer(window);
  // CaptureRect still follows the window; the pause afterwards gives the tracker and the strip
  // time to move if they were going to.
  ASSERT_TRUE(pump_until([&] { return captured_rect() == after; }));
  pump_for(300ms);
  EXPECT_EQ(tracker.Left(), before.left);
  EXPECT_EQ(tracker.Top(), before.top);
  EXPECT_EQ(strip_position(), strip_before);
  stop_recording();
}

TEST_F(WindowPickerTest, AWindowClosedBeforeNextIsToldAndTheListShowsAgain) {
  TestWindow window(client_, {100, 120, 300, 270}, "Short-lived window");
  show(window);
  open_window_list();
  choose("Short-lived window");
  // The window disappears between the choice and Next, so Next itself must notice it is gone.
  window.destroy();
  form().Button3->click();

  ASSERT_EQ(messages.shown().size(), 1u);
  EXPECT_EQ(messages.shown()[0].text,
            "The window \"Short-lived window\" is no longer there. Choose another window from the list.");
  EXPECT_EQ(messages.shown()[0].caption, "Corvalen");
  EXPECT_EQ(form().WizardStep(), 1);
  EXPECT_FALSE(form().GroupBox3->isHidden());
  EXPECT_FALSE(contains(entries(*form().ListBox1), "Short-lived window"));
  EXPECT_FALSE(form().Button3->isEnabled());
  EXPECT_TRUE(form().Button4->isEnabled());
  // The choice is dropped along with the list entry, leaving nothing for the follower to act on.
  EXPECT_FALSE(form().TargetWindow.has_value());
  pump_for(300ms);
  // After 300 ms the strip is still hidden and no second message has arrived, showing nothing
  // followed the vanished window.
  EXPECT_FALSE(strip().isVisible());
  EXPECT_EQ(messages.shown().size(), 1u) << "the follower has nothing to say";
}

TEST_F(WindowPickerTest, AWindowClosedWhileRecordedIsToldOnceAndTheTrackerStays) {
  TestWindow window(client_, {100, 120, 300, 270}, "Closing window");
  show(window);
  pick("Closing window");
  start_recording();
  const ScreenRect last = captured_rect();
  window.destroy();

  // Closing while recording keeps the area where it was; the recording goes on.
  EXPECT_EQ(the_one_message(),
            "The window \"Closing window\" is no longer there. The recording goes on where the window last was.");
  EXPECT_TRUE(recorder.Recording) << "the user's recording is not stopped";
  EXPECT_EQ(tracker.Left(), last.left);
  EXPECT_EQ(tracker.Top(), last.top);
  EXPECT_EQ(captured_rect(), last);
  EXPECT_EQ(form().WizardStep(), 2);
  stop_recording();
}

TEST_F(WindowPickerTest, AWindowClosedBeforeRecordIsToldOnceAndTheListShowsAgain) {
  TestWindow window(client_, {100, 120, 300, 270}, "Vanishing window");
  show(window);
  pick("Vanishing window");
  // Closing after the pick but before Record sends the wizard back to the list.
  window.destroy();

  EXPECT_EQ(the_one_message(),
            "The window \"Vanishing window\" is no longer there. Choose another window from the list.");
  EXPECT_EQ(form().WizardStep(), 1);
  EXPECT_FALSE(strip().isVisible());
  EXPECT_TRUE(form().isVisible());
  EXPECT_FALSE(form().GroupBox3->isHidden());
  EXPECT_FALSE(contains(entries(*form().ListBox1), "Vanishing window"));
}

TEST_F(WindowPickerTest, InAreaModeTheTrackerFollowsTheFrameWhateverFollowWindowSays) {
  set_follow(false);
  // Radio button 2 is never checked here, so Next opens the area frame.
  form().Button3->click();  // area mode: the frame shows
  ASSERT_TRUE(pump_until([&] { return strip().isVisible() && !form().isVisible(); }));
  form().followwindow->setChecked(false);
  const QRect frame = strip().frameGeometry();
  // Sets the capture rectangle 10 in from the frame's left and 35 down from its top. The tracker
  // check below expects exactly these offsets from wherever the frame ends up.
  form().CaptureRect = {frame.left() + 10, frame.top() + 35, frame.right() - 9, frame.bottom() - 44};
  start_recording();

  // The frame starts at x 0 or more, and (600, 400) lies well away from it, which the check
  // against the first left plus 100 relies on.
  strip().move(600, 400);
  ASSERT_TRUE(pump_until([&] { return strip().frameGeometry().topLeft() != frame.topLeft(); }));
  // The window manager may still adjust the frame: the tracker goes wherever it ends up.
  const auto tracker_in_hole = [&] {
    const QPoint now = strip().frameGeometry().topLeft();
    return tracker.Left() == now.x() + 10 && tracker.Top() == now.y() + 35;
  };
  // The result is not checked here. The check after the 300 ms pause is the one that must hold
  // once the frame has settled.
  pump_until(tracker_in_hole);
  pump_for(300ms);
  EXPECT_TRUE(tracker_in_hole()) << "tracker at " << tracker.Left() << "," << tracker.Top() << ", frame at "
                                 << strip().frameGeometry().x() << "," << strip().frameGeometry().y();
  EXPECT_GT(tracker.Left(), frame.left() + 100) << "the tracker left the first place of the frame";
  stop_recording();
}

}  // namespace
}  // namespace corvalen::app
