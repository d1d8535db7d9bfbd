#include "platform/files/private_temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

std::filesystem::path private_temp_dir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    try {
      return ensure_private_dir(std::filesystem::path(runtime) / "corvalen");
    } catch (const std::runtime_error&) {
      // An unusable runtime directory is not fatal: the shared place, checked the same way, still serves.
    }
  }
  return ensure_private_dir(std::filesystem::temp_directory_path() / ("corvalen-" + std::to_string(geteuid())));
}

}  // namespace corvalen
