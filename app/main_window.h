#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QMainWindow>

#include "app/error_display.h"
#include "app/panel_level_meter.h"
#include "app/wizard_steps.h"
#include "area/live_status.h"
#include "area/recording_control.h"
#include "capture/screen_cam.h"
#include "platform/wm/window_system.h"
#include "settings/gif_choices.h"

class QAction;
class QPoint;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;
class QSlider;
class QTimer;

namespace corvalen {
class MessageService;
class DirectoryLock;
struct RecordingMarker;
namespace shell {
class Shell;
}
namespace settings {
class CamOptions;
struct StoredDefaults;
}
namespace sound {
class SoundLayer;
}
namespace area {
class TForm5;
}
namespace hotkeys {
class HotkeyService;
}
namespace notify {
class Notifier;
}
namespace ini {
class IniFile;
}
namespace capture {
class RecordingSession;
class TScreenCam;
class TrackerControl;
}  // namespace capture
class WindowSystem;
}  // namespace corvalen

namespace corvalen::app {

class FileDialogs;
class PickableWindows;
class RecordingPreview;

// What the main window works with; all outlive it.
struct MainWindowServices {
  MessageService& messages;
  DefaultErrorDisplay& errors;
  shell::Shell& shell;
  settings::CamOptions& ScreenCam;
  FileDialogs& dialogs;
  std::filesystem::path settings_path;
  // Opened by the home-page command until the settings file names an address;
  // when it is the user guide's address, the command opens the guide.
  std::string home_page_fallback;
  // The recorder, the tracker control it grabs at (the invisible tracker
  // form's role) and the desktop's windows: what recording and the window
  // picker work with. Empty in tests of the forms alone.
  capture::TScreenCam* recorder = nullptr;
  capture::TrackerControl* tracker = nullptr;
  WindowSystem* windows = nullptr;
  // What records the sound; without one a recording has no sound.
  sound::SoundLayer* sound = nullptr;
  // Where "temp.avi" and "temp.wav" go; empty: the user's private temporary
  // directory.
  std::filesystem::path temp_dir = {};
  // The user guide's start page, opened by Contents and Index.
  std::filesystem::path user_guide = {};
  // The desktop's global key grabs; without them the buttons alone drive a
  // recording.
  hotkeys::HotkeyService* hotkeys = nullptr;
  // The desktop's notifications; without them Quick Record offers its file
  // in a window of its own.
  notify::Notifier* notifier = nullptr;
};

// The main window: a five-step wizard (0 to 4) with its menus and the two
// option panels. Controls and handlers carry their names from the form.
class TForm2 : public QMainWindow, public area::RecordingControl {
  Q_OBJECT

public:
  explicit TForm2(const MainWindowServices& services);
  ~TForm2() override;

  // The recording-area window, created right after this one.
  // It opens at the size the last area recording had.
  void set_area_window(area::TForm5& form5);

  // The wizard's step, 0 to 4; only the wizard's moves change it.
  int WizardStep() const { return wizard_.step(); }

  // Wizard.
  void wizardnext(bool forward, bool stay) override;
  // A recording already there (one offered back after a crash) goes to Save
  // Options.
  void resume_at_save_options();
  void hideall();
  void Button3Click();
  void Button4Click();
  void RecordArea1Click();
  void RecordWindow1Click();

  // Recording control.
  bool CheckRecordStart() override;
  void StartRecord() override;
  // Quick Record's Record: the checks of Record other than the frame's, and
  // the same recording of an area chosen elsewhere.
  bool check_recording_can_start();
  void StartRecordOf(const ScreenRect& area);
  void PauseRecord() override;
  void StopRecord() override;
  // The file saved, or nothing when the dialog or the save was cancelled or
  // the name refused; throws what the combiner throws.
  std::optional<std::filesystem::path> save(bool preview);
  // `gif` is how a GIF output samples the recording.
  void inicombiner(const std::string& output_path, const settings::GifChoices& gif = {});
  void includeClick();
  void CheckBox1Click();
  // Stops a running recording and returns once both files are closed.
  void finish_recording();
  // What the running recording has done so far; nothing when none runs.
  std::optional<area::LiveFigures> live_figures() const;
  // The room on the recording folder's disk for the next recording, when
  // none runs.
  std::optional<area::RoomBefore> room_before_record();
  // The recording's worker ended although nobody pressed Stop (the disk
  // filled, the screen went); the frame still shows it running.
  bool recording_ended_by_itself() const;
  // At start-up: finds a recording that an earlier run left unfinished and
  // offers to keep it, which repairs its files and goes to Save Options.
  void offer_interrupted_recording();

  // What Record captures: taken from the frame's hole in area mode; in window
  // mode the chosen window's rectangle, which the window follower keeps up to date.
  ScreenRect CaptureRect;
  // The latest recording: its picture and sound.
  std::unique_ptr<capture::RecordingSession> Session;

  // Window picker.
  void selectionfromlist();
  void FindWindowTitles();
  void Button1Click();
  void Timer2Timer();
  void ListBox1Click();
  void ListBox1DblClick();
  void followindowtimerTimer();
  void followmovableboxtimerTimer();
  // The window being recorded in window mode; none until one is chosen, and
  // again once it has gone.
  std::optional<WindowId> TargetWindow;

  // Settings.
  void loaddefaults();
  void savedefaults();
  void getcompressor();
  void ButtonConfigClick();
  void Button7Click();
  void Button9Click();
  void Button8Click();
  // Browse beside "Temporary Directory": a folder of the user's choosing,
  // checked and kept at once, or refused with the reason.
  void BrowseTempDirectoryClick();
  void ConfigureVideo1Click();
  void General1Click();

  // Start-up and menus.
  void FormActivate();
  void FormClose();
  void Open1Click();
  void Exit1Click();
  void About1Click();
  void ContentsandIndex1Click();
  void TamselHomepage1Click();

  QWidget& main_window() override { return *this; }

  area::TForm5* Form5 = nullptr;

  // Pages and wizard buttons.
  QGroupBox* GroupBox2 = nullptr;
  QRadioButton* RadioButton1 = nullptr;
  QRadioButton* RadioButton2 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QGroupBox* GroupBox3 = nullptr;
  QListWidget* ListBox1 = nullptr;
  QPushButton* Button1 = nullptr;
  QGroupBox* GroupBox4 = nullptr;
  QRadioButton* RadioButton3 = nullptr;
  QRadioButton* RadioButton5 = nullptr;
  QRadioButton* RadioButton4 = nullptr;
  // The recording shown before it is saved, and the part of it to save.
  RecordingPreview* Preview = nullptr;
  // Step 4: what became of the recording, and its folder.
  QGroupBox* ResultPage = nullptr;
  QLabel* ResultText = nullptr;
  QPushButton* OpenFolderButton = nullptr;
  void OpenFolderClick();
  // On the page of a recording not saved: step 4 once more.
  QPushButton* SaveAgainButton = nullptr;
  void SaveAgainClick();
  QPushButton* Button3 = nullptr;
  QPushButton* Button4 = nullptr;

  // Configuration panel.
  QGroupBox* Compressor = nullptr;
  QComboBox* ComboBoxCompressor = nullptr;
  QSlider* TrackBarQuality = nullptr;
  QLineEdit* editkeyframes = nullptr;
  QComboBox* framepersecond = nullptr;  // the recording rate, editable, with the common rates
  QComboBox* audiohz = nullptr;
  // What sound is recorded: each entry's data is the input's name and the
  // name of one mixed with it.
  QComboBox* soundsource = nullptr;
  // Fed from the chosen sound while the panel shows and sound is included.
  area::LevelMeter* sound_level = nullptr;
  PanelLevelMeter* sound_level_feed = nullptr;
  QCheckBox* realcursor = nullptr;
  QPushButton* Button7 = nullptr;
  QPushButton* ButtonConfig = nullptr;

  // General Options panel.
  QGroupBox* options = nullptr;
  QPushButton* Button8 = nullptr;
  QPushButton* Button9 = nullptr;
  QGroupBox* GroupBox5 = nullptr;
  QCheckBox* followwindow = nullptr;
  QCheckBox* RecordAudio = nullptr;
  QLineEdit* tempdirectory = nullptr;
  QPushButton* BrowseTempDirectory = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QComboBox* defaultcompressor = nullptr;
  QSlider* Quality = nullptr;
  QLineEdit* fpsecond = nullptr;
  QComboBox* defaultaudiohz = nullptr;
  QLineEdit* hotkeyrecord = nullptr;  // Record/Stop from anywhere on the desktop
  QLineEdit* hotkeypause = nullptr;   // Pause/UnPause from anywhere on the desktop

  // Menus.
  QMenu* File1 = nullptr;
  QAction* RecordArea1 = nullptr;
  QAction* RecordWindow1 = nullptr;
  QAction* QuickRecord1 = nullptr;
  QAction* include = nullptr;
  QAction* Open1 = nullptr;
  QAction* Exit1 = nullptr;
  QMenu* Options1 = nullptr;
  QAction* ConfigureVideo1 = nullptr;
  QAction* Video1 = nullptr;
  QAction* AudioCompression1 = nullptr;
  QAction* General1 = nullptr;
  QMenu* Help1 = nullptr;
  QAction* ContentsandIndex1 = nullptr;
  QAction* TamselHomepage1 = nullptr;
  QAction* SoftwareSupportForum1 = nullptr;
  QAction* About1 = nullptr;

  // Timers.
  QTimer* followindowtimer = nullptr;
  QTimer* Timer2 = nullptr;
  QTimer* followmovableboxtimer = nullptr;

signals:
  // The hotkey fields hold what the settings file or the user's Save gave them.
  void hotkeysChanged();
  // Save in General Options is writing the settings file.
  void savingDefaults();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  // Connects a signal to a handler; what the handler throws goes to the
  // error display.
  template <class Sender, class Signal>
  void on(Sender* sender, Signal signal, void (TForm2::*handler)());

  void FormCreate();
  void build_pages(QGridLayout* grid);
  void show_result(const QString& text, const std::optional<std::filesystem::path>& saved);
  void show_not_saved();
  void build_wizard_buttons(QGridLayout* grid);
  void build_configuration_panel(QWidget* client);
  void build_options_panel(QWidget* client);
  void build_menus();
  void build_file_menu();
  void build_options_menu();
  void build_help_menu();
  void build_timers();
  void connect_handlers();
  void start_capture();

  void set_include_audio(bool included);
  // Keeps the Include Audio pair's state in the settings file.
  void keep_include_audio();
  void open_user_guide();
  void report_unopened(const QString& what, const QString& where, int status);
  void write_hotkeys(ini::IniFile& file);
  // The sound choices: the fixed ones, then each input the sound layer
  // offers (only when `list_inputs`), keeping the selection.
  void fill_sound_sources(bool list_inputs);
  void select_sound_source(const std::string& input, const std::string& mix_with);
  std::pair<std::string, std::string> selected_sound_source() const;
  std::optional<PanelLevelMeter::Choice> level_choice() const;
  std::filesystem::path recording_dir();
  QString recordings_dir_text();
  void show_recordings_dir();
  void load_frame_rate(const settings::StoredDefaults& stored);
  // The "TempDirectory" value as read: written back unchanged, since the
  // directory shown is the one recordings really use.
  std::string stored_temp_directory_;

  struct RecordingState {
    bool running = false;
    bool sound_included = false;  //< Include Audio when it started
    bool sound_recorded = false;  //< the sound recorder started capturing
    std::filesystem::path dir;    //< where its temporary files are
  };
  RecordingState recording_;
  // The recording directory, held from this window's first recording on, so
  // that no other running copy records over its files.
  std::shared_ptr<DirectoryLock> dir_lock_;
  std::filesystem::path locked_dir_;  //< the directory dir_lock_ holds
  bool hold_recording_dir(const std::filesystem::path& dir);
  void remove_marker_when_finished();
  // Shows the recording on Save Options once the worker has closed its file.
  void preview_when_finished();
  void keep_frame_size();
  std::string save_dialog_folder() const;
  void keep_save_folder(const std::filesystem::path& folder);
  // The GIF's rate and width, asked with the size they would give and kept
  // for the next; nothing when the user cancels.
  std::optional<settings::GifChoices> choose_gif();
  void restore_frame_size();
  void offer_recording(const std::filesystem::path& dir, const RecordingMarker& marker);
  bool repair_interrupted(const std::filesystem::path& dir, bool sound);

  std::string selected_entry() const;
  void back_to_window_list();
  void target_window_gone();
  QPoint area_window_corner() const;

public:
  // While a recording runs, the area it records and the frame window, as one
  // rectangle in device pixels: what notices must leave clear.
  std::optional<ScreenRect> area_to_keep_clear() const;

private:
  void enter_step(WizardSteps::Move move);
  void step0_choose_type();
  void step1_area_or_list();
  void step2_window_chosen();
  void step3_save_options();
  void step4_save();

  MainWindowServices services_;
  WizardSteps wizard_;
  std::unique_ptr<PickableWindows> pickable_windows_;
  // The form (this or Form5) that was last the program's active window.
  // Message boxes, dialogs and other programs do not count: coming back from
  // them leaves the controls as the user left them.
  QWidget* active_form_ = nullptr;
  // The list entry the target window was chosen by, for telling the user
  // which window has gone.
  std::string target_title_;
  // The file the last save wrote, whose folder Open Folder opens.
  std::filesystem::path saved_file_;
};

}  // namespace corvalen::app
