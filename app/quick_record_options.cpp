#include "app/quick_record_options.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "app/main_window.h"
#include "platform/ini/ini_file.h"

namespace corvalen::app {

namespace {

constexpr QuickFormat kFormatOrder[] = {QuickFormat::Mp4, QuickFormat::Matroska, QuickFormat::Avi};

}  // namespace

QuickRecordOptions::QuickRecordOptions(TForm2& main, std::filesystem::path settings_path)
    : QGroupBox(tr("Quick Record"), main.options), settings_path_(std::move(settings_path)) {
  Hotkey = new QLineEdit(this);
  Countdown = new QComboBox(this);
  for (int s = 0; s <= kMaxCountdown_s; ++s) Countdown->addItem(tr("%1 s").arg(s));
  Folder = new QLineEdit(this);
  Folder->setPlaceholderText(tr("the Videos folder"));
  Format = new QComboBox(this);
  for (QuickFormat format : kFormatOrder) Format->addItem(QString::fromLatin1(format_text(format)));
  // Two rows: the panel must still fit a laptop's screen at a large font.
  auto* grid = new QGridLayout(this);
  const auto add = [this, grid](int row, int column, const QString& caption, QWidget* field) {
    auto* label = new QLabel(caption, this);
    label->setBuddy(field);
    grid->addWidget(label, row, column * 2);
    grid->addWidget(field, row, column * 2 + 1);
  };
  add(0, 0, tr("Hotkey"), Hotkey);
  add(0, 1, tr("Countdown"), Countdown);
  add(1, 0, tr("Folder"), Folder);
  add(1, 1, tr("Format"), Format);
  grid->setColumnStretch(1, 1);
  // Above the panel's Cancel and Save, which apply to these fields too.
  if (auto* column = qobject_cast<QBoxLayout*>(main.options->layout())) column->insertWidget(2, this);
  // The main window took its size from the panel as it was before.
  main.resize(main.size().expandedTo(main.sizeHint()));
  connect(&main, &TForm2::hotkeysChanged, this, &QuickRecordOptions::load);
  connect(&main, &TForm2::savingDefaults, this, &QuickRecordOptions::save);
}

void QuickRecordOptions::load() {
  const QuickRecordSettings s = read_quick_record(ini::IniFile(settings_path_));
  Hotkey->setText(QString::fromStdString(s.hotkey));
  Countdown->setCurrentIndex(s.countdown_s);
  Folder->setText(QString::fromStdString(s.folder));
  Format->setCurrentText(QString::fromLatin1(format_text(s.format)));
}

void QuickRecordOptions::save() {
  ini::IniFile file(settings_path_);
  QuickRecordSettings s = read_quick_record(file);
  s.hotkey = Hotkey->text().trimmed().toStdString();
  s.countdown_s = std::max(0, Countdown->currentIndex());
  s.folder = Folder->text().trimmed().toStdString();
  s.format = kFormatOrder[std::max(0, Format->currentIndex())];
  // Untouched fields leave the file as an earlier version wrote it.
  if (s != read_quick_record(file)) write_quick_record(file, s);
}

}  // namespace corvalen::app
