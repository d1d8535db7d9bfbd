/*
 * Saves a set of edited streams to a file, or estimates a GIF's size without writing one.
 * save_file collects each stream's source, index and parameters into parallel lists, writes to a
 * hidden partial file beside the target, and renames that file into place only on success; on
 * failure it removes it. save_as sends AVI to a stream copy that merges every lane's packets by
 * time, GIF to the two-reading GIF writer for the first video lane, and every other container to
 * save_for_sharing. estimate_gif_size encodes a short GIF sample of the video lane and scales its
 * byte count to the recording's length.
 */
#include <vector>

#include "assembly/avifile/avi_file.h"
#include "assembly/avifile/gif_save.h"
#include "assembly/avifile/packet_merge.h"
#include "assembly/avifile/share_save.h"
#include "assembly/avifile/source.h"
#include "platform/ffmpeg/output_file.h"

namespace corvalen::avifile {

namespace detail {

Status Source::rewind() {
  // A source that has not been read yet is still at its start, so no seek is made. Otherwise the
  // seek asks for timestamp 0 or any earlier one, on any stream (index -1), so the next read
  // begins at the file's start.
  if (!read_before_) return {};
  if (int error = avformat_seek_file(input_.get(), -1, INT64_MIN, 0, 0, 0); error < 0)
    return av_status(error, kErrFileRead);
  return {};
}

}  // namespace detail

namespace {

using detail::PacketPtr;
using detail::StreamParams;

// Keeps the input's tag when the AVI muxer knows it for this codec, so a
// copy carries the same FOURCC as its origin.
void choose_codec_tag(const AVOutputFormat* format, AVCodecParameters* codec) {
  unsigned int known_tag = 0;
  // The tag fits when the AVI muxer's table maps it back to the stream's codec. The tag is zeroed,
  // so the muxer picks its own, only when it does not fit and the table has some tag for the
  // codec; a codec missing from the table keeps the input's tag.
  const bool tag_fits = av_codec_get_id(format->codec_tag, codec->codec_tag) == codec->codec_id;
  if (!tag_fits && av_codec_get_tag2(format->codec_tag, codec->codec_id, &known_tag)) codec->codec_tag = 0;
}

Status add_output_stream(AVFormatContext* output, const StreamParams& params, AVStream*& stream) {
  stream = avformat_new_stream(output, nullptr);
  if (!stream) return {kErrMemory, "out of memory"};
  if (int error = avcodec_parameters_copy(stream->codecpar, params.codec.get()); error < 0)
    return detail::av_status(error, kErrMemory);
  choose_codec_tag(output->oformat, stream->codecpar);
  stream->time_base = params.time_base;
  stream->avg_frame_rate = params.frame_rate;
  return {};
}

// Writes packets in the order the merger returns them. A lane below zero means the merger has
// nothing left, which ends the copy with success; the first failing step stops the copy and
// returns its status.
Status copy_packets(AVFormatContext* output, detail::PacketMerger& merger, std::span<const StreamParams* const> params,
                    std::span<AVStream* const> streams, detail::ProgressTracker& progress) {
  PacketPtr packet(av_packet_alloc());
  if (!packet) return {kErrMemory, "out of memory"};
  for (;;) {
    int lane = -1;
    if (Status status = merger.next(packet.get(), lane); !status.ok()) return status;
    if (lane < 0) return {};
    const AVRational time_base = params[lane]->time_base;
    // Read before write_packet, which receives the packet by non-const pointer. For example, a dts
    // of 50 in a 1/25 time base counts as 2.0 s of progress.
    const double played_s = static_cast<double>(packet->dts) * av_q2d(time_base);
    if (Status status = detail::write_packet(output, packet.get(), time_base, streams[lane]); !status.ok())
      return status;
    if (Status status = progress.advance(played_s); !status.ok()) return status;
  }
}

Status save_avi(const std::filesystem::path& path, std::span<const detail::InputLane> inputs,
                std::span<const StreamParams* const> params, const SaveProgress& progress,
                const std::optional<Span>& span) {
  std::error_code error;
  const auto output = ffmpeg::OutputFile::create(path, "avi", error, false);
  if (!output) return detail::av_status(error, kErrMemory);
  std::vector<AVStream*> streams(params.size());
  // Each output stream's index matches its lane, so streams[lane] in copy_packets is that lane's
  // stream.
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (Status status = add_output_stream(output->context(), *params[i], streams[i]); !status.ok()) return status;
  }
  detail::PacketMerger merger;
  // The merger is started before open() is called, so an input that cannot be read returns before
  // that call. Every stream exists before the header is written.
  if (Status status = merger.start({inputs.begin(), inputs.end()}, span); !status.ok()) return status;
  if (Status status = detail::av_status(output->open(), kErrFileOpen); !status.ok()) return status;
  if (Status status = detail::av_status(output->write_header(), kErrFileWrite); !status.ok()) return status;
  detail::ProgressTracker tracker(progress, detail::total_seconds(params, span));
  if (Status status = copy_packets(output->context(), merger, params, streams, tracker); !status.ok()) return status;
  if (Status status = detail::av_status(output->finish(), kErrFileWrite); !status.ok()) return status;
  tracker.finish();
  return {};
}

// The first video stream's lane; a GIF holds nothing else.
Status video_lane(std::span<const StreamParams* const> params, std::size_t& index) {
  // On failure, `index` is left at params.size().
  for (index = 0; index < params.size(); ++index)
    if (params[index]->codec->codec_type == AVMEDIA_TYPE_VIDEO) return {};
  return {kErrNoData, "no video stream to make a GIF of"};
}

Status save_as(const std::filesystem::path& path, std::span<const detail::InputLane> inputs,
               std::span<const StreamParams* const> params, Container container, const SaveProgress& progress,
               const GifOptions& gif, const std::optional<Span>& span) {
  if (container == Container::kAvi) return save_avi(path, inputs, params, progress, span);
  if (container != Container::kGif) return detail::save_for_sharing(path, container, inputs, params, progress, span);
  std::size_t video = 0;
  if (Status status = video_lane(params, video); !status.ok()) return status;
  return detail::save_gif(path, inputs[video], *params[video], gif, progress, span);
}

}  // namespace

std::filesystem::path partial_path(const std::filesystem::path& path) {
  // Names a hidden file beside the target: /videos/clip.avi is written as /videos/.clip.avi.part,
  // in the same folder as the target.
  return path.parent_path() / ("." + path.filename().string() + ".part");
}

Status save_file(const std::filesystem::path& path, std::span<const EditableStream* const> streams, Container container,
                 const SaveProgress& progress, const GifOptions& gif, const std::optional<Span>& span) {
  // With no streams, nothing is created.
  if (streams.empty()) return {kErrBadParam, "no streams to save"};
  std::vector<detail::InputLane> inputs;
  std::vector<const StreamParams*> params;
  for (const EditableStream* stream : streams) {
    inputs.push_back({stream->source_.get(), stream->index_, stream->params_->time_base, stream->params_.get()});
    params.push_back(stream->params_.get());
  }
  const std::filesystem::path part = partial_path(path);
  // Only the rename below touches `path`, so a failed or aborted save leaves whatever was at
  // `path` as it was.
  Status status = save_as(part, inputs, params, container, progress, gif, span);
  std::error_code error;
  if (status.ok()) {
    std::filesystem::rename(part, path, error);
    if (!error) return {};
    // A failed rename turns a good save into a write error that carries the system's reason.
    status = {kErrFileWrite, error.message(), error};
  }
  // Reached on every failure, including a failed rename. The outcome of the removal is not
  // checked, and the save's own status is returned.
  std::filesystem::remove(part, error);
  return status;
}

}  // namespace corvalen::avifile

namespace corvalen::avifile {

Status estimate_gif_size(std::span<const EditableStream* const> streams, const GifOptions& gif, double sample_s,
                         std::uint64_t& size_bytes) {
  std::vector<detail::InputLane> inputs;
  std::vector<const StreamParams*> params;
  for (const EditableStream* stream : streams) {
    inputs.push_back({stream->source_.get(), stream->index_, stream->params_->time_base});
    params.push_back(stream->params_.get());
  }
  std::size_t video = 0;
  // With no video stream, or no streams at all, this returns kErrNoData.
  if (Status status = video_lane(params, video); !status.ok()) return status;
  std::uint64_t sample_bytes = 0;
  if (Status status = detail::sample_gif_size(inputs[video], *params[video], gif, sample_s, sample_bytes); !status.ok())
    return status;
  const double length_s = params[video]->duration_s;
  // A recording shorter than the sample was made whole.
  const double scale = length_s > sample_s && sample_s > 0 ? length_s / sample_s : 1.0;
  // For example, a 120 s recording with a 10 s sample of 500000 bytes scales by 12, to 6000000
  // bytes. A zero sample_s, or a recording no longer than the sample, keeps the sample's own size.
  size_bytes = static_cast<std::uint64_t>(static_cast<double>(sample_bytes) * scale);
  return {};
}

}  // namespace corvalen::avifile
