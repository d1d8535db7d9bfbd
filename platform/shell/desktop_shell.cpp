#include <QProcess>
#include <QString>
#include <QStringList>

#include "platform/shell/shell.h"

namespace corvalen::shell {

std::vector<std::string> DesktopShell::arguments(const std::string& file, const std::string& parameters) {
  // A relative name that starts with "-" would be taken for one of the
  // opener's options.
  std::vector<std::string> args{file.starts_with('-') ? "./" + file : file};
  if (!parameters.empty()) args.push_back(parameters);
  return args;
}

void DesktopShell::LaunchFile(const std::string& file, const std::string& parameters, const std::string& directory,
                              int /*show_command*/) {
  QStringList args;
  for (const auto& arg : arguments(file, parameters)) args << QString::fromStdString(arg);
  // startDetached reaps the opener itself; its result is not reported.
  QProcess::startDetached(QString::fromStdString(opener_), args, QString::fromStdString(directory));
}

}  // namespace corvalen::shell
