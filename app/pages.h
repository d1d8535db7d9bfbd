#pragma once

#include <QGroupBox>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;

namespace corvalen::area {
class LevelMeter;
}
namespace corvalen::app {
class RecordingPreview;
}

namespace corvalen::app {

// The main window's pages and option panels, each a group box that lays out
// its own controls. The main window drives them through its controls'
// names; the pages hold no behaviour of their own.

// Step 0: what to record, and whether with sound.
class ChoosePage : public QGroupBox {
  Q_OBJECT
public:
  explicit ChoosePage(QWidget* parent);
  QRadioButton* area = nullptr;
  QRadioButton* window = nullptr;
  QCheckBox* include_audio = nullptr;
};

// Step 1 in window mode: the desktop's windows.
class WindowListPage : public QGroupBox {
  Q_OBJECT
public:
  explicit WindowListPage(QWidget* parent);
  QListWidget* list = nullptr;
  QPushButton* refresh = nullptr;
};

// Step 3: what becomes of the recording, and which part of it is saved.
class SaveOptionsPage : public QGroupBox {
  Q_OBJECT
public:
  explicit SaveOptionsPage(QWidget* parent);
  QRadioButton* save = nullptr;
  QRadioButton* save_and_preview = nullptr;
  QRadioButton* discard = nullptr;
  RecordingPreview* preview = nullptr;
};

// Step 4: what became of it.
class OutcomePage : public QGroupBox {
  Q_OBJECT
public:
  explicit OutcomePage(QWidget* parent);
  QLabel* text = nullptr;
  QPushButton* open_folder = nullptr;
  QPushButton* save_again = nullptr;
};

// "Audio and Video Configuration": what the recordings of this run use.
class ConfigurationPanel : public QGroupBox {
  Q_OBJECT
public:
  explicit ConfigurationPanel(QWidget* parent);
  QComboBox* compressor = nullptr;
  QSlider* quality = nullptr;
  QLineEdit* key_frames = nullptr;
  QComboBox* frame_rate = nullptr;  // editable, with the common rates
  QComboBox* audio_rate = nullptr;
  QComboBox* sound = nullptr;
  area::LevelMeter* level = nullptr;  //< what the chosen sound hears now
  QCheckBox* real_cursor = nullptr;
  QPushButton* cancel = nullptr;
  QPushButton* save = nullptr;
};

// "General Options": the defaults kept in the settings file, in two groups.
class GeneralOptionsPanel : public QGroupBox {
  Q_OBJECT
public:
  explicit GeneralOptionsPanel(QWidget* parent);
  QGroupBox* defaults = nullptr;
  QCheckBox* follow_window = nullptr;
  QCheckBox* record_audio = nullptr;
  QLineEdit* temp_directory = nullptr;
  QPushButton* browse = nullptr;
  QLineEdit* hotkey_record = nullptr;
  QLineEdit* hotkey_pause = nullptr;
  QGroupBox* compressor_group = nullptr;
  QComboBox* compressor = nullptr;
  QSlider* quality = nullptr;
  QLineEdit* frames = nullptr;
  QComboBox* audio_rate = nullptr;
  QPushButton* cancel = nullptr;
  QPushButton* save = nullptr;

private:
  void build_defaults();
  void build_compressor_group();
};

}  // namespace corvalen::app
