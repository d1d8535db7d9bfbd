#pragma once

#include <filesystem>
#include <string>

namespace corvalen::app {

// The user guide's start page: beside an installed program (`installed`,
// relative to the program's directory), else the copy in the source tree the
// program was built from. When neither exists, the installed place, so that
// a message can say where it was looked for.
std::filesystem::path find_user_guide(const std::filesystem::path& program_dir, const std::filesystem::path& installed,
                                      const std::filesystem::path& source_copy);

// The same with this build's two places.
std::filesystem::path find_user_guide(const std::filesystem::path& program_dir);

// The directory of the running program, or an empty path when unknown.
std::filesystem::path running_program_dir();

// Why the desktop's opener did not open a file, from its exit status (or
// shell::Shell::kOpenerNotStarted), in words for a message.
std::string opener_failure_reason(int status);

}  // namespace corvalen::app
