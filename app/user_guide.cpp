/*
 * Finds the user guide's start page and explains why the desktop's opener failed. The guide is
 * looked for beside the running program first, then in the source tree's copy. The program's
 * directory is read from the /proc/self/exe link. Opener exit statuses become translated reasons.
 */
#include "app/user_guide.h"

#include <system_error>

#include <QCoreApplication>

#include "platform/shell/shell.h"

namespace corvalen::app {

std::filesystem::path find_user_guide(const std::filesystem::path& program_dir, const std::filesystem::path& installed,
                                      const std::filesystem::path& source_copy) {
  // lexically_normal folds "." and ".." parts, so "/opt/c/bin" joined with "../doc/index.html"
  // gives "/opt/c/doc/index.html".
  auto beside_program = (program_dir / installed).lexically_normal();
  std::error_code error;
  // An empty program_dir would resolve against the current directory, so it is skipped; a failed
  // check counts as absent.
  if (!program_dir.empty() && std::filesystem::is_regular_file(beside_program, error)) return beside_program;
  if (std::filesystem::is_regular_file(source_copy, error)) return source_copy;
  return beside_program;
}

std::filesystem::path find_user_guide(const std::filesystem::path& program_dir) {
  return find_user_guide(program_dir, CORVALEN_GUIDE_FROM_PROGRAM, CORVALEN_SOURCE_GUIDE);
}

std::filesystem::path running_program_dir() {
  std::error_code error;
  // If the link cannot be read, callers get an empty path, meaning unknown.
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : program.parent_path();
}

std::string opener_failure_reason(int status) {
  switch (status) {
    case shell::Shell::kOpenerNotStarted:
      return QCoreApplication::translate("corvalen::app::Opener",
                                         "the desktop's opener, xdg-open, could not be started")
          .toStdString();
    case 2:
      return QCoreApplication::translate("corvalen::app::Opener", "the desktop could not find the file").toStdString();
    case 3:
      return QCoreApplication::translate("corvalen::app::Opener", "the desktop has no program to open it with")
          .toStdString();
    case 4:
      return QCoreApplication::translate("corvalen::app::Opener", "the program that should open it failed")
          .toStdString();
    default:
      return QCoreApplication::translate("corvalen::app::Opener",
                                         "the desktop's opener, xdg-open, ended with status %1")
          .arg(status)
          .toStdString();
  }
}

}  // namespace corvalen::app
