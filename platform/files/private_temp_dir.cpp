#include "platform/files/private_temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace corvalen {

namespace {

[[noreturn]] void refuse(const std::filesystem::path& dir, const std::string& why) {
  throw std::runtime_error("Cannot use the temporary directory " + dir.string() + ": " + why);
}

}  // namespace

std::filesystem::path ensure_private_dir(const std::filesystem::path& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) refuse(dir, std::strerror(errno));
  struct stat info {};
  // lstat, so that a link planted in our place is seen as a link, not followed.
  if (lstat(dir.c_str(), &info) != 0) refuse(dir, std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) refuse(dir, "it is not a directory");
  if (info.st_uid != geteuid()) refuse(dir, "it belongs to another user");
  if ((info.st_mode & 0077) != 0) refuse(dir, "other users can reach it");
  return dir;
}

namespace {

std::optional<std::filesystem::path> state_home() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') return std::filesystem::path(state);
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    return std::filesystem::path(home) / ".local" / "state";
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path private_temp_dir() {
  if (const auto state = state_home()) {
    try {
      // Parents made here are the user's alone, as the base directory's rules ask.
      std::error_code ignored;
      if (!std::filesystem::exists(*state, ignored)) {
        std::filesystem::create_directories(*state, ignored);
        std::filesystem::permissions(*state, std::filesystem::perms::owner_all, ignored);
      }
      return ensure_private_dir(*state / "corvalen");
    } catch (const std::runtime_error&) {
      // A home that cannot hold it leaves the places that earlier versions used.
    }
  }
  if (const auto runtime = runtime_temp_dir()) {
    try {
      return ensure_private_dir(*runtime);
    } catch (const std::runtime_error&) {
      // An unusable runtime directory is not fatal: the shared place, checked the same way, still serves.
    }
  }
  return ensure_private_dir(std::filesystem::temp_directory_path() / ("corvalen-" + std::to_string(geteuid())));
}

std::filesystem::path chosen_temp_dir(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) refuse(folder, "it is not a full path");
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) refuse(folder, std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) refuse(folder, "it is not a directory");
  if (info.st_uid != geteuid()) refuse(folder, "it belongs to another user");
  if ((info.st_mode & 0022) != 0) refuse(folder, "other users can write to it");
  return ensure_private_dir(folder / "corvalen");
}

std::optional<std::filesystem::path> runtime_temp_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || *runtime != '/') return std::nullopt;
  return std::filesystem::path(runtime) / "corvalen";
}

}  // namespace corvalen
