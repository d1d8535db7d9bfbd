#include "assembly/avifile/packet_merge.h"

#include <algorithm>
#include <cmath>

namespace corvalen::avifile::detail {

Status PacketMerger::start(std::vector<InputLane> lanes) {
  lanes_ = std::move(lanes);
  last_ts_.assign(lanes_.size(), 0);
  for (const InputLane& lane : lanes_) {
    const bool known =
        std::any_of(readers_.begin(), readers_.end(), [&](const Reader& r) { return r.source == lane.source; });
    if (known) continue;
    if (Status status = lane.source->rewind(); !status.ok()) return status;
    lane.source->mark_read();
    Reader reader;
    reader.source = lane.source;
    reader.pending.reset(av_packet_alloc());
    if (!reader.pending) return {kErrMemory, "out of memory"};
    readers_.push_back(std::move(reader));
  }
  return {};
}

int PacketMerger::lane_for(const Source* source, int input_index) const {
  for (std::size_t i = 0; i < lanes_.size(); ++i)
    if (lanes_[i].source == source && lanes_[i].input_index == input_index) return static_cast<int>(i);
  return -1;
}

// Reads until the reader holds a packet of one of the lanes or its input ends.
Status PacketMerger::fill(Reader& reader) {
  while (!reader.ended && reader.lane < 0) {
    av_packet_unref(reader.pending.get());
    const int error = av_read_frame(reader.source->context(), reader.pending.get());
    if (error == AVERROR_EOF) {
      reader.ended = true;
    } else if (error < 0) {
      return av_status(error, kErrFileRead);
    } else {
      reader.lane = lane_for(reader.source, reader.pending->stream_index);
    }
  }
  return {};
}

std::int64_t PacketMerger::packet_ts(const AVPacket& packet, int lane) const {
  if (packet.dts != AV_NOPTS_VALUE) return packet.dts;
  if (packet.pts != AV_NOPTS_VALUE) return packet.pts;
  return last_ts_[static_cast<std::size_t>(lane)];
}

// The reader whose next packet plays first, or null when all have ended.
PacketMerger::Reader* PacketMerger::earliest() {
  Reader* best = nullptr;
  for (Reader& reader : readers_) {
    if (reader.lane < 0) continue;
    if (best && av_compare_ts(packet_ts(*reader.pending, reader.lane), lanes_[reader.lane].time_base,
                              packet_ts(*best->pending, best->lane), lanes_[best->lane].time_base) >= 0)
      continue;
    best = &reader;
  }
  return best;
}

Status PacketMerger::next(AVPacket* packet, int& lane) {
  lane = -1;
  for (Reader& reader : readers_) {
    if (Status status = fill(reader); !status.ok()) return status;
  }
  Reader* reader = earliest();
  if (!reader) return {};
  lane = reader->lane;
  reader->lane = -1;
  const std::int64_t ts = packet_ts(*reader->pending, lane);
  last_ts_[static_cast<std::size_t>(lane)] = ts;
  av_packet_unref(packet);
  av_packet_move_ref(packet, reader->pending.get());
  if (packet->dts == AV_NOPTS_VALUE) packet->dts = ts;
  return {};
}

Status ProgressTracker::advance(double played_s) {
  if (progress_.cancelled && progress_.cancelled()) return {kErrUserAbort, "cancelled"};
  if (total_s_ > 0) report(static_cast<int>(std::clamp(std::floor(100 * played_s / total_s_), 0.0, 99.0)));
  return {};
}

void ProgressTracker::finish() {
  report(100);
}

void ProgressTracker::report(int percent) {
  if (percent <= reported_ || !progress_.report) return;
  reported_ = percent;
  progress_.report(percent);
}

Status write_packet(AVFormatContext* output, AVPacket* packet, AVRational from, AVStream* stream) {
  packet->stream_index = stream->index;
  packet->pos = -1;
  av_packet_rescale_ts(packet, from, stream->time_base);
  if (int error = av_interleaved_write_frame(output, packet); error < 0) return av_status(error, kErrFileWrite);
  return {};
}

double total_seconds(std::span<const StreamParams* const> streams) {
  double longest = 0;
  for (const StreamParams* params : streams) longest = std::max(longest, params->duration_s);
  return longest;
}

}  // namespace corvalen::avifile::detail
