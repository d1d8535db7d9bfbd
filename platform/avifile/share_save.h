#pragma once

#include <filesystem>
#include <span>

#include "platform/avifile/packet_merge.h"

namespace corvalen::avifile::detail {

// Writes an MP4 or Matroska file from the lanes: video that the container
// takes as it is is copied, other video becomes H.264; sound becomes AAC in
// MP4 and FLAC in Matroska. With a span, H.264 is encoded again, since the
// pictures made anew at its start need parameter sets of their own.
Status save_for_sharing(const std::filesystem::path& path, Container container, std::span<const InputLane> inputs,
                        std::span<const StreamParams* const> params, const SaveProgress& progress,
                        const std::optional<Span>& span = std::nullopt);

}  // namespace corvalen::avifile::detail
