#include <vector>

#include "platform/avifile/avi_file.h"
#include "platform/avifile/source.h"

namespace corvalen::avifile {

namespace detail {

std::string av_error_text(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

OutputFile::~OutputFile() {
  if (!context_) return;
  if (context_->pb) avio_closep(&context_->pb);
  avformat_free_context(context_);
}

Status OutputFile::create() {
  if (int error = avformat_alloc_output_context2(&context_, nullptr, "avi", nullptr); error < 0)
    return {kErrMemory, av_error_text(error)};
  return {};
}

Status OutputFile::open(const std::string& url) {
  if (int error = avio_open(&context_->pb, url.c_str(), AVIO_FLAG_WRITE); error < 0)
    return {kErrFileOpen, av_error_text(error)};
  return {};
}

Status OutputFile::close() {
  if (int error = avio_closep(&context_->pb); error < 0) return {kErrFileWrite, av_error_text(error)};
  return {};
}

Status Source::rewind() {
  if (!read_before_) return {};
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
  std::int64_t last_ts = 0;
};

// One input being read, with the next packet that belongs to a lane.
struct Reader {
  Source* source = nullptr;
  PacketPtr pending;
  int lane = -1;
  bool ended = false;
};

// Keeps the input's tag when the AVI muxer knows it for this codec, so a
// copy carries the same FOURCC as its origin.
void choose_codec_tag(const AVOutputFormat* format, AVCodecParameters* codec) {
  unsigned int known_tag = 0;
  const bool tag_fits = av_codec_get_id(format->codec_tag, codec->codec_tag) == codec->codec_id;
  if (!tag_fits && av_codec_get_tag2(format->codec_tag, codec->codec_id, &known_tag)) codec->codec_tag = 0;
}

Status add_output_stream(AVFormatContext* output, Lane& lane) {
  lane.output = avformat_new_stream(output, nullptr);
  if (!lane.output) return {kErrMemory, "out of memory"};
  if (int error = avcodec_parameters_copy(lane.output->codecpar, lane.params->codec.get()); error < 0)
    return {kErrMemory, detail::av_error_text(error)};
  choose_codec_tag(output->oformat, lane.output->codecpar);
  lane.output->time_base = lane.params->time_base;
  lane.output->avg_frame_rate = lane.params->frame_rate;
  return {};
}

int lane_for(const std::vector<Lane>& lanes, const Source* source, int input_index) {
  for (std::size_t i = 0; i < lanes.size(); ++i)
    if (lanes[i].source == source && lanes[i].input_index == input_index) return static_cast<int>(i);
  return -1;
}

// Reads until the reader holds a packet of one of the lanes or its input ends.
Status fill(Reader& reader, const std::vector<Lane>& lanes) {
  while (!reader.ended && reader.lane < 0) {
    av_packet_unref(reader.pending.get());
    const int error = av_read_frame(reader.source->context(), reader.pending.get());
    if (error == AVERROR_EOF) {
      reader.ended = true;
    } else if (error < 0) {
      return {kErrFileRead, detail::av_error_text(error)};
    } else {
      reader.lane = lane_for(lanes, reader.source, reader.pending->stream_index);
    }
  }
  return {};
}

std::int64_t packet_ts(const AVPacket& packet, const Lane& lane) {
  if (packet.dts != AV_NOPTS_VALUE) return packet.dts;
  if (packet.pts != AV_NOPTS_VALUE) return packet.pts;
  return lane.last_ts;
}

// The reader whose next packet plays first, or null when all have ended.
Reader* earliest(std::vector<Reader>& readers, const std::vector<Lane>& lanes) {
  Reader* best = nullptr;
  for (Reader& reader : readers) {
    if (reader.lane < 0) continue;
    if (!best) {
      best = &reader;
      continue;
    }
    const Lane& a = lanes[reader.lane];
    const Lane& b = lanes[best->lane];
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
  if (packet->dts == AV_NOPTS_VALUE) packet->dts = lane.last_ts;
  packet->stream_index = lane.output->index;
  packet->pos = -1;
  av_packet_rescale_ts(packet, lane.params->time_base, lane.output->time_base);
  reader.lane = -1;
  if (int error = av_interleaved_write_frame(output, packet); error < 0)
    return {kErrFileWrite, detail::av_error_text(error)};
  return {};
}

Status copy_packets(AVFormatContext* output, std::vector<Reader>& readers, std::vector<Lane>& lanes) {
  for (;;) {
    for (Reader& reader : readers) {
      if (Status status = fill(reader, lanes); !status.ok()) return status;
    }
    Reader* next = earliest(readers, lanes);
    if (!next) return {};
    if (Status status = write_packet(output, *next, lanes); !status.ok()) return status;
  }
}

Status start_readers(const std::vector<Lane>& lanes, std::vector<Reader>& readers) {
  for (const Lane& lane : lanes) {
    bool known = false;
    for (const Reader& reader : readers) known = known || reader.source == lane.source;
    if (known) continue;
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

Status save_file(const std::filesystem::path& path, std::span<const EditableStream* const> streams) {
  if (streams.empty()) return {kErrBadParam, "no streams to save"};
  detail::OutputFile output;
  if (Status status = output.create(); !status.ok()) return status;
  std::vector<Lane> lanes;
  for (const EditableStream* stream : streams) {
    Lane lane{stream->source_.get(), stream->index_, stream->params_.get()};
    if (Status status = add_output_stream(output.get(), lane); !status.ok()) return status;
    lanes.push_back(lane);
  }
  std::vector<Reader> readers;
  if (Status status = start_readers(lanes, readers); !status.ok()) return status;
  // The "file:" prefix keeps a colon in the name from choosing another protocol.
  if (Status status = output.open("file:" + path.string()); !status.ok()) return status;
  if (int error = avformat_write_header(output.get(), nullptr); error < 0)
    return {kErrFileWrite, detail::av_error_text(error)};
  if (Status status = copy_packets(output.get(), readers, lanes); !status.ok()) return status;
  if (int error = av_write_trailer(output.get()); error < 0) return {kErrFileWrite, detail::av_error_text(error)};
  return output.close();
}

}  // namespace corvalen::avifile
