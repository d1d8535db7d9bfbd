#pragma once

#include <filesystem>
#include <span>

#include "assembly/avifile/packet_merge.h"

namespace corvalen::avifile::detail {

// Writes an MP4, Matroska or WebM file from the lanes: video that the
// container takes as it is is copied, other video becomes H.264 (VP9 in
// WebM); sound becomes AAC in MP4, FLAC in Matroska and Opus in WebM. With a
// span, H.264 is encoded again, since the pictures made anew at its start
// need parameter sets of their own.
Status save_for_sharing(const std::filesystem::path& path, Container container, std::span<const InputLane> inputs,
                        std::span<const StreamParams* const> params, const SaveProgress& progress,
                        const std::optional<Span>& span = std::nullopt);

// A decoder for the stream, its packets' times counting in its time base.
Status open_decoder(const StreamParams& params, ffmpeg::CodecContextPtr& decoder);

}  // namespace corvalen::avifile::detail
