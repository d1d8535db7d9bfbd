// The live figures on the recording frame: their text, and where and when
// they show.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPushButton>

#include <gtest/gtest.h>

#include "area/level_meter.h"
#include "area/live_status.h"
#include "area/record_area.h"
#include "area/recording_control.h"
#include "testing/gui_wait.h"

namespace corvalen::area {
namespace {

// One row of the figures_text table. The figures are read in field order as elapsed milliseconds,
// frames, dropped frames, bytes written and an optional room left in milliseconds. The row also
// holds the exact text expected.
struct TextCase {
  LiveFigures figures;
  const char* text;
};

class FiguresText : public ::testing::TestWithParam<TextCase> {};

// The text must match in full, including the three spaces between the clock and the size and the
// line break before the frame counts.
TEST_P(FiguresText, ShowsTimeSizeAndFrames) {
  EXPECT_EQ(figures_text(GetParam().figures).toStdString(), GetParam().text);
}

// Seconds are truncated, not rounded: 59'999 ms shows 0:59. Minutes do not roll into hours:
// 3'600'000 ms shows 60:00. Sizes step by 1024, so 1023 stays in bytes, 2048 is 2 KB, 1'572'864 is
// 1.5 MB and 3'221'225'472 is 3.00 GB. A room of 754'000 ms (754 s) is added to the first line as
// 12:34.
INSTANTIATE_TEST_SUITE_P(
    Table, FiguresText,
    ::testing::Values(TextCase{{0, 0, 0, 0}, "0:00   0 bytes\n0 frames, 0 dropped"},
                      TextCase{{59'999, 599, 1, 1023}, "0:59   1023 bytes\n599 frames, 1 dropped"},
                      TextCase{{61'000, 610, 0, 2048}, "1:01   2 KB\n610 frames, 0 dropped"},
                      TextCase{{3'600'000, 36000, 12, 1'572'864}, "60:00   1.5 MB\n36000 frames, 12 dropped"},
                      TextCase{{1000, 10, 0, 3'221'225'472ull}, "0:01   3.00 GB\n10 frames, 0 dropped"},
                      TextCase{{61'000, 610, 0, 2048, 754'000},
                               "1:01   2 KB   room for 12:34\n610 frames, 0 dropped"}));

// A RoomBefore holds the free bytes and an optional duration. With no duration the bytes show in
// 1024-based units: 13'207'024'435 / 1'073'741'824 gives 12.30 GB. With a duration, the duration
// alone is shown: 5'400'000 ms is 90:00 and 59'000 ms is 0:59.
TEST(RoomText, SaysHowLongTheRoomLastsOrHowMuchThereIs) {
  struct Case {
    RoomBefore room;
    const char* text;
  };
  const Case cases[] = {
      {{13'207'024'435ull, std::nullopt}, "12.30 GB free"},
      {{1'000'000'000, 5'400'000}, "room for about 90:00"},
      {{1'000'000, 59'000}, "room for about 0:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(room_text(c.room).toStdString(), c.text);
}

// Record and Stop go nowhere; the figures come from the test.
class QuietControl : public RecordingControl {
public:
  // Always allowing the start lets every Record click go on to the recording state without a real
  // recorder.
  bool CheckRecordStart() override { return true; }
  void StartRecord() override {}
  void PauseRecord() override {}
  void StopRecord() override {}
  void wizardnext(bool, bool) override {}
  // The main window is a plain widget owned by the control, so the frame has something to show and
  // hide.
  QWidget& main_window() override { return main; }
  QWidget main;
};

class LiveStatusTest : public ::testing::Test {
protected:
  // The application is made once for all suites and never deleted. argc and argv are static
  // because QApplication keeps referring to them for as long as it lives.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "area_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);  // lives for the whole run
  }

  // The Figures widget reads `figures` through this lambda on every refresh, so a test changes
  // what shows just by assigning it. An empty value stands for no recording.
  void SetUp() override {
    form.Figures->set_source([this] { return figures; });
    form.setGeometry(100, 50, 290, 265);
    form.show();
  }

  QuietControl control;
  // Members are built in declaration order, so `control` exists before the form that is given it,
  // and it is destroyed after the form.
  TForm5 form{control};
  std::optional<LiveFigures> figures;
};

// Before Record there is nothing to show. After Record, 12'500 ms and 4096 bytes read as 0:12 and
// 4 KB. The label must sit in the drag band's top rows, to the right of x=100 and inside the
// frame.
TEST_F(LiveStatusTest, AnAreaFrameShowsTheFiguresInItsDragBandBesideTheStatus) {
  form.Figures->refresh();
  EXPECT_FALSE(form.Figures->isVisible()) << "nothing to show before a recording";
  form.Button1->click();
  figures = LiveFigures{12'500, 125, 2, 4096};
  form.Figures->refresh();
  ASSERT_TRUE(form.Figures->isVisible());
  EXPECT_EQ(form.Figures->text(), "0:12   4 KB\n125 frames, 2 dropped");
  const QRect place = form.Figures->geometry();
  EXPECT_EQ(place.top(), 0);
  EXPECT_LE(place.bottom(), kDragBandHeight - 1) << "it stays out of the hole";
  EXPECT_GE(place.left(), 100) << "the blinking status keeps the band's left part";
  EXPECT_LE(place.right(), form.width() - 1);
  // The label ignores the mouse, so a press on it still reaches the frame and drags it.
  EXPECT_TRUE(form.Figures->testAttribute(Qt::WA_TransparentForMouseEvents)) << "the band still drags the frame";

  // Resetting the source to empty stands for Stop, and the label hides again.
  figures.reset();  // stopped
  form.Figures->refresh();
  EXPECT_FALSE(form.Figures->isVisible());
}

// A long room (303'247'000 ms) makes the first line too wide for a 290-pixel band. The fitted text
// must still begin with the clock (0:07 from 7'000 ms), and each of its two lines must fit the
// label's width.
TEST_F(LiveStatusTest, ABandTooNarrowForTheFiguresGivesUpTheRoomBeforeTheClock) {
  form.Button1->click();
  figures = LiveFigures{7'000, 16, 0, 1'468'006};
  figures->room_left_ms = 303'247'000;
  form.Figures->refresh();
  ASSERT_TRUE(form.Figures->isVisible());
  const QStringList lines = form.Figures->fitted_text().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("0:07"))) << lines[0].toStdString();
  for (const QString& line : lines) {
    EXPECT_LE(form.Figures->fontMetrics().horizontalAdvance(line), form.Figures->width()) << line.toStdString();
  }
}

// Before Record and after Stop the band tells the room for the next
// recording; while recording, the figures take its place.
TEST_F(LiveStatusTest, TheRoomShowsBeforeAndAfterARecording) {
  // Before Record the room source alone fills the label: 754'000 ms reads as 12:34. The label must
  // end above Panel1, where the buttons are. Once figures come they replace the room, and the room
  // returns as soon as the figures are reset.
  form.Figures->set_room_source([] { return RoomBefore{1'000'000'000, 754'000}; });
  form.Figures->refresh();
  ASSERT_TRUE(form.Figures->isVisible());
  EXPECT_EQ(form.Figures->text(), "room for about 12:34");
  EXPECT_LE(form.Figures->geometry().bottom(), form.Panel1->geometry().top() - 1) << "it covers the buttons";
  EXPECT_GE(form.Figures->geometry().left(), 0);
  EXPECT_LE(form.Figures->geometry().right(), form.width() - 1);
  form.Button1->click();
  figures = LiveFigures{1000, 10, 0, 100};
  form.Figures->refresh();
  EXPECT_EQ(form.Figures->text(), "0:01   100 bytes\n10 frames, 0 dropped");
  figures.reset();
  form.Figures->refresh();
  EXPECT_EQ(form.Figures->text(), "room for about 12:34");
}

// In window mode the frame is a borderless 35-pixel strip, and the first line is prefixed with the
// state. 125'000 ms is 2:05 and 5'000'000 bytes is about 4.77 MiB, shown as 4.8 MB. The label lies
// right of Button3 and reaches the strip's bottom row; after Button2 the prefix reads Paused.
TEST_F(LiveStatusTest, AWindowModeStripShowsThemRightOfTheButtons) {
  form.SetBorderStyle(TForm5::BorderStyle::None);
  form.setGeometry(100, 50, 600, 35);
  form.WindowMode = true;
  form.Button1->click();
  figures = LiveFigures{125'000, 1250, 0, 5'000'000};
  form.Figures->refresh();
  ASSERT_TRUE(form.Figures->isVisible());
  EXPECT_EQ(form.Figures->text(), "Recording   2:05   4.8 MB\n1250 frames, 0 dropped");
  const QRect place = form.Figures->geometry();
  EXPECT_GT(place.left(), form.Button3->geometry().right());
  EXPECT_EQ(place.bottom(), form.height() - 1);
  EXPECT_GE(place.top(), 0);
  form.Button2->click();
  form.Figures->refresh();
  EXPECT_EQ(form.Figures->text(), "Paused   2:05   4.8 MB\n1250 frames, 0 dropped");
}

// A strip as wide as it asks for shows the longest figures whole, in the
// strip's own dark text, not the pale text of the disabled Record button.
TEST_F(LiveStatusTest, AStripOfTheWidthItNeedsShowsTheFiguresWholeAndReadable) {
  // The strip is sized to strip_width() and then given the largest figures: 59:59, six-digit frame
  // counts, 999'000'000 bytes and a room of 59:59. The full text's bounding box must still fit the
  // label.
  form.SetBorderStyle(TForm5::BorderStyle::None);
  form.setGeometry(100, 50, 290, 35);
  form.WindowMode = true;
  form.SetWidth(form.Figures->strip_width());
  form.Button1->click();
  figures = LiveFigures{3'599'000, 999'999, 99'999, 999'000'000, 3'599'000};
  form.Figures->refresh();
  const QRect needed = form.Figures->fontMetrics().boundingRect(QRect(), 0, form.Figures->text());
  EXPECT_LE(needed.width(), form.Figures->width()) << form.Figures->text().toStdString();
  EXPECT_LE(needed.height(), form.Figures->height());
  QImage shown(form.Figures->size(), QImage::Format_RGB32);
  // Only DrawChildren is passed, without the background flag, so any dark pixel comes from the
  // label's own painting and not from the Record button behind it.
  shown.fill(Qt::white);  // only what it paints itself counts
  form.Figures->render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
  int darkest = 255;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) darkest = std::min(darkest, qGray(shown.pixel(x, y)));
  }
  EXPECT_LT(darkest, 80) << "the figures are drawn in a pale colour";
}

// The sound's meter never covers the figures: a wide band or strip shows it
// beside their last line; one too narrow for both leaves it out.
TEST_F(LiveStatusTest, TheLevelMeterShowsBesideTheFiguresOnlyWhereItLeavesThemWhole) {
  // Each case builds a new frame, so a layout from one width cannot carry into the next.
  struct Case {
    bool window_mode;  // a strip right of the buttons, else the area's band
    int width;
    bool meter_shows;
  };
  // A 600-pixel band and a 700-pixel strip leave room for the meter. A 220-pixel band does not,
  // and the meter must then be hidden.
  const Case cases[] = {{false, 600, true}, {false, 220, false}, {true, 700, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    TForm5 frame{control};
    if (c.window_mode) {
      frame.SetBorderStyle(TForm5::BorderStyle::None);
      frame.WindowMode = true;
    }
    frame.setGeometry(100, 50, c.width, c.window_mode ? 35 : 265);
    if (c.window_mode) frame.SetWidth(c.width);
    frame.show();
    frame.Button1->click();
    // The figures here include a room of 61'312'000 ms, so the first line is long. The level
    // source returns a steady -6/-9 with no clipping.
    frame.Figures->set_source([] { return LiveFigures{58'000, 2586, 1, 70'000'000, 61'312'000}; });
    frame.Figures->set_level_source([] { return MeterLevel{-6, -9, false}; });
    frame.Figures->refresh();
    ASSERT_TRUE(frame.Figures->isVisible());
    const LevelMeter& meter = *frame.Figures->meter();
    EXPECT_EQ(meter.isVisible(), c.meter_shows);
    if (!meter.isVisible()) continue;
    // What the figures paint alone, on black and on white, so that text of
    // either colour shows: none of it may fall where the meter is.
    for (const QColor paper : {QColor(Qt::black), QColor(Qt::white)}) {
      QImage shown(frame.Figures->size(), QImage::Format_RGB32);
      shown.fill(paper);
      // Passing no render flags draws neither the background nor child widgets, so the meter
      // itself is left out and only text drawn by the figures can appear.
      frame.Figures->render(&shown, QPoint(), QRegion(), {});
      // The meter's place is widened by 2 pixels on each side and clipped to the image. Every
      // pixel there must still be the bare paper colour.
      const QRect under = meter.geometry().adjusted(-2, 0, 2, 0) & shown.rect();
      for (int y = under.top(); y <= under.bottom(); ++y) {
        for (int x = under.left(); x <= under.right(); ++x) {
          ASSERT_EQ(shown.pixel(x, y), paper.rgb()) << "text under the meter at " << x << "," << y;
        }
      }
    }
  }
}

// There is no explicit refresh here. The label's own timer must pick up the figures within two
// seconds, and hiding the frame must empty its text.
TEST_F(LiveStatusTest, ItReadsItsSourceOnItsOwnTimerWhileTheFrameShows) {
  form.Button1->click();
  figures = LiveFigures{1000, 10, 0, 100};
  QApplication::processEvents();
  corvalen::testing::pump_until([&] { return !form.Figures->text().isEmpty(); }, std::chrono::seconds(2));
  EXPECT_EQ(form.Figures->text(), "0:01   100 bytes\n10 frames, 0 dropped");
  form.hide();
  EXPECT_TRUE(form.Figures->text().isEmpty()) << "hidden with its frame";
}

}  // namespace
}  // namespace corvalen::area
