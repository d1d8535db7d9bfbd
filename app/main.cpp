// Start-up: the application object, the services, the windows, the loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "app/application.h"
#include "app/error_display.h"
#include "app/file_dialogs.h"
#include "app/forms.h"
#include "platform/qt/qt_gui_steps.h"
#include "platform/qt/qt_message_service.h"
#include "platform/shell/shell.h"
#include "settings/cam_options.h"
#include "settings/stored_settings.h"

namespace {

struct Arguments {
  std::optional<std::filesystem::path> settings_path;
  bool help = false;
  std::string error;
};

Arguments parse_arguments(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      args.help = true;
    } else if (arg == "--settings" && i + 1 < argc) {
      args.settings_path = argv[++i];
    } else if (arg.starts_with("--settings=")) {
      args.settings_path = arg.substr(std::strlen("--settings="));
    } else if (!arg.starts_with("-")) {
      continue;  // left to Qt's own options
    } else if (arg.starts_with("--settings")) {
      args.error = "--settings needs a file name";
    }
  }
  return args;
}

std::filesystem::path settings_path(const Arguments& args) {
  if (args.settings_path) return *args.settings_path;
  auto path = corvalen::settings::user_settings_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  if (path.empty()) path = "corvalen.ini";
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);  // a failure shows at the first write
  return path;
}

bool has_display() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* display = std::getenv("DISPLAY");
  return (platform && *platform) || (display && *display);
}

int run(int argc, char** argv, const std::filesystem::path& settings_file) {
  using namespace corvalen;
  app::CorvalenApplication application(argc, argv);
  QtGuiSteps gui;
  QtMessageService messages(gui);
  app::DefaultErrorDisplay errors(messages);
  application.set_error_display(&errors);
  shell::DesktopShell desktop;
  app::QtFileDialogs dialogs;
  settings::PlainCamOptions cam;
  app::CorvalenForms forms(
      {messages, errors, desktop, cam, dialogs, settings_file, settings::file_address(CORVALEN_README_PATH)});
  forms.Form2.show();
  const int result = application.exec();
  application.set_error_display(nullptr);
  gui.release();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments args = parse_arguments(argc, argv);
  if (args.help || !args.error.empty()) {
    if (!args.error.empty()) std::fprintf(stderr, "corvalen: %s\n", args.error.c_str());
    std::fputs("Usage: corvalen [--settings FILE]\n", args.help ? stdout : stderr);
    return args.help ? 0 : 2;
  }
  if (!has_display()) {
    std::fputs("corvalen: no X display to show its windows on (DISPLAY is not set).\n", stderr);
    return 1;
  }
  try {
    return run(argc, argv, settings_path(args));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "corvalen: %s\n", error.what());
    return 1;
  }
}
