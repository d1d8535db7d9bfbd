#include <cerrno>
#include <utility>

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "platform/shell/shell.h"

extern char** environ;

namespace corvalen::shell {

// One opener started by LaunchFileChecked: its process descriptor becomes
// readable when it ends, and the loop then reaps it and reports.
class DesktopShell::Watch {
public:
  Watch(pid_t pid, int pidfd, LaunchFailed failed)
      : pid_(pid), pidfd_(pidfd), failed_(std::move(failed)), notifier_(pidfd, QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { reap(); });
  }
  ~Watch() { ::close(pidfd_); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  bool ended() const { return ended_; }

private:
  void reap() {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return;
    ended_ = true;
    notifier_.setEnabled(false);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code == 0 || !failed_) return;
    // Reported from the loop, not from inside this notifier's signal: the
    // report may show a dialog or start another launch.
    QTimer::singleShot(0, QCoreApplication::instance(), [failed = std::move(failed_), code] { failed(code); });
  }

  pid_t pid_;
  int pidfd_;
  LaunchFailed failed_;
  QSocketNotifier notifier_;
  bool ended_ = false;
};

DesktopShell::DesktopShell(std::string opener) : opener_(std::move(opener)) {}

DesktopShell::~DesktopShell() = default;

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

// QProcess would kill an opener that is still running when it goes, and
// xdg-open can wait for the browser it started; a child of our own that we
// only watch is left alone.
void DesktopShell::LaunchFileChecked(const std::string& file, LaunchFailed failed) {
  std::erase_if(watches_, [](const auto& watch) { return watch->ended(); });
  auto args = arguments(file, "");
  args.insert(args.begin(), opener_);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, opener_.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    if (failed) failed(kOpenerNotStarted);
    return;
  }
  // Through syscall(): glibc 2.36 declares pidfd_open without C linkage.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return;  // cannot watch it; it opens or not on its own
  watches_.push_back(std::make_unique<Watch>(pid, pidfd, std::move(failed)));
}

}  // namespace corvalen::shell
