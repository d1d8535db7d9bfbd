#pragma once

#include <cstdint>
#include <filesystem>

#include "assembly/avifile/packet_merge.h"

namespace corvalen::avifile::detail {

// Writes the lane's video as a GIF animation: a palette made for the whole
// recording in a first reading, then the pictures dithered to it in a
// second, each leaving transparent what did not change since the one before.
Status save_gif(const std::filesystem::path& path, const InputLane& video, const StreamParams& params,
                const GifOptions& options, const SaveProgress& progress,
                const std::optional<Span>& span = std::nullopt);

// The size of the GIF of the lane's first `sample_s` seconds, made in memory.
Status sample_gif_size(const InputLane& video, const StreamParams& params, const GifOptions& options, double sample_s,
                       std::uint64_t& size_bytes);

}  // namespace corvalen::avifile::detail
