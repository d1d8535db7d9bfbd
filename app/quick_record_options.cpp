#include "app/quick_record_options.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>

#include "app/main_window.h"
#include "platform/ini/ini_file.h"

namespace corvalen::app {

namespace {

constexpr QuickFormat kFormatOrder[] = {QuickFormat::Mp4, QuickFormat::Matroska, QuickFormat::Avi};

}  // namespace

QuickRecordOptions::QuickRecordOptions(TForm2& main, std::filesystem::path settings_path)
    : QGroupBox(QStringLiteral("Quick Record"), main.options), settings_path_(std::move(settings_path)) {
  Hotkey = new QLineEdit(this);
  Countdown = new QSpinBox(this);
  Countdown->setRange(0, kMaxCountdown_s);
  Countdown->setSuffix(QStringLiteral(" s"));
  Folder = new QLineEdit(this);
  Folder->setPlaceholderText(QStringLiteral("the Videos folder"));
  Format = new QComboBox(this);
  for (QuickFormat format : kFormatOrder) Format->addItem(QString::fromLatin1(format_text(format)));
  auto* form = new QFormLayout(this);
  form->addRow(QStringLiteral("Hotkey"), Hotkey);
  form->addRow(QStringLiteral("Countdown"), Countdown);
  form->addRow(QStringLiteral("Folder"), Folder);
  form->addRow(QStringLiteral("Format"), Format);
  // Above the panel's Cancel and Save, which apply to these fields too.
  if (auto* column = qobject_cast<QBoxLayout*>(main.options->layout())) column->insertWidget(2, this);
  connect(&main, &TForm2::hotkeysChanged, this, &QuickRecordOptions::load);
  connect(&main, &TForm2::savingDefaults, this, &QuickRecordOptions::save);
}

void QuickRecordOptions::load() {
  const QuickRecordSettings s = read_quick_record(ini::IniFile(settings_path_));
  Hotkey->setText(QString::fromStdString(s.hotkey));
  Countdown->setValue(s.countdown_s);
  Folder->setText(QString::fromStdString(s.folder));
  Format->setCurrentText(QString::fromLatin1(format_text(s.format)));
}

void QuickRecordOptions::save() {
  ini::IniFile file(settings_path_);
  QuickRecordSettings s = read_quick_record(file);
  s.hotkey = Hotkey->text().trimmed().toStdString();
  s.countdown_s = Countdown->value();
  s.folder = Folder->text().trimmed().toStdString();
  s.format = kFormatOrder[std::max(0, Format->currentIndex())];
  write_quick_record(file, s);
}

}  // namespace corvalen::app
