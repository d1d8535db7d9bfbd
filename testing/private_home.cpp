/*
 * Gives a started program its own HOME and XDG directories inside a fresh temporary directory. It
 * creates them up front and builds env(1) command lines that point the program at them.
 */
#include "testing/private_home.h"

namespace corvalen::testing {

namespace fs = std::filesystem;

PrivateHome::PrivateHome() {
  for (const char* name : {".config", ".local/share", ".local/state", ".cache", "run"})
    fs::create_directories(dir_ / name);
  // perm_options::replace sets the mode to exactly 0700, whatever the umask left, as
  // XDG_RUNTIME_DIR requires.
  fs::permissions(runtime_dir(), fs::perms::owner_all, fs::perm_options::replace);
}

std::vector<std::string> PrivateHome::command(const std::vector<std::string>& argv) const {
  std::vector<std::string> full = {"env",
                                   "HOME=" + path().string(),
                                   "XDG_CONFIG_HOME=" + config_dir().string(),
                                   "XDG_DATA_HOME=" + (dir_ / ".local/share").string(),
                                   "XDG_STATE_HOME=" + state_dir().string(),
                                   "XDG_CACHE_HOME=" + (dir_ / ".cache").string(),
                                   "XDG_RUNTIME_DIR=" + runtime_dir().string()};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

}  // namespace corvalen::testing
