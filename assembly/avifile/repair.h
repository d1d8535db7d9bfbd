#pragma once

// Repair of the files that an interrupted recording leaves: an AVI file whose
// index and sizes were never written, and a WAV file whose sizes still say 0.
// The WAV file is mended in place; the AVI file is written anew beside
// itself from what its data chunks show and then takes the old one's place.
// A file that cannot be understood is left as it is and the refusal says why.

#include <cstdint>
#include <filesystem>
#include <string>

#include "assembly/avifile/avi_file.h"

namespace corvalen::avifile {

struct RepairResult {
  bool ok = false;
  std::string reason;             //< why the file was refused or could not be written
  std::int64_t frames = 0;        //< AVI: the video stream's frames (empty ones included)
  std::uint64_t duration_ms = 0;  //< how long the repaired file plays
  std::uint64_t kept_bytes = 0;   //< the data that the file now holds
  std::uint64_t lost_bytes = 0;   //< AVI: damaged stretches of the data that could not be kept
  int damaged_chunks = 0;         //< AVI: how many such stretches
  int parts = 1;                  //< AVI: the RIFF parts the data spans
  std::int64_t key_frames = 0;    //< AVI, after a repair: the video frames marked as key frames
};

// Reads an AVI file as the recorder writes it (a RIFF "AVI " and, past
// 1 GiB, further "AVIX" parts, each with a "movi" list) and tells what a
// repair would keep, without changing it. A damaged chunk is stepped over to
// where the data goes on and counted as lost.
RepairResult inspect_avi(const std::filesystem::path& path);
// Writes every chunk that inspect_avi finds into a new file beside it, with
// the indexes and sizes players need and the key frames marked (from the
// file's own indexes, else from the codec's data), and renames it over the
// old one. Whatever fails leaves the old file as it was. The recorder's
// reserve file beside it, if one was left, is removed.
// `progress` hears the share of the data copied; a cancel leaves the file
// as it was.
RepairResult repair_avi(const std::filesystem::path& path, const SaveProgress& progress = {});

// Sets a PCM WAV file's RIFF and "data" sizes from the data it holds, in
// whole sample frames.
RepairResult repair_wav(const std::filesystem::path& path);

}  // namespace corvalen::avifile
