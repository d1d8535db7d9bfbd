// The recording-area window's states: what Record, Pause, Stop and closing do
// to the window and what they ask of the recording control.
#include <utility>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include "area/record_area.h"
#include "area/recording_control.h"

namespace corvalen::area {
namespace {

// Remembers what the window asked for; the main window is a plain widget.
class SpyControl : public RecordingControl {
public:
  // Counts each check so a test can tell that Record asked exactly once, even when the start is
  // refused.
  bool CheckRecordStart() override {
    ++checks;
    return allow_start;
  }
  void StartRecord() override { calls.push_back("StartRecord"); }
  void PauseRecord() override { calls.push_back("PauseRecord"); }
  // Records whether the main window was already visible when Stop arrived. An expected plain
  // "StopRecord" therefore proves the recording was stopped before the main window was shown.
  void StopRecord() override { calls.push_back(main.isVisible() ? "StopRecord (main shown)" : "StopRecord"); }
  void wizardnext(bool forward, bool stay) override {
    calls.push_back(std::string("wizardnext(") + (forward ? "forward" : "back") + (stay ? ", stay)" : ")"));
  }
  QWidget& main_window() override { return main; }

  bool allow_start = true;
  int checks = 0;
  std::vector<std::string> calls;
  QWidget main;
};

class RecordAreaTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "area_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);  // lives for the whole run
  }

  // As the wizard leaves it at step 1: the window shown, the main one hidden.
  void SetUp() override {
    control.main.show();
    form.SetBorderStyle(TForm5::BorderStyle::Single);
    form.setGeometry(100, 50, 290, 265);
    form.show();
  }

  // The strip form used in window mode: no border, 35 pixels high, with WindowMode set.
  void enter_window_mode() {
    form.SetBorderStyle(TForm5::BorderStyle::None);
    form.SetHeight(35);
    form.WindowMode = true;
  }

  // What the frame's windows cover on the screen, and whether any of them shows.
  QRegion frame_windows() const {
    // The union of the frame window and each visible edge window, so a test can compare what is
    // covered with the frame minus its hole.
    QRegion covered = form.isVisible() ? QRegion(form.geometry()) : QRegion();
    for (const QWidget* edge : form.Edges()) {
      if (edge->isVisible()) covered += edge->geometry();
    }
    return covered;
  }
  bool edges_shown() const {
    for (const QWidget* edge : form.Edges()) {
      if (edge->isVisible()) return true;
    }
    return false;
  }

  // Uses isHidden, which reflects an explicit hide, so the answer does not depend on whether the
  // form itself is showing.
  bool labels_visible() const {
    for (const QLabel* label : {form.Label1, form.Label2, form.Label3, form.Label4}) {
      if (label->isHidden()) return false;
    }
    return true;
  }

  SpyControl control;
  TForm5 form{control};
};

// QRect(100,50,290,265) ends at 390,315. The capture is 10 pixels in from the left and right, 35
// down from the top and 45 up from the bottom. That gives {110,85,380,270}: 270 wide, 185 high,
// leaving out the hole's top 5 rows (the hole starts at 80).
TEST(AreaCaptureRect, LeavesOutTheFrameAndTheHolesTopRows) {
  const ScreenRect capture = AreaCaptureRect(QRect(100, 50, 290, 265));
  EXPECT_EQ(capture, (ScreenRect{110, 85, 380, 270}));
  EXPECT_EQ(width_of(capture), 270);
  EXPECT_EQ(height_of(capture), 185);
}

// 20 minus the two 10-pixel sides leaves zero width, and 80 minus 35 and 45 leaves zero height.
// One pixel more each way gives a 1×1 capture.
TEST(AreaCaptureRect, EmptyForAFrameTooSmallToHaveAHole) {
  const auto has_area = [](const ScreenRect& r) { return width_of(r) > 0 && height_of(r) > 0; };
  EXPECT_FALSE(has_area(AreaCaptureRect(QRect(0, 0, 20, 265))));
  EXPECT_FALSE(has_area(AreaCaptureRect(QRect(0, 0, 290, 80))));
  EXPECT_TRUE(has_area(AreaCaptureRect(QRect(0, 0, 21, 81))));
}

// The conversion adds width and height to the corner, giving exclusive edges: 100+290=390 and
// 50+265=315. Converting back gives the same QRect.
TEST(AreaCaptureRect, WidgetRectanglesConvertBothWays) {
  const QRect widget(100, 50, 290, 265);
  EXPECT_EQ(to_screen_rect(widget), (ScreenRect{100, 50, 390, 315}));
  EXPECT_EQ(to_qrect(to_screen_rect(widget)), widget);
}

struct PlaceCase {
  const char* name;
  ScreenRect frame;
  ScreenRect expected;
};

// A frame only partly off the screen is shifted, never resized. For example, a bottom at 1265
// moves up by 185 to end at 1080. A frame larger than the screen only gets its top-left corner put
// at 0,0.
TEST(FrameGeometry, ShownFramesLieWhollyOnTheScreen) {
  const ScreenSize screen{1920, 1080};
  const std::vector<PlaceCase> cases = {
      {"already on the screen", {100, 50, 390, 315}, {100, 50, 390, 315}},
      {"caption above the top edge", {308, -19, 598, 246}, {308, 0, 598, 265}},
      {"buttons below the bottom edge", {600, 1000, 890, 1265}, {600, 815, 890, 1080}},
      {"past the right and left edges", {1800, 10, 2090, 275}, {1630, 10, 1920, 275}},
      {"left of the screen", {-50, 10, 240, 275}, {0, 10, 290, 275}},
      {"larger than the screen keeps its corner on it", {-10, -10, 2000, 1200}, {0, 0, 2010, 1210}},
  };
  for (const PlaceCase& c : cases) EXPECT_EQ(KeepOnScreen(c.frame, screen), c.expected) << c.name;
}

// A drag is clamped more loosely than a placement. Far right, the left edge stops at 1920-60=1860.
// Far left, the right edge stops at 60. The top never goes above 0, and far down it stops at
// 1080-30=1050, so part of the band stays under the pointer's reach.
TEST(FrameGeometry, ADragKeepsTheBandReachable) {
  const ScreenSize screen{1920, 1080};
  const std::vector<PlaceCase> cases = {
      {"inside stays", {100, 50, 390, 315}, {100, 50, 390, 315}},
      {"thrown far right", {2200, 585, 2490, 850}, {1860, 585, 2150, 850}},
      {"thrown far left", {-900, 585, -610, 850}, {-230, 585, 60, 850}},
      {"band above the top", {100, -40, 390, 225}, {100, 0, 390, 265}},
      {"thrown below the bottom", {100, 1500, 390, 1765}, {100, 1050, 390, 1315}},
  };
  for (const PlaceCase& c : cases) EXPECT_EQ(ClampDrag(c.frame, screen), c.expected) << c.name;
}

// A monitor right of the first, whose corner is not the desktop's: the frame
// stays on it rather than being pulled back onto the first monitor.
TEST(FrameGeometry, OnAMonitorBesideTheFirstTheFrameStaysOnThatMonitor) {
  // Both functions take the monitor's own rectangle, so they clamp to its left edge at 1920 and
  // top at 200 rather than to 0,0. The dragged far-right case stops at 3200-60=3140.
  const ScreenRect second{1920, 200, 3200, 1224};
  const std::vector<PlaceCase> keep_cases = {
      {"inside stays", {2000, 300, 2290, 565}, {2000, 300, 2290, 565}},
      {"past its right edge", {3100, 300, 3390, 565}, {2910, 300, 3200, 565}},
      {"above its top", {2000, 100, 2290, 365}, {2000, 200, 2290, 465}},
      {"reaching back over the first", {1800, 300, 2090, 565}, {1920, 300, 2210, 565}},
  };
  for (const PlaceCase& c : keep_cases) EXPECT_EQ(KeepOnScreen(c.frame, second), c.expected) << c.name;
  const std::vector<PlaceCase> drag_cases = {
      {"dragged onto it stays", {2600, 700, 2890, 965}, {2600, 700, 2890, 965}},
      {"thrown far right", {3500, 700, 3790, 965}, {3140, 700, 3430, 965}},
      {"band above its top", {2600, 150, 2890, 415}, {2600, 200, 2890, 465}},
  };
  for (const PlaceCase& c : drag_cases) EXPECT_EQ(ClampDrag(c.frame, second), c.expected) << c.name;
}

// The capture agrees with AreaCaptureRect for the same frame. The hole is in frame-local pixels:
// {10,30,280,220}, i.e. 270×190.
TEST(FrameGeometry, CaptureAndHoleAgree) {
  EXPECT_EQ(CaptureRectOfFrame({100, 50, 390, 315}), (ScreenRect{110, 85, 380, 270}));
  EXPECT_EQ(HoleInFrame(290, 265), (ScreenRect{10, 30, 280, 220}));
}

// At each width the four labels must stack without overlapping and end inside the frame. Each must
// be tall enough for its wrapped text, as heightForWidth reports, and end above Panel1.
TEST_F(RecordAreaTest, EveryInstructionFitsTheWindowAtAnyWidth) {
  form.SetBorderStyle(TForm5::BorderStyle::Sizeable);
  for (const int width_px : {kFrameWidth, 200, 600}) {
    form.resize(width_px, kFrameHeight);
    int below_last = 0;
    for (const QLabel* label : {form.Label1, form.Label2, form.Label3, form.Label4}) {
      const QRect place = label->geometry();
      EXPECT_GE(place.top(), below_last) << label->text().toStdString() << " overlaps the one above";
      EXPECT_LE(place.right(), width_px - 1) << label->text().toStdString() << " at width " << width_px;
      EXPECT_LE(label->heightForWidth(place.width()), place.height())
          << label->text().toStdString() << " is cut off at width " << width_px;
      EXPECT_LT(place.bottom(), form.Panel1->geometry().top());
      below_last = place.bottom() + 1;
    }
  }
}

// The exact texts are checked, including the space before each full stop and the double space
// before "Finish".
TEST_F(RecordAreaTest, InstructionsAreSpelledRight) {
  EXPECT_EQ(form.Label2->text(), "2 .  Adjust Size by stretching the lower left hand corner.");
  EXPECT_EQ(form.Label4->text(), "4 .  Press the Stop Button to  Finish.");
}

// The grip at (40,10) is in the band. held_at is its offset from the frame's outer corner, so any
// window decoration above the client area is counted. The pointer is thrown 300 pixels past the
// screen's right edge. The frame ends with kReachableBandWidth pixels left on the screen, and the
// grip stays at the pointer's height.
TEST_F(RecordAreaTest, AFastDragByTheBandLeavesTheBandOnTheScreen) {
  form.Button1->click();
  const QRect screen = form.screen()->geometry();
  const QPointF grip(40, 10);
  const QPoint held_at = form.mapToGlobal(grip).toPoint() - form.pos();
  QMouseEvent press(QEvent::MouseButtonPress, grip, form.mapToGlobal(grip), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(&form, &press);
  const QPointF far_away(screen.width() + 300, screen.height() / 2);
  QMouseEvent move(QEvent::MouseMove, form.mapFromGlobal(far_away), far_away, Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&form, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, form.mapFromGlobal(far_away), far_away, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(&form, &release);
  EXPECT_EQ(form.pos().x(), screen.width() - kReachableBandWidth);
  EXPECT_EQ(form.pos().y(), screen.height() / 2 - held_at.y()) << "the band stays where the pointer holds it";
}

// In area mode Record keeps the outer bounds but cuts out the 270×190 hole at (110,80). The
// remaining cover must be exactly the frame minus that hole. Every button must lie in the bottom
// 45 rows (270 to 315).
TEST_F(RecordAreaTest, RecordInAreaModeCutsTheFrameAndHidesTheInstructions) {
  form.setWindowTitle("Record Area");
  form.Button1->click();
  EXPECT_EQ(control.calls, std::vector<std::string>{"StartRecord"});
  EXPECT_EQ(form.borderStyle(), TForm5::BorderStyle::ToolWindow);
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(form.OuterBounds(), QRect(100, 50, 290, 265));
  // No window lies over the hole, whatever the desktop does with shapes.
  const QRegion hole(110, 80, 270, 190);
  EXPECT_EQ(frame_windows(), QRegion(100, 50, 290, 265).subtracted(hole));
  for (const QPushButton* button : {form.Button1, form.Button2, form.Button3}) {
    EXPECT_TRUE(button->isVisible());
    const QRect on_screen(button->mapToGlobal(QPoint(0, 0)), button->size());
    EXPECT_FALSE(QRegion(on_screen).intersects(hole)) << button->text().toStdString();
    EXPECT_TRUE(QRect(100, 270, 290, 45).contains(on_screen)) << button->text().toStdString();
  }
  EXPECT_FALSE(form.Label1->isVisible());
  EXPECT_EQ(form.StatusText, "Status:  Recording");
  EXPECT_TRUE(form.Timer1->isActive());
  EXPECT_EQ(form.Timer1->interval(), 1000);
  EXPECT_FALSE(form.Button1->isEnabled());
  EXPECT_TRUE(form.Button2->isEnabled());
  EXPECT_TRUE(form.Button3->isEnabled());
  // The first tick empties the wizard's caption, the second shows the status.
  form.Timer1Timer();
  EXPECT_EQ(form.windowTitle(), "");
  form.Timer1Timer();
  EXPECT_EQ(form.windowTitle(), "Status:  Recording");
}

// In window mode Record leaves the border, height and labels alone and shows no edges. Panel1
// fills the strip below its top row, and with no status text the title stays empty through two
// ticks.
TEST_F(RecordAreaTest, RecordInWindowModeChangesNoBorderLabelRegionOrStatus) {
  enter_window_mode();
  const bool labels_before = labels_visible();
  form.setWindowTitle("Record Area");
  form.Button1->click();
  EXPECT_EQ(control.calls, std::vector<std::string>{"StartRecord"});
  EXPECT_EQ(form.borderStyle(), TForm5::BorderStyle::None);
  EXPECT_EQ(form.height(), 35);
  EXPECT_EQ(labels_visible(), labels_before);
  EXPECT_FALSE(edges_shown());
  EXPECT_EQ(form.Panel1->geometry(), QRect(0, 1, 290, 34)) << "the strip shows its buttons only";
  EXPECT_EQ(form.StatusText, "");
  EXPECT_TRUE(form.Button3->isEnabled());
  form.Timer1Timer();
  form.Timer1Timer();
  EXPECT_EQ(form.windowTitle(), "");
}

// A refused check must leave the frame uncut, Record enabled, Stop disabled and the timer idle.
TEST_F(RecordAreaTest, ARefusedStartChangesNothing) {
  control.allow_start = false;
  form.Button1->click();
  EXPECT_EQ(control.checks, 1);
  EXPECT_TRUE(control.calls.empty());
  EXPECT_EQ(form.borderStyle(), TForm5::BorderStyle::Single);
  EXPECT_EQ(frame_windows(), QRegion(100, 50, 290, 265));
  EXPECT_TRUE(form.Button1->isEnabled());
  EXPECT_FALSE(form.Button3->isEnabled());
  EXPECT_FALSE(form.Timer1->isActive());
}

// Pause and UnPause both call PauseRecord. Only the caption and the status tell the two states
// apart.
TEST_F(RecordAreaTest, PauseTwiceTogglesCaptionAndStatusBack) {
  form.Button1->click();
  form.Button2->click();
  EXPECT_EQ(form.Button2->text(), "UnPause");
  EXPECT_EQ(form.StatusText, "Status:  Paused");
  form.Button2->click();
  EXPECT_EQ(form.Button2->text(), "Pause");
  EXPECT_EQ(form.StatusText, "Status:  Recording");
  EXPECT_EQ(control.calls, (std::vector<std::string>{"StartRecord", "PauseRecord", "PauseRecord"}));
}

// Stop and a close while recording end the same way: the recording stopped
// before the main window shows, the window hidden, the wizard on to Save
// Options (two steps in area mode, one in window mode).
struct EndCase {
  const char* name;
  bool window_mode;
  bool by_close;
  std::vector<std::string> calls;
};

class RecordAreaEndTest : public RecordAreaTest, public ::testing::WithParamInterface<EndCase> {};

// The main window is hidden before ending, so any show of it comes from the end itself. The
// expected plain "StopRecord" entry proves the stop came first. Afterwards Pause reads "Pause"
// again and only Record is enabled.
TEST_P(RecordAreaEndTest, StopsDuringAPauseAndReadsPauseAgain) {
  const EndCase& c = GetParam();
  if (c.window_mode) enter_window_mode();
  form.Button1->click();
  form.Button2->click();  // paused
  control.main.hide();
  if (c.by_close) {
    form.close();
  } else {
    form.Button3->click();
  }
  EXPECT_EQ(control.calls, c.calls);
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(control.main.isVisible());
  EXPECT_FALSE(form.Timer1->isActive());
  EXPECT_TRUE(form.Button1->isEnabled());
  EXPECT_FALSE(form.Button2->isEnabled());
  EXPECT_EQ(form.Button2->text(), "Pause");
  EXPECT_FALSE(form.Button3->isEnabled());
}

// Area mode moves the wizard forward twice to reach Save Options; window mode moves it once.
const std::vector<std::string> kAreaEnd = {"StartRecord", "PauseRecord", "StopRecord", "wizardnext(forward)",
                                           "wizardnext(forward)"};
const std::vector<std::string> kWindowEnd = {"StartRecord", "PauseRecord", "StopRecord", "wizardnext(forward)"};

// The final lambda names each instance after its name field, so a failure shows which end case
// broke.
INSTANTIATE_TEST_SUITE_P(Ends, RecordAreaEndTest,
                         ::testing::Values(EndCase{"StopArea", false, false, kAreaEnd},
                                           EndCase{"CloseArea", false, true, kAreaEnd},
                                           EndCase{"StopWindow", true, false, kWindowEnd},
                                           EndCase{"CloseWindow", true, true, kWindowEnd}),
                         [](const auto& info) { return std::string(info.param.name); });

// Closing before any Record only steps the wizard back. It must not stop anything, and the main
// window shows again.
TEST_F(RecordAreaTest, CloseBeforeRecordStepsTheWizardBack) {
  control.main.hide();
  form.close();
  EXPECT_EQ(control.calls, std::vector<std::string>{"wizardnext(back)"});
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(control.main.isVisible());
}

// After Stop the edge windows hide with the frame. Shown again at wizard step 0, the frame must be
// whole at its old place, with the labels back and Panel1 a child of the form at y=231 (265-34). A
// new Record must cut it again.
TEST_F(RecordAreaTest, TheNextAreaRecordingStartsWholeAndCutsAgain) {
  form.Button1->click();
  form.Button3->click();
  EXPECT_FALSE(edges_shown()) << "the frame's edges went with it";
  form.SetBorderStyle(TForm5::BorderStyle::Sizeable);  // wizard step 0
  form.show();
  EXPECT_EQ(form.geometry(), QRect(100, 50, 290, 265));
  EXPECT_EQ(frame_windows(), QRegion(100, 50, 290, 265));
  EXPECT_TRUE(labels_visible());
  EXPECT_EQ(form.Panel1->parentWidget(), &form);
  EXPECT_EQ(form.Panel1->geometry(), QRect(0, 231, 290, 34));
  form.Button1->click();
  EXPECT_TRUE(edges_shown());
  EXPECT_FALSE(form.Label1->isVisible());
}

// The edges go along with a drag by the band, so the hole keeps its size
// and stays clear wherever the frame is taken.
TEST_F(RecordAreaTest, ADragDuringARecordingTakesTheWholeFrameAlong) {
  // A press at (150,10) in the band, dragged by (-40,+30), moves the outer bounds from (100,50) to
  // (60,80). The hole moves with it to (70,110). The capture becomes {70,115,340,300}: 5 rows
  // below the hole's top, and 45 above the frame's new bottom at 345.
  form.Button1->click();
  const QPoint held_at(150, 10);
  const QPointF press_at = form.mapToGlobal(held_at);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(held_at), press_at, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(&form, &press);
  const QPointF to = press_at + QPointF(-40, 30);
  QMouseEvent drag(QEvent::MouseMove, form.mapFromGlobal(to), to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &drag);
  QMouseEvent release(QEvent::MouseButtonRelease, form.mapFromGlobal(to), to, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(&form, &release);
  EXPECT_EQ(form.OuterBounds(), QRect(60, 80, 290, 265));
  EXPECT_EQ(frame_windows(), QRegion(60, 80, 290, 265).subtracted(QRegion(70, 110, 270, 190)));
  EXPECT_EQ(form.CaptureRectOnScreen(), (ScreenRect{70, 115, 340, 300}));
}

// The window manager would place these itself, or keep the strip from
// being 35 pixels high: they bypass it.
TEST_F(RecordAreaTest, TheFrameAndTheStripAreLeftWhereTheProgramPutsThem) {
  // Both the frame and each edge must carry the bypass hint while recording. The hint must remain
  // after Stop and a switch to window mode, where the strip must still be exactly 35 pixels high.
  form.Button1->click();
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
  for (const QWidget* edge : form.Edges()) EXPECT_TRUE(edge->windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
  form.Button3->click();
  enter_window_mode();
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
  EXPECT_EQ(form.height(), 35);
}

}  // namespace
}  // namespace corvalen::area
