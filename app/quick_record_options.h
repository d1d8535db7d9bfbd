#pragma once

#include <filesystem>

#include <QGroupBox>

#include "app/quick_record_files.h"

class QComboBox;
class QLineEdit;

namespace corvalen::app {

class TForm2;

// Quick Record's fields in General Options: its hotkey, countdown, folder
// and format. They load and save with the panel's other fields, into the
// [QuickRecord] section.
class QuickRecordOptions : public QGroupBox {
  Q_OBJECT

public:
  QuickRecordOptions(TForm2& main, std::filesystem::path settings_path);

  void load();
  void save();

  QLineEdit* Hotkey = nullptr;
  QComboBox* Countdown = nullptr;  //< 0 to 10 seconds, by index
  QLineEdit* Folder = nullptr;     //< empty: the Videos folder
  QComboBox* Format = nullptr;

private:
  std::filesystem::path settings_path_;
};

}  // namespace corvalen::app
