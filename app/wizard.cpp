// The wizard: the five steps of one recording, 0 to 4, and what entering
// each of them does to the pages, buttons, menus and the area window.
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "app/main_window.h"
#include "area/live_status.h"
#include "area/record_area.h"
#include "platform/ini/ini_file.h"
#include "platform/shell/shell.h"
#include "settings/stored_settings.h"

namespace corvalen::app {

void TForm2::hideall() {
  for (QWidget* part :
       {static_cast<QWidget*>(Compressor), static_cast<QWidget*>(options), static_cast<QWidget*>(GroupBox2),
        static_cast<QWidget*>(GroupBox3), static_cast<QWidget*>(GroupBox4), static_cast<QWidget*>(ResultPage)}) {
    part->hide();
  }
}

void TForm2::wizardnext(bool forward, bool stay) {
  using Move = WizardSteps::Move;
  enter_step(stay ? Move::Redisplay : (forward ? Move::Next : Move::Back));
}

void TForm2::resume_at_save_options() {
  enter_step(WizardSteps::Move::Resume);
}

// A move the step does not allow changes nothing: the page stays as it is,
// and a save is never run again by a stray Back.
void TForm2::enter_step(WizardSteps::Move move) {
  if (!wizard_.take(move)) return;
  hideall();
  switch (wizard_.step()) {
    case WizardSteps::kChooseType:
      step0_choose_type();
      break;
    case WizardSteps::kAreaOrList:
      step1_area_or_list();
      break;
    case WizardSteps::kWindowChosen:
      step2_window_chosen();
      break;
    case WizardSteps::kSaveOptions:
      step3_save_options();
      break;
    case WizardSteps::kSave:
      step4_save();
      break;
    default:
      break;
  }
}

void TForm2::step0_choose_type() {
  CheckBox1->setEnabled(true);
  include->setEnabled(true);
  Button3->setText(QStringLiteral("&Next >"));
  Button4->setEnabled(false);
  Button3->setEnabled(true);
  GroupBox2->show();
  // Sizeable in every cycle: the instructions ask the user to stretch it.
  Form5->SetBorderStyle(area::TForm5::BorderStyle::Sizeable);
  restore_frame_size();
  Options1->setEnabled(true);
  RecordArea1->setEnabled(true);
  RecordWindow1->setEnabled(true);
}

// The size the last area recording had, so that a Restart need not stretch it again.
void TForm2::restore_frame_size() {
  const auto size = settings::read_frame_size(ini::IniFile(services_.settings_path))
                        .value_or(settings::FrameSize{area::kFrameWidth, area::kFrameHeight});
  Form5->SetWidth(size.width);
  Form5->SetHeight(size.height);
}

void TForm2::set_area_window(area::TForm5& form5) {
  Form5 = &form5;
  restore_frame_size();
}

void TForm2::step1_area_or_list() {
  Button3->setEnabled(true);
  Button4->setEnabled(true);
  Options1->setEnabled(false);
  CheckBox1->setEnabled(false);
  include->setEnabled(false);
  RecordArea1->setEnabled(false);
  RecordWindow1->setEnabled(false);
  if (RadioButton1->isChecked()) {
    Form5->show();  // its show hides this window
    Button3->setEnabled(false);
    Button4->setEnabled(false);
    Form5->setWindowTitle(tr("Record Area"));
    Form5->WindowMode = false;
    if (followwindow->isEnabled()) followmovableboxtimer->start();
    return;
  }
  Form5->SetBorderStyle(area::TForm5::BorderStyle::None);
  Form5->SetHeight(area::kStripHeight);
  Form5->SetWidth(std::max(Form5->width(), Form5->Figures->strip_width()));
  // The strip's name until it records, not the last recording's status.
  Form5->setWindowTitle(tr("Record Window"));
  GroupBox3->show();
  // The list as the desktop is now, not as it was at start-up.
  if (services_.windows) FindWindowTitles();
  // Next waits for a window chosen from the list.
  Button3->setEnabled(false);
}

void TForm2::step2_window_chosen() {
  if (RadioButton2->isChecked()) {
    selectionfromlist();
    if (followwindow->isEnabled()) followindowtimer->start();
  }
  if (RadioButton1->isChecked()) Button3->setEnabled(true);
}

void TForm2::step3_save_options() {
  // As during a recording: also a recording offered back after a crash
  // comes here, and a new one started now would abandon it.
  Options1->setEnabled(false);
  CheckBox1->setEnabled(false);
  include->setEnabled(false);
  RecordArea1->setEnabled(false);
  RecordWindow1->setEnabled(false);
  GroupBox4->show();
  Button3->setEnabled(true);
  Button4->setEnabled(false);
  preview_when_finished();
}

// Whatever stops a save (a refused name, Cancel, a disk that refuses the
// file) ends on a page that says the recording is still there and saves
// again on request.
void TForm2::step4_save() {
  followindowtimer->stop();
  followmovableboxtimer->stop();
  Button3->setText(tr("Save"));
  if (RadioButton4->isChecked()) {
    // Its files stay where the next recording writes over them, so that a
    // mistaken choice can still be undone by hand.
    Button3->setText(tr("Restart"));
    show_result(tr("The recording was not saved; the next recording replaces it."), std::nullopt);
    return;
  }
  std::optional<std::filesystem::path> saved;
  try {
    saved = save(RadioButton5->isChecked());
  } catch (const std::exception&) {
    Button3->setText(tr("Restart"));
    show_not_saved();
    throw;  // the error display says why
  }
  Button3->setText(tr("Restart"));
  if (saved) {
    show_result(tr("The recording was saved as:\n") + QString::fromStdString(saved->string()), saved);
  } else {
    show_not_saved();
  }
}

void TForm2::show_not_saved() {
  show_result(tr("Not saved: the recording is kept."), std::nullopt);
  SaveAgainButton->show();
}

void TForm2::SaveAgainClick() {
  wizardnext(true, true);
}

void TForm2::show_result(const QString& text, const std::optional<std::filesystem::path>& saved) {
  // A long path holds few spaces to wrap at: it may also wrap after a "/".
  QString wrappable = text;
  wrappable.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
  ResultText->setText(wrappable);
  saved_file_ = saved.value_or(std::filesystem::path());
  OpenFolderButton->setVisible(saved.has_value());
  SaveAgainButton->hide();
  ResultPage->show();
}

void TForm2::OpenFolderClick() {
  if (saved_file_.empty()) return;
  services_.shell.LaunchFile(saved_file_.parent_path().string(), "", "", shell::SW_SHOW);
}

void TForm2::Button3Click() {
  wizardnext(true, false);
}

void TForm2::Button4Click() {
  wizardnext(false, false);
}

void TForm2::RecordArea1Click() {
  RadioButton1->setChecked(true);
  Button3->click();
}

void TForm2::RecordWindow1Click() {
  RadioButton2->setChecked(true);
  Button3->click();
}

}  // namespace corvalen::app
