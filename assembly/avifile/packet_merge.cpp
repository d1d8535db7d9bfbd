/*
 * Merges the packets of several input lanes into one sequence ordered by time, and can trim them
 * to a span. start() records the lanes, plans a cut for each lane, and opens one Reader per
 * distinct Source, seeking it near the in point. next() tops up every reader through fill(), which
 * reads packets and routes them through the cut logic into per-lane queues, and then hands out the
 * queue head that plays first. Under a span, queued packets are already shifted so that the span's
 * start is time zero. ProgressTracker, write_packet and total_seconds are small helpers for the
 * save loops that drive the merger.
 */
#include "assembly/avifile/packet_merge.h"

#include <algorithm>
#include <cmath>

namespace corvalen::avifile::detail {

namespace {

constexpr AVRational kMicroseconds{1, 1'000'000};

// The result may still be AV_NOPTS_VALUE when neither time is set.
std::int64_t packet_start(const AVPacket& packet) {
  return packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
}

// Moves both times earlier by `ticks` and leaves unset times unset.
void shift(AVPacket& packet, std::int64_t ticks) {
  if (packet.pts != AV_NOPTS_VALUE) packet.pts -= ticks;
  if (packet.dts != AV_NOPTS_VALUE) packet.dts -= ticks;
}

// One frame's ticks in the lane's time base.
std::int64_t frame_ticks(const InputLane& lane) {
  // A missing or non-positive frame rate gives 1 tick, which makes rounding to a frame a no-op. At
  // 25 fps in a 1/90000 base a frame is 3600 ticks, and the max keeps a coarse base from giving 0.
  const AVRational rate = lane.params ? lane.params->frame_rate : AVRational{0, 1};
  if (rate.num <= 0 || rate.den <= 0) return 1;
  return std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), lane.time_base));
}

bool is_video(const InputLane& lane) {
  return lane.params && lane.params->codec->codec_type == AVMEDIA_TYPE_VIDEO;
}

// Returns 0 for anything that is not audio with a fixed bits-per-sample codec, and route() then
// cuts by whole packets instead of by samples. Without a stored block_align, stereo 16-bit PCM
// gives 2 * 16 / 8 = 4 bytes.
int pcm_block_align(const InputLane& lane) {
  if (!lane.params || lane.params->codec->codec_type != AVMEDIA_TYPE_AUDIO) return 0;
  const AVCodecParameters& codec = *lane.params->codec;
  const int bits = av_get_bits_per_sample(codec.codec_id);
  if (bits <= 0) return 0;
  return codec.block_align > 0 ? codec.block_align : codec.ch_layout.nb_channels * bits / 8;
}

// The key frame at or before `ticks`, from the input's index.
std::int64_t key_frame_before(AVStream* stream, std::int64_t ticks) {
  // An index with no entry at or before `ticks` gives 0, the stream's start.
  const int entry = av_index_search_timestamp(stream, ticks, AVSEEK_FLAG_BACKWARD);
  if (entry < 0) return 0;
  return avformat_index_get_entry(stream, entry)->timestamp;
}

}  // namespace

// plan_cuts runs before any reader is opened because seek_to_cut reads cuts_. A Source that
// already has a Reader is not rewound or seeked again, so several lanes of one file share one
// reader.
Status PacketMerger::start(std::vector<InputLane> lanes, const std::optional<Span>& span) {
  lanes_ = std::move(lanes);
  // Each lane's last time starts at 0, so a packet with no time at all, coming before any timed
  // packet of its lane, sorts at zero.
  last_ts_.assign(lanes_.size(), 0);
  queues_.clear();
  queues_.resize(lanes_.size());
  if (span) {
    if (Status status = plan_cuts(*span); !status.ok()) return status;
  }
  for (const InputLane& lane : lanes_) {
    const bool known =
        std::any_of(readers_.begin(), readers_.end(), [&](const Reader& r) { return r.source == lane.source; });
    if (known) continue;
    if (Status status = lane.source->rewind(); !status.ok()) return status;
    lane.source->mark_read();
    Reader reader;
    reader.source = lane.source;
    reader.read.reset(av_packet_alloc());
    if (!reader.read) return {kErrMemory, "out of memory"};
    if (Status status = seek_to_cut(reader); !status.ok()) return status;
    readers_.push_back(std::move(reader));
  }
  return {};
}

// Every lane is cut at the same instants: the span's ends moved to the
// nearest frame of the first video lane, or, where its pictures cannot be
// encoded anew, its start moved back to the key frame before it.
Status PacketMerger::plan_cuts(const Span& span) {
  AVRational base = kMicroseconds;
  std::int64_t in = std::max<std::int64_t>(0, span.in_us);
  std::int64_t out = std::max(in, span.out_us);
  const auto video = std::find_if(lanes_.begin(), lanes_.end(), is_video);
  if (video != lanes_.end()) {
    base = video->time_base;
    // The in point is rounded down to a frame start: 1.01 s in a 1/90000 base is 90900 ticks,
    // 90900 / 3600 = 25, giving 90000.
    const std::int64_t frame = frame_ticks(*video);
    in = av_rescale_q_rnd(in, kMicroseconds, base, AV_ROUND_NEAR_INF) / frame * frame;
    // The out point is rounded to the nearest frame: 2.03 s is 182700 ticks, plus 1800 makes
    // 184500, / 3600 = 51, giving 183600. It is then held at or after the in point.
    out = std::max(in, (av_rescale_q_rnd(out, kMicroseconds, base, AV_ROUND_NEAR_INF) + frame / 2) / frame * frame);
    // When CutStart cannot encode this codec's pictures anew, starting at the key frame before the
    // in point keeps the first copied picture decodable.
    if (!CutStart::possible(*video->params->codec))
      in = key_frame_before(video->source->context()->streams[video->input_index], in);
  }
  cuts_.clear();
  cuts_.resize(lanes_.size());
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    Cut& cut = cuts_[i];
    // Every lane gets the same instants, expressed in its own time base and rounded to the nearest
    // tick.
    cut.in = av_rescale_q_rnd(in, base, lanes_[i].time_base, AV_ROUND_NEAR_INF);
    cut.out = av_rescale_q_rnd(out, base, lanes_[i].time_base, AV_ROUND_NEAR_INF);
    cut.block_align = pcm_block_align(lanes_[i]);
    cut.video = is_video(lanes_[i]);
    // Only video lanes whose codec CutStart supports get an encoder, which is used for the
    // pictures between the in point and the next key frame.
    if (cut.video && CutStart::possible(*lanes_[i].params->codec)) {
      cut.start = std::make_unique<CutStart>();
      if (Status status = cut.start->open(*lanes_[i].params->codec, lanes_[i].time_base); !status.ok()) return status;
    }
  }
  return {};
}

// Reading starts at the key frame before the in point rather than at the
// start of a long recording; a file that cannot seek is read from its start.
Status PacketMerger::seek_to_cut(Reader& reader) {
  // Without a span, reading stays where start() rewound it.
  if (cuts_.empty()) return {};
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    if (lanes_[i].source != reader.source) continue;
    // Seeks using the first lane of this source whose seek succeeds, at that lane's in point in
    // its own time base. If no lane can seek, reading starts over from the beginning and route()
    // drops the packets before the in point.
    if (av_seek_frame(reader.source->context(), lanes_[i].input_index, cuts_[i].in, AVSEEK_FLAG_BACKWARD) >= 0)
      return {};
  }
  return reader.source->rewind();
}

int PacketMerger::lane_for(const Source* source, int input_index) const {
  for (std::size_t i = 0; i < lanes_.size(); ++i)
    if (lanes_[i].source == source && lanes_[i].input_index == input_index) return static_cast<int>(i);
  return -1;
}

// fill() stops reading a source as soon as any of its lanes holds a packet, so a reader gets no
// further ahead than next() needs.
bool PacketMerger::holds_packet(const Reader& reader) const {
  for (std::size_t i = 0; i < lanes_.size(); ++i)
    if (lanes_[i].source == reader.source && !queues_[i].empty()) return true;
  return false;
}

bool PacketMerger::lanes_done(const Reader& reader) const {
  // Always false without a span: then only the end of input stops reading.
  if (cuts_.empty()) return false;
  for (std::size_t i = 0; i < lanes_.size(); ++i)
    if (lanes_[i].source == reader.source && !cuts_[i].done) return false;
  return true;
}

// Reads until one of the reader's lanes holds a packet or its input ends.
Status PacketMerger::fill(Reader& reader) {
  while (!reader.ended && !holds_packet(reader)) {
    // The reusable packet is unreffed before each read, since route() may have moved its data out
    // or left it holding a dropped packet.
    av_packet_unref(reader.read.get());
    const int error = av_read_frame(reader.source->context(), reader.read.get());
    if (error == AVERROR_EOF) {
      // At end of input, every lane of this source ends at its out point, which flushes any
      // CutStart still holding pictures.
      reader.ended = true;
      for (std::size_t i = 0; i < lanes_.size(); ++i) {
        if (lanes_[i].source != reader.source) continue;
        const Cut* cut = cuts_.empty() ? nullptr : &cuts_[i];
        if (Status status = end_lane(static_cast<int>(i), cut ? cut->out : 0); !status.ok()) return status;
      }
    } else if (error < 0) {
      return av_status(error, kErrFileRead);
    } else if (const int lane = lane_for(reader.source, reader.read->stream_index); lane >= 0) {
      if (Status status = route(lane, reader.read.get()); !status.ok()) return status;
      // Once every lane of the source has passed its out point, nothing more is read from it.
      if (lanes_done(reader)) reader.ended = true;
    }
  }
  return {};
}

void PacketMerger::queue(int lane, PacketPtr packet) {
  // Every packet queued under a span is shifted here, once, whether it was copied or newly
  // encoded, so all of them count from the in point.
  if (!cuts_.empty()) shift(*packet, cuts_[static_cast<std::size_t>(lane)].in);
  queues_[static_cast<std::size_t>(lane)].push_back(std::move(packet));
}

// Passes the packet on as far as the span keeps it.
Status PacketMerger::route(int lane, AVPacket* packet) {
  PacketPtr kept(av_packet_alloc());
  if (!kept) return {kErrMemory, "out of memory"};
  if (cuts_.empty()) {
    av_packet_move_ref(kept.get(), packet);
    queue(lane, std::move(kept));
    return {};
  }
  Cut& cut = cuts_[static_cast<std::size_t>(lane)];
  if (cut.done) return {};
  if (cut.video) return cut_video(lane, packet);
  const std::int64_t start = packet_start(*packet);
  // A PCM packet's length is its sample count, bytes / block_align; for other sound it is the
  // packet's duration, at least 1 tick.
  const std::int64_t length =
      cut.block_align > 0 ? packet->size / cut.block_align : std::max<std::int64_t>(1, packet->duration);
  // The first packet at or past the out point ends the lane; later packets are then dropped
  // through cut.done.
  if (start != AV_NOPTS_VALUE && start >= cut.out) return end_lane(lane, cut.out);
  // Packets without a start time, or ending at or before the in point, are dropped.
  if (start == AV_NOPTS_VALUE || start + length <= cut.in) return {};
  av_packet_move_ref(kept.get(), packet);
  if (cut.block_align > 0) {
    // Sound is cut to the sample, inside the packet if need be.
    const std::int64_t first = std::max(start, cut.in);
    const std::int64_t last = std::min(start + length, cut.out);
    // Example: start 1000, length 500, in 1200, out 1400, block_align 4 give first 1200 and last
    // 1400, so the data skips 800 bytes, keeps 800, and lasts 200 ticks.
    kept->data += (first - start) * cut.block_align;
    kept->size = static_cast<int>((last - first) * cut.block_align);
    kept->pts = kept->dts = first;
    kept->duration = last - first;
  } else if (start < cut.in) {
    // Sound that is not PCM and starts before the in point is dropped whole.
    return {};
  }
  queue(lane, std::move(kept));
  return {};
}

Status PacketMerger::cut_video(int lane, AVPacket* packet) {
  Cut& cut = cuts_[static_cast<std::size_t>(lane)];
  const std::int64_t start = packet_start(*packet);
  if (start != AV_NOPTS_VALUE && start >= cut.out) return end_lane(lane, cut.out);
  // The first non-empty key frame at or after the in point switches the lane to plain copying.
  // end_lane flushes the CutStart encoder with that frame's time as its end, and done is then
  // reset because the lane goes on.
  if (!cut.keyed && start != AV_NOPTS_VALUE && start >= cut.in && (packet->flags & AV_PKT_FLAG_KEY) &&
      packet->size > 0) {
    if (Status status = end_lane(lane, start); !status.ok()) return status;
    cut.done = false;
    cut.keyed = true;
  }
  // Before that key frame, pictures pass through CutStart, which may hand back encoded packets to
  // queue.
  if (!cut.keyed && cut.start) {
    std::deque<PacketPtr> ready;
    if (Status status = cut.start->take(packet, cut.in, ready); !status.ok()) return status;
    for (PacketPtr& made : ready) queue(lane, std::move(made));
    return {};
  }
  // Without a CutStart the in point already sits on a key frame, and only packets before it are
  // dropped.
  if (!cut.keyed && (start == AV_NOPTS_VALUE || start < cut.in)) return {};
  PacketPtr kept(av_packet_alloc());
  if (!kept) return {kErrMemory, "out of memory"};
  av_packet_move_ref(kept.get(), packet);
  queue(lane, std::move(kept));
  return {};
}

// The lane has passed the out point or its input ended: what the new
// pictures' encoder still holds comes out, and nothing more is read for it.
Status PacketMerger::end_lane(int lane, std::int64_t next_ticks) {
  if (cuts_.empty()) return {};
  Cut& cut = cuts_[static_cast<std::size_t>(lane)];
  // Repeated calls do nothing, so the first end time given is the one that counts.
  if (cut.done) return {};
  cut.done = true;
  // There is nothing to flush when the lane had no encoder or has already switched to copying.
  if (!cut.start || cut.keyed) return {};
  std::deque<PacketPtr> ready;
  Status status = cut.start->finish(next_ticks, ready);
  for (PacketPtr& made : ready) queue(lane, std::move(made));
  // The encoder is released even when finish failed, and its status is returned after the packets
  // it produced have been queued.
  cut.start.reset();
  return status;
}

std::int64_t PacketMerger::packet_ts(const AVPacket& packet, int lane) const {
  // dts comes first since it orders decoding; a packet with neither time takes the last time
  // handed out on its lane.
  if (packet.dts != AV_NOPTS_VALUE) return packet.dts;
  if (packet.pts != AV_NOPTS_VALUE) return packet.pts;
  return last_ts_[static_cast<std::size_t>(lane)];
}

// The lane whose next packet plays first, or -1 when none holds one.
int PacketMerger::earliest() const {
  int best = -1;
  // best changes only to a strictly earlier head, so on equal times the lower lane number wins.
  for (std::size_t i = 0; i < queues_.size(); ++i) {
    if (queues_[i].empty()) continue;
    const int lane = static_cast<int>(i);
    if (best >= 0 && av_compare_ts(packet_ts(*queues_[i].front(), lane), lanes_[i].time_base,
                                   packet_ts(*queues_[best].front(), best), lanes_[best].time_base) >= 0)
      continue;
    best = lane;
  }
  return best;
}

Status PacketMerger::next(AVPacket* packet, int& lane) {
  lane = -1;
  // Every reader is filled first, so each source's next packet is in a queue before the heads are
  // compared.
  for (Reader& reader : readers_) {
    if (Status status = fill(reader); !status.ok()) return status;
  }
  const int best = earliest();
  // -1 comes only when no queue holds a packet after filling, which means every reader has ended.
  if (best < 0) return {};
  lane = best;
  std::deque<PacketPtr>& queue = queues_[static_cast<std::size_t>(best)];
  const std::int64_t ts = packet_ts(*queue.front(), lane);
  last_ts_[static_cast<std::size_t>(lane)] = ts;
  av_packet_unref(packet);
  av_packet_move_ref(packet, queue.front().get());
  queue.pop_front();
  // A packet without a dts gets the time it was ordered by.
  if (packet->dts == AV_NOPTS_VALUE) packet->dts = ts;
  return {};
}

Status ProgressTracker::advance(double played_s) {
  // Cancellation is checked before reporting. The percentage is floored and capped at 99, so 100
  // comes only from finish().
  if (progress_.cancelled && progress_.cancelled()) return {kErrUserAbort, "cancelled"};
  if (total_s_ > 0) report(static_cast<int>(std::clamp(std::floor(100 * played_s / total_s_), 0.0, 99.0)));
  return {};
}

void ProgressTracker::finish() {
  report(100);
}

void ProgressTracker::report(int percent) {
  // Only rising values are passed on, so each percentage is reported at most once and the reports
  // never go backwards.
  if (percent <= reported_ || !progress_.report) return;
  reported_ = percent;
  progress_.report(percent);
}

Status write_packet(AVFormatContext* output, AVPacket* packet, AVRational from, AVStream* stream) {
  packet->stream_index = stream->index;
  // The input's byte position means nothing in the output.
  packet->pos = -1;
  av_packet_rescale_ts(packet, from, stream->time_base);
  if (int error = av_interleaved_write_frame(output, packet); error < 0) return av_status(error, kErrFileWrite);
  return {};
}

double total_seconds(std::span<const StreamParams* const> streams, const std::optional<Span>& span) {
  double longest = 0;
  for (const StreamParams* params : streams) longest = std::max(longest, params->duration_s);
  if (!span) return longest;
  // Example: a span from 2 s to 7.5 s over a longest stream of 5 s gives 5.5, clamped to 5.
  const double kept_s = static_cast<double>(span->out_us - std::max<std::int64_t>(0, span->in_us)) / 1e6;
  return std::clamp(kept_s, 0.0, longest);
}

}  // namespace corvalen::avifile::detail
