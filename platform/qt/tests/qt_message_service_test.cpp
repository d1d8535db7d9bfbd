// Message boxes on the test X server: above every window, and while a
// recording runs, beside what it records rather than over it, without
// holding the recording up.
#include <chrono>
#include <optional>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/qt/qt_gui_steps.h"
#include "platform/qt/qt_message_service.h"
#include "platform/qt/x11_sync.h"
#include "testing/gui_wait.h"

namespace corvalen {
namespace {

using namespace std::chrono_literals;

struct PlaceCase {
  const char* name;
  ScreenRect clear;
  std::optional<ScreenRect> expected;
};

TEST(PlaceOutsideTest, PutsTheBoxOnTheSideWithTheMostRoom) {
  const ScreenRect screen{0, 0, 1920, 1080};
  const ScreenSize box{400, 200};
  // Worked for the 400 x 200 box: a clear area 100..600 across leaves 1320 right and 100 left, so
  // the box goes right at x 600, centred on the area's middle y 300 as 200..400. Below a
  // full-width area it is centred across at x 760. Centring on an area 0..100 high would put the
  // box at y -50, so it is kept at 0. A whole-screen area leaves no place.
  const std::vector<PlaceCase> cases = {
      {"room right", {100, 100, 600, 500}, ScreenRect{600, 200, 1000, 400}},
      {"room left", {1200, 100, 1800, 500}, ScreenRect{800, 200, 1200, 400}},
      {"room below only", {0, 0, 1920, 700}, ScreenRect{760, 700, 1160, 900}},
      {"room above only", {0, 500, 1920, 1080}, ScreenRect{760, 300, 1160, 500}},
      {"near the top: kept on the screen", {100, 0, 600, 100}, ScreenRect{600, 0, 1000, 200}},
      {"the whole screen", {0, 0, 1920, 1080}, std::nullopt},
  };
  for (const PlaceCase& c : cases) EXPECT_EQ(PlaceOutside(box, c.clear, screen), c.expected) << c.name;
}

class MessageBoxTest : public ::testing::Test {
protected:
  // One QApplication serves all tests and is created before any fixture builds its QtGuiSteps;
  // argc and argv are static because Qt keeps referring to them while the application lives.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "qt_message_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);  // lives for the whole run
  }

  static QMessageBox* shown_box() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    }
    return nullptr;
  }

  // Declared before messages, which holds a reference to it, so it is built first and destroyed
  // last.
  QtGuiSteps gui;
  QtMessageService messages{gui};
};

TEST_F(MessageBoxTest, DuringARecordingANoticeGoesBesideTheAreaAndDoesNotWait) {
  const ScreenRect recorded{200, 150, 1100, 800};
  messages.keep_clear([&] { return std::optional<ScreenRect>(recorded); });
  EXPECT_EQ(messages.show({"Cannot start default recording device!", "Error", MessageIcon::Stop, MessageButtons::Ok}),
            MessageAnswer::Ok);
  QMessageBox* box = nullptr;
  // The notice shows through the queued GUI step, so the event loop is pumped until a visible box
  // appears.
  ASSERT_TRUE(testing::pump_until([&] { return (box = shown_box()) != nullptr; })) << "no box shown";
  EXPECT_EQ(box->windowModality(), Qt::NonModal);
  EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint) << std::hex << box->windowFlags().toInt();
  std::optional<QPoint> on_server;
  // The server maps the window after Qt shows it, so its position is polled until the window is
  // viewable.
  ASSERT_TRUE(testing::pump_until([&] { return (on_server = viewable_window_position(box->winId())).has_value(); }));
  const QRect placed(*on_server, box->size());
  // The recorded area as x, y, width, height: 1100 - 200 and 800 - 150.
  EXPECT_FALSE(placed.intersects(QRect(200, 150, 900, 650)))
      << "the box at " << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height()
      << " covers the recorded area";
  box->close();
}

TEST_F(MessageBoxTest, WithoutARecordingABoxWaitsForItsAnswerAboveEveryWindow) {
  messages.keep_clear([] { return std::optional<ScreenRect>(); });
  bool was_modal_on_top = false;
  // Without an area, show blocks in the box's exec. This timer fires inside that loop, notes
  // whether the box is modal and on top, and closes it so show can return.
  QTimer::singleShot(100ms, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (!box) box = shown_box();
    was_modal_on_top = box && box->isModal() && (box->windowFlags() & Qt::WindowStaysOnTopHint);
    if (box) box->close();
  });
  EXPECT_EQ(messages.show({"Error Creating AVI file", "Error", MessageIcon::Exclamation, MessageButtons::Ok}),
            MessageAnswer::Ok);
  EXPECT_TRUE(was_modal_on_top);
}

}  // namespace
}  // namespace corvalen
