// The main window's pages and panels as the user sees them, at a small and a
// large font and at two scales: no control is cut (smaller than it asks for)
// or outside its parent, no two controls overlap, and a larger window gives
// its room to the page.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "app/tests/app_fixture.h"
#include "testing/child_process.h"
#include "testing/gui_wait.h"
#include "testing/temp_dir.h"

namespace corvalen::app {
namespace {

struct View {
  const char* name;
  std::function<void(TForm2&)> open;
  std::function<QWidget*(TForm2&)> page;
  bool panel = false;  // covers the wizard's buttons with its own
};

const std::vector<View>& views() {
  static const std::vector<View> all = {
      {"Choose Recording Type", [](TForm2&) {}, [](TForm2& f) -> QWidget* { return f.GroupBox2; }},
      {"Select Window to Record",
       [](TForm2& f) {
         f.RadioButton2->setChecked(true);
         f.Button3->click();
         f.ListBox1->addItem(QStringLiteral("A window whose title is rather longer than the list is wide"));
       },
       [](TForm2& f) -> QWidget* { return f.GroupBox3; }},
      {"Save Options", [](TForm2& f) { f.resume_at_save_options(); },
       [](TForm2& f) -> QWidget* { return f.GroupBox4; }},
      {"Not saved",
       [](TForm2& f) {
         f.resume_at_save_options();
         f.RadioButton3->setChecked(true);
         f.wizardnext(true, false);  // the dialog answers nothing: not saved
       },
       [](TForm2& f) -> QWidget* { return f.ResultPage; }},
      {"Audio and Video Configuration", [](TForm2& f) { f.ConfigureVideo1->trigger(); },
       [](TForm2& f) -> QWidget* { return f.Compressor; }, true},
      {"General Options", [](TForm2& f) { f.General1->trigger(); }, [](TForm2& f) -> QWidget* { return f.options; },
       true},
  };
  return all;
}

bool is_control(const QWidget* w) {
  return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLabel*>(w) ||
         qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) || qobject_cast<const QSlider*>(w) ||
         qobject_cast<const QListWidget*>(w);
}

std::string name_of(const QWidget* w) {
  if (const auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text().toStdString();
  if (const auto* label = qobject_cast<const QLabel*>(w)) return label->text().toStdString();
  return w->metaObject()->className();
}

// The controls the user sees on the view: the page's own, and the wizard's
// buttons where no panel covers them.
std::vector<QWidget*> shown_controls(TForm2& form, const View& view) {
  std::vector<QWidget*> controls;
  for (QWidget* w : view.page(form)->findChildren<QWidget*>()) {
    // The list's and the lists' inner parts belong to them.
    if (w->isVisible() && is_control(w) && !qobject_cast<QComboBox*>(w->parentWidget()) &&
        !qobject_cast<QAbstractScrollArea*>(w->parentWidget()->parentWidget())) {
      controls.push_back(w);
    }
  }
  if (!view.panel) controls.insert(controls.end(), {form.Button3, form.Button4});
  return controls;
}

std::string describe(const QRect& r) {
  return std::to_string(r.width()) + "x" + std::to_string(r.height()) + " at " + std::to_string(r.left()) + "," +
         std::to_string(r.top());
}

QRect on_window(const QWidget* w) {
  return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

void expect_nothing_cut_or_overlapping(TForm2& form, const View& view, const std::string& where) {
  const std::vector<QWidget*> controls = shown_controls(form, view);
  ASSERT_FALSE(controls.empty()) << where;
  const QRect client = on_window(form.centralWidget());
  for (const QWidget* w : controls) {
    const std::string what = where + ": " + name_of(w);
    EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry())) << what << " runs past its parent";
    EXPECT_TRUE(client.contains(on_window(w))) << what << " runs past the window";
    const QSize wanted = qobject_cast<const QLabel*>(w) && static_cast<const QLabel*>(w)->wordWrap()
                             ? QSize(w->minimumSizeHint().width(), w->heightForWidth(w->width()))
                             : w->minimumSizeHint().expandedTo(w->minimumSize());
    EXPECT_GE(w->width(), wanted.width()) << what << " is cut: " << w->width() << " wide of " << wanted.width();
    EXPECT_GE(w->height(), wanted.height()) << what << " is cut: " << w->height() << " high of " << wanted.height();
    if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w)) {
      EXPECT_GE(w->width(), w->sizeHint().width()) << what << "'s text is cut";
    }
  }
  for (std::size_t i = 0; i < controls.size(); ++i) {
    for (std::size_t j = i + 1; j < controls.size(); ++j) {
      if (controls[i]->isAncestorOf(controls[j]) || controls[j]->isAncestorOf(controls[i])) continue;
      EXPECT_FALSE(on_window(controls[i]).intersects(on_window(controls[j])))
          << where << ": " << name_of(controls[i]) << " overlaps " << name_of(controls[j]) << " ("
          << describe(on_window(controls[i])) << " and " << describe(on_window(controls[j])) << ")";
    }
  }
}

// Runs on a screen of a laptop's size, set up by ScaledLayout below; on any
// other platform's screen it would measure that screen instead.
class LayoutTest : public AppTest {
protected:
  void SetUp() override {
    if (!std::getenv("CORVALEN_TEST_LAYOUT_SCREEN")) GTEST_SKIP() << "started by ScaledLayout, on its screen";
    AppTest::SetUp();
  }

  void show_view(const View& view, int point_size) {
    start();
    QFont font = form().font();
    font.setPointSize(point_size);
    form().setFont(font);
    view.open(form());
    // The window grows to what its layout needs once the layout has run.
    corvalen::testing::pump_until([&] {
      const QSize needed = form().minimumSizeHint();
      return view.page(form())->isVisible() && form().width() >= needed.width() && form().height() >= needed.height();
    });
    QApplication::processEvents();
  }
};

TEST_F(LayoutTest, NothingIsCutOrOverlapsAtASmallAndALargeFont) {
  for (const View& view : views()) {
    for (const int point_size : {8, 16}) {
      ASSERT_NO_FATAL_FAILURE(show_view(view, point_size));
      ASSERT_TRUE(view.page(form())->isVisible()) << view.name;
      expect_nothing_cut_or_overlapping(form(), view,
                                        std::string(view.name) + " at " + std::to_string(point_size) + " pt");
    }
  }
}

TEST_F(LayoutTest, ALargerWindowGivesItsRoomToThePage) {
  for (const View& view : views()) {
    ASSERT_NO_FATAL_FAILURE(show_view(view, 8));
    const QSize before = view.page(form())->size();
    form().resize(form().size() * 2);
    corvalen::testing::pump_until([&] { return view.page(form())->width() > before.width(); });
    EXPECT_GE(view.page(form())->width(), before.width() * 3 / 2) << view.name;
    EXPECT_GE(view.page(form())->height(), before.height() * 3 / 2) << view.name;
    expect_nothing_cut_or_overlapping(form(), view, std::string(view.name) + " enlarged");
  }
}

// The layout tests on a 1280 x 800 screen at one and at two device pixels per
// pixel, each in a program of its own, since the screen and its scale are
// read when the application starts.
class ScaledLayout : public ::testing::TestWithParam<int> {};

TEST_P(ScaledLayout, NothingIsCutOrOverlaps) {
  if (std::getenv("CORVALEN_TEST_LAYOUT_SCREEN")) GTEST_SKIP() << "already on its screen";
  const int scale = GetParam();
  corvalen::testing::TempDir dir;
  const std::filesystem::path config = dir / "screen.json";
  std::ofstream(config) << "{\"screens\": [{\"name\": \"Laptop\", \"x\": 0, \"y\": 0, \"width\": " << 1280 * scale
                        << ", \"height\": " << 800 * scale
                        << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": " << scale << "}]}\n";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string output;
  const int status = corvalen::testing::run_program(
      {"env", "-u", "QT_SCALE_FACTOR", "-u", "QT_SCREEN_SCALE_FACTORS", "-u", "QT_AUTO_SCREEN_SCALE_FACTOR",
       "QT_QPA_PLATFORM=offscreen:configfile=" + config.string(), "CORVALEN_TEST_LAYOUT_SCREEN=1", self,
       "--gtest_filter=LayoutTest.*"},
      &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 2 tests"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaledLayout, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? std::string("One") : "Two"; });

}  // namespace
}  // namespace corvalen::app
