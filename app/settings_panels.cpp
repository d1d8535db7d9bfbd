// The two option panels and the settings file: what the panels show, what
// their Save applies to the recorder, and what the file stores.
#include <exception>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QStringList>
#include <QVBoxLayout>
#include <QVariant>

#include "app/file_dialogs.h"
#include "app/form_parts.h"
#include "app/main_window.h"
#include "app/pages.h"
#include "app/panel_level_meter.h"
#include "platform/files/private_temp_dir.h"
#include "platform/ini/ini_file.h"
#include "platform/sound/sound_layer.h"
#include "platform/ui/message_service.h"
#include "settings/cam_options.h"
#include "settings/configuration.h"
#include "settings/stored_settings.h"

namespace corvalen::app {

namespace {

struct SoundChoice {
  const char* caption;
  const char* input;
  const char* mix_with;
};

const SoundChoice kSoundChoices[] = {
    {QT_TRANSLATE_NOOP("corvalen::app::TForm2", "Desktop sound"), sound::kDesktopSoundInput, ""},
    {QT_TRANSLATE_NOOP("corvalen::app::TForm2", "Default microphone"), sound::kDefaultMicrophoneInput, ""},
    {QT_TRANSLATE_NOOP("corvalen::app::TForm2", "Microphone and desktop sound"), sound::kDefaultMicrophoneInput,
     sound::kDesktopSoundInput},
};

QVariant choice_data(const std::string& input, const std::string& mix_with) {
  return QStringList{QString::fromStdString(input), QString::fromStdString(mix_with)};
}

}  // namespace

void TForm2::build_configuration_panel(QWidget* client) {
  auto* panel = new ConfigurationPanel(client);
  Compressor = panel;
  ComboBoxCompressor = panel->compressor;
  TrackBarQuality = panel->quality;
  editkeyframes = panel->key_frames;
  framepersecond = panel->frame_rate;
  audiohz = panel->audio_rate;
  soundsource = panel->sound;
  realcursor = panel->real_cursor;
  Button7 = panel->cancel;
  ButtonConfig = panel->save;
  fill_sound_sources(false);
  sound_level = panel->level;
  sound_level_feed = new PanelLevelMeter(*panel, *panel->level, services_.sound, [this] { return level_choice(); });
  for (QComboBox* choice : {soundsource, audiohz})
    connect(choice, &QComboBox::currentIndexChanged, sound_level_feed, [this] { sound_level_feed->restart(); });
}

// The sound a recording started now would capture; nothing while one runs,
// which holds the device, or when sound is not included.
std::optional<PanelLevelMeter::Choice> TForm2::level_choice() const {
  if (!include->isChecked() || recording_.running) return std::nullopt;
  auto [input, mix_with] = selected_sound_source();
  PanelLevelMeter::Choice choice{{std::move(input)}};
  if (!mix_with.empty()) choice.inputs.push_back(std::move(mix_with));
  bool number = false;
  const unsigned rate_hz = audiohz->currentText().toUInt(&number);
  if (number && rate_hz > 0) choice.rate_hz = rate_hz;
  return choice;
}

void TForm2::build_options_panel(QWidget* client) {
  auto* panel = new GeneralOptionsPanel(client);
  options = panel;
  Button8 = panel->cancel;
  Button9 = panel->save;
  GroupBox5 = panel->defaults;
  followwindow = panel->follow_window;
  RecordAudio = panel->record_audio;
  tempdirectory = panel->temp_directory;
  BrowseTempDirectory = panel->browse;
  hotkeyrecord = panel->hotkey_record;
  hotkeypause = panel->hotkey_pause;
  GroupBox1 = panel->compressor_group;
  defaultcompressor = panel->compressor;
  Quality = panel->quality;
  fpsecond = panel->frames;
  defaultaudiohz = panel->audio_rate;
}

void TForm2::loaddefaults() {
  const settings::StoredDefaults stored = settings::read_defaults(ini::IniFile(services_.settings_path));
  followwindow->setChecked(stored.follow);
  RecordAudio->setChecked(stored.record_audio);
  set_include_audio(stored.include_audio);
  stored_temp_directory_ = stored.temp_directory;  // kept in the file as it was
  show_recordings_dir();
  select_entry(ComboBoxCompressor, stored.chosen_compressor_index);
  select_entry(defaultcompressor, stored.compressor_index);
  TrackBarQuality->setValue(stored.quality_position);  // clamped to its range
  Quality->setValue(stored.quality_position);
  // The compressor box, like the rate box, shows what recordings use: a
  // restart once showed the compressor last saved while recording with
  // Microsoft Video 1 until the next Save. The quality stays the recorder's:
  // the file keeps none of the panel's, and every activation comes here.
  if (const int chosen = ComboBoxCompressor->currentIndex(); chosen >= 1) {
    services_.ScreenCam.SetSelectedCompressor(chosen - 1);
  }
  load_frame_rate(stored);
  fpsecond->setText(QString::fromStdString(stored.frame_text));
  select_entry(audiohz, stored.chosen_audio_index);
  select_entry(defaultaudiohz, stored.audio_index);
  const settings::HotkeyTexts hotkeys = settings::read_hotkeys(ini::IniFile(services_.settings_path));
  hotkeyrecord->setText(QString::fromStdString(hotkeys.record_stop));
  hotkeypause->setText(QString::fromStdString(hotkeys.pause));
  emit hotkeysChanged();
  select_sound_source(stored.sound_source, stored.sound_mix_with);
  realcursor->setChecked(stored.real_cursor);
  services_.ScreenCam.SetrealCursor(stored.real_cursor);
}

// The rate box shows the rate recordings use, so that Save without a change
// changes nothing. A stored rate is that rate. An older file holds only a
// period in milliseconds, which its Save applied: the box shows it as one,
// and the recorder keeps its rate until Save, as it always did.
void TForm2::load_frame_rate(const settings::StoredDefaults& stored) {
  settings::CamOptions& cam = services_.ScreenCam;
  std::string shown;
  if (const auto rate = settings::stored_frame_rate(stored.frame_rate)) {
    settings::set_recording_rate(cam, *rate);
    shown = settings::frame_rate_text(*rate);
  } else if (stored.frame_text_stored) {
    const bool whole = stored.frame_text.find_first_not_of("0123456789") == std::string::npos;
    shown = whole ? stored.frame_text + " ms" : stored.frame_text;
  } else {
    shown = settings::frame_rate_text(cam.RecordRate());
  }
  framepersecond->setEditText(QString::fromStdString(shown));
}

QString TForm2::recordings_dir_text() {
  try {
    return QString::fromStdString(recording_dir().string());
  } catch (const std::exception& error) {
    return QString::fromStdString(error.what());  // the reason recordings cannot start
  }
}

// The path from its start, not its end; one longer than the field scrolls,
// and its tooltip shows it whole.
void TForm2::show_recordings_dir() {
  const QString text = recordings_dir_text();
  tempdirectory->setText(text);
  tempdirectory->setCursorPosition(0);
  tempdirectory->setToolTip(text);
}

void TForm2::BrowseTempDirectoryClick() {
  const auto folder = services_.dialogs.FolderDialog(this);
  if (!folder) return;
  try {
    chosen_temp_dir(*folder);
  } catch (const std::runtime_error& refusal) {
    services_.messages.show(
        {translated_error(refusal.what()), kApplicationTitle, MessageIcon::Exclamation, MessageButtons::Ok});
    return;
  }
  // Kept at once, so that the next activation, which reloads the panel,
  // does not undo it while recordings already go there.
  ini::IniFile(services_.settings_path).write_string("DefaultRecord", "TempDirectory", *folder);
  stored_temp_directory_ = *folder;
  show_recordings_dir();
}

void TForm2::savedefaults() {
  emit savingDefaults();
  ini::IniFile file(services_.settings_path);
  settings::write_defaults(file, {.follow = followwindow->isChecked(),
                                  .record_audio = RecordAudio->isChecked(),
                                  .temp_directory = stored_temp_directory_,
                                  .compressor_index = defaultcompressor->currentIndex(),
                                  .quality_position = Quality->value(),
                                  .frame_text = fpsecond->text().toStdString(),
                                  .audio_index = defaultaudiohz->currentIndex(),
                                  .sound_source = selected_sound_source().first,
                                  .sound_mix_with = selected_sound_source().second,
                                  .real_cursor = realcursor->isChecked()});
  write_hotkeys(file);
}

void TForm2::write_hotkeys(ini::IniFile& file) {
  settings::write_hotkeys(file, {hotkeyrecord->text().toStdString(), hotkeypause->text().toStdString()});
}

void TForm2::getcompressor() {
  settings::CamOptions& cam = services_.ScreenCam;
  cam.EnumCompressors();
  for (QComboBox* list : {ComboBoxCompressor, defaultcompressor}) {
    list->clear();
    // Without a compressor of the user's choosing the recorder falls back to
    // Microsoft Video 1: the entry says so rather than promising no compression.
    list->addItem(tr("None (Microsoft Video 1)"));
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
  services_.ScreenCam.SetrealCursor(realcursor->isChecked());
  const capture::FrameRate rate = settings::apply_configuration(
      services_.ScreenCam, {.compressor_list_index = ComboBoxCompressor->currentIndex(),
                            .quality_position = TrackBarQuality->value(),
                            .quality_max = TrackBarQuality->maximum(),
                            .key_frames_text = editkeyframes->text().toStdString(),
                            .frame_rate_text = framepersecond->currentText().toStdString()});
  framepersecond->setEditText(QString::fromStdString(settings::frame_rate_text(rate)));
  Compressor->hide();
  // Kept at once, since the next activation of this window reloads the box
  // and the sound list from the file; last, so that a refused write leaves
  // the rest applied.
  const auto [input, mix_with] = selected_sound_source();
  ini::IniFile file(services_.settings_path);
  settings::write_configuration_choices(file, {.frame_rate = settings::frame_rate_text(rate),
                                               .compressor_index = ComboBoxCompressor->currentIndex(),
                                               .audio_index = audiohz->currentIndex(),
                                               .real_cursor = realcursor->isChecked(),
                                               .sound_source = input,
                                               .sound_mix_with = mix_with});
}

void TForm2::Button7Click() {
  Compressor->hide();
  wizardnext(false, true);
}

// Save keeps the panel in the file at once, so that what the next
// activation reads is what the user saved; the controls then show it.
void TForm2::Button9Click() {
  wizardnext(false, true);
  const settings::StoredDefaults before = settings::read_defaults(ini::IniFile(services_.settings_path));
  savedefaults();
  ini::IniFile file(services_.settings_path);
  settings::carry_changed_defaults(file, before, settings::read_defaults(file));
  loaddefaults();
}

// Cancel puts back what is stored, so that no edit the user abandoned is
// written later.
void TForm2::Button8Click() {
  options->hide();
  wizardnext(false, true);
  loaddefaults();
}

void TForm2::keep_include_audio() {
  ini::IniFile file(services_.settings_path);
  settings::write_include_audio(file, include->isChecked());
}

void TForm2::fill_sound_sources(bool list_inputs) {
  const auto [input, mix_with] = selected_sound_source();
  soundsource->clear();
  for (const SoundChoice& choice : kSoundChoices) {
    soundsource->addItem(tr(choice.caption), choice_data(choice.input, choice.mix_with));
  }
  sound::SoundLayer* layer = services_.sound;
  // Listing reaches the sound server: only when the panel is opened.
  if (list_inputs && layer && layer->record_init(0)) {
    for (int index = 0; auto name = layer->record_get_input_name(index); ++index) {
      if (*name == sound::kDesktopSoundInput || *name == sound::kDefaultMicrophoneInput) continue;
      soundsource->addItem(QString::fromStdString(*name), choice_data(*name, ""));
    }
    layer->record_free();
  }
  select_sound_source(input, mix_with);
}

void TForm2::select_sound_source(const std::string& input, const std::string& mix_with) {
  int found = soundsource->findData(choice_data(input, mix_with));
  if (found < 0) {
    // A source that is not there now stays chosen, by its name.
    soundsource->addItem(QString::fromStdString(input), choice_data(input, mix_with));
    found = soundsource->count() - 1;
  }
  soundsource->setCurrentIndex(found);
}

std::pair<std::string, std::string> TForm2::selected_sound_source() const {
  const QStringList data = soundsource->currentData().toStringList();
  if (data.size() != 2) return {sound::kDesktopSoundInput, ""};
  return {data[0].toStdString(), data[1].toStdString()};
}

void TForm2::ConfigureVideo1Click() {
  fill_sound_sources(true);
  // The shape matters only where a cursor is drawn at all.
  realcursor->setEnabled(services_.ScreenCam.recordCursor());
  hideall();
  Compressor->show();
  Compressor->raise();
}

void TForm2::General1Click() {
  hideall();
  options->show();
  options->raise();
}

}  // namespace corvalen::app
