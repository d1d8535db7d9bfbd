#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include "app/tests/app_fixture.h"
#include "area/live_status.h"
#include "assembly/avifile/tests/media_samples.h"
#include "settings/gif_choices.h"
#include "settings/stored_settings.h"
#include "testing/gui_wait.h"

namespace corvalen::app {
namespace {

// Selects which radio button is checked before any event fires: RadioButton1 for Area,
// RadioButton2 for Window.
enum class Mode { Area, Window };

// Each value maps to exactly one UI action in fire(), so a table row is a plain replay of user
// input.
enum class Event {
  Next,
  Back,
  MenuRecordArea,
  MenuRecordWindow,
  PickEntry,    // a click on the first window-list entry
  RefreshList,  // the list refilled, its selection dropped
  AreaStop,     // Stop on the area window after a recording
  AreaClose,    // the area window closed before Record
  OpenConfig,
  ConfigSave,
  ConfigCancel,
  OpenGeneral,
  GeneralSave,
  GeneralCancel,
};

// What the user sees of the wizard.
struct WizardState {
  // The defaults describe step 0 with nothing else open, so kStep0 only has to set its page.
  int step = 0;
  // When several of the watched widgets are shown, their names are joined with "+", so two pages
  // showing at once fails the comparison.
  std::string page;  // the shown page or panel, "" for none
  bool next_enabled = true;
  bool back_enabled = false;
  std::string next_caption = "&Next >";
  bool options_menu = true;
  bool record_menus = true;  // "&Record Area (Simple)" and "Record &Window"
  // True only when both the include action and CheckBox1 are enabled, as state() combines them.
  bool include_enabled = true;
  bool area_shown = false;
  bool main_shown = true;
  // The defaulted comparison checks every field, so EXPECT_EQ catches a difference in any single
  // flag; the operator<< below prints both sides on failure.
  bool operator==(const WizardState&) const = default;
};

// gtest uses this to print a mismatch; bools print as 0 or 1.
std::ostream& operator<<(std::ostream& out, const WizardState& s) {
  return out << "{step " << s.step << ", page '" << s.page << "', next " << s.next_enabled << " '" << s.next_caption
             << "', back " << s.back_enabled << ", options menu " << s.options_menu << ", record menus "
             << s.record_menus << ", include " << s.include_enabled << ", area window " << s.area_shown
             << ", main window " << s.main_shown << "}";
}

// One row of the table; name also becomes the test's name, so it must be unique and a valid
// identifier.
struct WizardCase {
  const char* name;
  Mode mode;
  std::vector<Event> events;
  WizardState expected;
};

// Makes gtest show only the case name for a parameter, not the whole struct.
void PrintTo(const WizardCase& c, std::ostream* out) {
  *out << c.name;
}

const WizardState kStep0{.page = "GroupBox2"};
// Step 1 in area mode: the main form is hidden, the area window is up, and Next, Back, both menus
// and the include controls are all disabled.
const WizardState kAreaShown{.step = 1,
                             .page = "",
                             .next_enabled = false,
                             .back_enabled = false,
                             .options_menu = false,
                             .record_menus = false,
                             .include_enabled = false,
                             .area_shown = true,
                             .main_shown = false};
// Step 1 in window mode: the window list is shown with Back enabled; Next becomes enabled only
// once an entry is picked.
WizardState list_page(bool next_enabled) {
  return {.step = 1,
          .page = "GroupBox3",
          .next_enabled = next_enabled,
          .back_enabled = true,
          .options_menu = false,
          .record_menus = false,
          .include_enabled = false};
}
// Step 2 in window mode, derived from the list page with Next disabled: the strip is shown, the
// main form is hidden, and no page is reported.
WizardState strip_shown() {
  WizardState s = list_page(false);
  s.step = 2;
  s.page = "";
  s.back_enabled = false;
  s.area_shown = true;
  s.main_shown = false;
  return s;
}
// Step 3 keeps the menus locked, enables Next and disables Back, so the recording can only go
// forward to a save choice.
WizardState save_options() {
  WizardState s = list_page(true);
  s.step = 3;
  s.page = "GroupBox4";
  s.back_enabled = false;
  return s;
}
// Step 4 is step 3's state with the result page shown and Next captioned Restart.
WizardState after_save() {
  WizardState s = save_options();
  s.step = 4;
  s.page = "ResultPage";
  s.next_caption = "Restart";
  return s;
}
// A settings panel replaces the step 0 page, while every other field keeps its step 0 value.
WizardState panel(const char* name) {
  WizardState s = kStep0;
  s.page = name;
  return s;
}

class WizardTransitions : public AppTest, public ::testing::WithParamInterface<WizardCase> {
protected:
  // Each case starts from a fresh fixture with the same list contents and the same save choice.
  void SetUp() override {
    AppTest::SetUp();
    // Two entries ensure that row 0 exists for PickEntry.
    form().ListBox1->addItems({"xterm", "Editor"});
    form().RadioButton4->setChecked(true);  // "Delete": step 4 saves nothing
  }

  // Plays one event the way the user would cause it: a button click, a menu trigger, or a direct
  // slot call.
  void fire(Event event) {
    TForm2& f = form();
    switch (event) {
      case Event::Next:
        f.Button3->click();
        break;
      case Event::Back:
        f.Button4->click();
        break;
      case Event::MenuRecordArea:
        f.RecordArea1->trigger();
        break;
      case Event::MenuRecordWindow:
        f.RecordWindow1->trigger();
        break;
      case Event::PickEntry:
        // setCurrentRow does not emit itemClicked, so the signal is emitted by hand; the form
        // reacts to the click, not to the selection.
        f.ListBox1->setCurrentRow(0);
        emit f.ListBox1->itemClicked(f.ListBox1->item(0));
        break;
      case Event::RefreshList:
        // Calls the refill slot directly, so the list refills at once instead of after the timer's
        // interval.
        f.Timer2Timer();
        break;
      case Event::AreaStop:
        stop_area_window();
        break;
      case Event::AreaClose:
        area_window().close();
        break;
      case Event::OpenConfig:
        f.ConfigureVideo1->trigger();
        break;
      case Event::ConfigSave:
        f.ButtonConfig->click();
        break;
      case Event::ConfigCancel:
        f.Button7->click();
        break;
      case Event::OpenGeneral:
        f.General1->trigger();
        break;
      case Event::GeneralSave:
        f.Button9->click();
        break;
      case Event::GeneralCancel:
        f.Button8->click();
        break;
    }
  }

  // What the area window's Stop does to the wizard once the recording ends.
  void stop_area_window() {
    form().StopRecord();
    area_window().hide();
    form().show();
    // Area mode stops at step 1 and needs two advances to reach step 3; window mode stops at step
    // 2 and needs one. Either way the wizard lands on save_options().
    form().wizardnext(true, false);
    if (!area_window().WindowMode) form().wizardnext(true, false);
  }

  // Uses isHidden, which reads a widget's own hide flag, so a page counts as shown even while the
  // main form itself is hidden.
  WizardState state() {
    TForm2& f = form();
    std::string page;
    for (QWidget* w :
         {static_cast<QWidget*>(f.GroupBox2), static_cast<QWidget*>(f.GroupBox3), static_cast<QWidget*>(f.GroupBox4),
          static_cast<QWidget*>(f.Compressor), static_cast<QWidget*>(f.options), static_cast<QWidget*>(f.ResultPage)}) {
      // Example: GroupBox3 alone gives "GroupBox3"; GroupBox2 and options together would give
      // "GroupBox2+options".
      if (!w->isHidden()) page += (page.empty() ? "" : "+") + w->objectName().toStdString();
    }
    // Positional initialisation, so this list must stay in the same order as WizardState's fields.
    return {f.WizardStep(),
            page,
            f.Button3->isEnabled(),
            f.Button4->isEnabled(),
            f.Button3->text().toStdString(),
            f.Options1->isEnabled(),
            f.RecordArea1->isEnabled() && f.RecordWindow1->isEnabled(),
            f.include->isEnabled() && f.CheckBox1->isEnabled(),
            area_window().isVisible(),
            f.isVisible()};
  }
};

// Pages are named before anything fires, because state() reports them by objectName.
TEST_P(WizardTransitions, EndsInTheExpectedState) {
  TForm2& f = form();
  for (auto [widget, name] : {std::pair{static_cast<QWidget*>(f.GroupBox2), "GroupBox2"},
                              {f.GroupBox3, "GroupBox3"},
                              {f.GroupBox4, "GroupBox4"},
                              {f.Compressor, "Compressor"},
                              {f.options, "options"},
                              {f.ResultPage, "ResultPage"}}) {
    widget->setObjectName(QString::fromLatin1(name));
  }
  (GetParam().mode == Mode::Area ? f.RadioButton1 : f.RadioButton2)->setChecked(true);
  for (const Event event : GetParam().events) fire(event);
  EXPECT_EQ(state(), GetParam().expected);
}

using E = Event;
// The lambda names each generated test after its row, so a failure points straight at the event
// sequence.
INSTANTIATE_TEST_SUITE_P(
    Table, WizardTransitions,
    ::testing::Values(
        WizardCase{"AtStart", Mode::Area, {}, kStep0},
        WizardCase{"AreaNextShowsAreaWindow", Mode::Area, {E::Next}, kAreaShown},
        WizardCase{"MenuRecordAreaShowsAreaWindow", Mode::Window, {E::MenuRecordArea}, kAreaShown},
        WizardCase{"WindowNextShowsList", Mode::Window, {E::Next}, list_page(false)},
        WizardCase{"MenuRecordWindowShowsList", Mode::Area, {E::MenuRecordWindow}, list_page(false)},
        WizardCase{"PickEnablesNext", Mode::Window, {E::Next, E::PickEntry}, list_page(true)},
        WizardCase{"RefreshDisablesNextAgain", Mode::Window, {E::Next, E::PickEntry, E::RefreshList}, list_page(false)},
        WizardCase{"BackFromListGoesToStep0", Mode::Window, {E::Next, E::Back}, kStep0},
        WizardCase{"WindowChosenShowsStrip", Mode::Window, {E::Next, E::PickEntry, E::Next}, strip_shown()},
        WizardCase{"AreaStopGoesToSaveOptions", Mode::Area, {E::Next, E::AreaStop}, save_options()},
        WizardCase{
            "WindowStopGoesToSaveOptions", Mode::Window, {E::Next, E::PickEntry, E::Next, E::AreaStop}, save_options()},
        WizardCase{"AreaCloseBeforeRecordGoesToStep0", Mode::Area, {E::Next, E::AreaClose}, kStep0},
        WizardCase{"StripCloseBeforeRecordGoesToList",
                   Mode::Window,
                   {E::Next, E::PickEntry, E::Next, E::AreaClose},
                   list_page(false)},
        WizardCase{"NextAtSaveOptionsSaves", Mode::Area, {E::Next, E::AreaStop, E::Next}, after_save()},
        WizardCase{"RestartWrapsToStep0", Mode::Area, {E::Next, E::AreaStop, E::Next, E::Next}, kStep0},
        WizardCase{"FullWindowCycleEnablesMenusAgain",
                   Mode::Window,
                   {E::Next, E::PickEntry, E::Next, E::AreaStop, E::Next, E::Next},
                   kStep0},
        WizardCase{"ConfigurationPanelShows", Mode::Area, {E::OpenConfig}, panel("Compressor")},
        WizardCase{"ConfigurationSaveRedisplaysStep0", Mode::Area, {E::OpenConfig, E::ConfigSave}, kStep0},
        WizardCase{"ConfigurationCancelRedisplaysStep0", Mode::Area, {E::OpenConfig, E::ConfigCancel}, kStep0},
        WizardCase{"GeneralPanelShows", Mode::Area, {E::OpenGeneral}, panel("options")},
        WizardCase{"GeneralSaveRedisplaysStep0", Mode::Area, {E::OpenGeneral, E::GeneralSave}, kStep0},
        WizardCase{"GeneralCancelRedisplaysStep0", Mode::Area, {E::OpenGeneral, E::GeneralCancel}, kStep0},
        WizardCase{"PanelAfterAFullCycle",
                   Mode::Area,
                   {E::Next, E::AreaStop, E::Next, E::Next, E::OpenGeneral, E::GeneralCancel},
                   kStep0}),
    [](const auto& info) { return std::string(info.param.name); });

// Window mode turns the area window into a borderless strip 35 high and wide enough for the
// figures; Back returns it to a resizable 290 by 265 frame.
TEST_F(AppTest, Step0SetsTheAreaWindowSizeableAt290By265AndWindowModeMakesItAStrip) {
  EXPECT_EQ(area_window().borderStyle(), area::TForm5::BorderStyle::Sizeable);
  form().RadioButton2->setChecked(true);
  form().Button3->click();
  EXPECT_EQ(area_window().borderStyle(), area::TForm5::BorderStyle::None);
  EXPECT_EQ(area_window().height(), 35);
  EXPECT_GE(area_window().width(), area_window().Figures->strip_width()) << "the figures would be cut";
  EXPECT_EQ(area_window().windowTitle().toStdString(), "Record Window");
  // Back from the window list is what restores the area window's frame.
  form().Button4->click();
  // Stretching it is what its instructions ask, in every cycle.
  EXPECT_EQ(area_window().borderStyle(), area::TForm5::BorderStyle::Sizeable);
  EXPECT_EQ(area_window().size(), QSize(290, 265));
  // Different minimum and maximum sizes mean the user can still resize the window.
  EXPECT_NE(area_window().minimumSize(), area_window().maximumSize());
}

// The follow timer starts with step 1, keeps running when closing the area window drops back to
// step 0, and stops only when Next at Save Options reaches step 4.
TEST_F(AppTest, FollowTimersRunFromTheirStepUntilStep4) {
  form().Button3->click();
  EXPECT_TRUE(form().followmovableboxtimer->isActive());
  EXPECT_FALSE(area_window().WindowMode);
  EXPECT_EQ(area_window().windowTitle().toStdString(), "Record Area");
  area_window().close();  // back to step 0: the timer keeps running
  EXPECT_TRUE(form().followmovableboxtimer->isActive());
  // Jumps straight to step 3 without a recording; Delete is chosen so Next reaches step 4 without
  // a save dialog.
  form().resume_at_save_options();
  form().RadioButton4->setChecked(true);
  form().Button3->click();
  EXPECT_FALSE(form().followmovableboxtimer->isActive());
}

// Reads a whole file into a string, so tests can check that a file kept its old contents.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Fixture for tests that start at Save Options with a sample recording in temp_dir.
class SaveStep : public AppTest {
protected:
  // Brings the wizard to Save Options, as after a recording in area mode.
  void at_save_options(QRadioButton* choice) {
    // Frames 0, 1 and 2 give a three-frame recording, which the GIF test relies on.
    testing::write_sample_video(temp_dir / "temp.avi", {0, 1, 2});  // the recording to save
    form().resume_at_save_options();
    choice->setChecked(true);
  }
  // A target name that already exists, for the replace question.
  std::string existing = (dir / "taken.avi").string();
};

// File, Open shows every kind the save writes, not AVI files alone.
TEST_F(AppTest, OpenDialogListsEveryKindTheSaveWrites) {
  // OpenDialog1 blocks inside the modal dialog, so a 20 ms timer has to find the dialog and read
  // it from within the event loop.
  QStringList filters;
  QString selected;
  QTimer looker;
  looker.setInterval(20);
  QObject::connect(&looker, &QTimer::timeout, [&] {
    // Until the dialog is up, activeModalWidget is not a QFileDialog, so this tick does nothing
    // and the next one tries again.
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    // The timer stops first, so only this one dialog is inspected and rejected.
    looker.stop();
    filters = dialog->nameFilters();
    selected = dialog->selectedNameFilter();
    dialog->reject();
  });
  looker.start();
  QtFileDialogs dialogs;
  // Rejecting the dialog makes OpenDialog1 return no path.
  EXPECT_EQ(dialogs.OpenDialog1(nullptr), std::nullopt);
  // The combined filter is preselected, while each single kind is still listed on its own.
  EXPECT_EQ(selected, "Video File (*.avi *.mp4 *.mkv)");
  EXPECT_TRUE(filters.contains("Video File (*.avi)")) << filters.join(", ").toStdString();
  EXPECT_TRUE(filters.contains("MP4 video (*.mp4)")) << filters.join(", ").toStdString();
  EXPECT_TRUE(filters.contains("Matroska video (*.mkv)")) << filters.join(", ").toStdString();
}
// Every way a save can end without a file ends on one page: it says the
// recording is kept and its button saves again. An existing name is
// replaced only when the user says so.
TEST_F(SaveStep, EachRefusalEndsOnThePageThatKeepsTheRecordingAndSavesAgain) {
  // A name of nullopt stands for a cancelled save dialog.
  struct Case {
    const char* what;
    std::optional<std::string> name;
    std::optional<MessageAnswer> answer;  // to the question about an existing file
    std::string said;                     // empty: nothing
  };
  // Only this prefix is compared, so the message may go on with more text.
  const std::string kinds =
      "Error: Corvalen saves AVI (.avi), MP4 (.mp4), Matroska (.mkv), WebM (.webm) and GIF (.gif) files; choose a "
      "name "
      "ending in one of these.";
  const std::string replace = "The file " + existing + " already exists. Replace it?";
  // The folder does not exist, so writing this file fails.
  const std::string missing = (dir / "no-such-folder" / "clip.avi").string();
  for (const Case& c : {Case{"existing name kept", existing, MessageAnswer::No, replace},
                        Case{"other kind", (dir / "clip.ogv").string(), std::nullopt, kinds},
                        Case{"GIF choices cancelled", (dir / "clip.gif").string(), std::nullopt, ""},
                        Case{"double extension", (dir / "clip.avi.txt").string(), std::nullopt, kinds},
                        Case{"dialog cancelled", std::nullopt, std::nullopt, ""},
                        Case{"missing folder", missing, std::nullopt, "The file " + missing + " could not be saved"}}) {
    // Rewritten on every pass, so the "old" check further down holds whatever an earlier pass did.
    std::ofstream(existing) << "old";
    // A single empty answer cancels the GIF choices dialog, which is what the .gif case ends on.
    dialogs.gif_answers = {std::nullopt};
    // save_count grows as save dialogs are answered, so each pass's Save Again target gets a
    // different name.
    const std::filesystem::path out = dir / (std::string("again-") + std::to_string(dialogs.save_count) + ".avi");
    // The first answer serves Next at Save Options; the second serves Save Again.
    dialogs.save_answers = {c.name, out.string()};
    // The reply is queued before Next, because the question is asked during the save.
    if (c.answer) messages.queue_answer(*c.answer);
    messages.clear();
    shell.launches.clear();
    // With this choice a successful save launches the saved file, as the Save Again check below
    // shows.
    at_save_options(form().RadioButton5);
    form().Button3->click();
    if (c.said.empty()) {
      EXPECT_TRUE(shown().empty()) << c.what;
    } else {
      ASSERT_EQ(shown().size(), 1u) << c.what;
      // Exactly one message is expected; for the missing folder it starts with the file name and
      // may add a reason.
      EXPECT_EQ(shown()[0].text.substr(0, c.said.size()), c.said) << c.what << ": " << shown()[0].text;
    }
    EXPECT_TRUE(form().ResultPage->isVisible()) << c.what;
    EXPECT_EQ(form().ResultText->text().toStdString(), "Not saved: the recording is kept.") << c.what;
    EXPECT_TRUE(form().SaveAgainButton->isVisible()) << c.what;
    EXPECT_FALSE(form().OpenFolderButton->isVisible()) << c.what;
    EXPECT_EQ(form().Button3->text().toStdString(), "Restart") << c.what;
    EXPECT_TRUE(shell.launches.empty()) << c.what;
    EXPECT_EQ(file_text(existing), "old") << c.what;
    EXPECT_TRUE(std::filesystem::exists(temp_dir / "temp.avi")) << c.what;

    // Save Again uses the queued second answer, reaches step 4, and launches the newly saved file.
    form().SaveAgainButton->click();
    EXPECT_EQ(form().WizardStep(), 4) << c.what;
    EXPECT_EQ(shell.launches, (std::vector<shell::RecordingShell::Launch>{{out.string(), "", "", shell::SW_SHOW}}))
        << c.what;
    EXPECT_FALSE(form().SaveAgainButton->isVisible()) << c.what;
    form().Button3->click();  // Restart
    EXPECT_EQ(form().WizardStep(), 0) << c.what;
  }
}

// The save dialog offers WebM and GIF too; a name typed without an extension
// gets the chosen type's.
TEST_F(AppTest, SaveDialogOffersWebmAndGifAndGivesTheChosenTypesExtension) {
  // Both types are checked in a real dialog, because a name typed without an extension has to pick
  // up the filter's extension.
  for (const QString& type : {QStringLiteral("WebM video (*.webm)"), QStringLiteral("GIF animation (*.gif)")}) {
    QStringList filters;
    QTimer looker;
    looker.setInterval(20);
    QObject::connect(&looker, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      looker.stop();
      filters = dialog->nameFilters();
      // These children exist only in the widget-based file dialog; without them the dialog is
      // rejected and the ASSERT on chosen fails.
      auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (!types || !name) return dialog->reject();
      // As a click in the list does it.
      const int index = types->findText(type);
      // setCurrentIndex alone emits neither activated nor textActivated, which a user's pick
      // emits, so both are emitted by hand.
      types->setCurrentIndex(index);
      emit types->activated(index);
      emit types->textActivated(type);
      name->setText(QStringLiteral("clip"));
      static_cast<QDialog*>(dialog)->accept();  // the save dialog's own accept reads the typed name
    });
    looker.start();
    QtFileDialogs dialogs;
    // The second argument is the folder the dialog starts in.
    const auto chosen = dialogs.SaveDialog2(nullptr, dir.path().string());
    EXPECT_TRUE(filters.contains(type)) << filters.join(", ").toStdString();
    ASSERT_TRUE(chosen.has_value()) << type.toStdString();
    const std::string suffix = type.contains(QStringLiteral("gif")) ? ".gif" : ".webm";
    EXPECT_EQ(std::filesystem::path(*chosen).extension(), suffix);
  }
}

// A GIF is made at the rate and width chosen beside its size estimate, and
// the choices are offered again for the next GIF.
TEST_F(SaveStep, GifIsSavedWithTheChoicesMadeBesideItsSizeAndKeepsThem) {
  // The first target is answered to Next; the second is answered to the direct save(false) call
  // below.
  const std::filesystem::path first = dir / "first.gif", second = dir / "second.gif";
  dialogs.save_answers = {first.string(), second.string()};
  // The one queued GIF answer picks 5 fps at width 32.
  dialogs.gif_answers = {settings::GifChoices{5, 32}};
  at_save_options(form().RadioButton5);
  form().Button3->click();
  ASSERT_EQ(dialogs.gif_offered.size(), 1u);
  EXPECT_EQ(dialogs.gif_offered[0], settings::GifChoices{}) << "the defaults come first";
  ASSERT_EQ(dialogs.gif_estimates.size(), 1u);
  // The estimate is worked out before the choice is made and is above zero for a real recording.
  EXPECT_GT(dialogs.gif_estimates[0], 0u);
  const testing::DecodedVideo saved = testing::decode_video(first);
  EXPECT_EQ(saved.codec, "gif");
  EXPECT_EQ(saved.width, 32);
  EXPECT_EQ(saved.frames, 2) << "three frames at 10 fps are two at 5";
  // The choices are written to the settings file, which is why the second GIF offers them.
  EXPECT_EQ(settings::read_gif_choices(ini::IniFile(ini_path)), (settings::GifChoices{5, 32}));

  // save(false) returns the absolute path it wrote, and it offers the GIF choices again, now
  // starting from the stored ones.
  EXPECT_EQ(form().save(false), std::filesystem::absolute(second));
  ASSERT_EQ(dialogs.gif_offered.size(), 2u);
  EXPECT_EQ(dialogs.gif_offered[1], (settings::GifChoices{5, 32}));
}

// The dialog's estimate runs beside it and follows each change of the choices.
TEST_F(AppTest, GifDialogShowsTheEstimateForTheChoicesShown) {
  // The estimator is called beside the dialog rather than inline, so the record of calls is
  // guarded by a mutex.
  std::mutex asked_lock;
  std::vector<settings::GifChoices> asked;
  // The estimate is fps × 300 KiB. At 15 fps that is 4,608,000 bytes, shown as about 4.4 MB; 2 fps
  // gives 614,400, about 600 KB; 7 fps throws, which shows unknown.
  GifOptionsDialog dialog(nullptr, {15, 1280}, [&](const settings::GifChoices& choices) -> std::uint64_t {
    const std::lock_guard lock(asked_lock);
    asked.push_back(choices);
    if (choices.fps == 7) throw std::runtime_error("no video");
    return static_cast<std::uint64_t>(choices.fps) * 300 * 1024;
  });
  auto* size = dialog.findChild<QLabel*>(QStringLiteral("estimatedSize"));
  ASSERT_NE(size, nullptr);
  // pump_until processes events until the label matches, since the estimate arrives later.
  EXPECT_TRUE(testing::pump_until([&] { return size->text() == "about 4.4 MB"; })) << size->text().toStdString();
  // The first spin box is the frame rate, as the final choices {7, 1280} show.
  auto* fps = dialog.findChildren<QSpinBox*>().front();
  fps->setValue(2);
  EXPECT_TRUE(testing::pump_until([&] { return size->text() == "about 600 KB"; })) << size->text().toStdString();
  fps->setValue(7);
  EXPECT_TRUE(testing::pump_until([&] { return size->text() == "unknown"; })) << size->text().toStdString();
  // A failed estimate does not stop the choice from being taken.
  EXPECT_EQ(dialog.choices(), (settings::GifChoices{7, 1280}));
  const std::lock_guard lock(asked_lock);
  EXPECT_EQ(asked.back(), (settings::GifChoices{7, 1280}));
}

// The save dialog opens where the last save went while that folder is there,
// else in the videos folder or home, not where the program was started.
TEST_F(SaveStep, TheSaveDialogOpensInTheLastFolderUsed) {
  const auto folder = dir / "kept";
  std::filesystem::create_directory(folder);
  // Two answers for two saves into the same kept folder.
  dialogs.save_answers = {(folder / "a.avi").string(), (folder / "b.avi").string()};
  // This choice saves through the dialog without launching anything.
  at_save_options(form().RadioButton3);
  form().Button3->click();
  form().Button3->click();  // Restart
  at_save_options(form().RadioButton3);
  form().Button3->click();
  ASSERT_EQ(dialogs.save_folders.size(), 2u);
  // The first dialog, with no earlier save, does not open in the process's working folder.
  EXPECT_NE(dialogs.save_folders[0], std::filesystem::current_path().string());
  EXPECT_EQ(dialogs.save_folders[1], folder.string());
  // Once the folder is gone, the third dialog falls back to where the first one opened.
  std::filesystem::remove_all(folder);
  form().Button3->click();  // Restart
  at_save_options(form().RadioButton3);
  form().Button3->click();
  EXPECT_EQ(dialogs.save_folders.back(), dialogs.save_folders.front()) << "a folder gone is not offered";
}

// Return presses Next on a page; a recording offered back after a crash, as
// one just stopped, cannot be abandoned from the menus at Save Options.
TEST_F(SaveStep, ReturnPressesNextAndSaveOptionsLocksTheMenus) {
  // The Delete choice is selected, and Save Options has already disabled the record, include and
  // options menus.
  at_save_options(form().RadioButton4);
  for (QAction* item : {form().RecordArea1, form().RecordWindow1, form().include}) {
    EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
  }
  EXPECT_FALSE(form().Options1->isEnabled());
  // Return sent to the form acts as Next, first saving nothing and then restarting.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(&form(), &enter);
  EXPECT_EQ(form().WizardStep(), 4);
  QApplication::sendEvent(&form(), &enter);  // Restart
  EXPECT_EQ(form().WizardStep(), 0);
  EXPECT_TRUE(form().Options1->isEnabled());
}

// A Yes to the replace question overwrites the old file and reports the saved path.
TEST_F(SaveStep, AnExistingNameIsReplacedWhenTheUserSaysYes) {
  std::ofstream(existing) << "old";
  dialogs.save_answers = {existing};
  messages.queue_answer(MessageAnswer::Yes);
  at_save_options(form().RadioButton3);
  form().Button3->click();
  EXPECT_NE(file_text(existing), "old");
  // U+200B characters are removed, so the text compares against the plain path.
  EXPECT_EQ(form().ResultText->text().remove(QChar(0x200B)).toStdString(),
            "The recording was saved as:\n" + std::filesystem::absolute(existing).string());
  // No leftover dot-prefixed .part file is left beside the target.
  EXPECT_FALSE(std::filesystem::exists(dir / ".taken.avi.part"));
}

// Step 4 says what became of the recording; a saved one's folder opens
// through the desktop's opener.
TEST_F(SaveStep, Step4TellsWhatHappenedAndOpensTheSavedFilesFolder) {
  struct Case {
    QRadioButton* choice;
    std::optional<std::string> answer;
    std::string text;
    bool open_folder;
  };
  // A long path with no space to wrap at still shows whole.
  const auto folder = dir / "recordings_of_the_weekly_team_meeting";
  std::filesystem::create_directory(folder);
  const std::string saved = (folder / "weekly_team_meeting_of_the_fifteenth.avi").string();
  // Saving writes the file, Delete discards it, and a Keep choice whose dialog is cancelled keeps
  // it; only a saved file gets the folder button.
  for (const Case& c :
       {Case{form().RadioButton3, saved, "The recording was saved as:\n" + saved, true},
        Case{form().RadioButton4, std::nullopt, "The recording was not saved; the next recording replaces it.", false},
        Case{form().RadioButton5, std::nullopt, "Not saved: the recording is kept.", false}}) {
    dialogs.save_answers = {c.answer};
    at_save_options(c.choice);
    form().Button3->click();
    EXPECT_TRUE(form().ResultPage->isVisible()) << c.text;
    EXPECT_EQ(form().ResultText->text().remove(QChar(0x200B)).toStdString(), c.text);
    EXPECT_EQ(form().OpenFolderButton->isVisible(), c.open_folder) << c.text;
    EXPECT_TRUE(std::filesystem::exists(temp_dir / "temp.avi")) << c.text << ": the recording stays until the next";
    // The label's minimum width and its height for the current width both fit, so the whole text
    // shows, including the unbroken long path.
    EXPECT_LE(form().ResultText->minimumSizeHint().width(), form().ResultText->width()) << c.text;
    EXPECT_LE(form().ResultText->heightForWidth(form().ResultText->width()), form().ResultText->height()) << c.text;
    if (c.open_folder) {
      // Opening the folder launches the saved file's folder, not the file.
      form().OpenFolderButton->click();
      EXPECT_EQ(shell.launches,
                (std::vector<shell::RecordingShell::Launch>{{folder.string(), "", "", shell::SW_SHOW}}));
    }
    // Restart hides the result page again before the next case.
    form().Button3->click();  // Restart
    EXPECT_TRUE(form().ResultPage->isHidden());
  }
}

// The no-preview save opens one dialog and launches nothing; Delete then opens no dialog, so the
// count stays at 1.
TEST_F(SaveStep, SaveWithoutPreviewLaunchesNothingAndDeleteAsksNothing) {
  dialogs.save_answers = {(dir / "new.avi").string()};
  at_save_options(form().RadioButton3);
  form().Button3->click();
  EXPECT_EQ(dialogs.save_count, 1);
  EXPECT_TRUE(shell.launches.empty());
  form().Button3->click();  // Restart
  at_save_options(form().RadioButton4);
  form().Button3->click();
  EXPECT_EQ(dialogs.save_count, 1);
  EXPECT_EQ(form().Button3->text().toStdString(), "Restart");
}

// No save answer is queued, which here acts as a cancelled dialog: nothing is launched, and the
// second Next restarts.
TEST_F(SaveStep, CancelledDialogSavesNothingAndRestartGoesToStep0) {
  at_save_options(form().RadioButton5);
  form().Button3->click();
  EXPECT_TRUE(shell.launches.empty());
  form().Button3->click();
  EXPECT_EQ(form().WizardStep(), 0);
}

TEST_F(AppTest, MenuCommandsOpenThroughTheShell) {
  // The first open is cancelled and launches nothing; the second path, with its space and
  // semicolon, must reach the shell unchanged as one target.
  dialogs.open_answers = {std::nullopt, "/videos/a b; rm -rf x.avi"};
  form().Open1->trigger();  // cancelled
  form().Open1->trigger();
  form().ContentsandIndex1->trigger();
  form().TamselHomepage1->trigger();
  // The settings are written between the two homepage triggers, so only the second one sees the
  // configured address; the first opens the user guide.
  std::ofstream(ini_path) << "[Help]\nHomePage=https://corvalen.example/\n";
  form().TamselHomepage1->trigger();
  using Launch = shell::RecordingShell::Launch;
  const std::string guide = settings::file_address(user_guide);
  EXPECT_EQ(shell.launches, (std::vector<Launch>{{"/videos/a b; rm -rf x.avi", "", "", shell::SW_SHOW},
                                                 {guide, "", "", shell::SW_SHOW},
                                                 {guide, "", "", shell::SW_SHOW},
                                                 {"https://corvalen.example/", "", "", shell::SW_SHOW}}));
  form().About1->trigger();
  ASSERT_EQ(shown().size(), 1u);
  // About shows one Ok-only message with no icon.
  EXPECT_EQ(shown()[0], (MessageRequest{"Build Version 1.0.0.58", "Corvalen", MessageIcon::None, MessageButtons::Ok}));
}

TEST_F(AppTest, HiddenMenuItemsStayHidden) {
  // Even after wizardnext(false, true) re-enables the menus, the hidden items stay hidden.
  form().wizardnext(false, true);
  for (QAction* item : {form().Video1, form().AudioCompression1, form().SoftwareSupportForum1}) {
    EXPECT_FALSE(item->isVisible()) << item->text().toStdString();
  }
  int visible_separators = 0;
  // A bool adds as 0 or 1, so this counts the separators that are visible.
  for (QAction* item : form().Options1->actions()) visible_separators += item->isSeparator() && item->isVisible();
  EXPECT_EQ(visible_separators, 1);
}

// The menu item and the checkbox mirror each other: both start checked, and each pair of toggles
// returns them to where they were.
TEST_F(AppTest, IncludeAudioMenuItemAndCheckBoxToggleTogether) {
  form().include->trigger();
  EXPECT_FALSE(form().include->isChecked());
  EXPECT_FALSE(form().CheckBox1->isChecked());
  form().CheckBox1->click();
  EXPECT_TRUE(form().include->isChecked());
  EXPECT_TRUE(form().CheckBox1->isChecked());
  form().CheckBox1->click();
  form().CheckBox1->click();
  form().include->trigger();
  form().include->trigger();
  EXPECT_TRUE(form().include->isChecked());
  EXPECT_TRUE(form().CheckBox1->isChecked());
}

// Timer2 fires once, 500 ms after start, and the slot stops it; a refresh click restarts it only
// when no fill is pending.
TEST_F(AppTest, WindowListIsFilledOnceAfterHalfASecondAndRefreshRestartsNothingPending) {
  EXPECT_TRUE(form().Timer2->isActive());
  EXPECT_EQ(form().Timer2->interval(), 500);
  form().Timer2Timer();
  EXPECT_FALSE(form().Timer2->isActive());
  form().Button1->click();
  // Before the second click the timer still has remaining_ms to run.
  const int remaining_ms = form().Timer2->remainingTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  form().Button1->click();
  // After a 50 ms wait the remaining time must have dropped by at least 40, for example from 500
  // to 460 or less, so the second click did not restart the countdown.
  EXPECT_LE(form().Timer2->remainingTime(), remaining_ms - 40);
}

}  // namespace
}  // namespace corvalen::app
