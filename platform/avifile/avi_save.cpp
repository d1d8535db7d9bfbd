/*
 * Writes editable streams into a new AVI file by copying their packets without re-encoding them.
 * save_file pairs each stream's source and input stream index with a new output stream in a Lane,
 * and starts one Reader per distinct source. Each source is rewound when an earlier save has read
 * it. copy_packets then repeatedly tops up every reader with its next packet for some lane and
 * writes the waiting packet with the earliest timestamp, comparing across time bases. It stops
 * when every reader has ended.
 */
#include <vector>

#include "platform/avifile/avi_file.h"
#include "platform/avifile/source.h"
#include "platform/ffmpeg/output_file.h"

namespace corvalen::avifile {

namespace detail {

Status Source::rewind() {
  // A source read by an earlier save is sought back to its start; a fresh one is already there and
  // is not sought.
  if (!read_before_) return {};
  // Stream -1 means timestamps in AV_TIME_BASE units; the range INT64_MIN to 0 with target 0 asks
  // for the start of the file.
  if (int error = avformat_seek_file(input_.get(), -1, INT64_MIN, 0, 0, 0); error < 0)
    return {kErrFileRead, av_error_text(error)};
  return {};
}

}  // namespace detail

namespace {

using detail::PacketPtr;
using detail::Source;
using detail::StreamParams;

// One stream of the new file and where its packets come from.
struct Lane {
  Source* source = nullptr;
  int input_index = 0;
  const StreamParams* params = nullptr;
  AVStream* output = nullptr;
  // Timestamp of the last packet written for this lane, in the input time base; it stands in for a
  // packet with neither dts nor pts.
  std::int64_t last_ts = 0;
};

// One input being read, with the next packet that belongs to a lane.
struct Reader {
  Source* source = nullptr;
  // Next packet read from the source; meaningful only while lane is not negative.
  PacketPtr pending;
  // Lane of the pending packet, or -1 while none is waiting.
  int lane = -1;
  bool ended = false;
};

// Keeps the input's tag when the AVI muxer knows it for this codec, so a
// copy carries the same FOURCC as its origin.
void choose_codec_tag(const AVOutputFormat* format, AVCodecParameters* codec) {
  unsigned int known_tag = 0;
  // The tag is kept when the muxer's tables map it back to this codec.
  const bool tag_fits = av_codec_get_id(format->codec_tag, codec->codec_tag) == codec->codec_id;
  // Otherwise it is cleared to 0, so the muxer picks its own, but only when the muxer knows a tag
  // for the codec; with none, the input's tag stays.
  if (!tag_fits && av_codec_get_tag2(format->codec_tag, codec->codec_id, &known_tag)) codec->codec_tag = 0;
}

Status add_output_stream(AVFormatContext* output, Lane& lane) {
  lane.output = avformat_new_stream(output, nullptr);
  if (!lane.output) return {kErrMemory, "out of memory"};
  // A copy failure is reported as kErrMemory with libav's words.
  if (int error = avcodec_parameters_copy(lane.output->codecpar, lane.params->codec.get()); error < 0)
    return {kErrMemory, detail::av_error_text(error)};
  choose_codec_tag(output->oformat, lane.output->codecpar);
  // Starting from the input's time base; the muxer may change it when the header is written, which
  // is why write_packet rescales.
  lane.output->time_base = lane.params->time_base;
  lane.output->avg_frame_rate = lane.params->frame_rate;
  return {};
}

int lane_for(const std::vector<Lane>& lanes, const Source* source, int input_index) {
  // Linear search; -1 for a packet of a stream that is not being saved.
  for (std::size_t i = 0; i < lanes.size(); ++i)
    if (lanes[i].source == source && lanes[i].input_index == input_index) return static_cast<int>(i);
  return -1;
}

// Reads until the reader holds a packet of one of the lanes or its input ends.
Status fill(Reader& reader, const std::vector<Lane>& lanes) {
  while (!reader.ended && reader.lane < 0) {
    // Releases the previous read's packet before av_read_frame fills it again.
    av_packet_unref(reader.pending.get());
    const int error = av_read_frame(reader.source->context(), reader.pending.get());
    if (error == AVERROR_EOF) {
      reader.ended = true;
    } else if (error < 0) {
      return {kErrFileRead, detail::av_error_text(error)};
    } else {
      // A packet no lane wants leaves lane at -1, so the loop reads on and drops it.
      reader.lane = lane_for(lanes, reader.source, reader.pending->stream_index);
    }
  }
  return {};
}

std::int64_t packet_ts(const AVPacket& packet, const Lane& lane) {
  // Decode time first, then presentation time, then the lane's last timestamp, so a packet with
  // neither keeps its place.
  if (packet.dts != AV_NOPTS_VALUE) return packet.dts;
  if (packet.pts != AV_NOPTS_VALUE) return packet.pts;
  return lane.last_ts;
}

// The reader whose next packet plays first, or null when all have ended.
Reader* earliest(std::vector<Reader>& readers, const std::vector<Lane>& lanes) {
  Reader* best = nullptr;
  for (Reader& reader : readers) {
    // Readers with nothing waiting, ended ones included, are skipped.
    if (reader.lane < 0) continue;
    if (!best) {
      best = &reader;
      continue;
    }
    const Lane& a = lanes[reader.lane];
    const Lane& b = lanes[best->lane];
    // av_compare_ts compares across time bases: 250 in 1/1000 (0.25 s) comes before 3 in 1/10 (0.3
    // s). Only a strictly earlier packet replaces the best, so ties go to the reader listed first.
    if (av_compare_ts(packet_ts(*reader.pending, a), a.params->time_base, packet_ts(*best->pending, b),
                      b.params->time_base) < 0)
      best = &reader;
  }
  return best;
}

Status write_packet(AVFormatContext* output, Reader& reader, std::vector<Lane>& lanes) {
  Lane& lane = lanes[reader.lane];
  AVPacket* packet = reader.pending.get();
  lane.last_ts = packet_ts(*packet, lane);
  // A packet without dts gets the timestamp packet_ts chose.
  if (packet->dts == AV_NOPTS_VALUE) packet->dts = lane.last_ts;
  packet->stream_index = lane.output->index;
  // Its byte position in the input means nothing in the output.
  packet->pos = -1;
  // From the input's time base to the output stream's, which is settled once the header is
  // written.
  av_packet_rescale_ts(packet, lane.params->time_base, lane.output->time_base);
  // Cleared so the next fill reads a new packet; av_interleaved_write_frame takes over the
  // packet's data.
  reader.lane = -1;
  if (int error = av_interleaved_write_frame(output, packet); error < 0)
    return {kErrFileWrite, detail::av_error_text(error)};
  return {};
}

Status copy_packets(AVFormatContext* output, std::vector<Reader>& readers, std::vector<Lane>& lanes) {
  for (;;) {
    // Only readers with no waiting packet actually read; the others keep theirs.
    for (Reader& reader : readers) {
      if (Status status = fill(reader, lanes); !status.ok()) return status;
    }
    Reader* next = earliest(readers, lanes);
    // No reader holds a packet, so every input has ended.
    if (!next) return {};
    if (Status status = write_packet(output, *next, lanes); !status.ok()) return status;
  }
}

Status start_readers(const std::vector<Lane>& lanes, std::vector<Reader>& readers) {
  for (const Lane& lane : lanes) {
    bool known = false;
    // One reader per source, however many lanes read from it, in the order of the first lane that
    // uses it.
    for (const Reader& reader : readers) known = known || reader.source == lane.source;
    if (known) continue;
    // Rewinding comes before mark_read, so only a source that an earlier save read is sought.
    if (Status status = lane.source->rewind(); !status.ok()) return status;
    lane.source->mark_read();
    Reader reader;
    reader.source = lane.source;
    reader.pending.reset(av_packet_alloc());
    if (!reader.pending) return {kErrMemory, "out of memory"};
    readers.push_back(std::move(reader));
  }
  return {};
}

}  // namespace

// A failure of the output file, in the system's words when it has them.
Status write_failed(const std::error_code& error) {
  // Maps an output error code to kErrFileWrite with its message.
  return {kErrFileWrite, error.message()};
}

Status save_file(const std::filesystem::path& path, std::span<const EditableStream* const> streams) {
  // With no streams, no file is created.
  if (streams.empty()) return {kErrBadParam, "no streams to save"};
  std::vector<Reader> readers;
  std::error_code error;
  auto output = ffmpeg::OutputFile::create(path, "avi", error, false);
  // A failure to create the output is reported as kErrMemory.
  if (!output) return {kErrMemory, error.message()};
  std::vector<Lane> lanes;
  for (const EditableStream* stream : streams) {
    // The output stream is left empty here for add_output_stream to fill in.
    Lane lane{stream->source_.get(), stream->index_, stream->params_.get()};
    if (Status status = add_output_stream(output->context(), lane); !status.ok()) return status;
    lanes.push_back(lane);
  }
  if (Status status = start_readers(lanes, readers); !status.ok()) return status;
  // The inputs are known to be readable before the output file is created.
  if (error = output->open(); error) return {kErrFileOpen, error.message()};
  if (error = output->write_header(); error) return write_failed(error);
  // Any read or write failure returns here, before the output is finished.
  if (Status status = copy_packets(output->context(), readers, lanes); !status.ok()) return status;
  if (error = output->finish(); error) return write_failed(error);
  return {};
}

}  // namespace corvalen::avifile
