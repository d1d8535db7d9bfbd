#pragma once

// Repair of the files that an interrupted recording leaves: an AVI file whose
// index and sizes were never written, and a WAV file whose sizes still say 0.
// Both are mended in place from what their data chunks show. A file that
// cannot be understood is left as it is and the refusal says why.

#include <cstdint>
#include <filesystem>
#include <string>

namespace corvalen::avifile {

struct RepairResult {
  bool ok = false;
  std::string reason;             //< why the file was refused or could not be written
  std::int64_t frames = 0;        //< AVI: the video stream's frames (empty ones included)
  std::uint64_t duration_ms = 0;  //< how long the repaired file plays
  std::uint64_t kept_bytes = 0;   //< the data that the file now holds
};

// Reads an AVI file as the recorder writes it (one RIFF "AVI " with a "movi"
// list) and tells what a repair would keep, without changing it.
RepairResult inspect_avi(const std::filesystem::path& path);
// Cuts whatever follows the last whole chunk, writes an index of the chunks
// ("idx1") and sets the file's, the list's and the stream's sizes. The
// recorder's reserve file beside it, if one was left, is removed.
RepairResult repair_avi(const std::filesystem::path& path);

// Sets a PCM WAV file's RIFF and "data" sizes from the data it holds, in
// whole sample frames.
RepairResult repair_wav(const std::filesystem::path& path);

}  // namespace corvalen::avifile
