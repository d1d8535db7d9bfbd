#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace corvalen::testing {

// A home of its own for a program that a test starts: HOME and the XDG
// directories (settings, data, state, cache, runtime) point into a fresh temporary
// directory, so that what the program leaves there (its settings, a
// recording's files and marker) never reaches the user's own directories
// or the next test.
class PrivateHome {
public:
  PrivateHome();

  const std::filesystem::path& path() const { return dir_.path(); }
  // XDG_RUNTIME_DIR, private to the user (mode 0700) as a session's is.
  std::filesystem::path runtime_dir() const { return dir_ / "run"; }
  std::filesystem::path config_dir() const { return dir_ / ".config"; }
  // XDG_STATE_HOME, where the recording's files go.
  std::filesystem::path state_dir() const { return dir_ / ".local/state"; }

  // `argv` started through env(1) with those variables set; the rest of
  // the environment is passed on.
  std::vector<std::string> command(const std::vector<std::string>& argv) const;

private:
  TempDir dir_;
};

}  // namespace corvalen::testing
