#pragma once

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
};

// The desktop's opener, started from an argument list and never through a
// shell, so no character of a file name can run a command.
class DesktopShell : public Shell {
public:
  explicit DesktopShell(std::string opener = "xdg-open") : opener_(std::move(opener)) {}
  void LaunchFile(const std::string& file, const std::string& parameters, const std::string& directory,
                  int show_command) override;

  // The opener's arguments for a launch.
  static std::vector<std::string> arguments(const std::string& file, const std::string& parameters);

private:
  std::string opener_;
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
  std::vector<Launch> launches;
};

}  // namespace corvalen::shell
