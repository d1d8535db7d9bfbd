/*
 * Tests the main window's settings panels against an ini file: what FormActivate loads into the
 * controls, what quitting and the panels' Save buttons write, and which messages bad values
 * produce. SettingsTest reads the controls into a Shown record so that a whole screen can be
 * compared at once. Its write_file replaces the settings file, which the next activation then
 * reloads. The ConfigurationSave table drives the compression panel's Save with list positions and
 * typed text, then checks the values handed to cam and the error text shown. The remaining tests
 * check the geometry of the panels' captions, groups and buttons so that nothing is cut off or
 * overlaps.
 */
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include "app/tests/app_fixture.h"
#include "testing/gui_wait.h"

namespace corvalen::app {
namespace {

// Returns the whole file as one string, so the tests can match exact sections with find.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The controls that the settings file feeds.
struct Shown {
  // Each plain/default pair holds a compression-panel control and its General Options counterpart;
  // the tests show both loading from one stored key.
  bool follow, record_audio, include_box, include_item;
  std::string temp_directory;
  int compressor, default_compressor;
  int quality_bar, default_quality_bar;
  std::string frame_box, default_frame_box;
  int audio, default_audio;
  // The defaulted comparison checks field by field, so EXPECT_EQ can compare a whole screen, and
  // the operator<< below prints one on failure.
  bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& s) {
  return out << "{follow " << s.follow << ", record audio " << s.record_audio << ", include " << s.include_box << "/"
             << s.include_item << ", temp '" << s.temp_directory << "', compressor " << s.compressor << "/"
             << s.default_compressor << ", quality " << s.quality_bar << "/" << s.default_quality_bar << ", frames '"
             << s.frame_box << "'/'" << s.default_frame_box << "', audio " << s.audio << "/" << s.default_audio << "}";
}

class SettingsTest : public AppTest {
protected:
  // The values are listed in Shown's field order, because the brace initialisation assigns by
  // position.
  Shown shown_controls() {
    TForm2& f = form();
    return {f.followwindow->isChecked(),
            f.RecordAudio->isChecked(),
            f.CheckBox1->isChecked(),
            f.include->isChecked(),
            f.tempdirectory->text().toStdString(),
            f.ComboBoxCompressor->currentIndex(),
            f.defaultcompressor->currentIndex(),
            f.TrackBarQuality->value(),
            f.Quality->value(),
            f.framepersecond->currentText().toStdString(),
            f.fpsecond->text().toStdString(),
            f.audiohz->currentIndex(),
            f.defaultaudiohz->currentIndex()};
  }

  // Replaces the settings file entirely; the temporary stream closes at the end of the statement,
  // so the file is complete before the next activation reads it.
  void write_file(const std::string& text) { std::ofstream(ini_path) << text; }
};

TEST_F(SettingsTest, FirstRunWithNoFileShowsTheDefaults) {
  // Moves controls away from their defaults first, so the check proves that FormActivate sets them
  // even when no file exists.
  form().followwindow->setChecked(false);
  form().CheckBox1->setChecked(false);  // both Include Audio controls off, as loading does
  form().FormActivate();
  // Index 0 is None in both compressor lists and 44100 in both audio lists; the bars show 50 and
  // both frame boxes show 10.
  EXPECT_EQ(shown_controls(), (Shown{true, true, true, true, temp_dir.string(), 0, 0, 50, 50, "10", "10", 0, 0}));
  EXPECT_EQ(form().ComboBoxCompressor->currentText().toStdString(), "None (Microsoft Video 1)");
  EXPECT_EQ(form().audiohz->currentText().toStdString(), "44100");
}

TEST_F(SettingsTest, StartUpFillsTheCompressorListsAndShowsTheRecorderValues) {
  // Three entries: None plus the recorder's two compressors.
  EXPECT_EQ(form().ComboBoxCompressor->count(), 3);
  EXPECT_EQ(form().defaultcompressor->itemText(2).toStdString(), "Codec B");
  EXPECT_EQ(form().ComboBoxCompressor->currentIndex(), 0);
  // Before any activation the General Options list has nothing selected, while the panel's list is
  // already at None.
  EXPECT_EQ(form().defaultcompressor->currentIndex(), -1);
  EXPECT_EQ(form().TrackBarQuality->value(), 66);  // 6550 on the 0..10000 scale, half to even
  EXPECT_EQ(form().editkeyframes->text().toStdString(), "5");
  EXPECT_EQ(form().audiohz->currentIndex(), 0);
}

TEST_F(SettingsTest, ARunEndingWith5InTheFrameBoxStoresItUnderQualityAndTheNextRunShowsIt) {
  form().FormActivate();
  form().followwindow->setChecked(false);
  form().RecordAudio->setChecked(false);
  form().defaultcompressor->setCurrentIndex(2);
  form().Quality->setValue(70);
  // The General Options frame box feeds the Quality key, so the file gets 5; the 70 on the slider
  // is not what is written.
  form().fpsecond->setText("5");
  form().defaultaudiohz->setCurrentIndex(1);
  // quit writes the whole file; the expected text pins every section and key in order, including
  // the sound, cursor and hot-key defaults.
  quit();
  EXPECT_EQ(file_text(ini_path),
            "[DefaultRecord]\nFollow=0\nRecordAudio=0\nTempDirectory=C:\\Windows\\Temp\n"
            "[CompOptions]\nIndex=2\nQuality=5\nAudioIndex=1\n"
            "[Sound]\nSource=Mono Mix\nMixWith=\n[Video]\nRealCursor=0\n"
            "[Hotkeys]\nRecordStop=Ctrl+Shift+F9\nPause=Ctrl+Shift+F10\n");
  // start builds new forms over the same file, standing in for the next run.
  start();
  form().FormActivate();
  // An older file's "Quality" is a period, shown as one in the rate box.
  EXPECT_EQ(shown_controls(), (Shown{false, false, false, false, temp_dir.string(), 2, 2, 5, 5, "5 ms", "5", 1, 1}));
}

// The sound choice lives under its own keys; a file without them records
// what the desktop plays.
TEST_F(SettingsTest, TheSoundChoiceIsStoredAndAFileWithoutItMeansTheDesktopsSound) {
  // A file with no [Sound] section at all.
  write_file("[CompOptions]\nAudioIndex=0\n");
  form().FormActivate();
  EXPECT_EQ(form().soundsource->currentText().toStdString(), "Desktop sound");
  form().soundsource->setCurrentIndex(form().soundsource->findText("Microphone and desktop sound"));
  quit();
  // Microphone plus desktop is stored as a source device and a second device to mix with.
  EXPECT_NE(file_text(ini_path).find("[Sound]\nSource=Default Microphone\nMixWith=Mono Mix\n"), std::string::npos);
  start();
  // A source name the list does not offer must still be selected, not replaced.
  write_file("[Sound]\nSource=USB Headset\n");
  form().FormActivate();
  EXPECT_EQ(form().soundsource->currentText().toStdString(), "USB Headset") << "a source not there now stays chosen";
}

// The panel's Save keeps the sound choice at once: the next activation of the
// main window (after a recording, say) reloads the list from the file.
TEST_F(SettingsTest, TheSoundChoiceSavedInThePanelSurvivesTheNextActivation) {
  form().FormActivate();
  form().ConfigureVideo1->trigger();
  form().soundsource->setCurrentIndex(form().soundsource->findText("Microphone and desktop sound"));
  // The panel's Save writes the file itself, without waiting for quit.
  form().ButtonConfig->click();
  EXPECT_NE(file_text(ini_path).find("[Sound]\nSource=Default Microphone\nMixWith=Mono Mix\n"), std::string::npos)
      << file_text(ini_path);
  // The activation reloads the list from the file, so the choice survives only because Save wrote
  // it.
  form().FormActivate();
  EXPECT_EQ(form().soundsource->currentText().toStdString(), "Microphone and desktop sound");
}

// Off by default; the panel's Save gives it to the recorder and keeps it at
// once, so the next activation shows it still; it needs a cursor to be drawn.
TEST_F(SettingsTest, TheRealCursorChoiceIsOffByDefaultAndKeptAtSave) {
  form().FormActivate();
  EXPECT_FALSE(form().realcursor->isChecked());
  EXPECT_FALSE(cam.realCursor());
  form().ConfigureVideo1->trigger();
  EXPECT_TRUE(form().realcursor->isEnabled());
  form().realcursor->setChecked(true);
  form().ButtonConfig->click();
  EXPECT_TRUE(cam.realCursor());
  EXPECT_NE(file_text(ini_path).find("[Video]\nRealCursor=1\n"), std::string::npos) << file_text(ini_path);
  form().FormActivate();
  EXPECT_TRUE(form().realcursor->isChecked());
  EXPECT_TRUE(cam.realCursor());

  // A file that turns the option off is applied to cam at activation too, and raises no message.
  write_file("[Video]\nRealCursor=0\n");
  form().FormActivate();
  EXPECT_FALSE(form().realcursor->isChecked());
  EXPECT_FALSE(cam.realCursor());
  EXPECT_TRUE(shown().empty());

  // With cursor recording off, the real-cursor box is disabled when the panel opens.
  cam.SetrecordCursor(false);
  form().ConfigureVideo1->trigger();
  EXPECT_FALSE(form().realcursor->isEnabled());
}

TEST_F(SettingsTest, TheRealCursorBoxSitsBetweenTheSoundListAndTheButtons) {
  form().ConfigureVideo1->trigger();
  const QRect box = form().realcursor->geometry();
  EXPECT_TRUE(form().Compressor->rect().contains(box));
  EXPECT_GE(box.width(), form().realcursor->sizeHint().width()) << "its caption is cut off";
  for (const QWidget* other : {static_cast<QWidget*>(form().soundsource), static_cast<QWidget*>(form().Button7),
                               static_cast<QWidget*>(form().ButtonConfig)}) {
    EXPECT_FALSE(box.intersects(other->geometry())) << other->metaObject()->className();
  }
}

// 150 is beyond the bars' 0..100 range: both bars clamp to 100, while the rate box shows the raw
// value as a period.
TEST_F(SettingsTest, QualityTextFeedsTheFrameBoxesAndClampedTrackBars) {
  write_file("[CompOptions]\nQuality=150\n");
  form().FormActivate();
  EXPECT_EQ(form().TrackBarQuality->value(), 100);
  EXPECT_EQ(form().Quality->value(), 100);
  EXPECT_EQ(form().framepersecond->currentText().toStdString(), "150 ms");
  // Text that is no number leaves both bars at 50, yet the General Options box still shows it as
  // written.
  write_file("[CompOptions]\nQuality=fast\n");
  form().FormActivate();
  EXPECT_EQ(form().TrackBarQuality->value(), 50);
  EXPECT_EQ(form().Quality->value(), 50);
  EXPECT_EQ(form().fpsecond->text().toStdString(), "fast");
}

// Index 3 is past the end of a three-entry list and -1 names no entry, so every list selects
// nothing. Saving then leaves cam's compressor at -1 and its starting quality of 6550, with no
// message.
TEST_F(SettingsTest, AnIndexBeyondAListSelectsNothingAndSaveKeepsTheCompressor) {
  write_file("[CompOptions]\nIndex=3\nAudioIndex=-1\n");
  form().FormActivate();
  EXPECT_EQ(form().ComboBoxCompressor->currentIndex(), -1);
  EXPECT_EQ(form().defaultcompressor->currentIndex(), -1);
  EXPECT_EQ(form().audiohz->currentIndex(), -1);
  EXPECT_EQ(form().defaultaudiohz->currentIndex(), -1);
  form().ConfigureVideo1->trigger();
  form().ButtonConfig->click();
  EXPECT_EQ(cam.SelectedCompressor(), -1);
  EXPECT_EQ(cam.compressionQuality(), 6550);
  EXPECT_TRUE(shown().empty());
}

// What Save keeps is what the next activation shows; Cancel, and a close
// while the panel is open, put back what is stored.
TEST_F(SettingsTest, GeneralOptionsSaveIsKeptAndCancelOrCloseDropsTheEdits) {
  write_file("[CompOptions]\nQuality=7\n");
  form().FormActivate();
  // General1 opens the General Options panel; Button9 turns out to keep the edit and Button8 to
  // drop it.
  form().General1->trigger();
  form().fpsecond->setText("9");
  form().Button9->click();
  form().FormActivate();
  EXPECT_EQ(form().fpsecond->text().toStdString(), "9");
  EXPECT_NE(file_text(ini_path).find("Quality=9\n"), std::string::npos) << file_text(ini_path);
  form().General1->trigger();
  form().fpsecond->setText("8");
  // The dropped 8 gives way to the stored 9.
  form().Button8->click();
  EXPECT_EQ(form().fpsecond->text().toStdString(), "9");
  form().General1->trigger();
  form().fpsecond->setText("6");
  // Quitting while the panel still holds an unsaved 6 must leave the file at 9.
  quit();
  EXPECT_NE(file_text(ini_path).find("Quality=9\n"), std::string::npos) << file_text(ini_path);
}

// The box shows where recordings really go, and cannot be edited; a stored
// value that the tests' own place overrides stays in the file as it was.
TEST_F(SettingsTest, TemporaryDirectoryShowsWhereRecordingsGoAndTheFileKeepsItsValue) {
  write_file("[DefaultRecord]\nTempDirectory=/srv/capture\n");
  form().FormActivate();
  // The box shows the tests' own place, not the stored /srv/capture.
  EXPECT_EQ(form().tempdirectory->text().toStdString(), temp_dir.string());
  EXPECT_TRUE(form().tempdirectory->isReadOnly());
  quit();
  // The stored value goes back into the file unchanged at quit.
  EXPECT_NE(file_text(ini_path).find("TempDirectory=/srv/capture\n"), std::string::npos) << file_text(ini_path);
}

// Browse chooses the folder that recordings go to: kept at once under the
// existing key, shown, and still there after the next activation; a folder
// that others could tamper with is refused with the reason and changes
// nothing.
TEST_F(SettingsTest, BrowseChoosesTheTemporaryDirectoryOrSaysWhyNot) {
  // The current value is kept so that the end of the test can put the environment back.
  const char* old_state = std::getenv("XDG_STATE_HOME");
  const std::string saved_state = old_state ? old_state : "";
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  // Clearing temp_dir lets the program pick its own folder under XDG_STATE_HOME.
  temp_dir.clear();  // the program's own choice, not the tests' place
  start();
  form().FormActivate();
  // The program's own choice is the state folder with corvalen appended.
  EXPECT_EQ(form().tempdirectory->text().toStdString(), (dir / "state" / "corvalen").string());
  std::filesystem::create_directory(dir / "open");
  // perms::all makes the folder writable by everyone, which Browse must refuse.
  std::filesystem::permissions(dir / "open", std::filesystem::perms::all);
  std::filesystem::create_directory(dir / "videos");
  // One answer per Browse click, in order: the open folder, a cancel (nullopt), then an acceptable
  // folder.
  dialogs.folder_answers = {(dir / "open").string(), std::nullopt, (dir / "videos").string()};

  form().BrowseTempDirectory->click();
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].text,
            "Cannot use the temporary directory " + (dir / "open").string() + ": other users can write to it");
  form().BrowseTempDirectory->click();  // cancelled
  EXPECT_EQ(form().tempdirectory->text().toStdString(), (dir / "state" / "corvalen").string());
  // After a refusal and a cancel, the key is still absent from the file.
  EXPECT_EQ(file_text(ini_path).find("TempDirectory="), std::string::npos) << file_text(ini_path);

  form().BrowseTempDirectory->click();
  EXPECT_EQ(shown().size(), 1u);
  // The file stores the chosen folder, while the box shows it with corvalen appended, a subfolder
  // that Browse creates.
  EXPECT_EQ(form().tempdirectory->text().toStdString(), (dir / "videos" / "corvalen").string());
  EXPECT_NE(file_text(ini_path).find("TempDirectory=" + (dir / "videos").string() + "\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "videos" / "corvalen"));
  form().FormActivate();
  EXPECT_EQ(form().tempdirectory->text().toStdString(), (dir / "videos" / "corvalen").string());
  quit();
  EXPECT_NE(file_text(ini_path).find("TempDirectory=" + (dir / "videos").string() + "\n"), std::string::npos);
  // Restores XDG_STATE_HOME, or removes it if it was unset before.
  if (old_state) {
    setenv("XDG_STATE_HOME", saved_state.c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
}

// Each caption is whole and sits on the line of the control it names.
TEST_F(SettingsTest, EveryPanelCaptionFitsAndLinesUpWithItsControl) {
  for (QAction* command : {form().ConfigureVideo1, form().General1}) {
    command->trigger();
    // Checks whichever panel the command made visible: Compressor after the video command,
    // otherwise options.
    QWidget* panel = form().Compressor->isVisible() ? static_cast<QWidget*>(form().Compressor) : form().options;
    for (const QLabel* label : panel->findChildren<QLabel*>()) {
      const std::string text = label->text().toStdString();
      EXPECT_GE(label->width(), label->sizeHint().width()) << text << " is cut off";
      const QWidget* parent = label->parentWidget();
      EXPECT_LE(label->geometry().right(), parent->width()) << text << " runs past its group";
      // A caption over a field as wide as the group, which a long path needs.
      if (const QWidget* below = label->buddy(); below && below->geometry().top() > label->geometry().bottom()) {
        EXPECT_EQ(below->geometry().left(), label->geometry().left()) << text << " is not over its field";
        continue;
      }
      // Otherwise the caption must sit beside a sibling control whose vertical span covers the
      // caption's middle; the last such direct child found is the one checked.
      const int middle = label->geometry().center().y();
      const QWidget* control = nullptr;
      for (const QWidget* other : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (other == label || qobject_cast<const QLabel*>(other)) continue;
        if (other->geometry().top() <= middle && middle <= other->geometry().bottom()) control = other;
      }
      ASSERT_NE(control, nullptr) << text << " lies beside no control";
      // Centres may differ by at most one pixel.
      EXPECT_LE(std::abs(control->geometry().center().y() - middle), 1) << text << " is off its control's line";
      // The caption must lie wholly left or wholly right of the control.
      const bool before = label->geometry().right() < control->geometry().left();
      const bool after = label->geometry().left() > control->geometry().right();
      EXPECT_TRUE(before || after) << text << " overlaps its control";
    }
  }
}

TEST_F(SettingsTest, ARefusedWriteAtCloseIsShownAndTheFileIsLeftAlone) {
  // A plain file named blocked, so no file can be created at a path beneath it.
  std::ofstream(dir / "blocked") << "";
  const auto blocked = dir / "blocked" / "corvalen.ini";
  // The forms are rebuilt to use the unwritable ini path.
  forms.reset();
  forms = std::make_unique<CorvalenForms>(MainWindowServices{messages, errors, shell, cam, dialogs, blocked, ""});
  // The write at quit fails; exactly one error message with this text, title and icon is expected.
  quit();
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0],
            (MessageRequest{"Unable to write to " + blocked.string() + ".", "Corvalen", MessageIcon::Error}));
}

// Activates a window on the offscreen platform and lets the events arrive.
void activate(QWidget& window) {
  window.show();
  window.activateWindow();
  // Pumps events until the window is active.
  corvalen::testing::pump_until([&] { return QApplication::activeWindow() == &window; });
  ASSERT_EQ(QApplication::activeWindow(), &window);
}

TEST_F(SettingsTest, SettingsLoadWhenTheMainWindowBecomesTheActiveFormAgainNotAfterADialog) {
  write_file("[CompOptions]\nQuality=7\n");
  activate(form());
  EXPECT_EQ(form().fpsecond->text().toStdString(), "7");
  form().fpsecond->setText("9");
  {
    // A dialog taking and giving back activation must not reload the settings, so the typed 9
    // stays.
    QDialog dialog;
    activate(dialog);
  }
  activate(form());
  EXPECT_EQ(form().fpsecond->text().toStdString(), "9");
  // Activating area_window and then the main window counts as a return, so the file's 7 replaces
  // the typed 9.
  activate(area_window());
  activate(form());
  EXPECT_EQ(form().fpsecond->text().toStdString(), "7");
}

// Inputs for the compression panel (list index, bar position, key-frame and rate text), then the
// values expected in cam and the expected message.
struct ConfigCase {
  const char* name;
  int list_index;
  int position;
  const char* key_frames;
  const char* frame_rate;
  int selected, quality, key_frames_every, ms_per_frame, fps_playback;
  capture::FrameRate rate;
  const char* error;  // as the error display shows it, "" for none
};

// Prints only the case name, so gtest reports name the case.
void PrintTo(const ConfigCase& c, std::ostream* out) {
  *out << c.name;
}

class ConfigurationSave : public SettingsTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigurationSave, AppliesToTheRecorder) {
  const ConfigCase& c = GetParam();
  form().ConfigureVideo1->trigger();
  form().ComboBoxCompressor->setCurrentIndex(c.list_index);
  form().TrackBarQuality->setValue(c.position);
  form().editkeyframes->setText(c.key_frames);
  form().framepersecond->setEditText(c.frame_rate);
  form().ButtonConfig->click();
  EXPECT_EQ(cam.SelectedCompressor(), c.selected);
  EXPECT_EQ(cam.compressionQuality(), c.quality);
  EXPECT_EQ(cam.KeyFramesEvery(), c.key_frames_every);
  EXPECT_EQ(cam.msPFRecord(), c.ms_per_frame);
  EXPECT_EQ(cam.FPSPlayback(), c.fps_playback);
  EXPECT_EQ(cam.RecordRate(), c.rate);
  std::string error;
  for (const auto& request : shown()) error += request.text;
  EXPECT_EQ(error, c.error);
  // Save closes the panel and shows GroupBox2 again, whether it succeeded or not.
  EXPECT_TRUE(form().Compressor->isHidden());
  EXPECT_FALSE(form().GroupBox2->isHidden());
}

// The rate cam starts with; cases that refuse the rate or keep 10 expect it unchanged.
constexpr capture::FrameRate kUnchanged = capture::FrameRate::per_second(10);
// Joined by string-literal concatenation onto each refused-rate message.
#define RATE_HELP \
  ": enter 1 to 1000 frames per second, such as 25 or 30, or 1 to 1000 milliseconds per frame, such as 40 ms."

// A list index i of 1 or more selects compressor i - 1, and the bar position times 100 is the
// quality. A refused rate applies nothing, while a bad key-frame count keeps the chosen compressor
// and quality but leaves key frames and rate unchanged. From the rows: 30 gives 33 ms, " 60 "
// gives 17 ms, "33 ms" plays at 30, and 30000/1001 gives 33 ms and plays at 29.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigurationSave,
    ::testing::Values(
        ConfigCase{"CompressorQualityAndRate", 2, 37, "7", "10", 1, 3700, 7, 100, 10, kUnchanged, ""},
        ConfigCase{"NoneKeepsCompressorAndQuality", 0, 37, "5", "25", -1, 6550, 5, 40, 25,
                   capture::FrameRate::per_second(25), ""},
        ConfigCase{"ExactlyThirty", 1, 50, "5", "30", 0, 5000, 5, 33, 30, capture::FrameRate::per_second(30), ""},
        ConfigCase{"ExactlySixty", 1, 50, "5", " 60 ", 0, 5000, 5, 17, 60, capture::FrameRate::per_second(60), ""},
        ConfigCase{"AWholePeriod", 1, 50, "5", "33 ms", 0, 5000, 5, 33, 30, capture::FrameRate::from_period_ms(33), ""},
        ConfigCase{"AFraction", 1, 50, "5", "30000/1001", 0, 5000, 5, 33, 29,
                   capture::FrameRate::per_second(30000, 1001), ""},
        ConfigCase{"PeriodAbove1000IsRefused", 1, 50, "5", "1500 ms", -1, 6550, 5, 100, 10, kUnchanged,
                   "'1500 ms' is more than 1000 ms per frame" RATE_HELP},
        ConfigCase{"ZeroIsRefused", 2, 50, "9", "0", -1, 6550, 5, 100, 10, kUnchanged,
                   "'0' is no frame rate a recording can have" RATE_HELP},
        ConfigCase{"AZeroPeriodIsRefused", 2, 50, "9", "0 ms", -1, 6550, 5, 100, 10, kUnchanged,
                   "'0 ms' is no period a recording can have" RATE_HELP},
        ConfigCase{"NegativeIsRefused", 1, 20, "8", "-5", -1, 6550, 5, 100, 10, kUnchanged,
                   "'-5' is no frame rate a recording can have" RATE_HELP},
        ConfigCase{"AboveAThousandIsRefused", 1, 20, "8", "2000", -1, 6550, 5, 100, 10, kUnchanged,
                   "'2000' is more than 1000 frames per second" RATE_HELP},
        ConfigCase{"KeyFramesNotAnInteger", 1, 20, "x", "30", 0, 2000, 5, 100, 10, kUnchanged,
                   "'x' is not a valid integer value."},
        ConfigCase{"RateNotANumber", 1, 20, "8", "1.5", -1, 6550, 5, 100, 10, kUnchanged,
                   "'1.5' is not a valid integer value."}),
    [](const auto& info) { return std::string(info.param.name); });

#undef RATE_HELP

// The rate box shows what recordings use, so that Save without a change
// changes nothing; the rate saved is kept, and reaches the recorder at the
// next start; an older file's period is shown as one and applied at Save.
TEST_F(SettingsTest, TheRateBoxShowsWhatRecordsAndSaveWithoutAChangeKeepsIt) {
  form().FormActivate();
  form().ConfigureVideo1->trigger();
  // With no file the box shows cam's 10, and Save without an edit keeps 10 per second and 100 ms.
  EXPECT_EQ(form().framepersecond->currentText().toStdString(), "10");
  form().ButtonConfig->click();
  EXPECT_EQ(cam.RecordRate(), capture::FrameRate::per_second(10));
  EXPECT_EQ(cam.msPFRecord(), 100);

  form().ConfigureVideo1->trigger();
  form().framepersecond->setEditText("30");
  form().ButtonConfig->click();
  // Save writes the rate under FrameRate.
  EXPECT_NE(file_text(ini_path).find("FrameRate=30\n"), std::string::npos) << file_text(ini_path);
  // Two rounds of reload and Save must both leave the rate at 30.
  for (int round = 0; round < 2; ++round) {
    form().FormActivate();
    form().ConfigureVideo1->trigger();
    EXPECT_EQ(form().framepersecond->currentText().toStdString(), "30");
    form().ButtonConfig->click();
    EXPECT_EQ(cam.RecordRate(), capture::FrameRate::per_second(30));
  }
  quit();
  // A fresh cam with defaults, so after start the 30 can only come from the file.
  cam = settings::PlainCamOptions{{"Codec A", "Codec B"}};  // the next run's recorder
  start();
  form().FormActivate();
  EXPECT_EQ(cam.RecordRate(), capture::FrameRate::per_second(30)) << "the stored rate records";
  EXPECT_EQ(form().framepersecond->currentText().toStdString(), "30");

  // Only Quality=40 makes an older period; it shows as "40 ms", and Save then makes it 25 per
  // second in cam and in the box.
  write_file("[CompOptions]\nQuality=40\n");
  form().FormActivate();
  EXPECT_EQ(form().framepersecond->currentText().toStdString(), "40 ms");
  form().ConfigureVideo1->trigger();
  form().ButtonConfig->click();
  EXPECT_EQ(cam.RecordRate(), capture::FrameRate::per_second(25)) << "a period of 40 ms, played in real time";
  EXPECT_EQ(form().framepersecond->currentText().toStdString(), "25");
  EXPECT_TRUE(shown().empty());
}

TEST_F(SettingsTest, TheRateBoxOffersTheCommonRates) {
  QStringList offered;
  for (int i = 0; i < form().framepersecond->count(); ++i) offered << form().framepersecond->itemText(i);
  EXPECT_EQ(offered.join(' ').toStdString(), "10 15 24 25 30 50 60");
  EXPECT_TRUE(form().framepersecond->isEditable());
}

TEST_F(SettingsTest, SaveWithNoneAfterACompressorKeepsThatCompressorAndQuality) {
  form().ConfigureVideo1->trigger();
  form().ComboBoxCompressor->setCurrentIndex(2);
  form().TrackBarQuality->setValue(80);
  form().ButtonConfig->click();
  form().ConfigureVideo1->trigger();
  // None after a compressor keeps the earlier compressor (list index 2, compressor 1) and its
  // quality 8000; the bar's 10 is not applied.
  form().ComboBoxCompressor->setCurrentIndex(0);
  form().TrackBarQuality->setValue(10);
  form().ButtonConfig->click();
  EXPECT_EQ(cam.SelectedCompressor(), 1);
  EXPECT_EQ(cam.compressionQuality(), 8000);
}

TEST_F(SettingsTest, GeneralOptionsGroupsAndButtonsDoNotCoverEachOther) {
  TForm2& f = form();
  f.General1->trigger();
  const QRect defaults = f.GroupBox5->geometry();
  const QRect compressor = f.GroupBox1->geometry();
  EXPECT_FALSE(defaults.intersects(compressor));
  for (QPushButton* button : {f.Button8, f.Button9}) {
    EXPECT_FALSE(button->geometry().intersects(defaults));
    EXPECT_FALSE(button->geometry().intersects(compressor));
    EXPECT_TRUE(f.options->rect().contains(button->geometry()));
  }
  EXPECT_TRUE(f.options->rect().contains(compressor));
  // Every direct child of both groups must lie inside its group.
  for (QGroupBox* group : {f.GroupBox1, f.GroupBox5}) {
    for (QWidget* child : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child->isWindow()) continue;  // a list's drop-down
      EXPECT_TRUE(group->rect().contains(child->geometry())) << child->metaObject()->className();
    }
  }
}

}  // namespace
}  // namespace corvalen::app
