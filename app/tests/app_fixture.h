#pragma once

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "app/error_display.h"
#include "app/file_dialogs.h"
#include "app/forms.h"
#include "platform/shell/shell.h"
#include "platform/ui/scripted_messages.h"
#include "settings/cam_options.h"
#include "testing/temp_dir.h"

namespace corvalen::app {

// The program's windows on Qt's offscreen platform, with scripted message
// boxes and dialogs, a shell that records launches and a settings file in a
// temporary directory. The main window is shown, as at start-up.
class AppTest : public ::testing::Test {
protected:
  static void SetUpTestSuite();
  void SetUp() override;

  // Creates the windows (again), as a start of the program does.
  void start();
  // Closes the main window, as the user's Exit does.
  void quit();

  TForm2& form() { return forms->Form2; }
  area::TForm5& area_window() { return forms->Form5; }
  std::vector<MessageRequest> shown() const { return messages.shown(); }

  corvalen::testing::TempDir dir;
  std::filesystem::path ini_path = dir / "corvalen.ini";
  // Where a recording's temporary files go: never the user's own directory.
  std::filesystem::path temp_dir = dir / "recording";
  // The user guide the Help menu opens; SetUp writes it.
  std::filesystem::path user_guide = dir / "guide" / "index.html";
  ScriptedMessages messages;
  DefaultErrorDisplay errors{messages};
  shell::RecordingShell shell;
  settings::PlainCamOptions cam{{"Codec A", "Codec B"}};
  ScriptedFileDialogs dialogs;
  // The global hotkeys the windows get at start(); none unless a test sets them.
  hotkeys::HotkeyService* hotkeys = nullptr;
  // The sound layer the windows get at start(); none unless a test sets it.
  sound::SoundLayer* sound = nullptr;
  std::unique_ptr<CorvalenForms> forms;
};

}  // namespace corvalen::app
