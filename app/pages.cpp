/*
 * Builds the main window's wizard pages and its two option panels; each constructor makes its
 * controls inside the group box and lays them out in a column, using the shared form helpers for
 * single controls and captioned rows. Every page but the choice page starts hidden, so step 0 is
 * the one seen first. The two panels also start hidden and fill their own background, so that once
 * shown they cover the wizard and its buttons. The choices set here (Record Area, Include Audio,
 * Save and Preview, five key frames) are what a page shows until something else sets them.
 */
#include "app/pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/form_parts.h"
#include "app/recording_preview.h"
#include "area/level_meter.h"

namespace corvalen::app {

namespace {

// The sound rates on offer, highest first; both panels take the same list.
void add_rates(QComboBox* list) {
  for (const char* rate : {"44100", "22500", "11025"}) list->addItem(QString::fromLatin1(rate));
}

// A panel covers the wizard's buttons with its own.
void make_panel(QGroupBox* panel) {
  // Without a filled background the group box would let the wizard's controls under it show
  // through.
  panel->setAutoFillBackground(true);
  panel->hide();
}

}  // namespace

ChoosePage::ChoosePage(QWidget* parent) : QGroupBox(tr("Choose Recording Type"), parent) {
  area = radio_button(this, tr("Record Area (Simple)"));
  // Record Area is the choice the page opens with.
  area->setChecked(true);
  window = radio_button(this, tr("Record Window"));
  include_audio = check_box(this, tr("Include Audio"));
  // Sound is included unless the user unticks it.
  include_audio->setChecked(true);
  auto* column = new QVBoxLayout(this);
  column->addWidget(area);
  column->addWidget(window);
  // A blank gap one button high sets Include Audio apart from the two recording types.
  column->addSpacing(window->sizeHint().height());
  column->addWidget(include_audio);
  column->addStretch(1);
}

WindowListPage::WindowListPage(QWidget* parent) : QGroupBox(tr("Select Window to Record"), parent) {
  // Hidden from the start: the wizard shows it only in step 1 of window mode.
  hide();
  list = new QListWidget(this);
  list->setToolTip(tr("Double Click to record a window"));
  refresh = push_button(this, tr("Refresh List"));
  auto* column = new QVBoxLayout(this);
  // Stretch 1 gives the list all the height the page gains; the Refresh row below keeps its own
  // height.
  column->addWidget(list, 1);
  column->addLayout(button_row({refresh}));
}

SaveOptionsPage::SaveOptionsPage(QWidget* parent) : QGroupBox(tr("Save Options"), parent) {
  // Hidden until step 3.
  hide();
  save = radio_button(this, tr("Save"));
  save_and_preview = radio_button(this, tr("Save and Preview"));
  // Save and Preview is the choice the page opens with.
  save_and_preview->setChecked(true);
  discard = radio_button(this, tr("Delete"));
  preview = new RecordingPreview(this);
  auto* column = new QVBoxLayout(this);
  for (QWidget* choice : {save, save_and_preview, discard}) column->addWidget(choice);
  // The preview takes the spare height, below the three choices.
  column->addWidget(preview, 1);
  column->addStretch(0);
}

OutcomePage::OutcomePage(QWidget* parent) : QGroupBox(tr("Recording"), parent) {
  // Hidden until step 4.
  hide();
  text = new QLabel(this);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The text can be selected, so the user can copy what the page says, such as a path.
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  open_folder = push_button(this, tr("Open Folder"));
  save_again = push_button(this, tr("Save Again"));
  // Hidden unless the recording was not saved.
  save_again->hide();
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(open_folder);
  buttons->addWidget(save_again);
  buttons->addStretch(1);
  auto* column = new QVBoxLayout(this);
  column->addWidget(text);
  column->addLayout(buttons);
  column->addStretch(1);
}

ConfigurationPanel::ConfigurationPanel(QWidget* parent) : QGroupBox(tr("Audio and Video Configuration"), parent) {
  make_panel(this);
  compressor = drop_down_list(this);
  quality = track_bar(this);
  // Five frames between key frames unless the user types another count.
  key_frames = edit(this, QStringLiteral("5"));
  // The rates most recordings want; any other rate or period can be typed.
  frame_rate = drop_down_list(this);
  frame_rate->setEditable(true);
  // A typed rate is used as the edit text but never added to the list, so the list keeps only the
  // common rates.
  frame_rate->setInsertPolicy(QComboBox::NoInsert);
  for (const char* rate : {"10", "15", "24", "25", "30", "50", "60"}) frame_rate->addItem(QString::fromLatin1(rate));
  frame_rate->setToolTip(tr("Frames per second, or milliseconds per frame such as \"40 ms\""));
  audio_rate = drop_down_list(this);
  add_rates(audio_rate);
  sound = drop_down_list(this);
  level = new area::LevelMeter(this);
  level->setToolTip(tr("How loud the chosen sound is now: red where it clips"));
  real_cursor = check_box(this, tr("Record the cursor's real shape"));
  cancel = push_button(this, tr("Cancel"));
  save = push_button(this, tr("Save"));

  auto* grid = new QGridLayout;
  add_row(grid, tr("Name"), compressor);
  add_row(grid, tr("Quality:"), quality);
  auto* key_frames_row = new QHBoxLayout;
  key_frames_row->addWidget(key_frames);
  key_frames_row->addWidget(new QLabel(tr("frames"), this));
  key_frames_row->addStretch(1);
  // Read before adding, rowCount is the first empty row, so the key-frame caption and field go
  // below the rows already added.
  const int row = grid->rowCount();
  auto* key_frames_caption = new QLabel(tr("Set key frames every"), this);
  // The buddy ties the caption to the field it names.
  key_frames_caption->setBuddy(key_frames);
  grid->addWidget(key_frames_caption, row, 0);
  grid->addLayout(key_frames_row, row, 1);
  add_row(grid, tr("Frames Per Second"), frame_rate);
  add_row(grid, tr("Audio Hz"), audio_rate);
  add_row(grid, tr("Sound"), sound);
  add_row(grid, tr("Level"), level);
  // The cursor choice spans both columns in the row after the last.
  grid->addWidget(real_cursor, grid->rowCount(), 0, 1, 2);
  // Only the field column stretches, so fields widen with the panel while captions keep their
  // width.
  grid->setColumnStretch(1, 1);
  auto* column = new QVBoxLayout(this);
  column->addLayout(grid);
  column->addStretch(1);
  // The stretch above pushes Cancel and Save to the bottom of the panel.
  column->addLayout(button_row({cancel, save}));
}

// The two groups share the panel one above the other, with the panel's own
// buttons below them.
GeneralOptionsPanel::GeneralOptionsPanel(QWidget* parent) : QGroupBox(tr("General Options"), parent) {
  make_panel(this);
  cancel = push_button(this, tr("Cancel"));
  save = push_button(this, tr("Save"));
  // Both groups are made here, before the column below adds them.
  build_defaults();
  build_compressor_group();
  auto* column = new QVBoxLayout(this);
  column->addWidget(defaults);
  column->addWidget(compressor_group);
  column->addStretch(1);
  column->addLayout(button_row({cancel, save}));
}

void GeneralOptionsPanel::build_defaults() {
  defaults = group_box(this, tr("Default Recording Options"));
  follow_window = check_box(defaults, tr("Follow Window"));
  record_audio = check_box(defaults, tr("Record Audio"));
  // Where recordings really go: the default place or a folder chosen with Browse.
  temp_directory = edit(defaults, QString());
  // Read-only: the folder changes only through Browse.
  temp_directory->setReadOnly(true);
  // Room for the usual places whole, such as ~/.local/state/corvalen under a
  // long user name; the field grows with the window.
  fit_text(temp_directory, QString(44, QLatin1Char('x')));
  browse = push_button(defaults, tr("Browse..."));
  // Record/Stop and Pause from anywhere on the desktop, each beside a check box.
  hotkey_record = edit(defaults, QString());
  hotkey_pause = edit(defaults, QString());
  // Each field is made wide enough for a long shortcut such as Ctrl+Alt+Shift+F10.
  for (QLineEdit* key : {hotkey_record, hotkey_pause}) fit_text(key, QStringLiteral("Ctrl+Alt+Shift+F10"));
  auto* grid = new QGridLayout(defaults);
  grid->addWidget(follow_window, 0, 0);
  // Two rows, each a check box, a caption and a hotkey field.
  grid->addWidget(new QLabel(tr("Record/Stop"), defaults), 0, 1);
  grid->addWidget(hotkey_record, 0, 2);
  grid->addWidget(record_audio, 1, 0);
  grid->addWidget(new QLabel(tr("Pause"), defaults), 1, 1);
  grid->addWidget(hotkey_pause, 1, 2);
  // Over a field as wide as the group: a path is long.
  auto* folder_caption = new QLabel(tr("Temporary Directory"), defaults);
  folder_caption->setBuddy(temp_directory);
  grid->addWidget(folder_caption, 2, 0, 1, 3);
  auto* folder = new QHBoxLayout;
  folder->addWidget(temp_directory, 1);
  folder->addWidget(browse);
  grid->addLayout(folder, 3, 0, 1, 3);
  // Column 0 takes the extra width, so the hotkey captions and fields stay at their own size on
  // the right.
  grid->setColumnStretch(0, 1);
}

void GeneralOptionsPanel::build_compressor_group() {
  compressor_group = group_box(this, tr("Compressor Options"));
  compressor = drop_down_list(compressor_group);
  quality = track_bar(compressor_group);
  frames = edit(compressor_group, QStringLiteral("5"));
  audio_rate = drop_down_list(compressor_group);
  add_rates(audio_rate);
  // Adding the first item selected "44100"; index -1 leaves the field empty until a rate is set,
  // where the Configuration panel's list shows 44100.
  audio_rate->setCurrentIndex(-1);
  auto* grid = new QGridLayout(compressor_group);
  add_row(grid, tr("Name"), compressor);
  add_row(grid, tr("Quality:"), quality);
  // Here the rate is a plain text field, not the Configuration panel's editable list.
  add_row(grid, tr("Frames Per Second"), frames);
  add_row(grid, tr("Audio Hz"), audio_rate);
  grid->setColumnStretch(1, 1);
}

}  // namespace corvalen::app
