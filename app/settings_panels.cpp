// The two option panels and the settings file: what the panels show, what
// their Save applies to the recorder, and what the file stores.
#include <exception>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>

#include "app/form_parts.h"
#include "app/main_window.h"
#include "platform/ini/ini_file.h"
#include "settings/cam_options.h"
#include "settings/configuration.h"
#include "settings/stored_settings.h"

namespace corvalen::app {

namespace {

constexpr QRect kPanelPlace{320, 0, 281, 249};  // off the client area until shown

void add_rates(QComboBox* list) {
  for (const char* rate : {"44100", "22500", "11025"}) list->addItem(QString::fromLatin1(rate));
}

QGroupBox* panel(QWidget* client, const char* caption) {
  QGroupBox* box = group_box(client, caption, kPanelPlace);
  box->setAutoFillBackground(true);  // covers the wizard's buttons
  box->hide();
  return box;
}

}  // namespace

void TForm2::build_configuration_panel(QWidget* client) {
  Compressor = panel(client, "Video and Audio Recording Configuration");
  ComboBoxCompressor = drop_down_list(Compressor, {72, 24, 193, 21});
  label_for(Compressor, "Name", 16, ComboBoxCompressor);
  TrackBarQuality = track_bar(Compressor, {64, 56, 209, 25});
  label_for(Compressor, "Quality:", 16, TrackBarQuality);
  editkeyframes = edit(Compressor, "5", {136, 83, 65, 21});
  label_for(Compressor, "Set key frames every", 16, editkeyframes);
  label_for(Compressor, "frames", 216, editkeyframes);
  framepersecond = edit(Compressor, "5", {136, 112, 65, 21});
  label_for(Compressor, "Frames Per Second", 16, framepersecond);
  label_for(Compressor, "seconds", 216, framepersecond);
  audiohz = drop_down_list(Compressor, {72, 144, 193, 22});
  label_for(Compressor, "Audio Hz", 16, audiohz);
  add_rates(audiohz);
  Button7 = push_button(Compressor, "Cancel", {104, 216, 75, 25});
  ButtonConfig = push_button(Compressor, "Save", {192, 216, 75, 25});
}

// The two groups share the panel one above the other, with the panel's own
// buttons below them.
void TForm2::build_options_panel(QWidget* client) {
  options = panel(client, "General Options");
  Button8 = push_button(options, "Cancel", {112, 216, 75, 25});
  Button9 = push_button(options, "Save", {200, 216, 75, 25});
  build_defaults_group();
  build_compressor_group();
}

void TForm2::build_defaults_group() {
  GroupBox5 = group_box(options, "Defaults Recording Options", {8, 16, 265, 70});
  followwindow = check_box(GroupBox5, "Follow Window", {16, 16, 97, 17});
  RecordAudio = check_box(GroupBox5, "Record Audio", {16, 32, 97, 17});
  // Where recordings really go; the stored setting has no effect on it.
  tempdirectory = edit(GroupBox5, "", {128, 44, 121, 21});
  tempdirectory->setReadOnly(true);
  label_for(GroupBox5, "Temporary Directory", 16, tempdirectory);
}

void TForm2::build_compressor_group() {
  GroupBox1 = group_box(options, "Compressor Options", {8, 90, 265, 112});
  defaultcompressor = drop_down_list(GroupBox1, {72, 16, 177, 21});
  label_for(GroupBox1, "Name", 16, defaultcompressor);
  Quality = track_bar(GroupBox1, {64, 40, 193, 25});
  label_for(GroupBox1, "Quality:", 16, Quality);
  fpsecond = edit(GroupBox1, "5", {176, 60, 73, 21});
  label_for(GroupBox1, "Frames Per Second", 16, fpsecond);
  defaultaudiohz = drop_down_list(GroupBox1, {72, 83, 177, 22});
  label_for(GroupBox1, "Audio Hz", 16, defaultaudiohz);
  add_rates(defaultaudiohz);
  defaultaudiohz->setCurrentIndex(-1);
}

void TForm2::loaddefaults() {
  const settings::StoredDefaults stored = settings::read_defaults(ini::IniFile(services_.settings_path));
  followwindow->setChecked(stored.follow);
  RecordAudio->setChecked(stored.record_audio);
  CheckBox1->setChecked(stored.record_audio);
  include->setChecked(stored.record_audio);
  stored_temp_directory_ = stored.temp_directory;  // kept in the file as it was
  tempdirectory->setText(recordings_dir_text());
  select_entry(ComboBoxCompressor, stored.compressor_index);
  select_entry(defaultcompressor, stored.compressor_index);
  TrackBarQuality->setValue(stored.quality_position);  // clamped to its range
  Quality->setValue(stored.quality_position);
  framepersecond->setText(QString::fromStdString(stored.frame_text));
  fpsecond->setText(QString::fromStdString(stored.frame_text));
  select_entry(audiohz, stored.audio_index);
  select_entry(defaultaudiohz, stored.audio_index);
}

QString TForm2::recordings_dir_text() {
  try {
    return QString::fromStdString(recording_dir().string());
  } catch (const std::exception& error) {
    return QString::fromStdString(error.what());  // the reason recordings cannot start
  }
}

void TForm2::savedefaults() {
  ini::IniFile file(services_.settings_path);
  settings::write_defaults(file, {.follow = followwindow->isChecked(),
                                  .record_audio = RecordAudio->isChecked(),
                                  .temp_directory = stored_temp_directory_,
                                  .compressor_index = defaultcompressor->currentIndex(),
                                  .quality_position = Quality->value(),
                                  .frame_text = fpsecond->text().toStdString(),
                                  .audio_index = defaultaudiohz->currentIndex()});
}

void TForm2::getcompressor() {
  settings::CamOptions& cam = services_.ScreenCam;
  cam.EnumCompressors();
  for (QComboBox* list : {ComboBoxCompressor, defaultcompressor}) {
    list->clear();
    list->addItem(QStringLiteral("None"));
    for (int i = 0; i < cam.CompressorCount(); ++i) {
      list->addItem(QString::fromStdString(cam.CompressorDescription(i)));
    }
  }
  defaultcompressor->setCurrentIndex(-1);
  ComboBoxCompressor->setCurrentIndex(0);
  editkeyframes->setText(QString::number(cam.KeyFramesEvery()));
  TrackBarQuality->setValue(settings::quality_to_position(cam.compressionQuality(), TrackBarQuality->maximum()));
}

void TForm2::ButtonConfigClick() {
  wizardnext(false, true);
  settings::apply_configuration(services_.ScreenCam, {.compressor_list_index = ComboBoxCompressor->currentIndex(),
                                                      .quality_position = TrackBarQuality->value(),
                                                      .quality_max = TrackBarQuality->maximum(),
                                                      .key_frames_text = editkeyframes->text().toStdString(),
                                                      .frame_period_text = framepersecond->text().toStdString()});
  Compressor->hide();
}

void TForm2::Button7Click() {
  Compressor->hide();
  wizardnext(false, true);
}

void TForm2::Button9Click() {
  wizardnext(false, true);
}

void TForm2::Button8Click() {
  options->hide();
  wizardnext(false, true);
}

void TForm2::ConfigureVideo1Click() {
  hideall();
  Compressor->move(0, 0);
  Compressor->show();
  Compressor->raise();
}

void TForm2::General1Click() {
  hideall();
  options->move(0, 0);
  options->show();
  options->raise();
}

}  // namespace corvalen::app
