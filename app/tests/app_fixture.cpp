/*
 * Builds the test environment: one application object for the whole process, and before each test
 * a fresh recording directory, a user guide file and a new set of windows.
 */
#include "app/tests/app_fixture.h"

#include <fstream>

#include "app/application.h"
#include "settings/stored_settings.h"

namespace corvalen::app {

void AppTest::SetUpTestSuite() {
  // Kept static because QApplication holds on to argc and argv for its whole life.
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new CorvalenApplication(argc, argv);  // lives for the whole run
}

void AppTest::SetUp() {
  std::filesystem::create_directory(temp_dir);
  // Replaces whatever bits the umask left with owner-only access.
  std::filesystem::permissions(temp_dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  std::filesystem::create_directory(user_guide.parent_path());
  std::ofstream(user_guide) << "<!DOCTYPE html><title>Guide</title>\n";
  start();
}

void AppTest::start() {
  // The old windows are destroyed before the new ones are built, so two sets never exist at once.
  forms.reset();
  forms = std::make_unique<CorvalenForms>(MainWindowServices{messages, errors, shell, cam, dialogs, ini_path,
                                                             settings::file_address(user_guide), nullptr, nullptr,
                                                             nullptr, sound, temp_dir, user_guide, hotkeys});
  form().show();
}

void AppTest::quit() {
  form().close();
}

}  // namespace corvalen::app
