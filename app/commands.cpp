// Menu commands and the Include Audio pair.
#include <filesystem>

#include <QAction>
#include <QCheckBox>
#include <QPushButton>

#include "app/file_dialogs.h"
#include "app/main_window.h"
#include "app/user_guide.h"
#include "area/record_area.h"
#include "platform/ini/ini_file.h"
#include "platform/shell/shell.h"
#include "platform/ui/message_service.h"
#include "settings/stored_settings.h"

namespace corvalen::app {

namespace {

void show_plain(MessageService& messages, const QString& text) {
  messages.show({text.toStdString(), kApplicationTitle, MessageIcon::None, MessageButtons::Ok});
}

}  // namespace

void TForm2::Open1Click() {
  if (const auto file = services_.dialogs.OpenDialog1(this)) {
    services_.shell.LaunchFile(*file, "", "", shell::SW_SHOW);
  }
}

void TForm2::Exit1Click() {
  close();
}

void TForm2::About1Click() {
  show_plain(services_.messages, tr("Build Version 1.0.0.58"));
}

void TForm2::ContentsandIndex1Click() {
  open_user_guide();
}

void TForm2::TamselHomepage1Click() {
  // The address opens in the user's default browser.
  const ini::IniFile file(services_.settings_path);
  const std::string address = settings::home_page_address(file, services_.home_page_fallback);
  if (!services_.user_guide.empty() && address == settings::file_address(services_.user_guide)) {
    open_user_guide();
    return;
  }
  services_.shell.LaunchFileChecked(address, [this, address](int status) {
    report_unopened(tr("the home page"), tr("Its address is %1").arg(QString::fromStdString(address)), status);
  });
}

// A guide that does not open leaves the user with nothing but its place, so
// the message gives it.
void TForm2::open_user_guide() {
  const std::string guide = services_.user_guide.string();
  std::error_code error;
  if (!std::filesystem::is_regular_file(services_.user_guide, error)) {
    services_.messages.show(
        {tr("The user guide is not installed: there is no file %1.").arg(QString::fromStdString(guide)).toStdString(),
         kApplicationTitle, MessageIcon::Exclamation, MessageButtons::Ok});
    return;
  }
  services_.shell.LaunchFileChecked(settings::file_address(services_.user_guide), [this, guide](int status) {
    report_unopened(tr("the user guide"),
                    tr("It is the file %1; open it in a web browser").arg(QString::fromStdString(guide)), status);
  });
}

void TForm2::report_unopened(const QString& what, const QString& where, int status) {
  const QString text = tr("Corvalen could not open %1: %2.\n\n%3.")
                           .arg(what, QString::fromStdString(opener_failure_reason(status)), where);
  services_.messages.show({text.toStdString(), kApplicationTitle, MessageIcon::Exclamation, MessageButtons::Ok});
}

// Each click toggles both Include Audio controls; the box's handler also
// runs when the program changes the box, and leaves a box in step alone.
void TForm2::includeClick() {
  set_include_audio(!CheckBox1->isChecked());
}

void TForm2::CheckBox1Click() {
  set_include_audio(!include->isChecked());
}

void TForm2::set_include_audio(bool included) {
  CheckBox1->setChecked(included);
  include->setChecked(included);
  if (sound_level_feed) sound_level_feed->restart();  // an open panel's meter follows
}

}  // namespace corvalen::app
