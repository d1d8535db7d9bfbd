#pragma once

#include <filesystem>

namespace corvalen {

// The user's own directory for the recording's temporary files.
//
// A fixed name in a shared place (say /tmp/temp.avi) lets another user plant
// a link there and have the recorder overwrite a file of their choosing, so
// the files live in a directory only this user can enter: created with mode
// 0700, and refused unless it is a real directory (not a link) owned by this
// user with no access for anyone else.
//
// The directory is `corvalen` under $XDG_RUNTIME_DIR when that is set and
// usable, else `corvalen-<uid>` under the system's temporary directory.
// Throws std::runtime_error with a readable text when no safe directory can
// be had.
std::filesystem::path private_temp_dir();

// The same check and creation for a given path (for tests and callers that
// choose their own place).
std::filesystem::path ensure_private_dir(const std::filesystem::path& dir);

}  // namespace corvalen
