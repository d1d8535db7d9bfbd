// Menu commands and the Include Audio pair.
#include <filesystem>

#include <QAction>
#include <QCheckBox>
#include <QPushButton>

#include "app/file_dialogs.h"
#include "app/main_window.h"
#include "area/record_area.h"
#include "platform/ini/ini_file.h"
#include "platform/shell/shell.h"
#include "platform/ui/message_service.h"
#include "settings/stored_settings.h"

namespace corvalen::app {

namespace {

void show_plain(MessageService& messages, const char* text) {
  messages.show({text, kApplicationTitle, MessageIcon::None, MessageButtons::Ok});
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
  show_plain(services_.messages, "Build Version 1.0.0.58");
}

void TForm2::ContentsandIndex1Click() {
  services_.shell.LaunchFile("Corvalenhelp.hlp", "", "", shell::SW_SHOW);
}

void TForm2::TamselHomepage1Click() {
  // The address opens in the user's default browser.
  const ini::IniFile file(services_.settings_path);
  services_.shell.LaunchFile(settings::home_page_address(file, services_.home_page_fallback), "", "", shell::SW_SHOW);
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
}

}  // namespace corvalen::app
