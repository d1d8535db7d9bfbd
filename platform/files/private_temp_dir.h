#pragma once

#include <filesystem>
#include <optional>

namespace corvalen {

// The user's own directory for the recording's temporary files.
//
// A fixed name in a shared place (say /tmp/temp.avi) lets another user plant
// a link there and have the recorder overwrite a file of their choosing, so
// the files live in a directory only this user can enter: created with mode
// 0700, and refused unless it is a real directory (not a link) owned by this
// user with no access for anyone else.
//
// The directory is `corvalen` under $XDG_STATE_HOME (~/.local/state): a
// recording of an hour takes gigabytes and must outlive a crash of the
// machine, which rules out $XDG_RUNTIME_DIR (memory, emptied at logout), and
// the cache directory is for what can be made again, which cleaners empty.
// Where the home cannot hold it: `corvalen` under $XDG_RUNTIME_DIR, else
// `corvalen-<uid>` under the system's temporary directory.
// Throws std::runtime_error with a readable text when no safe directory can
// be had.
std::filesystem::path private_temp_dir();

// The files under a folder the user chose: `corvalen` in it, made and
// checked as above. The folder itself must be a real directory (not a
// link) of this user's that nobody else can write to, since whoever can
// write there could put a link of their own in place of `corvalen`.
// Throws std::runtime_error with the reason.
std::filesystem::path chosen_temp_dir(const std::filesystem::path& folder);

// Where versions before the state directory kept the files, so that a
// recording they left can still be offered: `corvalen` under
// $XDG_RUNTIME_DIR, when that is set. Not checked.
std::optional<std::filesystem::path> runtime_temp_dir();

// The same check and creation for a given path (for tests and callers that
// choose their own place).
std::filesystem::path ensure_private_dir(const std::filesystem::path& dir);

}  // namespace corvalen
