#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvalen::shell {

// Show commands a caller may pass; the desktop's opener decides how a window
// appears, so they only document the caller's wish.
constexpr int SW_SHOW = 5;

// Hands files to the desktop so that each opens with the program the user
// associated with it.
class Shell {
public:
  virtual ~Shell() = default;
  // Opens `file` (a path or an address) with the desktop's opener; a non-empty
  // `parameters` follows it as one further argument, a non-empty `directory`
  // is the opener's working directory. Reports nothing, as a desktop click
  // would not.
  virtual void LaunchFile(const std::string& file, const std::string& parameters, const std::string& directory,
                          int show_command) = 0;

  // Called on the GUI thread when the opener did not open the file: with its
  // exit status, or kOpenerNotStarted.
  using LaunchFailed = std::function<void(int status)>;
  static constexpr int kOpenerNotStarted = -1;
  // Opens `file` as LaunchFile does, and tells `failed` when the opener could
  // not be started or ended with a non-zero status (xdg-open: 2 no such file,
  // 3 no program to open it with, 4 the program failed). An opener that
  // cannot tell reports nothing.
  virtual void LaunchFileChecked(const std::string& file, LaunchFailed /*failed*/) {
    LaunchFile(file, "", "", SW_SHOW);
  }
};

// The desktop's opener, started from an argument list and never through a
// shell, so no character of a file name can run a command.
class DesktopShell : public Shell {
public:
  explicit DesktopShell(std::string opener = "xdg-open");
  ~DesktopShell() override;
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  void LaunchFile(const std::string& file, const std::string& parameters, const std::string& directory,
                  int show_command) override;
  // Needs a running Qt event loop to report. An opener still running when
  // this object goes (a browser xdg-open waits for) is left running.
  void LaunchFileChecked(const std::string& file, LaunchFailed failed) override;

  // The opener's arguments for a launch.
  static std::vector<std::string> arguments(const std::string& file, const std::string& parameters);

private:
  class Watch;
  std::string opener_;
  std::vector<std::unique_ptr<Watch>> watches_;
};

// Remembers launches instead of opening anything.
class RecordingShell : public Shell {
public:
  struct Launch {
    std::string file, parameters, directory;
    int show_command = 0;
    bool operator==(const Launch&) const = default;
  };
  void LaunchFile(const std::string& file, const std::string& parameters, const std::string& directory,
                  int show_command) override {
    launches.push_back({file, parameters, directory, show_command});
  }
  void LaunchFileChecked(const std::string& file, LaunchFailed failed) override {
    launches.push_back({file, "", "", SW_SHOW});
    failures.push_back(std::move(failed));
  }
  std::vector<Launch> launches;
  // The failure reports of the checked launches, in order, for a test to call.
  std::vector<LaunchFailed> failures;
};

}  // namespace corvalen::shell
